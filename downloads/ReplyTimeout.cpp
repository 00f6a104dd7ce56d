/*
 * Arms a per-reply transfer timeout: every sign of progress restarts the count and the reply's
 * finish stops it.
 */
#include "downloads/ReplyTimeout.h"

#include "device/ServiceSettings.h"

#include <QNetworkReply>

ReplyTimeout::ReplyTimeout(QNetworkReply *reply)
    : ElapsedTimeout(reply)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &ElapsedTimeout::restart);
    connect(reply, &QNetworkReply::redirected, this, &ElapsedTimeout::restart);
    connect(reply, &QNetworkReply::downloadProgress, this, &ElapsedTimeout::restart);
    connect(reply, &QNetworkReply::finished, this, &ElapsedTimeout::stop);
    // The count begins at construction, so waiting for the first response counts too.
    start(ServiceSettings::current().transferTimeoutMs());
}
