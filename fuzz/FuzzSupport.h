#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QString>

#include "app/Globals.h"

// The parsers never reach the work directory; this stands in until the
// download engine defines the real one.
__attribute__((weak)) QString workDirectory()
{
    return dataDirectory;
}

#endif
