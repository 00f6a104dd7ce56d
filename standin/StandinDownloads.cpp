/*
 * Answers GET paths from the current scenario. The app-stop package path is tried first, then the
 * certificates, then the resources. A resource is served whole, or cut into numbered parts of
 * partSize bytes each. Every answer is built afresh on each call.
 */
#include "standin/StandinDownloads.h"

#include "standin/StandinCertificatePdf.h"
#include "standin/StandinServices.h"

namespace {

// "part00" .. "part99", "part100": the number as the client writes it, or -1.
qint64 partNumber(const QString &name)
{
    if (!name.startsWith(QLatin1String("part")))
        return -1;
    bool ok = false;
    const qint64 number = name.mid(4).toLongLong(&ok);
    // The round trip refuses any form the client would not write. "part5" formats as "part05" and
    // "part+5" as "part05", so both are refused. "part100" passes, because the width of 2 is only
    // a minimum.
    if (!ok || number < 0 || QStringLiteral("part%1").arg(number, 2, 10, QLatin1Char('0')) != name)
        return -1;
    return number;
}

StandinAnswer fileAnswer(const QByteArray &content, const QByteArray &contentType)
{
    return StandinAnswer { 200, contentType, content };
}

} // namespace

const QString StandinDownloads::appStopPath = QStringLiteral("/Qz_e_appstop.tar");

StandinDownloads::StandinDownloads(const StandinServices &services)
    : services(services)
{
}

std::optional<QByteArray> StandinDownloads::resourceFile(const QString &path) const
{
    for (const StandinResource &resource : services.scenario().resources) {
        // Resources are tried in order, and the first whole path or part that fits wins.
        if (path == resource.wholePath())
            return resource.content;
        const QString partsFolder = resource.partsPath() + QLatin1Char('/');
        // A partSize of zero or less means the resource is offered only whole.
        if (resource.partSize() <= 0 || !path.startsWith(partsFolder))
            continue;
        const qint64 part = partNumber(path.mid(partsFolder.size()));
        // With a partSize of 1000 and 3200 bytes of content, part 3 starts at 3000 and yields the
        // last 200 bytes. Part 4 starts at 4000, past the end, so it yields nothing.
        const qint64 start = part * resource.partSize();
        if (part >= 0 && start < resource.content.size())
            return resource.content.mid(start, resource.partSize());
    }
    return std::nullopt;
}

std::optional<StandinAnswer> StandinDownloads::answer(const QString &path) const
{
    const QByteArray binary = QByteArrayLiteral("application/octet-stream");
    if (path == appStopPath) {
        // Without a package this path gets no answer at all; it never falls through to
        // certificates or resources.
        if (const auto &package = services.scenario().appStopPackage)
            return fileAnswer(*package, QByteArrayLiteral("application/x-tar"));
        return std::nullopt;
    }
    if (const StandinCertificate *certificate = services.certificateAt(path)) {
        // A certificate with no PDF of its own gets a generated one naming its id.
        const QByteArray pdf = certificate->pdf.isEmpty()
            ? StandinCertificatePdf::build(certificate->certificateId)
            : certificate->pdf;
        return fileAnswer(pdf, QByteArrayLiteral("application/pdf"));
    }
    if (const auto file = resourceFile(path))
        return fileAnswer(*file, binary);
    return std::nullopt;
}
