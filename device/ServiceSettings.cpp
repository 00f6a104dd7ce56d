#include "device/ServiceSettings.h"

#include <QDir>
#include <QSettings>
#include <QUrl>

namespace {
const char *const defaultWebServiceHost = "ws.kestrane.example";
const char *const defaultNewsPage = "http://news.kestrane.example/news/";
const char *const defaultPdfReaderPage = "https://get.adobe.com/reader/";

QString hostPart(const QString &hostAndPort)
{
    return QUrl(QStringLiteral("http://") + hostAndPort).host();
}
} // namespace

ServiceSettings::ServiceSettings()
    : webServiceHost(QLatin1String(defaultWebServiceHost))
    , namespaceHost(hostPart(webServiceHost))
    , newsPageAddress(QLatin1String(defaultNewsPage))
    , pdfReaderPageAddress(QLatin1String(defaultPdfReaderPage))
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
    QSettings file(QDir(directory).filePath(QStringLiteral("services.ini")), QSettings::IniFormat);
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
}

QString ServiceSettings::webServiceBaseUrl() const
{
    return QStringLiteral("http://") + webServiceHost;
}
