/*
 * Runs the manager with the proxy read from the command line, unless parsing already answers an
 * exit code.
 */
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QString proxy;
    const int exitCode = Startup::parseCommandLine(&application, &proxy);
    if (exitCode >= 0)
        return exitCode;
    return Startup::runManager(&application, proxy);
}
