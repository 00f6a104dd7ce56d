#ifndef STANDINDOWNLOADS_H
#define STANDINDOWNLOADS_H

#include "standin/StandinAnswer.h"

#include <QString>

#include <optional>

class StandinServices;

// The files the services name: each resource whole and in parts
// ("<location>/partNN"), the two-step package and the certificates.
class StandinDownloads
{
public:
    explicit StandinDownloads(const StandinServices &services);

    // The answer for a GET of this path; none when no file lies there.
    std::optional<StandinAnswer> answer(const QString &path) const;

    static const QString appStopPath;

private:
    std::optional<QByteArray> resourceFile(const QString &path) const;

    const StandinServices &services;
};

#endif
