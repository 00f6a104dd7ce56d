#ifndef STANDINSERVICES_H
#define STANDINSERVICES_H

#include "standin/StandinDeviceFolder.h"
#include "standin/StandinReply.h"
#include "standin/StandinRequest.h"
#include "standin/StandinScenario.h"

#include <QList>
#include <QString>

// A point of interest that the server has stored.
struct StandinPoint
{
    int deviceId = 0;
    int personId = 0;
    QString caption;
    QString latitude;
    QString longitude;
    int poiType = 0;
    QString time;
};

// A movement of the loyalty programme that the server has recorded.
struct StandinMovement
{
    QString personId;
    QString code;
    QString description;
    QString sign;
    QString imei;
    QString confirm;
};

// The maker's two SOAP services: answers each method from the scenario and
// keeps what a real service would keep (registrations, reported builds and
// device types, points, movements).
class StandinServices
{
public:
    static const QString deviceServicesPath;
    static const QString commonServicesPath;

    explicit StandinServices(const StandinScenario &scenario);

    // "http://127.0.0.1:<port>", for the addresses that replies name.
    void setBaseUrl(const QString &baseUrl);
    // Plays the device in this folder: the program build reported for it
    // goes into its identity file, as after its restart.
    void playDevice(const StandinDeviceFolder &folder) { deviceFolder = folder; }
    QString baseUrl() const { return base; }

    // The endpoint path that serves a method; empty for an unknown method.
    static QString endpointOf(const QString &method);
    // The lower camel case name a reply carries in `service`.
    static QString serviceName(const QString &method);

    // The reply to a known method posted to its endpoint.
    StandinReply answer(const StandinRequest &request);
    // The same method's reply carrying only an application error, nothing changed.
    StandinReply refusal(const StandinRequest &request, const StandinError &error) const;

    // Where the certificate's PDF is served, and the PDF at such a path.
    static QString certificatePath(int certificateId);
    const StandinCertificate *certificateAt(const QString &path) const;

    const StandinScenario &scenario() const { return state; }
    const StandinDevice *deviceByImei(const QString &imei) const;
    // The owner's account of this user id; none for 0 or less.
    const StandinCustomer *accountByUserId(int userId) const;
    const QList<StandinPoint> &points() const { return storedPoints; }
    const QList<StandinMovement> &movements() const { return recordedMovements; }

private:
    using Handler = void (StandinServices::*)(const StandinRequest &, StandinReply &);
    struct Method
    {
        const char *name;
        const char *service;
        const QString *endpoint;
        Handler handler;
    };
    static const QList<Method> &methods();
    static const Method *findMethod(const QString &name);
    StandinReply emptyReply(const StandinRequest &request) const;

    void getDeviceStatusAndType(const StandinRequest &request, StandinReply &reply);
    void registerDevice(const StandinRequest &request, StandinReply &reply);
    void getCountries(const StandinRequest &request, StandinReply &reply);
    void setBuildNumber(const StandinRequest &request, StandinReply &reply);
    void getResourceInfo(const StandinRequest &request, StandinReply &reply);
    void getResourceDetail(const StandinRequest &request, StandinReply &reply);
    void getCertificate(const StandinRequest &request, StandinReply &reply);
    void setDeviceType(const StandinRequest &request, StandinReply &reply);
    void sendPois(const StandinRequest &request, StandinReply &reply);
    void sendOnePoi(const StandinRequest &request, StandinReply &reply);
    void pushCall(const StandinRequest &request, StandinReply &reply);
    void customerInfos(const StandinRequest &request, StandinReply &reply);
    void rovMovement(const StandinRequest &request, StandinReply &reply);

    StandinDevice *findDevice(const StandinRequest &request);
    StandinDevice *deviceById(int deviceId);
    // The device named by the request's device_id; sets the error when unknown.
    StandinDevice *requireDevice(const StandinRequest &request, StandinReply &reply);
    const StandinCustomer *accountByLogin(const QString &login) const;
    const StandinCustomer *customerFor(const StandinRequest &request) const;
    void addResource(const StandinResource &resource, StandinReply &reply) const;

    StandinScenario state;
    QString base;
    StandinDeviceFolder deviceFolder;
    QList<StandinPoint> storedPoints;
    QList<StandinMovement> recordedMovements;
};

#endif
