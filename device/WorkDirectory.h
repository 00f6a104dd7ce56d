#ifndef WORKDIRECTORY_H
#define WORKDIRECTORY_H

#include <QString>

// The work directory ($HOME/kestrane), set once at start-up: the downloads,
// the certificate and "kxm.ini" live there.
extern QString dataDirectory;

// The work directory, as the download engine is given it at start-up.
QString workDirectory();

#endif
