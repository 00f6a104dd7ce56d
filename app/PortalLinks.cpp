#include "app/PortalLinks.h"

#include "app/DeviceManager.h"
#include "device/SessionState.h"

PortalLinks::PortalLinks(DeviceManager &window)
    : QObject(&window)
    , window(window)
{
}

// Not built yet: no page is opened.
void PortalLinks::linkToAccount(int) { }

// Not built yet: the manager's own download never completes, so the
// workflow only waits on the device page.
void PortalLinks::launchNewManager()
{
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}
