/*
 * Wraps a StandinServer built from a JSON scenario. start must succeed before any other call,
 * since every other method goes through the server it creates. calls turns the recorded requests
 * into method and argument maps. The answer methods queue misbehaviours, which clear drops
 * together with the requests.
 */
#include "tests/support/WorkflowStandin.h"

#include "standin/StandinServer.h"

// Defined here, where StandinServer is a complete type, as the std::unique_ptr member needs for
// its destructor.
WorkflowStandin::WorkflowStandin() = default;

WorkflowStandin::~WorkflowStandin() = default;

bool WorkflowStandin::start(const QByteArray &scenarioJson, const QString &folder, QString *error)
{
    StandinScenario scenario;
    // A scenario that does not parse fails with fromJson's reason in error, before any server
    // exists.
    if (!StandinScenario::fromJson(scenarioJson, folder, &scenario, error))
        return false;
    server = std::make_unique<StandinServer>(scenario);
    // A port of 0 means the server could not listen.
    if (server->listenLocal() == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1");
        return false;
    }
    return true;
}

QString WorkflowStandin::hostAndPort() const
{
    return server->hostAndPort();
}

QList<WorkflowStandin::Call> WorkflowStandin::calls() const
{
    QList<Call> calls;
    for (const StandinRequest &request : server->requests()) {
        // Requests that carry no SOAP method are left out of the list.
        if (request.soapMethod.isEmpty())
            continue;
        Call call { request.soapMethod, {} };
        for (const StandinArgument &argument : request.arguments)
            call.arguments.insert(argument.name, argument.text);
        calls.append(call);
    }
    return calls;
}

void WorkflowStandin::clear()
{
    server->clearRequests();
    server->clearMisbehaviours();
}

void WorkflowStandin::answerWithError(const QString &method, const QString &code, int times,
                                      const QString &text)
{
    StandinMisbehaviour misbehaviour = StandinMisbehaviour::applicationError(
        method, StandinError { code, text, QString(), QString() });
    // times bounds how many answers are spoilt.
    misbehaviour.times = times;
    server->misbehave(misbehaviour);
}

void WorkflowStandin::holdAnswers(const QString &method, int times)
{
    StandinMisbehaviour misbehaviour
        = StandinMisbehaviour::ofKind(StandinMisbehaviour::Hold, method);
    misbehaviour.times = times;
    server->misbehave(misbehaviour);
}

void WorkflowStandin::releaseHeldAnswers()
{
    server->releaseHeldAnswers();
}

void WorkflowStandin::answerWithStatus(const QString &method, int status)
{
    StandinMisbehaviour misbehaviour
        = StandinMisbehaviour::ofKind(StandinMisbehaviour::HttpStatus, method);
    // No count is set here, unlike the other two, so the status applies to every answer.
    misbehaviour.httpStatus = status;
    server->misbehave(misbehaviour);
}
