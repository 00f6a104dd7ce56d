/*
 * Reads fixtures from the test data folder set at build time; a missing scenario aborts the test.
 */
#include "tests/support/TestData.h"

#include <QFile>

#include "ManagerVersion.h"

namespace testsupport {

QString testDataPath(const QString &name)
{
    return QStringLiteral(KESTRANE_TEST_DATA_DIR "/") + name;
}

QByteArray readScenario(const QString &name)
{
    QFile file(testDataPath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(file.fileName()));
    QByteArray json = file.readAll();
    // The quotes are replaced too, so the number lands unquoted: build 41 gives 42.
    json.replace("\"${newer_manager_build}\"", QByteArray::number(KESTRANE_MANAGER_BUILD + 1));
    return json;
}

} // namespace testsupport
