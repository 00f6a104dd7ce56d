#ifndef DEVICEACT_H
#define DEVICEACT_H

#include <QCoreApplication>
#include <QString>

// What an act on the device (a file written, renamed or removed there) came
// to, so that its caller picks the owner's road without looking at the
// device again; and the lines that tell the owner why it was not done.
class DeviceAct
{
    Q_DECLARE_TR_FUNCTIONS(DeviceAct)
public:
    enum Outcome {
        Done,
        // The drive no longer holds the device detected: nothing was done.
        DeviceNotDetected,
        // A folder stands under the name of the file to write; it is left
        // as it is.
        FolderInTheWay,
        // The write, rename or removal itself failed.
        Failed
    };

    // The device was taken away, or another one put in its place.
    static QString deviceLostLines();
    // Names the folder that stands under the name of a file to write.
    static QString folderInTheWayLine(const QString &folder);
};

#endif
