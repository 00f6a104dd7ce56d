/*
 * Serves the portal's small HTML pages for GET paths: the two account pages, the identification
 * page and the news page. Any other path gives no answer, so the caller can try its other
 * handlers. An account page reads the "Arg" query items and passes them to admits(), which looks
 * up the account through the shared services and rebuilds the expected token with token(). It uses
 * the account's password and the scenario's fixed text, for today and for yesterday. A link that
 * fails the check gets a 403 page instead of the 200 account page.
 */
#include "standin/StandinPortal.h"

#include "standin/StandinServices.h"

#include <QCryptographicHash>

namespace {

// Title and paragraph are HTML-escaped before they go in, so a "<" in either shows as text. %1
// appears twice, so the title fills both the window title and the heading.
StandinAnswer page(int status, const QString &title, const QString &paragraph)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html lang=\"fr\"><head><meta "
                                        "charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title.toHtmlEscaped(), paragraph.toHtmlEscaped());
    return StandinAnswer { status, QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8() };
}

QStringList arguments(const QUrlQuery &query)
{
    // Fully decoded, so a percent-encoded id or token compares as plain text. Every "Arg" value is
    // kept in query order, which admits() reads by position.
    return query.allQueryItemValues(QStringLiteral("Arg"), QUrl::FullyDecoded);
}

bool isAccountPage(const QString &path)
{
    return path == QLatin1String("/people/wa/r/kestrane_main")
        || path == QLatin1String("/people/wa/r/internal_portal");
}

// The user id as the manager writes it: decimal, no sign, no leading zero.
int userIdOf(const QString &text)
{
    bool ok = false;
    const int userId = text.toInt(&ok);
    // The round trip refuses forms that toInt accepts but the manager never writes: "007" parses
    // to 7, but "7" differs from "007", so the result is 0. "+7" is refused the same way, and "-3"
    // fails the positive check. 0 stands for no usable id.
    return ok && userId > 0 && QString::number(userId) == text ? userId : 0;
}

} // namespace

StandinPortal::StandinPortal(const StandinServices &services)
    : services(services)
{
}

QString StandinPortal::token(const QDate &date, int userId, const QString &password,
                             const QString &portalTokenText)
{
    // The four parts are joined in a fixed order with '|' between them. The hex digest is plain
    // ASCII, so fromLatin1 converts it exactly.
    const QString text = QStringList { date.toString(QStringLiteral("yyyy-MM-dd")),
                                       QString::number(userId), password, portalTokenText }
                             .join(QLatin1Char('|'));
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool StandinPortal::admits(const QStringList &args) const
{
    // Exactly three items, and the third must be literally "1": four items, or "01" in third
    // place, are refused before any lookup.
    if (args.size() != 3 || args.at(2) != QLatin1String("1"))
        return false;
    const StandinCustomer *account = services.accountByUserId(userIdOf(args.at(0)));
    if (!account)
        return false;
    const QString &fixedText = services.scenario().portalTokenText;
    const QDate today = QDate::currentDate();
    // Yesterday's token is also accepted, so a link built just before midnight still opens.
    // QDate::currentDate uses the local clock.
    for (const QDate &date : { today, today.addDays(-1) }) {
        // The token is rebuilt from the stored account's own id and password, never from any text
        // in the link other than the id used to find it.
        if (args.at(1) == token(date, account->userId, account->password, fixedText))
            return true;
    }
    return false;
}

std::optional<StandinAnswer> StandinPortal::answer(const QString &path,
                                                   const QUrlQuery &query) const
{
    if (isAccountPage(path)) {
        const QStringList args = arguments(query);
        if (!admits(args))
            return page(403, QStringLiteral("Accès refusé"),
                        QStringLiteral("Ce lien vers votre compte n'est pas valable. "
                                       "Connectez-vous depuis la page d'identification."));
        // The page echoes the first Arg and the number of Args received, so a test can see what
        // reached it.
        return page(200, QStringLiteral("Mon compte Kestrane"),
                    QStringLiteral("Compte n° %1 (%2 arguments reçus)")
                        .arg(args.value(0), QString::number(args.size())));
    }
    if (path == QLatin1String("/portail/identification.php"))
        return page(200, QStringLiteral("Identification"),
                    QStringLiteral("Connectez-vous à votre espace Kestrane."));
    if (path == QLatin1String("/news/"))
        return page(200, QStringLiteral("Nouveautés du programme"),
                    QStringLiteral("Les dernières versions du programme de votre assistant."));
    // No page here lets answerFor go on to the downloads.
    return std::nullopt;
}
