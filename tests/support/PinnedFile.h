#ifndef PINNEDFILE_H
#define PINNEDFILE_H

#include <QString>

namespace testsupport {

// A file mounted over itself, as a file that the system holds: removing
// it, or renaming onto or from its name, fails (EBUSY) while its bytes can
// still be read. Needs root; each test process works among mounts of its
// own (PrivateMounts). Unpinned when it goes.
class PinnedFile
{
public:
    PinnedFile() = default;
    PinnedFile(const PinnedFile &) = delete;
    PinnedFile &operator=(const PinnedFile &) = delete;
    ~PinnedFile();

    // Where pin can work: as root.
    static bool canPin();
    bool pin(const QString &path);
    void unpin();

private:
    QString pinned;
};

} // namespace testsupport

#endif
