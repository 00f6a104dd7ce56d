#ifndef GLOBALS_H
#define GLOBALS_H

#include <QString>

class MessagesManager;
class Resource;
class PoisAdmin;
class DeviceLumo;
class Os;
class DownloadManager;
class AdminServer;
class DeviceManager;

// The process-wide objects: created once by main, in this order, and kept
// until the process ends.
extern MessagesManager *messagesManager;
extern Resource *programResource;
extern Resource *mapResource;
extern Resource *kxmResource;
extern PoisAdmin *poisAdmin;
extern DeviceLumo *deviceLumo;
extern Os *os;
extern DownloadManager *downloadManager;
extern AdminServer *adminServer;
extern DeviceManager *deviceManager;

// The work directory ($HOME/kestrane).
extern QString dataDirectory;
// Buffer in which the window composes its page texts.
extern QString sharedText;
// True when a points-of-interest file was found at the last detection.
extern bool poiFileSeen;

// The work directory as the download engine holds it.
QString workDirectory();

#endif
