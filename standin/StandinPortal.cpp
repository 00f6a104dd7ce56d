#include "standin/StandinPortal.h"

#include <QStringList>

namespace {

StandinAnswer page(const QString &title, const QString &paragraph)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html lang=\"fr\"><head><meta "
                                        "charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title.toHtmlEscaped(), paragraph.toHtmlEscaped());
    return StandinAnswer { 200, QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8() };
}

QStringList arguments(const QUrlQuery &query)
{
    return query.allQueryItemValues(QStringLiteral("Arg"), QUrl::FullyDecoded);
}

} // namespace

std::optional<StandinAnswer> StandinPortal::answer(const QString &path, const QUrlQuery &query)
{
    if (path == QLatin1String("/people/wa/r/kestrane_main")
        || path == QLatin1String("/people/wa/r/internal_portal")) {
        const QStringList args = arguments(query);
        return page(QStringLiteral("Mon compte Kestrane"),
                    QStringLiteral("Compte n° %1 (%2 arguments reçus)")
                        .arg(args.value(0), QString::number(args.size())));
    }
    if (path == QLatin1String("/portail/identification.php"))
        return page(QStringLiteral("Identification"),
                    QStringLiteral("Connectez-vous à votre espace Kestrane."));
    if (path == QLatin1String("/news/"))
        return page(QStringLiteral("Nouveautés du programme"),
                    QStringLiteral("Les dernières versions du programme de votre assistant."));
    return std::nullopt;
}
