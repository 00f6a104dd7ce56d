#ifndef TMPFSMOUNT_H
#define TMPFSMOUNT_H

#include <QString>

namespace testsupport {

// A tmpfs of a fixed size mounted on a folder, to stage a full or a
// read-only folder for real. Needs root (the tests run as root); unmounted
// when it goes, once nothing has the folder as its current one.
class TmpfsMount
{
public:
    TmpfsMount() = default;
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;
    ~TmpfsMount();

    bool mount(const QString &on, const QString &size);
    // "ro" or "rw".
    bool remount(const QString &mode);
    void unmount();

private:
    QString folder;
};

} // namespace testsupport

#endif
