// The first line of the device's identity file "lumo.vx", read as the scan
// reads it.
#include <QBuffer>

#include "device/DeviceLumo.h"
#include "device/KeyValueItems.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer file;
    file.setData(reinterpret_cast<const char *>(data), int(size));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    DeviceLumo record;
    record.readIdentityLine(readLineStart(file));
    record.checkIdentity();
    return 0;
}
