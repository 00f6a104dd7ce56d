/*
 * Creates the process-wide objects below the web services: the message manager, the three named
 * resources, the points of interest, the device record, the drive layer and the download manager.
 */
#include "downloads/ProcessObjects.h"

#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"

void createObjectsBelowWebServices(const QString &workDir)
{
    messagesManager = new MessagesManager();
    programResource = new Resource(QStringLiteral("program"));
    mapResource = new Resource(QStringLiteral("geo_map"));
    kxmResource = new Resource(QStringLiteral("kxm"));
    poisAdmin = new PoisAdmin();
    deviceLumo = new DeviceLumo();
    // Needs deviceLumo already created, since it connects to its signals; the handlers read the
    // resource globals only when each signal fires.
    Resource::followDeviceRecord(deviceLumo);
    os = new Os();
    downloadManager = new DownloadManager();
    // Set after construction, so the constructor cannot yet see it.
    downloadManager->workDir = workDir;
}
