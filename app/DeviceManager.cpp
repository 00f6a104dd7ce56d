#include "app/DeviceManager.h"

DeviceManager::DeviceManager(QWidget *parent)
    : QMainWindow(parent)
{
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::executeDownload()
{
}

void DeviceManager::restartCopyAfterError()
{
}

void DeviceManager::displayMessage(QString /*text*/, int /*kind*/, bool /*left*/, bool /*bold*/)
{
}

void DeviceManager::displayMessage(QString /*text*/, int /*kind*/, bool /*left*/)
{
}

void DeviceManager::displayMessage(QString /*text*/, int /*kind*/)
{
}

void DeviceManager::displayMessage(QString /*text*/)
{
}

void DeviceManager::connecterAutreAppareil()
{
}

void DeviceManager::populateCountries(QDomNode */*countries*/)
{
}

void DeviceManager::terminate2StepsUpdate()
{
}

void DeviceManager::miseAjourProgramme()
{
}

void DeviceManager::miseAjourGeoMap()
{
}

void DeviceManager::downloadCertificate()
{
}

void DeviceManager::openCertificate()
{
}

void DeviceManager::downloadReader()
{
}

void DeviceManager::poisTransfer()
{
}

void DeviceManager::linkToSite()
{
}

void DeviceManager::linkToAccount(int /*arg*/)
{
}

void DeviceManager::linkToAccount()
{
}

void DeviceManager::linkToFirmwareUpdates()
{
}

void DeviceManager::clearPoiFile()
{
}

void DeviceManager::downloadKxm()
{
}

void DeviceManager::continueRegistration()
{
}

void DeviceManager::detecter()
{
}

void DeviceManager::enregistrement()
{
}

void DeviceManager::validationEnregistrement()
{
}

void DeviceManager::connectSignals(QApplication *)
{
}

void DeviceManager::requestInitialServerData()
{
}

void DeviceManager::runWorkflow()
{
}

void DeviceManager::setupFonts()
{
}
