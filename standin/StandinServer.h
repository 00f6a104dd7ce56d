#ifndef STANDINSERVER_H
#define STANDINSERVER_H

#include "standin/StandinAnswer.h"
#include "standin/StandinDownloads.h"
#include "standin/StandinMisbehaviour.h"
#include "standin/StandinPortal.h"
#include "standin/StandinRequest.h"
#include "standin/StandinServices.h"

#include <QAbstractHttpServer>
#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <optional>

// The stand-in for the maker's web services, download server and portal on
// one local HTTP server: both SOAP endpoints at their paths, the files the
// replies name, "/Qz_e_appstop.tar", the certificates and the portal pages.
// Every request is recorded, and answers can be spoiled on purpose.
class StandinServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit StandinServer(const StandinScenario &scenario, QObject *parent = nullptr);

    // Listens on 127.0.0.1 only; port 0 lets the system choose. Gives the port, 0 on failure.
    quint16 listenLocal(quint16 port = 0);
    quint16 port() const { return listeningPort; }
    // "127.0.0.1:<port>", as the manager's web_service_host takes it.
    QString hostAndPort() const;
    QString baseUrl() const;

    // Spoils the next answers to its target (the earliest added that matches wins).
    void misbehave(const StandinMisbehaviour &misbehaviour);
    void clearMisbehaviours();
    // Sends the answers of the kind Hold kept so far, in the order received.
    void releaseHeldAnswers();
    int heldAnswerCount() const { return held.size(); }

    const QList<StandinRequest> &requests() const { return received; }
    // The calls of one SOAP method, in the order received.
    QList<StandinRequest> requestsOf(const QString &soapMethod) const;
    void clearRequests();

    StandinServices &services() { return serviceState; }

Q_SIGNALS:
    void requestReceived(const StandinRequest &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    static StandinRequest record(const QHttpServerRequest &request);
    std::optional<StandinMisbehaviour> takeMisbehaviour(const StandinRequest &request);
    StandinAnswer answerFor(const StandinRequest &request);
    StandinAnswer soapAnswer(const StandinRequest &request);
    StandinAnswer spoiledAnswer(const StandinRequest &request,
                                const StandinMisbehaviour &misbehaviour);

    // How an answer goes on the wire.
    struct Delivery
    {
        // Bytes of the body sent before the connection closes; -1 for all of them.
        qint64 cutAfter = -1;
        // Without a Content-Length the connection closes after the body.
        bool contentLength = true;
        // In chunks, with the last chunk when the body is whole.
        bool chunked = false;
        // The body in pieces of this many bytes, pieceIntervalMs apart; 0 sends it at once.
        qint64 pieceBytes = 0;
        int pieceIntervalMs = 0;
    };
    static Delivery deliveryFor(const std::optional<StandinMisbehaviour> &misbehaviour,
                                const StandinAnswer &answer);
    static void write(QTcpSocket *socket, const StandinAnswer &answer, const Delivery &delivery);
    static void writeInPieces(QTcpSocket *socket, const QByteArray &body, const Delivery &delivery,
                              bool closeAfter);

    struct PendingAnswer
    {
        QPointer<QTcpSocket> socket;
        StandinAnswer answer;
        Delivery delivery;
        // Writes it unless the client has given up meanwhile.
        void send() const;
    };

    StandinServices serviceState;
    StandinDownloads downloads;
    StandinPortal portal;
    QList<StandinMisbehaviour> misbehaviours;
    QList<StandinRequest> received;
    QList<PendingAnswer> held;
    quint16 listeningPort = 0;
};

#endif
