#include "app/Startup.h"

#include "app/DeviceManager.h"
#include "app/DevicePage.h"
#include "app/GetOpt.h"
#include "app/RegistrationPage.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "webservice/AdminServer.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QNetworkProxy>
#include <QUrl>

namespace Startup {

int parseCommandLine(QCoreApplication *application, QString *proxy)
{
    GetOpt options(application);
    bool help = false;
    QString soapServer; // accepted for compatibility; it has no effect
    options.addSwitch('h', QStringLiteral("help"), &help, QString(), false);
    options.addOption('s', QStringLiteral("soapServer"), &soapServer,
                      QStringLiteral("url for soap server"), false);
    options.addOption('p', QStringLiteral("proxy"), proxy, QStringLiteral("url for proxy"), false);
    if (options.parse() && !help)
        return -1;
    options.writeHelpMessage();
    return 0;
}

void installProxy(QString proxy)
{
    if (proxy.isEmpty())
        proxy = QString::fromLocal8Bit(qgetenv("HTTP_PROXY"));
    if (proxy.isEmpty())
        return;
    const QUrl url(proxy, QUrl::TolerantMode);
    // Without a host there is nothing to connect to: installing it would cut
    // every request off.
    if (!url.isValid() || url.host().isEmpty())
        return;
    const int port = url.port(defaultProxyPort);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(port)));
}

bool enterWorkDirectory()
{
    dataDirectory = QDir::homePath() + QStringLiteral("/kestrane");
    QDir directory(dataDirectory);
    if (!directory.exists() && !directory.mkpath(QStringLiteral("."))) {
        qWarning().noquote() << "cannot create"
                             << QLatin1Char('"') + dataDirectory + QLatin1Char('"');
        return false;
    }
    QDir::setCurrent(dataDirectory);
    return true;
}

void useFontSubstitutes()
{
    // The form names the Windows fonts; stand in for them with a face of
    // close width, so that no caption is cut off.
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"));
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"),
                              QStringLiteral("DejaVu Sans Condensed"));
    QApplication::setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8));
}

void createProcessObjects()
{
    ServiceSettings::load(dataDirectory);
    useFontSubstitutes();
    messagesManager = new MessagesManager();
    programResource = new Resource(QStringLiteral("program"));
    mapResource = new Resource(QStringLiteral("geo_map"));
    kxmResource = new Resource(QStringLiteral("kxm"));
    poisAdmin = new PoisAdmin();
    deviceLumo = new DeviceLumo();
    Resource::followDeviceRecord(deviceLumo);
    os = new Os();
    downloadManager = new DownloadManager();
    downloadManager->workDir = dataDirectory;
    adminServer = new AdminServer();
    deviceManager = new DeviceManager();
    connectSubsystems();
}

// The download engine's news for the window, in the order it gives them.
static void connectDownloadManager()
{
    const auto direct = Qt::DirectConnection;
    QObject::connect(downloadManager, &DownloadManager::requestEnded, deviceManager->workflow,
                     &Workflow::requestFinished, direct);
    QObject::connect(downloadManager, &DownloadManager::progressChanged, deviceManager,
                     &DeviceManager::setProgress, direct);
    QObject::connect(downloadManager, &DownloadManager::transferStatsShown, deviceManager,
                     &DeviceManager::showTransferStats, direct);
    QObject::connect(downloadManager, &DownloadManager::transferStatsHidden, deviceManager,
                     &DeviceManager::hideTransferStats, direct);
    QObject::connect(downloadManager, &DownloadManager::transferProgressChanged, deviceManager,
                     &DeviceManager::showTransferProgress, direct);
    QObject::connect(downloadManager, &DownloadManager::updateStatusChanged, deviceManager,
                     &DeviceManager::showUpdateStatus, direct);
    QObject::connect(downloadManager, &DownloadManager::redetectionOffered,
                     deviceManager->devicePage, &DevicePage::enableRedetection, direct);
    QObject::connect(downloadManager, &DownloadManager::certificateSavedToShow,
                     deviceManager->registrationPage, &RegistrationPage::showCertificateSaved,
                     direct);
    QObject::connect(downloadManager, &DownloadManager::buildToReport, adminServer,
                     &AdminServer::requestSetBuildNumber, direct);
}

void connectSubsystems()
{
    const auto direct = Qt::DirectConnection;
    for (Resource *resource : { programResource, mapResource, kxmResource })
        QObject::connect(resource, &Resource::buildToReport, adminServer,
                         &AdminServer::requestSetBuildNumber, direct);

    QObject::connect(messagesManager, &MessagesManager::messageShown, deviceManager,
                     qOverload<QString, int, bool, bool>(&DeviceManager::displayMessage), direct);
    QObject::connect(deviceLumo, &DeviceLumo::updateStatusChanged, deviceManager,
                     &DeviceManager::showUpdateStatus, direct);
    connectDownloadManager();
    QObject::connect(adminServer, &AdminServer::workflowRunRequested, deviceManager->workflow,
                     &Workflow::runWorkflow, direct);
    QObject::connect(adminServer, &AdminServer::countriesReceived, deviceManager->registrationPage,
                     &RegistrationPage::populateCountries, direct);
    QObject::connect(adminServer, &AdminServer::deviceRegistered, deviceManager->devicePage,
                     &DevicePage::setStatusRegistered, direct);
}

void startWorkflow(QApplication *application)
{
    deviceManager->requestInitialServerData();
    deviceManager->connectSignals(application);
    os->loadSettings();
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    session.moveTo(PhaseDetection, DetectionStart);
    deviceManager->workflow->runWorkflow();
}

} // namespace Startup
