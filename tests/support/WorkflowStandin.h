#ifndef WORKFLOWSTANDIN_H
#define WORKFLOWSTANDIN_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class StandinServer;

// The stand-in services on loopback, as the workflow's test meets them: the
// SOAP calls received, and answers spoilt for one method.
class WorkflowStandin
{
public:
    struct Call
    {
        QString method;
        QMap<QString, QString> arguments;
    };

    WorkflowStandin();
    ~WorkflowStandin();

    // Loads the scenario and listens on 127.0.0.1; false with a reason.
    bool start(const QByteArray &scenarioJson, const QString &folder, QString *error);
    // As web_service_host takes it.
    QString hostAndPort() const;

    // The SOAP calls received since the last clear, in order.
    QList<Call> calls() const;
    // Forgets the calls and the spoilt answers.
    void clear();

    // The next answers to the method carry an application error.
    void answerWithError(const QString &method, const QString &code, int times,
                         const QString &text = QStringLiteral("Refusé"));
    // The next answers to the method wait for releaseHeldAnswers().
    void holdAnswers(const QString &method, int times);
    void releaseHeldAnswers();
    // Every answer to the method is an HTTP error status.
    void answerWithStatus(const QString &method, int status);

private:
    std::unique_ptr<StandinServer> server;
};

#endif
