#ifndef SERVICESETTINGS_H
#define SERVICESETTINGS_H

#include <QString>
#include <QStringList>

// The manager's own settings, read once at start-up from "services.ini" in
// the work directory. An absent file or key gives the default. A text is
// the whole text of its line (SettingsFile::text); drive_roots is a list.
class ServiceSettings
{
public:
    // Reads <directory>/services.ini; call again to re-read (tests do).
    static void load(const QString &directory);
    static const ServiceSettings &current();

    // Host of the web services, the two-step package and the portal, with
    // an optional ":port".
    QString webServiceHost;
    // Host of the service namespace "http://<host>/webservices".
    QString namespaceHost;
    QString servicePassword;
    QString portalTokenText;
    QString newsPageAddress;
    QString pdfReaderPageAddress;
    // Folders looked at after the system's own drive roots.
    QStringList driveRoots;
    // Seconds without a received byte after which a web-service request or
    // a download ends as a network fault.
    int transferTimeoutSeconds;

    // "http://<webServiceHost>" with no trailing slash.
    QString webServiceBaseUrl() const;
    // The transfer timeout of every request to the services and of every
    // download (ReplyTimeout), counted from the request and from the last
    // byte received, so a long transfer that keeps coming is never cut; and
    // the length of each span of a download's rate floor.
    int transferTimeoutMs() const;

private:
    ServiceSettings();
    static ServiceSettings &instance();
};

#endif
