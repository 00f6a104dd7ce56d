#ifndef FILENAMES_H
#define FILENAMES_H

#include "device/DeviceAct.h"

#include <QString>

#include <filesystem>

// True when a name from outside (the server, the device) names a file in
// the folder it is joined to and nothing else: not empty, no "/" or "\\",
// neither "." nor "..".
bool isPlainFileName(const QString &name);

// True when path names a regular file, or a link to one. Opening a FIFO (or
// another special file) blocks until someone writes to it, so the files of
// the device and the settings are opened only when this holds; anything else
// in their place reads as absent.
bool isRegularFile(const QString &path);
// True when something that is not a regular file stands at path.
bool isSpecialFile(const QString &path);
// True when something stands at path, a link to nothing too (which does not
// exist for QFileInfo, and yet takes the name).
bool holdsEntry(const QString &path);
// True when path itself is a regular file, not a link to one: what is
// written there stays where it is named.
bool isPlainFile(const QString &path);
// True when path is a plain file whose bytes no other name shares (a single
// hard link): what is written into it changes no other file.
bool isFileOfItsOwn(const QString &path);
// True when path itself is a folder, not a link to one.
bool isPlainFolder(const QString &path);
// Makes way for a plain file to be written at path: a link (to anything,
// or to nothing) or a special file standing there is removed, so that what
// is written is neither written through the link nor into a FIFO. Done when
// nothing but a plain file stands there now; FolderInTheWay when a folder
// does (it stays); Failed when what stood there could not be removed.
DeviceAct::Outcome makeWayForPlainFile(const QString &path);
// True when the device's FAT or exFAT card takes the two file names for one:
// it ignores letter case.
bool isSameDeviceName(const QString &a, const QString &b);
// True when a and b name one file of the device: the file system resolves
// them to the same file, or they are one folder's entry under two names that
// the card takes for one (isSameDeviceName).
bool isSameDeviceFile(const QString &a, const QString &b);
// The path as the platform's file system calls take it.
std::filesystem::path nativePath(const QString &path);

#endif
