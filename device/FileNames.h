#ifndef FILENAMES_H
#define FILENAMES_H

#include <QString>

// True when a name from outside (the server, the device) names a file in
// the folder it is joined to and nothing else: not empty, no "/" or "\\",
// neither "." nor "..".
bool isPlainFileName(const QString &name);

#endif
