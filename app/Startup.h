#ifndef STARTUP_H
#define STARTUP_H

#include <QString>

class QApplication;
class QCoreApplication;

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

} // namespace Startup

#endif
