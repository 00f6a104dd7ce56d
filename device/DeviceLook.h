#ifndef DEVICELOOK_H
#define DEVICELOOK_H

#include <functional>

// The look at the device right before anything is written, renamed or
// removed on it: since its detection the device may have been removed, or
// another one put in its place. The copy of an update and the points of
// interest both look through it; what follows a device that is not the
// one detected is theirs to say.
class DeviceLook
{
public:
    // Runs right before each look, so that a test can act on the device at
    // each of those moments.
    std::function<void()> beforeDeviceCheck;

    // True when the drive still holds the device detected
    // (DeviceLumo::isDetectedDeviceThere). Tells no one.
    bool isDetectedDeviceThere() const;
};

#endif
