#ifndef SOAPTESTSUPPORT_H
#define SOAPTESTSUPPORT_H

// Helpers of the tests that drive the web services' client against a SOAP
// server of their own.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "tests/support/SoapTestServer.h"
#include "tests/support/TestMain.h"

#include "app/DeviceManager.h"
#include "app/Startup.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "webservice/AdminServer.h"

namespace soaptest {
// What the owner reads when the services cannot be reached.
inline const QString unreachable = QStringLiteral(
    "Impossible d'accéder au serveur,\nvérifiez la connexion au réseau.\nSi besoin, désactivez "
    "votre antivirus \n et votre pare-feu (firewall)\n");

// Writes "services.ini" into the work directory, then creates the
// process-wide objects as start-up does. False when the file cannot be
// written.
inline bool createProcessObjects(const QString &workDir, const QByteArray &settings)
{
    QDir().mkpath(workDir);
    dataDirectory = workDir;
    QFile file(workDir + QStringLiteral("/services.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(settings) < 0)
        return false;
    file.close();
    Startup::createProcessObjects();
    // A "128" answer is sent again at once.
    adminServer->rovResendPauseMs = 0;
    return true;
}

// No step of the workflow: where the client's tests hold it, so that a
// move is seen.
inline constexpr int stillStep = 5;

// Before each case: the workflow held still by a download in flight, so that
// only the client acts; no pending message; an empty device record.
inline void resetClientState()
{
    session.pendingRequest = 1;
    session.moveTo(PhaseUpdate, stillStep);
    session.customerInfosPurpose = 0;
    session.login.clear();
    session.userId = 0;
    messagesManager->clearMessage();
    messagesManager->kind = MessageInfo;
    deviceLumo->reset();
    deviceLumo->sponsorId.clear();
}
} // namespace soaptest

#endif
