#ifndef STARTUP_H
#define STARTUP_H

#include <QString>

#include <functional>

class QApplication;
class QCoreApplication;
class QMessageBox;
class WorkDirectoryLock;

// The steps of main, one function each, so that a test can start the
// manager the same way.
namespace Startup {

// The port used for a proxy address that names none.
constexpr quint16 defaultProxyPort = 8080;

// Declares the options and parses the command line. Returns -1 when start-up
// goes on, otherwise the exit code (after writing the help message).
int parseCommandLine(QCoreApplication *application, QString *proxy);

// Installs the application-wide HTTP proxy from the option value or, when it
// is empty, from HTTP_PROXY. A value that is not a usable URL is ignored.
void installProxy(QString proxy);

// Creates $HOME/kestrane and makes it current. False (after writing
// "cannot create") when it neither exists nor can be created.
bool enterWorkDirectory();

// Makes this manager the only one in the work directory for as long as the
// lock lives. False, once the owner has been told, when another manager
// runs there; one started by the self-update first waits for the one that
// started it to end.
bool claimWorkDirectory(WorkDirectoryLock &lock);

// Tests see the next notice box without a click: it is shown, handed to the
// watcher, then closed.
void watchNextNotice(std::function<void(QMessageBox &)> watcher);

// Stands in for the Windows fonts that the window names.
void useFontSubstitutes();

// Reads the manager's settings and creates the process-wide objects in
// their order, then connects them.
void createProcessObjects();

// The lower layers tell the ones above them what happened through signals;
// these connections carry them, each called at once, in order.
void connectSubsystems();

// Sends the first requests, connects the buttons, reads the settings file,
// makes the application's directory current and runs the first turn.
void startWorkflow(QApplication *application);

// Everything after the command line: the proxy, the work directory, the
// process-wide objects, the workflow and the event loop. Gives the exit
// code; a manager that finds another one running ends at once, with 0.
int runManager(QApplication *application, const QString &proxy);

} // namespace Startup

#endif
