#ifndef SESSIONSTATE_H
#define SESSIONSTATE_H

#include "device/WorkflowSteps.h"

#include <QElapsedTimer>
#include <QString>

// What every layer shares about the run: where the workflow stands, the work
// in flight, the owner's account and the manager's own build. The window
// shows it and the workflow moves it; the subsystems below read and set it
// when their work ends a stage.
class SessionState
{
public:
    int phase = 0;
    int step = 0;
    // Downloads in flight; while not 0 the workflow takes no step.
    int pendingRequest = 0;
    // Updates still to run.
    int pendingUpdates = 0;
    // When the device checks began; a slow-card copy paces itself on it.
    QElapsedTimer detectionTime;

    int userId = 0;
    QString login;
    QString password;
    int personRole = 0;
    int sponsorRole = 0;
    // 1: the customer lookup in flight is about the owner, 2: the sponsor.
    int customerInfosPurpose = 0;
    int langId = 0;

    // The running manager's build.
    int buildNumber = 0;

    void moveTo(int newPhase, int newStep)
    {
        phase = newPhase;
        step = newStep;
    }
    bool isAt(int atPhase, int atStep) const { return phase == atPhase && step == atStep; }
};

// The one session of the process.
extern SessionState session;

// Long work that lets the window's events run (a copy, a file hashed): a
// click or a reply that runs the workflow meanwhile takes no step.
class WorkflowHold
{
public:
    WorkflowHold() { ++session.pendingRequest; }
    ~WorkflowHold() { --session.pendingRequest; }
    WorkflowHold(const WorkflowHold &) = delete;
    WorkflowHold &operator=(const WorkflowHold &) = delete;
};

#endif
