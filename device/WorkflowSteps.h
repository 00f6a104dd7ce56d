#ifndef WORKFLOWSTEPS_H
#define WORKFLOWSTEPS_H

// The positions of the workflow: a phase and a step within it. Every layer
// moves the workflow when its work ends a stage, so the names live here.

enum WorkflowPhase {
    PhaseDetection = 1,
    PhaseStatus = 2,
    PhaseUpdate = 3,
    PhaseRegistration = 4,
    PhaseCertificate = 5,
    PhaseAwaitUser = 6
};

enum DetectionStep {
    DetectionStart = 0,
    DetectionCheckIdentity = 100,
    DetectionShowDevice = 200,
    DetectionRequestIdentity = 201,
    DetectionApplyModel = 210,
    DetectionCheckVersions = 211,
    DetectionMandatoryUpdate = 300
};

enum StatusStep { StatusShow = 0 };

enum UpdateStep {
    UpdateSelect = 0,
    UpdateTwoStepPackage = 10,
    UpdateTwoStepInstructions = 11,
    UpdateDownload = 100,
    UpdateResumeDownload = 150,
    UpdateNextPart = 160,
    UpdateCopy = 200,
    UpdateResumeCopy = 250,
    UpdateLaunchManager = 300,
    UpdateEnd = 900,
    UpdateError = 901
};

enum RegistrationStep {
    RegistrationForm = 0,
    RegistrationSend = 700,
    RegistrationSponsorship = 710,
    RegistrationSponsorshipDone = 720,
    RegistrationOwnerAccount = 800,
    RegistrationAccountRole = 810,
    RegistrationEnd = 900
};

enum CertificateStep {
    CertificatePage = 50,
    CertificateDownloaded = 190,
    CertificateDownloadError = 210,
    CertificateOfferReader = 250,
    CertificateHideReader = 260,
    CertificateBackToDevice = 900
};

enum AwaitStep {
    AwaitDevicePage = 0,
    AwaitNoDevice = 2,
    AwaitOtherDevice = 3,
    AwaitUnidentified = 4,
    AwaitContinueRegistration = 5,
    AwaitRetry = 6,
    AwaitServerError = 7,
    // A status that settles nothing, or a position without a row, waits
    // here with the detection offered.
    AwaitDetectionOffered = 8,
    AwaitForm = 9,
    AwaitNewManager = 10
};

#endif
