#include "downloads/DownloadManager.h"

#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/MessagesManager.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/SleepMs.h"
#include "downloads/Document.h"
#include "downloads/ReplyTimeout.h"
#include "downloads/Resource.h"

#include <QDebug>
#include <QDir>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <limits>

DownloadManager *downloadManager = nullptr;

namespace {
const char *const appStopPackageName = "/Qz_e_appstop.tar";
const char *const managerName = "kxm";
// What the network layer may hold ahead of the reader; its own buffers then
// hold a few times that. A part is set aside whole in memory, so a
// sixteenth of a part keeps a download in parts within two parts of memory.
const qint64 smallestReadAhead = 64 * 1024;
const qint64 largestReadAhead = 4 * 1024 * 1024;
// A download that brings less than this a second, on average over a span
// of the transfer timeout, is given up: slower, a map takes hours, and the
// window waits for it all that time.
const qint64 fewestBytesPerSecond = 1024;
const QByteArray pdfSignature = QByteArrayLiteral("%PDF-");

qint64 millisecondsSinceDetection()
{
    // Without a detection there is nothing to pace against.
    if (!session.detectionTime.isValid())
        return std::numeric_limits<qint64>::max();
    return session.detectionTime.elapsed();
}

bool isErrorStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
}

// A maintenance page answered with 200 is no package.
bool isWebPage(QNetworkReply *reply)
{
    return reply->header(QNetworkRequest::ContentTypeHeader)
        .toString()
        .startsWith(QLatin1String("text/html"), Qt::CaseInsensitive);
}
} // namespace

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent)
    , readBuffer(readChunk, Qt::Uninitialized)
    , copyBuffer(copyChunk, Qt::Uninitialized)
    , sleepFunction(sleepMs)
    , timeSinceDetection(millisecondsSinceDetection)
{
    timer.start();
    connect(&manager, &QNetworkAccessManager::finished, this, &DownloadManager::downloadFinished);
    connect(&rateSpan, &ElapsedTimeout::over, this, &DownloadManager::checkTransferRate);
}

DownloadManager::~DownloadManager()
{
    delete document;
    if (reply)
        reply->deleteLater();
}

QString DownloadManager::partAddress(const QString &url, int part)
{
    return QStringLiteral("%1/part%2").arg(url).arg(part, 2, 10, QLatin1Char('0'));
}

// ---- Downloads ----

void DownloadManager::startDownload()
{
    documentMode = false;
    partMode = false;
    partIndex = 0;
    if (currentResource && currentResource->partSize > 0) {
        partMode = true;
        partCount = countParts();
    }
    if (!currentResource
        || !openDownloadFile(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failBeforeRequest(
            tr("Le fichier à télécharger ne peut pas être sauvé sur votre ordinateur"));
        return;
    }
    bytesReceived = 0;
    startOffset = 0;
    timer.restart();
    ++session.pendingRequest;
    requestDownload();
}

void DownloadManager::resumeDownload()
{
    documentMode = false;
    partMode = false;
    Resource *resource = currentResource;
    if (!resource || resource->partSize <= 0) {
        if (resource && resource->downloadFile.exists())
            resource->downloadFile.remove();
        startDownload();
        return;
    }
    partMode = true;
    partCount = countParts();
    QFile &file = resource->downloadFile;
    // What is on disk now, not what an earlier look found there.
    resource->downloadedSize = file.exists() ? file.size() : 0;
    partIndex = int(resource->downloadedSize / resource->partSize);
    if (file.exists() && partIndex >= partCount) {
        file.remove();
        startDownload();
        return;
    }
    if (!openDownloadFile(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        failBeforeRequest(
            tr("Le fichier à télécharger ne peut pas être sauvé\nsur votre ordinateur"));
        return;
    }
    bytesReceived = startOffset = resource->downloadedSize;
    // Only a whole number of parts can be continued.
    if (resource->downloadedSize % resource->partSize != 0) {
        file.close();
        file.remove();
        startDownload();
        return;
    }
    ++session.pendingRequest;
    timer.restart();
    requestDownload();
}

void DownloadManager::continueWithNextPart()
{
    if (!currentResource || currentResource->partSize <= 0) {
        startDownload();
        return;
    }
    partIndex = int(currentResource->downloadedSize / currentResource->partSize);
    if (partIndex < partCount) {
        ++session.pendingRequest;
        // Wipes an earlier "1004" message.
        messagesManager->showMessage(QStringLiteral("r1004"), MessageInfo);
        sendDownloadRequest();
        return;
    }
    messagesManager->showMessage(
        QStringLiteral("1004 - Le fichier de téléchargement est corrompu, "
                       "il est nécessaire de redémarrer le téléchargement"),
        MessageInfo);
    currentResource->downloadFile.remove();
    startDownload();
}

void DownloadManager::requestDownload()
{
    Q_EMIT downloadStarted();
    restartRateFloor();
    sendDownloadRequest();
}

// The whole file or the part partIndex. Between two parts the figures
// shown so far stay up while the next one is asked for.
void DownloadManager::sendDownloadRequest()
{
    if (partMode) {
        setPartAside();
        sendRequest(partAddress(currentResource->url, partIndex), readAheadLimit());
    } else {
        sendRequest(currentResource->url, readAheadLimit());
    }
    connect(reply, &QNetworkReply::readyRead, this, &DownloadManager::readReply);
    Q_EMIT progressChanged(int(percentOfResource(bytesReceived)));
}

// The part is received in place: its memory is taken once, at its exact
// length (growing it would double it), and the reply is read straight into
// it. The parts of one download share it: fresh memory for each would be
// paid again page by page.
void DownloadManager::setPartAside()
{
    const qint64 length = expectedPartLength(partIndex);
    if (partBuffer.capacity() < length) {
        partBuffer.clear();
        partBuffer = QByteArray(length, Qt::Uninitialized);
    } else {
        partBuffer.resize(length);
    }
    partReceived = 0;
}

qint64 DownloadManager::readAheadLimit() const
{
    if (partMode && currentResource)
        return qBound(smallestReadAhead, currentResource->partSize / 16, largestReadAhead);
    return largestReadAhead;
}

void DownloadManager::downloadAppStopPackage()
{
    restartRateFloor();
    // Read whole at its end: nothing may hold it back before.
    sendRequest(ServiceSettings::current().webServiceBaseUrl() + QLatin1String(appStopPackageName),
                0);
    packageMode = true;
    session.moveTo(PhaseUpdate, UpdateTwoStepInstructions);
    ++session.pendingRequest;
}

// Addresses come from the services: one that names a local file (file:,
// qrc:) rather than a web page is not read. An empty address fails as any
// unreachable one does.
QUrl DownloadManager::webAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning().noquote() << QStringLiteral("not a web address, not fetched: \"%1\"")
                                    .arg(url.toDisplayString(QUrl::RemoveUserInfo));
        return QUrl();
    }
    return url;
}

// readAhead: the bytes the network layer may hold for the reader, 0 for
// no bound.
void DownloadManager::sendRequest(const QString &address, qint64 readAhead)
{
    if (reply) {
        // A superseded reply has nothing more to say.
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    receiveFault = NoReceiveFault;
    packageMode = false;
    request.setUrl(webAddress(address));
    // The body's own bytes, whose length the server announces: a compressed
    // body would arrive without it.
    request.setRawHeader("Accept-Encoding", "identity");
    arrivedBeforeReply += arrivedInReply;
    arrivedInReply = 0;
    replyArrivedWhole = false;
    reply = manager.get(request);
    reply->setReadBufferSize(readAhead);
    // A server that sends nothing for the transfer timeout ends the download
    // as a network error.
    QNetworkReply *asked = reply;
    connect(new ReplyTimeout(reply), &ElapsedTimeout::over, this, [this, asked] {
        if (asked == reply && reply->isRunning() && receiveFault == NoReceiveFault)
            stopReceiving(NothingReceived);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::watchTransferRate);
    // The next part of a download: a span that ended while the part before
    // was closed is judged now.
    if (rateSpan.isOver())
        QMetaObject::invokeMethod(this, &DownloadManager::checkTransferRate, Qt::QueuedConnection);
}

// The transfer timeout counts time without any byte, so a server that sends
// a byte now and then never trips it: a download must also bring a
// kilobyte a second over each span of that length, unless it is complete.
// The spans run from its first byte (the wait for it is the timeout's) across
// all its parts and the waits for their answers: a server slow to answer
// each part would otherwise never be measured.
void DownloadManager::restartRateFloor()
{
    rateSpan.stop();
    rateSpanStart = 0;
    arrivedBeforeReply = 0;
    arrivedInReply = 0;
    replyArrivedWhole = false;
}

void DownloadManager::watchTransferRate(qint64 received, qint64 total)
{
    arrivedInReply = received;
    replyArrivedWhole = total >= 0 && received >= total;
    if (rateSpan.isStarted())
        checkTransferRate();
    else if (bytesArrived() > 0)
        // The first bytes count in the first span.
        startRateSpan(0);
}

// A span is judged only once it has lasted its whole length: cut short, it
// would ask too little.
void DownloadManager::checkTransferRate()
{
    if (!rateSpan.isOver() || receiveFault != NoReceiveFault || !reply || !reply->isRunning()
        || replyArrivedWhole)
        return;
    const qint64 spanMs = rateSpan.elapsed();
    if ((bytesArrived() - rateSpanStart) * 1000 < fewestBytesPerSecond * spanMs) {
        stopReceiving(TooSlow);
        return;
    }
    startRateSpan(bytesArrived());
}

void DownloadManager::startRateSpan(qint64 arrived)
{
    rateSpanStart = arrived;
    rateSpan.start(ServiceSettings::current().transferTimeoutMs());
}

qint64 DownloadManager::bytesArrived() const
{
    return arrivedBeforeReply + arrivedInReply;
}

bool DownloadManager::removeDeviceCopy()
{
    return !currentResource || removeFromDevice(currentResource->deviceFile);
}

// True once nothing stands under the file's name; a failure is warned of.
bool DownloadManager::removeFromDevice(QFile &file)
{
    file.close();
    if (!holdsEntry(file.fileName()) || file.remove())
        return true;
    qWarning().noquote()
        << QStringLiteral("cannot remove \"%1\": %2").arg(file.fileName(), file.errorString());
    return false;
}

void DownloadManager::failBeforeRequest(const QString &text)
{
    messagesManager->showMessage(text, MessageInfo);
    session.moveTo(PhaseUpdate, UpdateError);
}

bool DownloadManager::openDownloadFile(QIODevice::OpenMode mode)
{
    QFile &file = currentResource->downloadFile;
    file.close();
    return !file.fileName().isEmpty() && file.open(mode);
}

int DownloadManager::countParts() const
{
    const double parts
        = std::ceil(double(currentResource->size) / double(currentResource->partSize));
    return int(qBound(0.0, parts, double(std::numeric_limits<int>::max())));
}

// A part is partSize bytes, the last one what is left of the file.
qint64 DownloadManager::expectedPartLength(int part) const
{
    const qint64 left = currentResource->size - qint64(part) * currentResource->partSize;
    return qBound<qint64>(0, left, currentResource->partSize);
}

void DownloadManager::readReply()
{
    if (!reply)
        return;
    if (partMode && !isErrorStatus(reply))
        readIntoPart();
    else
        readIntoFile();
    if (receiveFault != NoReceiveFault)
        return;
    showReceiveProgress();
}

void DownloadManager::readIntoPart()
{
    for (;;) {
        const qint64 room = partBuffer.size() - partReceived;
        if (room == 0) {
            if (reply->bytesAvailable() > 0)
                stopReceiving(MoreThanExpected);
            return;
        }
        const qint64 count = reply->read(partBuffer.data() + partReceived, room);
        if (count <= 0)
            return;
        partReceived += count;
    }
}

void DownloadManager::readIntoFile()
{
    // An error page is no part of the file.
    const bool discard = isErrorStatus(reply);
    qint64 count;
    while ((count = reply->read(readBuffer.data(), readChunk)) > 0) {
        if (!discard && receiveFault == NoReceiveFault)
            storeBlock(count);
    }
}

void DownloadManager::storeBlock(qint64 count)
{
    const char *block = readBuffer.constData();
    if (documentMode && documentHead.size() < pdfSignature.size())
        documentHead.append(block, qMin<qint64>(count, pdfSignature.size() - documentHead.size()));
    QFileDevice *file = documentMode ? static_cast<QFileDevice *>(documentOutput.get())
                                     : &currentResource->downloadFile;
    if (!documentMode && currentResource->size > 0
        && bytesReceived + count > currentResource->size) {
        stopReceiving(MoreThanExpected);
        return;
    }
    if (!file || file->write(block, count) != count) {
        stopReceiving(LocalWriteFailed);
        return;
    }
    bytesReceived += count;
}

// The reply is of no use any more: it is ended, and its end is a failure.
void DownloadManager::stopReceiving(ReceiveFault fault)
{
    receiveFault = fault;
    disconnect(reply, &QNetworkReply::readyRead, this, &DownloadManager::readReply);
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void DownloadManager::showReceiveProgress()
{
    const qint64 total = documentMode ? document->size : currentResource->size;
    float percent = 0;
    if (partMode) {
        percent = percentOfResource(partReceived + bytesReceived);
    } else {
        if (documentMode)
            documentOutput->flush();
        else
            currentResource->downloadFile.flush();
        percent = total > 0 ? float(bytesReceived * 100 / total) : 0;
    }
    Q_EMIT progressChanged(int(percent));
    if (percent > 2 && bytesReceived > startOffset) {
        const float startPercent = documentMode ? 0 : percentOfResource(startOffset);
        Q_EMIT transferProgressChanged(QString(), total, startPercent, percent, timer.elapsed());
    }
}

float DownloadManager::percentOfResource(qint64 bytes) const
{
    if (!currentResource || currentResource->size <= 0)
        return 0;
    return float(double(bytes) * 100.0 / double(currentResource->size));
}

void DownloadManager::downloadFinished(QNetworkReply *ended)
{
    // A reply replaced by a newer request has nothing left to say.
    if (ended != reply)
        return;
    if (packageMode) {
        packageMode = false;
        endPackageDownload(ended);
        return;
    }
    if (receiveFault == NoReceiveFault && ended->bytesAvailable() > 0)
        readReply();
    disconnect(ended, &QNetworkReply::readyRead, this, &DownloadManager::readReply);
    if (documentMode)
        endDocumentDownload(ended);
    else if (currentResource)
        endResourceDownload(ended);
    Q_EMIT requestEnded();
}

// Why the reply in flight failed; empty when it did not.
QString DownloadManager::receiveFailure(QNetworkReply *ended) const
{
    const int seconds = ServiceSettings::current().transferTimeoutSeconds;
    switch (receiveFault) {
    case LocalWriteFailed:
        return tr("le fichier ne peut pas être écrit sur votre ordinateur");
    case MoreThanExpected:
        return tr("le serveur a envoyé plus de données que prévu");
    case TooSlow:
        return tr("le serveur envoie moins d'un kilo-octet par seconde en moyenne sur %1 s")
            .arg(seconds);
    case NothingReceived:
        return tr("aucune donnée reçue pendant %1 s").arg(seconds);
    case NoReceiveFault:
        break;
    }
    if (ended->error() != QNetworkReply::NoError)
        return ended->errorString();
    return QString();
}

// Why a body that came without a network error may not be whole; empty when
// it is. Its end is known from the length the server announced, or from the
// last chunk of a chunked body (one cut short is a network error). A body
// that only ends with the connection may have been cut anywhere.
QString DownloadManager::unknownEndText(QNetworkReply *ended, qint64 received)
{
    const QVariant length = ended->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        return length.toLongLong() == received ? QString()
                                               : lengthMismatchText(received, length.toLongLong());
    if (ended->rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return QString();
    return tr("le serveur n'a pas annoncé la longueur du fichier : rien ne montre qu'il a été reçu "
              "en entier");
}

QString DownloadManager::lengthMismatchText(qint64 received, qint64 expected)
{
    return tr("le fichier reçu compte %1 octets au lieu de %2").arg(received).arg(expected);
}

void DownloadManager::endPackageDownload(QNetworkReply *ended)
{
    QString failure = receiveFailure(ended);
    const QByteArray package = failure.isEmpty() ? ended->readAll() : QByteArray();
    if (failure.isEmpty())
        failure = unknownEndText(ended, package.size());
    if (failure.isEmpty() && package.isEmpty())
        failure = tr("le fichier reçu est vide");
    if (failure.isEmpty() && isWebPage(ended))
        failure = tr("le serveur a répondu par une page web au lieu du fichier");
    if (!failure.isEmpty()) {
        // Nothing is written; "Continuer" fetches the package again.
        const QString text = fatalErrorText(failure);
        messagesManager->showMessage(text, MessageInfo);
        Q_EMIT downloadFailed(text);
        retryMode = RetryDownload;
        session.moveTo(PhaseUpdate, UpdateError);
    } else {
        endPackageWrite(writePackageToDevice(package));
    }
    Q_EMIT requestEnded();
}

// In one piece, and only on the device detected: the device holds the whole
// package or none of it.
DeviceAct::Outcome DownloadManager::writePackageToDevice(const QByteArray &package)
{
    if (!isDetectedDeviceThere())
        return DeviceAct::DeviceNotDetected;
    const QString path = appStopPackagePath();
    // QSaveFile would write through a link standing under the package's name.
    const DeviceAct::Outcome way = makeWayForPlainFile(path);
    if (way != DeviceAct::Done)
        return way;
    QSaveFile file(path);
    // Unbuffered: the commit would not see a last flush fail on a full
    // device, and would put a piece of the package in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return DeviceAct::Failed;
    return file.write(package) == package.size() && file.commit() ? DeviceAct::Done
                                                                  : DeviceAct::Failed;
}

void DownloadManager::endPackageWrite(DeviceAct::Outcome write)
{
    switch (write) {
    case DeviceAct::Done:
        session.moveTo(PhaseUpdate, UpdateTwoStepInstructions);
        break;
    case DeviceAct::DeviceNotDetected:
        // The package is a piece of the program's update: a device that is no
        // longer the one detected is detected afresh, as after its copy.
        retryMode = RetryNothing;
        reportDeviceLost();
        break;
    case DeviceAct::FolderInTheWay:
        // Once the folder is out of the way, "Continuer" fetches it again.
        retryMode = RetryDownload;
        tellCopyFailed(DeviceAct::folderInTheWayLine(appStopPackagePath()));
        break;
    case DeviceAct::Failed:
        retryMode = RetryNothing;
        messagesManager->showMessage(
            QStringLiteral("Impossible d'accéder à l'appareil veuillez recommencer toute "
                           "l'opération"),
            MessageInfo);
        session.moveTo(PhaseAwaitUser, AwaitDetectionOffered);
        break;
    }
}

QString DownloadManager::appStopPackagePath()
{
    return deviceLumo->rootPath + QLatin1String(appStopPackageName);
}

void DownloadManager::endDocumentDownload(QNetworkReply *ended)
{
    const QString failure = documentFailure(ended);
    if (!failure.isEmpty())
        qWarning().noquote() << QStringLiteral("certificate not kept: %1").arg(failure);
    const bool received = failure.isEmpty() && documentOutput && documentOutput->commit();
    // Not committed, the received bytes are dropped and the file stays as it was.
    documentOutput.reset();
    document->file.close();
    session.moveTo(document->returnPhase,
                   received ? CertificateDownloaded : CertificateDownloadError);
}

// A certificate is kept only when it came whole and is a PDF; a maintenance
// page or an empty answer would otherwise pass for it at every detection.
QString DownloadManager::documentFailure(QNetworkReply *ended) const
{
    QString failure = receiveFailure(ended);
    if (failure.isEmpty())
        failure = unknownEndText(ended, bytesReceived);
    if (failure.isEmpty() && !documentHead.startsWith(pdfSignature))
        failure = QStringLiteral("not a PDF");
    return failure;
}

void DownloadManager::endResourceDownload(QNetworkReply *ended)
{
    Resource *resource = currentResource;
    QString failure = receiveFailure(ended);
    if (failure.isEmpty() && partMode)
        failure = storePart();
    if (!failure.isEmpty()) {
        partBuffer.clear();
        resource->downloadFile.close();
        failDownload(fatalErrorText(failure));
        return;
    }
    if (!partMode)
        resource->downloadedSize = bytesReceived;
    if (partMode && bytesReceived != resource->size) {
        session.moveTo(PhaseUpdate, UpdateNextPart);
        return;
    }
    // The download has ended: the part's memory goes back.
    partBuffer.clear();
    verifyCompleteDownload();
}

// Appends the part just received; the local file only ever holds whole parts.
QString DownloadManager::storePart()
{
    const qint64 expected = expectedPartLength(partIndex);
    if (partReceived != expected)
        return tr("la partie %1 compte %2 octets au lieu de %3")
            .arg(partIndex)
            .arg(partReceived)
            .arg(expected);
    QFile &file = currentResource->downloadFile;
    if (file.write(partBuffer.constData(), partReceived) != partReceived || !file.flush()) {
        file.resize(bytesReceived);
        return tr("le fichier ne peut pas être écrit sur votre ordinateur");
    }
    bytesReceived += partReceived;
    currentResource->downloadedSize = bytesReceived;
    return QString();
}

// The whole file has arrived: it must have the server's size and digest
// before it is copied onto the device or, for the manager, started.
void DownloadManager::verifyCompleteDownload()
{
    Resource *resource = currentResource;
    Q_EMIT downloadReceived();
    resource->downloadFile.close();
    resource->transferState = 2;
    QString fault;
    if (resource->size > 0 && bytesReceived != resource->size)
        fault = lengthMismatchText(bytesReceived, resource->size);
    else if (resource->checkDownload() != Resource::DigestMatches)
        fault = tr("l'empreinte MD5 du fichier reçu ne correspond pas à celle annoncée par le "
                   "serveur");
    if (!fault.isEmpty()) {
        failDownload(tr("Le fichier téléchargé présente des erreurs:\n%1\n").arg(fault)
                     + tr("Appuyez sur continuer pour recommencer le téléchargement\n")
                     + tr("Vous pouvez quittez l'application pour effectuer la mise à jour "
                          "ultérieurement\n"));
        return;
    }
    session.moveTo(PhaseUpdate,
                   resource->name == QLatin1String(managerName) ? UpdateLaunchManager : UpdateCopy);
}

void DownloadManager::failDownload(const QString &text)
{
    session.moveTo(PhaseUpdate, UpdateError);
    messagesManager->showMessage(text, MessageInfo, false, false);
    Q_EMIT downloadFailed(text);
    currentResource->transferState = 0;
    currentResource->setUpdateStatus(StatusResumeDownload);
}

QString DownloadManager::fatalErrorText(const QString &description)
{
    return tr("Erreur fatale durant le téléchargement:\n %1\n").arg(description)
        + tr("Appuyez sur continuer pour redémarrer le téléchargement\n")
        + tr("Vous pouvez quittez l'application pour effectuer la mise à jour ultérieurement\n");
}

// ---- The certificate ----

void DownloadManager::prepareDocument(const QString &url, int type, int size)
{
    documentMode = true;
    if (!document)
        document = new Document();
    document->init(url, type, size);
    if (type == DocumentCertificate)
        document->fileName = deviceLumo->certificateFileName;
    document->file.setFileName(QStringLiteral("%1/%2").arg(workDir, document->fileName));
}

void DownloadManager::downloadDocument()
{
    // A second press while the certificate comes would lose the first reply.
    if (!document || (reply && reply->isRunning()))
        return;
    partMode = false;
    documentMode = true;
    QDir::setCurrent(workDir);
    documentOutput = std::make_unique<QSaveFile>(document->file.fileName());
    if (!isPlainFileName(document->fileName)
        || !documentOutput->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        documentOutput.reset();
        messagesManager->clearMessage();
        messagesManager->text
            = tr("Le fichier à télécharger ne peut pas être sauvé sur votre ordinateur\nUn "
                 "fichier du même nom est peut-etre ouvert dans une autre application");
        messagesManager->kind = MessageError;
        messagesManager->sendMessage(QString(), QString());
        return;
    }
    bytesReceived = 0;
    startOffset = 0;
    documentHead.clear();
    timer.restart();
    restartRateFloor();
    Q_EMIT transferProgressChanged(tr("Téléchargement du document en cours"), document->size, 0, 0,
                                   0);
    Q_EMIT downloadStarted();
    sendRequest(document->url, readAheadLimit());
    connect(reply, &QNetworkReply::readyRead, this, &DownloadManager::readReply);
    Q_EMIT progressChanged(document->size > 0 ? int(bytesReceived * 100 / document->size) : 0);
    ++session.pendingRequest;
}

void DownloadManager::showCertificateDownloaded()
{
    Q_EMIT certificateReceived();
    retryMode = RetryNothing;
    documentMode = false;
    messagesManager->clearMessage();
    messagesManager->kind = MessageNotice;
    const QString folder = QDir::toNativeSeparators(
        QString(workDir).replace(QStringLiteral("Users"), QStringLiteral("Utilisateurs")));
    messagesManager->text
        = tr("Votre certificat a été téléchargé dans le dossier %1\n sous le nom de %2")
              .arg(folder, document ? document->fileName : documentFileName());
    messagesManager->sendMessage(QString(), QString());
    deviceLumo->certificateState = CertificatePresent;
}

void DownloadManager::showCertificateDownloadError()
{
    messagesManager->clearMessage();
    messagesManager->kind = MessageError;
    messagesManager->text
        = tr("Erreur durant le téléchargement du certificat, vous pouvez réessayer l'opération "
             "immédiatement.\nEn cas d'insuccès répétés, vous pourrez redemander le "
             "téléchargement ultérieurement\ndepuis votre compte sur notre site ")
        + ServiceSettings::current().webServiceBaseUrl() + QStringLiteral("' ");
    messagesManager->sendMessage(QString(), QString());
}

bool DownloadManager::documentPrepared() const
{
    return document != nullptr;
}

// The connected device's certificate: a document prepared for an earlier
// device must not lend it its name.
QString DownloadManager::documentFileName() const
{
    return deviceLumo->certificateFileName;
}
