#ifndef STANDINPORTAL_H
#define STANDINPORTAL_H

#include "standin/StandinAnswer.h"

#include <QString>
#include <QUrlQuery>

#include <optional>

// The web portal's pages that the manager opens in the browser, and the
// firmware news page: small HTML pages that show what they were given.
class StandinPortal
{
public:
    static std::optional<StandinAnswer> answer(const QString &path, const QUrlQuery &query);
};

#endif
