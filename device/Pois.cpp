/*
 * Stores one point's fix second, time, position, speed, track and road name as given, with no
 * parsing or checks.
 */
#include "device/Pois.h"

Pois::Pois(qint64 fixSec, const QString &dateTime, double longitude, double latitude, double speed,
           int track, const QString &roadName, QObject *parent)
    : QObject(parent)
    , fixSec(fixSec)
    , dateTime(dateTime)
    , longitude(longitude)
    , latitude(latitude)
    , speed(speed)
    , track(track)
    , roadName(roadName)
{
}
