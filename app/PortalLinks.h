#ifndef PORTALLINKS_H
#define PORTALLINKS_H

#include <QObject>

class DeviceManager;

// The buttons that act outside the update steps: the portal pages, the
// points of interest, the certificate's file and reader, and the start of
// a newer manager.
class PortalLinks : public QObject
{
    Q_OBJECT
public:
    explicit PortalLinks(DeviceManager &window);

    // Opens the owner's account page on the portal (1: the internal portal).
    void linkToAccount(int page);
    // Starts the newer manager once it has been downloaded.
    void launchNewManager();

private:
    DeviceManager &window;
};

#endif
