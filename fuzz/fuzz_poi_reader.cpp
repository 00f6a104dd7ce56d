// The device's points-of-interest file "poi.vx", read into records with its
// backup written to memory.
#include <QBuffer>

#include <cstdlib>

#include "device/PoisAdmin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QBuffer source;
    source.setData(reinterpret_cast<const char *>(data), int(size));
    QBuffer backup;
    if (!source.open(QIODevice::ReadOnly) || !backup.open(QIODevice::WriteOnly))
        return 0;
    PoisAdmin admin;
    const int count = admin.readPoints(source, backup);
    // Every point line is tagged in the backup.
    if (backup.data().count(";TRANSFER=true") < count)
        std::abort();
    admin.clearPois();
    return 0;
}
