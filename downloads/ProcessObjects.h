#ifndef PROCESSOBJECTS_H
#define PROCESSOBJECTS_H

#include <QString>

// Creates the process-wide objects of the layers below the web services, in
// the order start-up creates them: the pending message, the three resources,
// the points of interest, the device record (followed by the resources),
// the drive layer and the download engine, working in workDir.
void createObjectsBelowWebServices(const QString &workDir);

#endif
