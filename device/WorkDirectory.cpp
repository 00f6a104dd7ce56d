/*
 * Holds the work directory path and answers it unchanged to callers.
 */
#include "device/WorkDirectory.h"

QString dataDirectory;

QString workDirectory()
{
    return dataDirectory;
}
