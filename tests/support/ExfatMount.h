#ifndef EXFATMOUNT_H
#define EXFATMOUNT_H

#include <QString>

#include <memory>

class QProcess;

namespace testsupport {

// An exFAT file system, as on the device's card, made in a file, attached to
// a loop device and mounted through FUSE on a folder: names there are
// looked up regardless of letter case and a rename onto a name replaces the
// file of that name in any case. Needs root, loop devices, FUSE and
// Debian's exfatprogs and exfat-fuse; unmounted and detached when it goes.
// The card ends with the test process too, killed or not: the FUSE daemon
// is its child and ends with the thread that mounted it, and the loop device
// detaches itself once nothing holds it.
class ExfatMount
{
public:
    ExfatMount();
    ExfatMount(const ExfatMount &) = delete;
    ExfatMount &operator=(const ExfatMount &) = delete;
    ~ExfatMount();

    // image: the file that holds the file system, made of size bytes.
    bool mount(const QString &image, qint64 size, const QString &on);
    void unmount();

private:
    QString folder;
    // Held open until the card is unmounted, so that the device stays attached until then.
    int loopDevice = -1;
    std::unique_ptr<QProcess> daemon;
};

} // namespace testsupport

#endif
