#ifndef TESTDATA_H
#define TESTDATA_H

#include <QByteArray>
#include <QString>

namespace testsupport {

// The path of a fixture under tests/data/.
QString testDataPath(const QString &name);
// A scenario of the stand-in under tests/data/, with "${newer_manager_build}"
// (as a whole value) put for a build one past the running manager's; the
// stand-in itself puts the running one for "${manager_build}".
QByteArray readScenario(const QString &name);

} // namespace testsupport

#endif
