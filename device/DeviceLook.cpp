/*
 * Runs the optional test hook, then asks the device record; false without one.
 */
#include "device/DeviceLook.h"

#include "device/DeviceLumo.h"

bool DeviceLook::isDetectedDeviceThere() const
{
    if (beforeDeviceCheck)
        beforeDeviceCheck();
    return deviceLumo && deviceLumo->isDetectedDeviceThere();
}
