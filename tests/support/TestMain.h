#ifndef TESTMAIN_H
#define TESTMAIN_H

#include <QTest>

#include <type_traits>

#include "tests/support/PrivateMounts.h"
#include "tests/support/TemporaryHome.h"

namespace testsupport {

// Runs the test object in its temporary HOME, set before the application
// object exists, among mounts of its own; a test that needs the folders
// takes them when built.
template<class Application, class Test> int runTest(int argc, char **argv)
{
    keepMountsPrivate();
    TemporaryHome folders;
    if (!folders.isValid())
        return 1;
    Application application(argc, argv);
    if constexpr (std::is_constructible_v<Test, const TemporaryHome &>) {
        Test test(folders);
        return QTest::qExec(&test, argc, argv);
    } else {
        Test test;
        return QTest::qExec(&test, argc, argv);
    }
}

} // namespace testsupport

// Like QTEST_MAIN, with the application class to use (QCoreApplication
// where the layer has no widgets).
#define KESTRANE_TEST_MAIN(Application, TestClass)                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return testsupport::runTest<Application, TestClass>(argc, argv);                           \
    }

#endif
