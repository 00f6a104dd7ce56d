#include "app/DeviceManager.h"

// ---- Window construction and start-up ----

DeviceManager::DeviceManager(QWidget *parent)
    : QMainWindow(parent)
{
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::setupFonts()
{
}

void DeviceManager::connectSignals(QApplication *)
{
}

void DeviceManager::requestInitialServerData()
{
}

// ---- Messages ----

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

// ---- Displays: update status and transfers ----

void DeviceManager::resetDisplay()
{
}

// ---- Links, points of interest and manager launch ----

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

// ---- Workflow ----

void DeviceManager::runWorkflow()
{
}

void DeviceManager::executeDownload()
{
}

void DeviceManager::restartCopyAfterError()
{
}

void DeviceManager::connecterAutreAppareil()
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

void DeviceManager::continueRegistration()
{
}

void DeviceManager::detecter()
{
}

// ---- Device detection, status and model displays ----

// ---- Registration and certificate pages ----

void DeviceManager::populateCountries(QDomNode */*countries*/)
{
}

void DeviceManager::downloadCertificate()
{
}

void DeviceManager::enregistrement()
{
}

void DeviceManager::validationEnregistrement()
{
}
