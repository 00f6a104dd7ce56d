#ifndef PRIVATEMOUNTS_H
#define PRIVATEMOUNTS_H

#include <QString>

namespace testsupport {

// A detection scans every mounted volume, and the tests run side by side:
// a device at the root of a folder that another test mounts would be found
// too, and its identity items read into this test's record where this
// test's own file lacks them. So each test process works on a copy of the
// mounts it starts with: what it mounts stays its own, what others mount
// later stays out of its sight. Called while the process has one thread,
// before the application object exists. Without the right to (not root) the
// mounts stay shared; the tests' own mounts need root too.
void keepMountsPrivate();

// Runs the shell command among the mounts the process started with, which
// the other programs of the machine see: how a test stages a device that a
// program beside it mounts. False when the command fails.
bool runAmongSharedMounts(const QString &command);

} // namespace testsupport

#endif
