#ifndef STANDINPORTAL_H
#define STANDINPORTAL_H

#include "standin/StandinAnswer.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <optional>

class StandinServices;

// The web portal's pages that the manager opens in the browser, and the
// firmware news page: small HTML pages. The account pages open only with the
// token that the manager builds for the account.
class StandinPortal
{
public:
    explicit StandinPortal(const StandinServices &services);

    std::optional<StandinAnswer> answer(const QString &path, const QUrlQuery &query) const;

    // The portal token, the rule the manager follows too: the MD5 digest, as 32
    // lowercase hexadecimal characters, of the UTF-8 bytes of
    // "<yyyy-MM-dd>|<user id in decimal>|<password>|<portal_token_text>".
    static QString token(const QDate &date, int userId, const QString &password,
                         const QString &portalTokenText);

private:
    // The three "Arg" items: a known account's user id, its token of today or
    // yesterday (a page opened across midnight), then "1".
    bool admits(const QStringList &args) const;

    const StandinServices &services;
};

#endif
