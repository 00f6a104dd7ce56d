#ifndef WORKFLOWSTANDIN_H
#define WORKFLOWSTANDIN_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The stand-in services as the workflow's test meets them: the stand-in
// program on loopback, reached through a small relay on loopback that keeps
// the SOAP calls it passes on and can spoil the answers to one method.
class WorkflowStandin
{
public:
    struct Call
    {
        QString method;
        QMap<QString, QString> arguments;
    };

    ~WorkflowStandin();

    // Writes the scenario into the folder, starts the stand-in on it and
    // listens on 127.0.0.1; false with a reason.
    bool start(const QByteArray &scenarioJson, const QString &folder, QString *error);
    // The relay's address, as web_service_host takes it.
    QString hostAndPort() const;

    // The SOAP calls received since the last clear, in order.
    QList<Call> calls() const { return received; }
    // Forgets the calls and the spoilt answers.
    void clear();

    // The next answers to the method carry an application error.
    void answerWithError(const QString &method, const QString &code, int times);
    // Every answer to the method is an HTTP error status.
    void answerWithStatus(const QString &method, int status);

private:
    struct Spoil
    {
        QString method;
        QString errorCode;
        int httpStatus = 0;
        int times = -1;
    };

    void accept();
    void readRequest(QTcpSocket *socket);
    void forward(QTcpSocket *socket, const QByteArray &requestLine,
                 const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body);
    bool spoil(QTcpSocket *socket, const Call &call);
    static Call readCall(const QByteArray &body);
    static void reply(QTcpSocket *socket, int status, const QByteArray &body);

    QProcess standin;
    quint16 standinPort = 0;
    QTcpServer relay;
    QNetworkAccessManager network;
    QList<Call> received;
    QList<Spoil> spoils;
};

#endif
