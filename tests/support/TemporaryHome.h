#ifndef TEMPORARYHOME_H
#define TEMPORARYHOME_H

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The folders a test runs in, made before the application object exists:
// HOME under "Users" as on Windows, and a device's folder beside it. HOME
// is set, and the platform is offscreen unless told otherwise.
class TemporaryHome
{
public:
    TemporaryHome();

    bool isValid() const;
    QString root() const;
    QString home() const;
    QString device() const;

private:
    QTemporaryDir folder;
};

} // namespace testsupport

#endif
