#include "app/Startup.h"

#include "app/DeviceManager.h"
#include "app/DevicePage.h"
#include "app/GetOpt.h"
#include "app/RegistrationPage.h"
#include "app/WorkDirectoryLock.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "webservice/AdminServer.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QUrl>
#include <QtEndian>

#include <utility>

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

namespace {
std::function<void(QMessageBox &)> noticeWatcher;

void tellOwner(const QString &text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("KestraneLumoManager"), text,
                    QMessageBox::Ok);
    if (!noticeWatcher) {
        box.exec();
        return;
    }
    box.show();
    std::exchange(noticeWatcher, nullptr)(box);
    box.close();
}

QString otherManagerRunsText()
{
    return QCoreApplication::translate("Startup", "KestraneLumoManager est déjà ouvert.\n")
        + QCoreApplication::translate("Startup",
                                      "Utilisez la fenêtre déjà ouverte, ou fermez-la avant de "
                                      "relancer KestraneLumoManager.");
}
} // namespace

void watchNextNotice(std::function<void(QMessageBox &)> watcher)
{
    noticeWatcher = std::move(watcher);
}

// Nothing is asked of the services and no file is written before this: a
// second manager leaves the first one's work as it is.
bool claimWorkDirectory(WorkDirectoryLock &lock)
{
    const bool handedOver = WorkDirectoryLock::takeHandOverMark();
    if (handedOver)
        qDebug().noquote() << "waiting for the manager that started this one to end";
    if (lock.claim(handedOver ? WorkDirectoryLock::handOverWaitMs : 0))
        return true;
    // The lock's path, so that the owner or support can find what keeps this
    // manager out.
    qWarning().noquote() << QStringLiteral("another manager holds the lock \"%1\": this one ends")
                                .arg(WorkDirectoryLock::lockFilePath(dataDirectory));
    tellOwner(otherManagerRunsText());
    return false;
}

namespace {
// Lays Wine's Tahoma out as Windows lays out Tahoma. Its bitmap strikes
// (8 to 16 pixels) carry line metrics shorter than the glyphs, which cut the
// accents off capitals, and its OS/2 table asks for the typographic line
// metrics (1 em) where Windows spaces lines by the taller ones of the hhea
// table. Hides the strikes and clears that request.
QByteArray withWindowsLineMetrics(QByteArray font)
{
    constexpr int tableRecordsStart = 12, tableRecordSize = 16, fsSelectionOffset = 62;
    constexpr quint16 useTypoMetrics = 1 << 7;
    if (font.size() < tableRecordsStart)
        return font;
    const int tables = qFromBigEndian<quint16>(font.constData() + 4);
    for (int i = 0; i < tables; ++i) {
        const int record = tableRecordsStart + i * tableRecordSize;
        if (record + tableRecordSize > font.size())
            break;
        const QByteArray tag = font.mid(record, 4);
        if (tag == "EBLC") {
            font[record] = 'x'; // an unknown table, ignored
        } else if (tag == "OS/2") {
            const qint64 at = qint64(qFromBigEndian<quint32>(font.constData() + record + 8))
                + fsSelectionOffset;
            if (at + 2 > font.size())
                continue;
            const quint16 fsSelection = qFromBigEndian<quint16>(font.constData() + at);
            qToBigEndian<quint16>(fsSelection & ~useTypoMetrics, font.data() + at);
        }
    }
    return font;
}

// Debian's fonts-wine ships a Tahoma made to the metrics of the Windows one.
// Only its regular face is loaded: the outlines of its bold face are as thin
// as the regular ones (only its bitmaps are bold), so bold text would not look
// bold. Without it the toolkit emboldens the regular face.
bool loadWineTahoma()
{
    QFile file(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QFontDatabase::addApplicationFontFromData(withWindowsLineMetrics(file.readAll())) != -1;
}
} // namespace

void useFontSubstitutes()
{
    // The form names the Windows fonts. Without Wine's Tahoma, a face of close
    // width stands in for both, so that no caption is cut off.
    const bool tahomaLoaded = loadWineTahoma();
    const QString face
        = tahomaLoaded ? QStringLiteral("Tahoma") : QStringLiteral("DejaVu Sans Condensed");
    if (!tahomaLoaded)
        QFont::insertSubstitution(QStringLiteral("Tahoma"), face);
    QFont::insertSubstitution(QStringLiteral("MS Shell Dlg 2"), face);
    QApplication::setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 8));
}

void createProcessObjects()
{
    ServiceSettings::load(dataDirectory);
    useFontSubstitutes();
    createObjectsBelowWebServices(dataDirectory);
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
    for (auto started : { &DownloadManager::downloadStarted, &DownloadManager::copyStarted })
        QObject::connect(downloadManager, started, deviceManager, &DeviceManager::showTransferStats,
                         direct);
    for (auto ended : { &DownloadManager::downloadReceived, &DownloadManager::updateEnded,
                        &DownloadManager::certificateReceived })
        QObject::connect(downloadManager, ended, deviceManager, &DeviceManager::hideTransferStats,
                         direct);
    QObject::connect(downloadManager, &DownloadManager::downloadFailed, deviceManager,
                     &DeviceManager::hideTransferStats, direct);
    QObject::connect(downloadManager, &DownloadManager::transferProgressChanged, deviceManager,
                     &DeviceManager::showTransferProgress, direct);
    QObject::connect(downloadManager, &DownloadManager::updateStatusChanged, deviceManager,
                     &DeviceManager::showUpdateStatus, direct);
    QObject::connect(downloadManager, &DownloadManager::programAwaitsRestart,
                     deviceManager->devicePage, &DevicePage::enableRedetection, direct);
    QObject::connect(downloadManager, &DownloadManager::certificateAlreadySaved,
                     deviceManager->registrationPage, &RegistrationPage::showCertificateSaved,
                     direct);
    QObject::connect(downloadManager, &DownloadManager::buildInstalled, adminServer,
                     &AdminServer::requestSetBuildNumber, direct);
}

void connectSubsystems()
{
    const auto direct = Qt::DirectConnection;
    for (Resource *resource : { programResource, mapResource, kxmResource })
        QObject::connect(resource, &Resource::unrecordedBuildFound, adminServer,
                         &AdminServer::requestSetBuildNumber, direct);

    QObject::connect(messagesManager, &MessagesManager::messageShown, deviceManager,
                     qOverload<QString, int, bool, bool>(&DeviceManager::displayMessage), direct);
    QObject::connect(deviceLumo, &DeviceLumo::updateStatusChanged, deviceManager,
                     &DeviceManager::showUpdateStatus, direct);
    connectDownloadManager();
    QObject::connect(adminServer, &AdminServer::requestReleased, deviceManager->workflow,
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

int runManager(QApplication *application, const QString &proxy)
{
    installProxy(proxy);
    if (!enterWorkDirectory())
        return 1;
    WorkDirectoryLock lock(dataDirectory);
    if (!claimWorkDirectory(lock))
        return 0;
    createProcessObjects();
    startWorkflow(application);
    return application->exec();
}

} // namespace Startup
