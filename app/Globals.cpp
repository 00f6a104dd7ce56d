/*
 * Defines the process-wide object pointers, each null until assigned, along with the work
 * directory, page-text buffer and points-of-interest flag.
 */
#include "app/Globals.h"

MessagesManager *messagesManager = nullptr;
Resource *programResource = nullptr;
Resource *mapResource = nullptr;
Resource *kxmResource = nullptr;
PoisAdmin *poisAdmin = nullptr;
DeviceLumo *deviceLumo = nullptr;
Os *os = nullptr;
DownloadManager *downloadManager = nullptr;
AdminServer *adminServer = nullptr;
DeviceManager *deviceManager = nullptr;

QString dataDirectory;
QString sharedText;
bool poiFileSeen = false;

QString workDirectory()
{
    return dataDirectory;
}
