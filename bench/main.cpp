// Drives the real DownloadManager and Resource for bench/run.sh, one
// measure per run:
//   kestrane-bench download <url> <size> <part size, 0 for whole> <work dir>
//       prints "<seconds> <bytes> <idle kB> <peak kB>": the time until the
//       last byte is in the local file, the resident memory before the
//       download and its peak during it
//   kestrane-bench copy <download> <device folder>
//       prints "<seconds> <bytes>": the copy onto the device, until its last
//       byte is written
//   kestrane-bench verified-copy <download> <device folder>
//       prints "<seconds> <bytes>": the same copy until it has been read back
//       and has taken its name on the device
//   kestrane-bench md5 <file>
//       prints "<seconds> <bytes>": the digest check

#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace {

void createProcessObjects(const QString &workDir)
{
    dataDirectory = workDir;
    createObjectsBelowWebServices(workDir);
}

// A field of /proc/self/status, in kB.
qint64 memoryField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// From here on the peak resident memory is measured afresh.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void warmUp(const QString &url)
{
    QNetworkReply *reply = downloadManager->manager.head(QNetworkRequest(QUrl(url)));
    QObject::connect(reply, &QNetworkReply::finished, &QCoreApplication::quit);
    QCoreApplication::exec();
    delete reply;
}

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}

int download(const QStringList &arguments)
{
    const QString url = arguments.value(0);
    const qint64 size = arguments.value(1).toLongLong();
    const qint64 partSize = arguments.value(2).toLongLong();
    createProcessObjects(arguments.value(3));
    Resource *resource = mapResource;
    resource->url = url;
    resource->size = size;
    resource->partSize = partSize;
    resource->downloadFile.setFileName(arguments.value(3) + QStringLiteral("/bench-download"));
    downloadManager->currentResource = resource;

    QElapsedTimer clock;
    qint64 received = -1;
    // The last byte is stored when the engine says the download is received,
    // before the digest is checked.
    QObject::connect(downloadManager, &DownloadManager::downloadReceived, [&] {
        if (received < 0)
            received = clock.nsecsElapsed();
    });
    QObject::connect(downloadManager, &DownloadManager::requestEnded, [] {
        --session.pendingRequest;
        if (session.step == UpdateNextPart)
            downloadManager->continueWithNextPart();
        else
            QCoreApplication::quit();
    });
    // An idle manager has already spoken to the server: its network layer
    // is up.
    warmUp(url + (partSize > 0 ? QStringLiteral("/part00") : QString()));
    const qint64 idle = memoryField("VmRSS:");
    resetPeakMemory();
    session.moveTo(PhaseUpdate, UpdateDownload);
    clock.start();
    downloadManager->startDownload();
    QCoreApplication::exec();
    const qint64 peak = memoryField("VmHWM:");
    const qint64 bytes = QFileInfo(resource->downloadFile).size();
    if (received < 0 || bytes != size) {
        std::fprintf(stderr, "download incomplete: %lld of %lld bytes\n", bytes, size);
        return 1;
    }
    print(QStringLiteral("%1 %2 %3 %4")
              .arg(received / 1e9, 0, 'f', 4)
              .arg(bytes)
              .arg(idle)
              .arg(peak));
    return 0;
}

// The copy as the update road runs it: onto a device that holds its identity
// file, of a download that its digest check has just found right. Answers
// the nanoseconds until the last byte was written and until the copy was
// in place, or -1.
std::pair<qint64, qint64> timeCopy(const QStringList &arguments)
{
    const QString source = arguments.value(0);
    const QString device = arguments.value(1);
    createProcessObjects(QFileInfo(source).absolutePath());
    QFile identity(device + QStringLiteral("/lumo/lumo.vx"));
    QDir().mkpath(device + QStringLiteral("/lumo"));
    if (!identity.open(QIODevice::WriteOnly) || identity.write("ICCID=1,IMEI=1\n") <= 0)
        return { -1, -1 };
    identity.close();
    deviceLumo->iccid = deviceLumo->imei = QStringLiteral("1");
    deviceLumo->rootPath = device;
    Resource *resource = mapResource;
    resource->downloadFile.setFileName(source);
    resource->size = resource->downloadedSize = QFileInfo(source).size();
    resource->deviceTarget.setFileName(device + QStringLiteral("/maps/bench-copy"));
    resource->partialCopy.setFileName(Resource::partialCopyName(resource->deviceTarget.fileName()));
    QFile download(source);
    QCryptographicHash digest(QCryptographicHash::Md5);
    if (!download.open(QIODevice::ReadOnly) || !digest.addData(&download))
        return { -1, -1 };
    resource->md5 = digest.result().toHex();
    resource->checkDownload();
    downloadManager->currentResource = resource;
    QElapsedTimer clock;
    qint64 written = -1;
    // The read-back starts once the last byte is on the device.
    QObject::connect(downloadManager, &DownloadManager::transferProgressChanged,
                     [&](const QString &caption) {
                         if (!caption.isEmpty() && written < 0)
                             written = clock.nsecsElapsed();
                     });
    clock.start();
    downloadManager->startCopy();
    const qint64 elapsed = clock.nsecsElapsed();
    if (session.step != UpdateEnd) {
        std::fprintf(stderr, "copy failed at step %d\n", session.step);
        return { -1, -1 };
    }
    return { written, elapsed };
}

int copy(const QStringList &arguments, bool verified)
{
    const auto [written, placed] = timeCopy(arguments);
    const qint64 nanoseconds = verified ? placed : written;
    if (nanoseconds < 0)
        return 1;
    print(QStringLiteral("%1 %2")
              .arg(nanoseconds / 1e9, 0, 'f', 4)
              .arg(QFileInfo(arguments.value(0)).size()));
    return 0;
}

int md5(const QStringList &arguments)
{
    createProcessObjects(QFileInfo(arguments.value(0)).absolutePath());
    mapResource->downloadFile.setFileName(arguments.value(0));
    mapResource->md5 = "not the digest";
    QElapsedTimer clock;
    clock.start();
    mapResource->checkDownload();
    const qint64 elapsed = clock.nsecsElapsed();
    print(QStringLiteral("%1 %2")
              .arg(elapsed / 1e9, 0, 'f', 4)
              .arg(QFileInfo(arguments.value(0)).size()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const QString mode = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (mode == QLatin1String("download") && arguments.size() == 4)
        return download(arguments);
    if (mode == QLatin1String("copy") && arguments.size() == 2)
        return copy(arguments, false);
    if (mode == QLatin1String("verified-copy") && arguments.size() == 2)
        return copy(arguments, true);
    if (mode == QLatin1String("md5") && arguments.size() == 1)
        return md5(arguments);
    std::fprintf(stderr, "usage: kestrane-bench download|copy|verified-copy|md5 ...\n");
    return 2;
}
