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
int transferTimeoutOf(const QVariant &value)
{
    bool number = false;
    const int seconds = value.toString().trimmed().toInt(&number, 10);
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

void ServiceSettings::load(const QString &directory)
{
    const SettingsFile file(QDir(directory).filePath(QStringLiteral("services.ini")),
                            QSettings::IniFormat);
    ServiceSettings defaults;
    ServiceSettings &settings = instance();
    settings.webServiceHost
        = file.value(QStringLiteral("web_service_host"), defaults.webServiceHost).toString();
    settings.namespaceHost
        = file.value(QStringLiteral("namespace_host"), hostPart(settings.webServiceHost))
              .toString();
    settings.servicePassword = file.value(QStringLiteral("service_password")).toString();
    settings.portalTokenText = file.value(QStringLiteral("portal_token_text")).toString();
    settings.newsPageAddress
        = file.value(QStringLiteral("news_page_address"), defaults.newsPageAddress).toString();
    settings.pdfReaderPageAddress
        = file.value(QStringLiteral("pdf_reader_page_address"), defaults.pdfReaderPageAddress)
              .toString();
    settings.driveRoots = file.value(QStringLiteral("drive_roots")).toStringList();
    settings.transferTimeoutSeconds
        = transferTimeoutOf(file.value(QStringLiteral("transfer_timeout_seconds")));
}

QString ServiceSettings::webServiceBaseUrl() const
{
    return QStringLiteral("http://") + webServiceHost;
}

int ServiceSettings::transferTimeoutMs() const
{
    return transferTimeoutSeconds * 1000;
}
