#ifndef STANDINRESOURCE_H
#define STANDINRESOURCE_H

#include "standin/StandinReply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One downloadable item by name and variant, with its file. The reply fields
// the scenario gives are sent as given (null leaves a field out, so faults can
// be staged); the others are worked out from the file, as a real service would.
struct StandinResource
{
    QString name;
    QString type;
    QJsonObject fields;
    QByteArray content;

    QString fileName() const;
    qint64 partSize() const;
    QString location() const;
    // URL path of the folder holding the file and the parts' folder.
    QString hostPath() const;
    QString wholePath() const;
    QString partsPath() const;
    QByteArray md5() const;

    // The resource fields in the order the client reads them, after `resource_name`.
    QList<StandinField> replyFields(const QString &baseUrl) const;
};

#endif
