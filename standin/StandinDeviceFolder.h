#ifndef STANDINDEVICEFOLDER_H
#define STANDINDEVICEFOLDER_H

#include <QString>

// The folder of the device that the stand-in plays, as the demonstration's
// sample device: a real device installs its new program when it restarts,
// after the copy, and its identity file then names the new build. Here the
// program build that the manager reports once its copy has ended stands for
// that restart, so that the next detection finds the device up to date.
class StandinDeviceFolder
{
public:
    StandinDeviceFolder() = default;
    explicit StandinDeviceFolder(const QString &root);

    bool isSet() const { return !root.isEmpty(); }
    // Writes the build into the first line of "lumo/lumo.vx" when that line
    // names this IMEI and an earlier build; true when it did.
    bool restartInto(const QString &imei, int build) const;

private:
    QString identityPath() const;

    QString root;
};

#endif
