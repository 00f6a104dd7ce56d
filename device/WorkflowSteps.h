#ifndef WORKFLOWSTEPS_H
#define WORKFLOWSTEPS_H

// The positions of the workflow: a phase and a step within it. Every layer
// moves the workflow when its work ends a stage, so the names live here.
// Above each step: the files that move the workflow to it.

enum WorkflowPhase {
    PhaseDetection = 1,
    PhaseStatus = 2,
    PhaseUpdate = 3,
    PhaseRegistration = 4,
    PhaseCertificate = 5,
    PhaseAwaitUser = 6
};

enum DetectionStep {
    // app/Startup, app/Workflow, downloads/DownloadManagerCopy
    DetectionStart = 0,
    // app/Workflow
    DetectionCheckIdentity = 100,
    // device/DeviceLumo
    DetectionShowDevice = 200,
    // app/DevicePage
    DetectionRequestIdentity = 201,
    // app/Workflow
    DetectionApplyModel = 210,
    // app/DevicePage, device/DeviceLumo
    DetectionCheckVersions = 211,
    // app/Workflow
    DetectionMandatoryUpdate = 300
};

enum StatusStep {
    // app/Workflow, app/DevicePage
    StatusShow = 0
};

enum UpdateStep {
    // app/Workflow, app/DevicePage
    UpdateSelect = 0,
    // downloads/DownloadManagerCopy
    UpdateTwoStepPackage = 10,
    // downloads/DownloadManager
    UpdateTwoStepInstructions = 11,
    // app/Workflow, app/PortalLinks, downloads/DownloadManagerCopy
    UpdateDownload = 100,
    // app/Workflow, downloads/DownloadManagerCopy
    UpdateResumeDownload = 150,
    // downloads/DownloadManager
    UpdateNextPart = 160,
    // downloads/DownloadManager, downloads/DownloadManagerCopy
    UpdateCopy = 200,
    // app/Workflow, downloads/DownloadManagerCopy
    UpdateResumeCopy = 250,
    // downloads/DownloadManager
    UpdateLaunchManager = 300,
    // downloads/DownloadManagerCopy
    UpdateEnd = 900,
    // downloads/DownloadManager, downloads/DownloadManagerCopy
    UpdateError = 901
};

enum RegistrationStep {
    // app/DevicePage
    RegistrationForm = 0,
    // app/RegistrationPage, webservice/AdminServer
    RegistrationSend = 700,
    // webservice/AdminServer
    RegistrationSponsorship = 710,
    // app/Workflow, webservice/AdminServer
    RegistrationSponsorshipDone = 720,
    // app/Workflow, webservice/AdminServer
    RegistrationOwnerAccount = 800,
    // app/Workflow
    RegistrationAccountRole = 810,
    // app/Workflow
    RegistrationEnd = 900
};

enum CertificateStep {
    // downloads/DownloadManagerCopy
    CertificatePage = 50,
    // downloads/DownloadManager
    CertificateDownloaded = 190,
    // downloads/DownloadManager
    CertificateDownloadError = 210,
    // app/PortalLinks
    CertificateOfferReader = 250,
    // app/PortalLinks
    CertificateHideReader = 260,
    // app/PortalLinks
    CertificateBackToDevice = 900
};

enum AwaitStep {
    // app/Workflow, app/DevicePage, app/RegistrationPage, app/PortalLinks,
    // downloads/DownloadManagerCopy
    AwaitDevicePage = 0,
    // app/DevicePage
    AwaitNoDevice = 2,
    // app/Workflow, app/DevicePage
    AwaitOtherDevice = 3,
    // app/DevicePage, downloads/DownloadManagerCopy (asked by app/Workflow)
    AwaitUnidentified = 4,
    // app/Workflow
    AwaitContinueRegistration = 5,
    // app/Workflow
    AwaitRetry = 6,
    // webservice/AdminServer
    AwaitServerError = 7,
    // A status that settles nothing, or a position without a row, waits
    // here with the detection offered.
    // app/Workflow, downloads/DownloadManager
    AwaitDetectionOffered = 8,
    // app/RegistrationPage, webservice/AdminServer
    AwaitForm = 9,
    // webservice/AdminServer
    AwaitNewManager = 10
};

#endif
