#ifndef ADMINSERVER_H
#define ADMINSERVER_H

#include "webservice/SoapMessage.h"
#include "webservice/SoapTransport.h"

#include <QDomDocument>
#include <QDomNode>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// The requests of the web services; the id selects the endpoint and path.
enum SoapRequestId {
    RequestPushCall = 0,
    RequestDeviceStatusAndType = 1,
    RequestRegisterDevice = 2,
    RequestCountries = 3,
    RequestSetBuildNumber = 4,
    RequestResourceInfo = 5,
    RequestResourceDetail = 6,
    RequestCertificate = 7,
    RequestSetDeviceType = 8,
    RequestSendPois = 9,
    RequestSendOnePoi = 10,
    RequestCustomerInfos = 11,
    RequestRovMovement = 12
};

// The client of the device services and the common services. Every request
// is posted and forgotten; every reply comes back through checkResponse(),
// which recognises it by its "service" element, stores what it says and
// moves the workflow on.
class AdminServer : public QObject
{
    Q_OBJECT
public:
    AdminServer();

    SoapTransport transport;
    QDomNode countriesNode;
    QString deviceServicesPath;
    QString commonServicesPath;
    QUrl deviceServicesUrl;
    QUrl commonServicesUrl;
    QDomDocument responseDoc;
    bool replyError = false;
    int soapRequests = 0;
    bool exclusiveRequest = false;
    // Build reports of an update just copied, still unanswered.
    int updateReportsInFlight = 0;

    // A loyalty movement answered "128" is sent again at most this many
    // times, each after this pause (held as a request in flight), so a
    // server that keeps answering it cannot hold the manager for ever.
    static const int maxRovResends = 3;
    int rovResendPauseMs = 2000;
    int rovResends = 0;

    void postRequest(SoapRequestId id, const SoapMessage &message, bool shared);

    // The first requests: the country list, then the details of the
    // manager, the program and the map. Each is remembered until it is
    // answered without an error.
    void requestStartupData();
    // Sends again the first requests that have had no answer without an
    // error (a network fault, say).
    void resendUnansweredStartupRequests();
    QStringList startupRequestsUnanswered;

    void requestPushCall(const QString &imei, float latitude, float longitude, int time,
                         const QString &deviceLanguage, float direction, float speed);
    void requestDeviceStatusAndType(const QString &imei, const QString &iccid, int deviceId);
    void requestRegisterDevice(const QString &login, const QString &password, int deviceId,
                               const QString &acquisitionDate, const QString &acquisitionPlace,
                               int acquisitionCountryId, const QString &deviceName);
    void requestCountries(int langId);
    void requestSetBuildNumber(int deviceId, int programBuild, int mapBuild);
    void requestResourceInfo(const QString &resourceName);
    // An empty resourceType becomes "p", in the caller's string too.
    void requestResourceDetail(const QString &resourceName, int buildNumber, QString &resourceType);
    void requestCertificate(int deviceId, int deviceType);
    void requestSetDeviceType(int deviceId, int deviceType);
    void requestCustomerInfos();
    void sendRovMovement(const QString &code);

    static QString serviceNamespace();
    // Coordinates as the services store them: fixed point, 10 decimals.
    static QString coordinateText(double value);

Q_SIGNALS:
    // A request in flight is over (its reply dispatched, or a pause ended).
    void requestReleased();
    void countriesReceived(QDomNode *countries);
    void deviceRegistered();

private Q_SLOTS:
    void checkResponse();

public Q_SLOTS:
    void sendPoisList();
    void sendPois();

private:
    struct ReplyRoute;
    static const ReplyRoute *routeFor(const QString &service);

    static SoapMessage messageOf(const QString &method, const SoapStruct &arguments);
    void waitForTurn(bool shared);
    bool letRepliesIn(int milliseconds);

    bool isUpdateReportFault() const;
    void keepInstructionsOverFailedReport(const QString &reason);
    void handleFault(const QString &faultString);
    void dispatchMessage(const QString &messageText);
    void readApplicationError();
    void showServerMessage();

    void onGetCountries();
    void onRegisterDevice(bool error);
    void onGetCertificate();
    void onCustomerInfos(bool error);
    void onGetResourceInfo();
    void onGetDeviceStatusAndType();
    void onRovMovement(bool error);
    void onGetResourceDetail();

    bool storeDeviceResource(const QString &name);
    void resendRovMovement();
    void endRovResendPause();
    void releaseOneRequest();
    void settleCertificateState();
    void showManagerOutOfDate();
};

extern AdminServer *adminServer;

#endif
