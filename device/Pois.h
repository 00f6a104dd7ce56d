#ifndef POIS_H
#define POIS_H

#include <QObject>
#include <QString>

// One point of interest recorded by the driver on the device.
class Pois : public QObject
{
    Q_OBJECT
public:
    Pois(qint64 fixSec, const QString &dateTime, double longitude, double latitude, double speed,
         int track, const QString &roadName, QObject *parent = nullptr);

    qint64 fixSec = 0;
    QString dateTime;
    double longitude = 0;
    double latitude = 0;
    double speed = 0;
    int track = 0;
    QString roadName;
};

#endif
