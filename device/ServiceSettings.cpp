#include "device/ServiceSettings.h"

#include "device/SettingsFile.h"

#include <QDir>
#include <QUrl>

namespace {
const char *const defaultWebServiceHost = "ws.kestrane.example";
const char *const defaultNewsPage = "http://news.kestrane.example/news/";
const char *const defaultPdfReaderPage = "https://get.adobe.com/reader/";
const int defaultTransferTimeoutSeconds = 60;
// Beyond this the timeout in milliseconds no longer fits an int.
const int maxTransferTimeoutSeconds = 24 * 3600;

QString hostPart(const QString &hostAndPort)
{
    return QUrl(QStringLiteral("http://") + hostAndPort).host();
}

// A count of seconds that is not a positive number (0 would turn the
// timeout off) gives the default.
int transferTimeoutOf(const QString &value)
{
    bool number = false;
    const int seconds = value.trimmed().toInt(&number, 10);
    if (!number || seconds <= 0)
        return defaultTransferTimeoutSeconds;
    return qMin(seconds, maxTransferTimeoutSeconds);
}
} // namespace

ServiceSettings::ServiceSettings()
    : webServiceHost(QLatin1String(defaultWebServiceHost))
    , namespaceHost(hostPart(webServiceHost))
    , newsPageAddress(QLatin1String(defaultNewsPage))
    , pdfReaderPageAddress(QLatin1String(defaultPdfReaderPage))
    , transferTimeoutSeconds(defaultTransferTimeoutSeconds)
{
}

ServiceSettings &ServiceSettings::instance()
{
    static ServiceSettings settings;
    return settings;
}

const ServiceSettings &ServiceSettings::current()
{
    return instance();
}

// Each text is the whole text of its line: a comma in a password or in the
// portal's text is part of it. Only drive_roots is a list, "a,b".
void ServiceSettings::load(const QString &directory)
{
    const SettingsFile file(QDir(directory).filePath(QStringLiteral("services.ini")),
                            QSettings::IniFormat);
    ServiceSettings defaults;
    ServiceSettings &settings = instance();
    settings.webServiceHost
        = file.text(QStringLiteral("web_service_host"), defaults.webServiceHost);
    settings.namespaceHost
        = file.text(QStringLiteral("namespace_host"), hostPart(settings.webServiceHost));
    settings.servicePassword = file.text(QStringLiteral("service_password"));
    settings.portalTokenText = file.text(QStringLiteral("portal_token_text"));
    settings.newsPageAddress
        = file.text(QStringLiteral("news_page_address"), defaults.newsPageAddress);
    settings.pdfReaderPageAddress
        = file.text(QStringLiteral("pdf_reader_page_address"), defaults.pdfReaderPageAddress);
    settings.driveRoots = file.value(QStringLiteral("drive_roots")).toStringList();
    settings.transferTimeoutSeconds
        = transferTimeoutOf(file.text(QStringLiteral("transfer_timeout_seconds")));
}

QString ServiceSettings::webServiceBaseUrl() const
{
    return QStringLiteral("http://") + webServiceHost;
}

int ServiceSettings::transferTimeoutMs() const
{
    return transferTimeoutSeconds * 1000;
}
