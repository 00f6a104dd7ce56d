/*
 * Makes a temporary folder holding a home and a device folder, points HOME at the home and
 * defaults the Qt platform to offscreen; each path is rebuilt from the folder on every call.
 */
#include "tests/support/TemporaryHome.h"

#include <QDir>
#include <QFile>

namespace testsupport {

TemporaryHome::TemporaryHome()
{
    if (!isValid())
        return;
    QDir().mkpath(home());
    QDir().mkpath(device());
    qputenv("HOME", QFile::encodeName(home()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool TemporaryHome::isValid() const
{
    return folder.isValid();
}

QString TemporaryHome::root() const
{
    return folder.path();
}

QString TemporaryHome::home() const
{
    return folder.path() + QStringLiteral("/Users/owner");
}

QString TemporaryHome::device() const
{
    return folder.path() + QStringLiteral("/drive");
}

} // namespace testsupport
