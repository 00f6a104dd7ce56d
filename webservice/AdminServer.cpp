/*
 * Sends SOAP requests to two web-service endpoints and turns their replies into changes to the
 * shared session, device, message and resource state. Each request or send method builds a message
 * of name/value arguments and hands it to postRequest. postRequest waits its turn, counts the
 * request in soapRequests and submits it through the transport to the device or common path. Each
 * reply comes back through checkResponse: a fault is reported, or is absorbed when it can only be
 * an update build report, and a parsed reply is routed by its service field to a handler found by
 * routeFor. Every reply then releases one counted request and emits requestReleased, and handlers
 * may post follow-up requests before that release.
 */
#include "webservice/AdminServer.h"

#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Pois.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "downloads/ReplyFields.h"
#include "downloads/Resource.h"
#include "webservice/SoapMessage.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {
// Period in milliseconds between checks of soapRequests while a request waits for its turn;
// replies are let in during each period.
const int turnCheckMs = 30;
// Sent as poi_type for every point, by both SendPois and SendOnePoi.
const int poiType = 48;
// Among the first requests, the country list; the others are resource names.
const char *const countryListRequest = "countries";

// Builds an http URL from a host string that may carry a port, and gives the path a leading slash;
// a host with no port gets 80, and one ending in ":8080" keeps 8080.
QUrl endpoint(const QString &hostAndPort, const QString &path)
{
    QUrl url(QStringLiteral("http://") + hostAndPort);
    url.setPath(QLatin1Char('/') + path);
    if (url.port() == -1)
        url.setPort(80);
    return url;
}

// Toward zero; a value no int can hold (or not a number) is sent as 0
// rather than left to undefined behaviour.
int truncated(float value)
{
    // Examples: 45.9 gives 45, -0.5 gives 0, and 3e9 or NaN gives 0.
    const double whole = std::trunc(static_cast<double>(value));
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min()
        || whole > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(whole);
}

// Short builders so argument lists read as name/value pairs; the names are ASCII literals taken as
// Latin-1.
SoapValue integer(const char *name, int value)
{
    return SoapValue::integer(QLatin1String(name), value);
}

SoapValue string(const char *name, const QString &value)
{
    return SoapValue::string(QLatin1String(name), value);
}

// Every request but pushcall and GetCountries carries the session's language.
SoapValue langIdArgument()
{
    return integer("lang_id", session.langId);
}
} // namespace

// Starts null; any code that reads it must run after it has been set.
AdminServer *adminServer = nullptr;

// One row of the reply routing table: the service name a reply carries, and what to call when the
// reply reports an application error or succeeds.
struct AdminServer::ReplyRoute
{
    // Compared with the reply's "service" field, whose names start in lower case even where the
    // method sent does not, e.g. "GetCountries" is answered as "getCountries".
    const char *service;
    // Null: the server's message is shown.
    void (*onError)(AdminServer *);
    // Null: nothing to do.
    void (*onSuccess)(AdminServer *);
};

// The host is read from the settings once, here, so the settings must be loaded before
// construction; both URLs share that host and differ only in path.
AdminServer::AdminServer()
    : deviceServicesPath(QStringLiteral("people/ws/r/deviceservices/KestraneLumoServices"))
    , commonServicesPath(QStringLiteral("people/ws/r/commonServices"))
{
    const QString host = ServiceSettings::current().webServiceHost;
    deviceServicesUrl = endpoint(host, deviceServicesPath);
    commonServicesUrl = endpoint(host, commonServicesPath);
    // The "fjs1" prefix is bound to the service namespace so that messages built later can use it.
    SoapMessage::registerNamespace(QStringLiteral("fjs1"), serviceNamespace());
    connect(&transport, &SoapTransport::responseReady, this, &AdminServer::checkResponse);
}

// Read from the settings on every call, unlike the host, which is fixed at construction.
QString AdminServer::serviceNamespace()
{
    return QStringLiteral("http://%1/webservices").arg(ServiceSettings::current().namespaceHost);
}

QString AdminServer::coordinateText(double value)
{
    // Always fixed notation with 10 decimals, never scientific: 48.8566 becomes "48.8566000000".
    return QString::number(value, 'f', 10);
}

SoapMessage AdminServer::messageOf(const QString &method, const SoapStruct &arguments)
{
    SoapMessage message;
    message.setMethod(method, serviceNamespace());
    // Arguments keep the order in which the caller listed them.
    for (const SoapValue &argument : arguments)
        message.addArgument(argument);
    return message;
}

// Replies must keep arriving while a request waits: only their handling
// brings soapRequests down.
// False once the application is quitting: event loops then return at once,
// no reply comes in any more, and a wait would spin for ever.
bool AdminServer::letRepliesIn(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    return loop.exec() != -1;
}

void AdminServer::waitForTurn(bool shared)
{
    // A shared request goes at once unless the last request to take its turn was exclusive; an
    // exclusive one always waits until nothing is in flight.
    if (shared && !exclusiveRequest)
        return;
    // Stops early if the application is quitting, and the request then proceeds anyway.
    while (soapRequests != 0 && letRepliesIn(turnCheckMs)) { }
    // Trace: an exclusive request posted while two shared ones are in flight waits until the count
    // reaches 0 and sets the flag, so the next shared request also waits until it is 0 and then
    // clears the flag.
    exclusiveRequest = !shared;
}

void AdminServer::postRequest(SoapRequestId id, const SoapMessage &message, bool shared)
{
    waitForTurn(shared);
    // Counted only after the wait, so a waiting request never holds up itself or the one it waits
    // for; checkResponse or endRovResendPause brings the count back down.
    ++soapRequests;
    const bool common = id == RequestCustomerInfos || id == RequestRovMovement;
    // Relies on the order of SoapRequestId: every id from RequestPushCall through
    // RequestSendOnePoi uses the device path.
    const bool device = id >= RequestPushCall && id <= RequestSendOnePoi;
    const QUrl &url = common ? commonServicesUrl : deviceServicesUrl;
    transport.setHost(url.host(), url.port(80));
    transport.setAction(QStringLiteral("POST"));
    // Customer infos and loyalty movements go to the common path; a request in neither group is
    // submitted with an empty path.
    const QString &path = device ? deviceServicesPath : common ? commonServicesPath : QString();
    transport.submitRequest(message, path);
}

void AdminServer::requestStartupData()
{
    // Each name is struck off when its reply is handled, by onGetCountries or onGetResourceDetail;
    // the names still listed are the ones resendUnansweredStartupRequests asks for again.
    startupRequestsUnanswered = { QLatin1String(countryListRequest), QStringLiteral("kxm"),
                                  QStringLiteral("program"), QStringLiteral("geo_map") };
    resendUnansweredStartupRequests();
}

void AdminServer::resendUnansweredStartupRequests()
{
    // A copy: a request that waits for its turn lets replies in, which
    // strike their names off.
    const QStringList unanswered = startupRequestsUnanswered;
    for (const QString &name : unanswered) {
        if (name == QLatin1String(countryListRequest)) {
            // Language 0 is sent as 1 by requestCountries.
            requestCountries(0);
        } else {
            // Empty, so requestResourceDetail sends its default type; a named variable is needed
            // because the type is passed by reference and written back.
            QString defaultType;
            requestResourceDetail(name, 0, defaultType);
        }
    }
}

void AdminServer::requestPushCall(const QString &imei, float latitude, float longitude, int time,
                                  const QString &deviceLanguage, float direction, float speed)
{
    // Coordinates, direction and speed go out as whole numbers truncated toward zero, so a
    // latitude of 48.85 is sent as 48; this request carries no lang_id.
    postRequest(RequestPushCall,
                messageOf(QStringLiteral("pushcall"),
                          { integer("latitude", truncated(latitude)),
                            integer("longitude", truncated(longitude)), integer("time", time),
                            string("devicelanguage", deviceLanguage), string("imei", imei),
                            integer("direction", truncated(direction)),
                            integer("speed", truncated(speed)) }),
                true);
}

void AdminServer::requestDeviceStatusAndType(const QString &imei, const QString &iccid,
                                             int deviceId)
{
    postRequest(RequestDeviceStatusAndType,
                messageOf(QStringLiteral("GetDeviceStatusAndType"),
                          { string("imei", imei), string("iccid", iccid),
                            integer("device_id", deviceId), langIdArgument() }),
                true);
}

void AdminServer::requestRegisterDevice(const QString &login, const QString &password, int deviceId,
                                        const QString &acquisitionDate,
                                        const QString &acquisitionPlace, int acquisitionCountryId,
                                        const QString &deviceName)
{
    // The loyalty movement that follows a registration starts its own count.
    rovResends = 0;
    postRequest(
        RequestRegisterDevice,
        messageOf(QStringLiteral("RegisterDevice"),
                  { string("login", login), string("password", password),
                    integer("device_id", deviceId), string("acquisition_date", acquisitionDate),
                    string("acquisition_place", acquisitionPlace),
                    integer("acquisition_country_id", acquisitionCountryId),
                    string("device_name", deviceName), langIdArgument() }),
        true);
}

void AdminServer::requestCountries(int language)
{
    // A language of 0 is replaced by 1; any other value is sent unchanged.
    postRequest(RequestCountries,
                messageOf(QStringLiteral("GetCountries"),
                          { integer("lang_id", language == 0 ? 1 : language) }),
                true);
}

void AdminServer::requestSetBuildNumber(int deviceId, int programBuild, int mapBuild)
{
    // Only a build reported at this point of the update is counted as an update report; the count
    // falls when its reply or fault is handled, or goes to 0 when the last reply in flight is
    // handled.
    if (session.isAt(PhaseUpdate, UpdateEnd))
        ++updateReportsInFlight;
    postRequest(RequestSetBuildNumber,
                messageOf(QStringLiteral("SetBuildNumber"),
                          { integer("device_id", deviceId), integer("program_build", programBuild),
                            integer("geo_map_build", mapBuild), langIdArgument() }),
                true);
}

void AdminServer::requestResourceInfo(const QString &resourceName)
{
    postRequest(RequestResourceInfo,
                messageOf(QStringLiteral("GetResourceInfo"),
                          { string("resource_name", resourceName), langIdArgument() }),
                true);
}

void AdminServer::requestResourceDetail(const QString &resourceName, int buildNumber,
                                        QString &resourceType)
{
    // The type is in/out: an empty one becomes "p" and is written back to the caller, and it is
    // also stored on the matching Resource if one is known by that name.
    if (resourceType.isEmpty())
        resourceType = QStringLiteral("p");
    if (Resource *resource = Resource::named(resourceName))
        resource->resourceType = resourceType;
    postRequest(
        RequestResourceDetail,
        messageOf(QStringLiteral("GetResourceDetail_lang"),
                  { string("resource_name", resourceName), string("resource_type", resourceType),
                    integer("build_number", buildNumber), langIdArgument() }),
        true);
}

void AdminServer::requestCertificate(int deviceId, int deviceType)
{
    // Identifier, name and email are always sent empty.
    postRequest(RequestCertificate,
                messageOf(QStringLiteral("GetCertificate_lang"),
                          { integer("device_id", deviceId), integer("devicetype", deviceType),
                            string("identifier", QString()), string("name", QString()),
                            string("email", QString()), langIdArgument() }),
                true);
}

void AdminServer::requestSetDeviceType(int deviceId, int deviceType)
{
    postRequest(RequestSetDeviceType,
                messageOf(QStringLiteral("SetDeviceType"),
                          { integer("device_id", deviceId), integer("device_type", deviceType),
                            langIdArgument() }),
                true);
}

void AdminServer::requestCustomerInfos()
{
    // The login argument depends on the purpose: 1 sends the session login, 2 sends the sponsor
    // id, and any other value sends no login.
    SoapStruct arguments { string("person_id", QString()), string("imei", QString()),
                           string("email", QString()) };
    if (session.customerInfosPurpose == 1)
        arguments.append(string("login", session.login));
    else if (session.customerInfosPurpose == 2)
        arguments.append(string("login", deviceLumo->sponsorId));
    arguments.append(string("password", ServiceSettings::current().servicePassword));
    arguments.append(langIdArgument());
    postRequest(RequestCustomerInfos, messageOf(QStringLiteral("customerInfos"), arguments), true);
}

void AdminServer::sendRovMovement(const QString &code)
{
    // Posted as exclusive, so it waits until no other request is in flight; the points, sign and
    // confirm values are fixed and the sponsor id goes in the description.
    postRequest(RequestRovMovement,
                messageOf(QStringLiteral("rovMovement"),
                          { string("person_id", QString::number(session.userId)),
                            string("code", code), string("description", deviceLumo->sponsorId),
                            string("rovpoints", QStringLiteral("0")),
                            string("sign", QStringLiteral("+")), string("imei", deviceLumo->imei),
                            langIdArgument(), string("confirm", QStringLiteral("0")) }),
                false);
}

void AdminServer::sendPoisList()
{
    // One message carries every point as an array of structures; coordinates go as 10-decimal text
    // and the time as decimal text.
    QList<SoapStruct> points;
    for (const Pois *point : std::as_const(poisAdmin->pois)) {
        points.append({ string("caption", point->roadName),
                        string("latitude", coordinateText(point->latitude)),
                        string("longitude", coordinateText(point->longitude)),
                        string("time", QString::number(point->fixSec)),
                        integer("poi_type", poiType) });
    }
    SoapMessage message = messageOf(
        QStringLiteral("SendPois"),
        { integer("device_id", deviceLumo->deviceId), integer("person_id", 0), langIdArgument() });
    message.addStructArray(QStringLiteral("list"), points);
    postRequest(RequestSendPois, message, true);
}

void AdminServer::sendPois()
{
    // Every message is built before the first is posted: a request that
    // waits for its turn lets replies in, and their handling may clear the
    // list of points.
    QList<SoapMessage> messages;
    // One message per point; the time is sent as an integer rather than text.
    for (const Pois *point : std::as_const(poisAdmin->pois)) {
        messages.append(messageOf(
            QStringLiteral("SendOnePoi"),
            { integer("device_id", deviceLumo->deviceId), integer("person_id", 0),
              string("caption", point->roadName),
              string("latitude", coordinateText(point->latitude)),
              string("longitude", coordinateText(point->longitude)), integer("poi_type", poiType),
              integer("poi_time", static_cast<qint32>(static_cast<quint32>(point->fixSec))),
              langIdArgument() }));
    }
    for (const SoapMessage &message : std::as_const(messages))
        postRequest(RequestSendOnePoi, message, true);
}

const AdminServer::ReplyRoute *AdminServer::routeFor(const QString &service)
{
    // "getLanguages", "setBuildNumber", "setDeviceType", "sendPois" and
    // "sendOnePoi" fare as unknown names: the server's message on an error,
    // nothing otherwise.
    static const ReplyRoute routes[] = {
        { "getCertificate", [](AdminServer *server) { server->onGetCertificate(); },
          [](AdminServer *server) { server->onGetCertificate(); } },
        { "getDeviceStatusAndType", [](AdminServer *server) { server->onGetDeviceStatusAndType(); },
          [](AdminServer *server) { server->onGetDeviceStatusAndType(); } },
        { "customerInfos", [](AdminServer *server) { server->onCustomerInfos(true); },
          [](AdminServer *server) { server->onCustomerInfos(false); } },
        { "registerDevice", [](AdminServer *server) { server->onRegisterDevice(true); },
          [](AdminServer *server) { server->onRegisterDevice(false); } },
        { "rovMovement", [](AdminServer *server) { server->onRovMovement(true); },
          [](AdminServer *server) { server->onRovMovement(false); } },
        { "getCountries", nullptr, [](AdminServer *server) { server->onGetCountries(); } },
        { "getResourceInfo", nullptr, [](AdminServer *server) { server->onGetResourceInfo(); } },
        { "getResourceDetail", nullptr,
          [](AdminServer *server) { server->onGetResourceDetail(); } },
    };
    // Exact, case-sensitive match; the first matching row wins.
    for (const ReplyRoute &route : routes) {
        if (service == QLatin1String(route.service))
            return &route;
    }
    return nullptr;
}

void AdminServer::checkResponse()
{
    // Reset for every reply, so one reply's error or message never carries over into the next.
    replyError = false;
    messagesManager->clearMessage();
    const SoapReply reply = transport.getResponse();
    // The update-report test comes first, so such a fault is never shown to the owner.
    if (reply.isFault() && isUpdateReportFault())
        keepInstructionsOverFailedReport(reply.faultString());
    else if (reply.isFault())
        handleFault(reply.faultString());
    else
        dispatchMessage(reply.messageText());
    // The last reply in flight: no update report is waited for any more.
    if (soapRequests <= 1)
        updateReportsInFlight = 0;
    // Released last, so requestReleased is emitted only after the handler has run and any
    // follow-up request it posted has been counted.
    releaseOneRequest();
}

// A reply that no request of ours is waiting for must not leave the count
// below 0, where the workflow would never step again.
void AdminServer::releaseOneRequest()
{
    if (soapRequests > 0)
        --soapRequests;
    Q_EMIT requestReleased();
}

// A fault names no request: it is the update's report when nothing else is
// in flight.
bool AdminServer::isUpdateReportFault() const
{
    // Trace: one SetBuildNumber report and nothing else in flight gives 1 == 1, so the fault is
    // taken as the report's; with a pushcall also in flight it is 1 against 2 and the fault is
    // handled as usual.
    return updateReportsInFlight > 0 && updateReportsInFlight == soapRequests;
}

// The update is on the device whatever the services say: the owner keeps
// the instructions to restart it, and the next detection reports the build
// again, the services having no record of it.
void AdminServer::keepInstructionsOverFailedReport(const QString &reason)
{
    // Error state and message are cleared so the owner sees nothing; only a warning is logged.
    --updateReportsInFlight;
    replyError = false;
    messagesManager->clearMessage();
    qWarning().noquote() << QStringLiteral("the build of the update was not recorded (%1); it "
                                           "is reported again at the next detection")
                                .arg(reason);
}

void AdminServer::handleFault(const QString &faultString)
{
    // The round trip through Latin-1 turns any character outside it into '?'.
    const QString fault = QString::fromLatin1(faultString.toLatin1());
    // Transport and parse faults get a fixed connection hint and mark the device status "!"; any
    // other fault shows its own text.
    if (fault.contains(QLatin1String("Network transport Error"), Qt::CaseInsensitive)
        || fault.contains(QLatin1String("Xml parse error"), Qt::CaseInsensitive)) {
        messagesManager->text = tr("Impossible d'accéder au serveur,\nvérifiez la connexion au "
                                   "réseau.\nSi besoin, désactivez votre antivirus \n et votre "
                                   "pare-feu (firewall)");
        deviceLumo->status = QStringLiteral("!");
    } else {
        messagesManager->text = fault;
    }
    // Any fault puts the session in the server-error wait and shows the message, whatever request
    // it answered.
    session.moveTo(PhaseAwaitUser, AwaitServerError);
    messagesManager->kind = MessageServerError;
    showServerMessage();
    replyError = true;
}

void AdminServer::dispatchMessage(const QString &messageText)
{
    // Cleared first, so a reply that does not parse never leaves the previous reply's fields
    // readable.
    responseDoc = QDomDocument();
    // A text that does not parse leaves an empty document: every field then
    // reads as empty, and no service matches.
    responseDoc.setContent(messageText, false);
    const QString service = ReplyFields::text(responseDoc, QStringLiteral("service"));
    // Read before the update-report test, so the error state of a setBuildNumber reply is known
    // there.
    readApplicationError();
    // While update reports are counted, setBuildNumber replies stop here: they are never routed
    // and their errors are never shown.
    if (service == QLatin1String("setBuildNumber") && updateReportsInFlight > 0) {
        if (replyError)
            keepInstructionsOverFailedReport(messagesManager->code + QLatin1Char(' ')
                                             + messagesManager->text);
        else
            --updateReportsInFlight;
        return;
    }
    // Null for any service name that is not in the table.
    const ReplyRoute *route = routeFor(service);
    if (replyError) {
        // Only the part before the first '_' is compared: a code of "INTERNAL_12" switches the
        // session to the server-error wait.
        if (messagesManager->code.section(QLatin1Char('_'), 0, 0) == QLatin1String("INTERNAL")) {
            session.moveTo(PhaseAwaitUser, AwaitServerError);
            messagesManager->kind = MessageServerError;
        }
        if (route && route->onError)
            route->onError(this);
        else
            showServerMessage();
        // A handler may clear replyError; the reply then goes on to the success handler below.
        if (replyError)
            return;
    }
    if (route && route->onSuccess)
        route->onSuccess(this);
}

// The items of "error" are taken by position, whatever their names.
void AdminServer::readApplicationError()
{
    // The error element's first child is taken as the code; when there is no error element,
    // replyError stays false and the message fields are left as they are.
    const QDomNode code
        = ReplyFields::firstElement(responseDoc, QStringLiteral("error")).firstChild();
    if (code.isNull())
        return;
    // An empty code element counts as no error, though its fields are still copied below.
    replyError = code.hasChildNodes();
    const QDomNode text = code.nextSibling();
    const QDomNode comments = text.nextSibling();
    messagesManager->code = ReplyFields::valueOf(code);
    messagesManager->text = ReplyFields::valueOf(text);
    messagesManager->comments = ReplyFields::valueOf(comments);
    messagesManager->detail = ReplyFields::valueOf(comments.nextSibling());
}

void AdminServer::showServerMessage()
{
    // Empty arguments, so what is shown comes from the fields already set on messagesManager.
    messagesManager->sendMessage(QString(), QString());
}

void AdminServer::onGetCountries()
{
    startupRequestsUnanswered.removeAll(QLatin1String(countryListRequest));
    // Kept as a member so the pointer emitted below stays valid after this returns; its content
    // changes at the next country reply.
    countriesNode = ReplyFields::firstElement(responseDoc, QStringLiteral("countries"));
    Q_EMIT countriesReceived(&countriesNode);
}

void AdminServer::onRegisterDevice(bool error)
{
    // On error the owner goes back to the form to correct it.
    if (error) {
        showServerMessage();
        session.moveTo(PhaseAwaitUser, AwaitForm);
        return;
    }
    session.userId = ReplyFields::integer(responseDoc, QStringLiteral("user_id"));
    Q_EMIT deviceRegistered();
    // The new registration is looked up at once with device id 0, and the session moves on to the
    // sponsorship step.
    requestDeviceStatusAndType(deviceLumo->imei, deviceLumo->iccid, 0);
    session.moveTo(PhaseRegistration, RegistrationSponsorship);
}

void AdminServer::onGetCertificate()
{
    // These fields are read even when the reply reports an error.
    deviceLumo->certificateId = ReplyFields::integer(responseDoc, QStringLiteral("certificat_id"));
    deviceLumo->pdfUrl = ReplyFields::text(responseDoc, QStringLiteral("pdf_url"));
    deviceLumo->certificateFileName
        = QStringLiteral("KESTRANE-veldrin-certificat-%1.pdf").arg(deviceLumo->certificateId);
    if (replyError) {
        // Every certificate error is shown left-aligned.
        messagesManager->leftAligned = true;
        // The number is the part after the first '_'; a code with a non-numeric part gives 0 and
        // is shown as an error.
        const int n = messagesManager->code.section(QLatin1Char('_'), 1, 1).toInt();
        if (n != 201) {
            // For these codes, CertificateNone is set before the message is shown; any other code
            // except 201 leaves the state as it is.
            if (n == 202 || n == 230 || n == 231)
                deviceLumo->certificateState = CertificateNone;
            showServerMessage();
            return;
        }
        // 201 is no error: the reply is handled once more as a success.
        replyError = false;
        deviceLumo->certificateState = CertificateReplyPassing;
    }
    settleCertificateState();
}

void AdminServer::settleCertificateState()
{
    // The files are removed even when the program build decides the state.
    const int found = deviceLumo->removeCertificateFiles();
    // A program build newer than the installed one takes precedence over whatever certificate
    // files were found.
    if (programResource->buildNumber > programResource->installedBuild)
        deviceLumo->certificateState = CertificateProgramFirst;
    else
        deviceLumo->certificateState
            = found == CertificatePresent ? CertificatePresent : CertificateToDownload;
}

void AdminServer::onCustomerInfos(bool error)
{
    // A reference, so resetting it here resets the session's purpose; on an error it is reset only
    // in the sponsor-id case.
    int &purpose = session.customerInfosPurpose;
    if (error) {
        // A sponsor lookup that failed with no code gets a fixed invalid-sponsor message instead
        // of the server's text.
        if (purpose == 2 && messagesManager->code.isEmpty()) {
            messagesManager->sendMessage(tr("identifiant du parrain invalide"),
                                         QStringLiteral("erase"));
            purpose = 0;
        } else {
            showServerMessage();
        }
        session.moveTo(PhaseAwaitUser, AwaitForm);
        return;
    }
    if (purpose == 1) {
        session.personRole = ReplyFields::integer(responseDoc, QStringLiteral("person_role"));
    } else if (purpose == 2) {
        session.sponsorRole = ReplyFields::integer(responseDoc, QStringLiteral("person_role"));
        const int subscriptions = ReplyFields::integer(responseDoc, QStringLiteral("abonnements"));
        // The sponsor is accepted with role 19 or any non-zero subscription count; otherwise a
        // fixed message is shown and the owner returns to the form.
        if (session.sponsorRole == 19 || subscriptions != 0) {
            session.moveTo(PhaseRegistration, RegistrationSend);
        } else {
            messagesManager->text
                = tr("Le parrain n'est pas abonné, le parrainage n'est pas possible");
            showServerMessage();
            session.moveTo(PhaseAwaitUser, AwaitForm);
        }
    }
    purpose = 0;
}

void AdminServer::onRovMovement(bool error)
{
    // Only code "128" is retried; with maxRovResends at 3, the first three such errors are resent
    // and the fourth is shown.
    if (error && messagesManager->code == QLatin1String("128") && rovResends < maxRovResends) {
        resendRovMovement();
        return;
    }
    // Any outcome other than a retry resets the count for the next movement.
    rovResends = 0;
    if (error) {
        showServerMessage();
        session.moveTo(PhaseAwaitUser, AwaitForm);
        return;
    }
    // Without a sponsor the owner account step follows; with one, the sponsorship is done.
    session.moveTo(PhaseRegistration,
                   deviceLumo->sponsorId.isEmpty() ? RegistrationOwnerAccount
                                                   : RegistrationSponsorshipDone);
}

// Phase 4 step 710 sends the movement again once the pause has let the
// server settle. The pause counts as a request in flight, so the workflow
// takes no step meanwhile; it is not waited out here, where this reply's
// count would stay up and a request posted meanwhile that waits for its
// turn would never get it.
void AdminServer::resendRovMovement()
{
    ++rovResends;
    session.moveTo(PhaseRegistration, RegistrationSponsorship);
    // Trace: this reply counts 1 and the pause adds 1, making 2; checkResponse releases one after
    // this returns, and endRovResendPause releases the other when the pause ends.
    ++soapRequests;
    QTimer::singleShot(rovResendPauseMs, this, &AdminServer::endRovResendPause);
}

void AdminServer::endRovResendPause()
{
    releaseOneRequest();
}

// True only for the program and geo_map resources; any other name stores nothing.
bool AdminServer::storeDeviceResource(const QString &name)
{
    if (name == QLatin1String("program"))
        programResource->setFromDom(responseDoc);
    else if (name == QLatin1String("geo_map"))
        mapResource->setFromDom(responseDoc);
    else
        return false;
    return true;
}

void AdminServer::onGetResourceInfo()
{
    // Other resource names are ignored.
    storeDeviceResource(ReplyFields::text(responseDoc, QStringLiteral("resource_name")));
}

void AdminServer::onGetResourceDetail()
{
    const QString name = ReplyFields::text(responseDoc, QStringLiteral("resource_name"));
    // Strikes off the name held by the Resource found, not the raw reply text; an unknown name
    // strikes off nothing.
    if (const Resource *resource = Resource::named(name))
        startupRequestsUnanswered.removeAll(resource->name);
    if (storeDeviceResource(name))
        return;
    // Both names update the same resource.
    if (name != QLatin1String("kxm") && name != QLatin1String("kxm_mac"))
        return;
    kxmResource->setFromDom(responseDoc);
    kxmResource->prepareKxmInstall();
    // The warning is shown only for a newer build of type "p".
    if (kxmResource->buildNumber > session.buildNumber
        && kxmResource->resourceType == QLatin1String("p"))
        showManagerOutOfDate();
}

// A newer manager under a file name that cannot be used cannot be
// downloaded: no button is offered for it, and the owner is told so.
void AdminServer::showManagerOutOfDate()
{
    const QString howToUpdate = kxmResource->isFileNameRefused()
        ? tr("La dernière version ne peut pas être téléchargée pour le moment, veuillez "
             "réessayer ultérieurement")
        : tr("Veuillez la mettre à jour à l'aide du bouton \"Télécharger la dernière "
             "version\"");
    messagesManager->showMessage(tr("Cette version d'KestraneLumoManager n'est pas à jour.\n")
                                     + howToUpdate,
                                 MessageNotice, false, true);
    // The session then waits for the owner in the new-manager state.
    session.moveTo(PhaseAwaitUser, AwaitNewManager);
}

void AdminServer::onGetDeviceStatusAndType()
{
    if (replyError) {
        // The mark below is set after reset, so it holds whatever reset does to the status.
        deviceLumo->reset();
        // The device is still plugged in: the owner is told the lookup
        // failed, not that no device is connected.
        deviceLumo->status = QStringLiteral("!");
        showServerMessage();
        return;
    }
    const QString status = ReplyFields::text(responseDoc, QStringLiteral("status"));
    // A reply with no status marks the device "#".
    deviceLumo->status = status.isEmpty() ? QStringLiteral("#") : status;
    deviceLumo->deviceId = ReplyFields::integer(responseDoc, QStringLiteral("device_id"));
    deviceLumo->deviceName = ReplyFields::text(responseDoc, QStringLiteral("device_name"));
    deviceLumo->deviceType = ReplyFields::integer(responseDoc, QStringLiteral("devicetype_id"));
    programResource->reportedBuild
        = ReplyFields::integer(responseDoc, QStringLiteral("programbuild"));
    mapResource->reportedBuild = ReplyFields::integer(responseDoc, QStringLiteral("geomapbuild"));
    deviceLumo->sdcardSlow = ReplyFields::flag(responseDoc, QStringLiteral("sdcard_slow"));
    deviceLumo->registered = ReplyFields::flag(responseDoc, QStringLiteral("registered"));
    session.personRole = ReplyFields::integer(responseDoc, QStringLiteral("role_id"));
    session.userId = ReplyFields::integer(responseDoc, QStringLiteral("user_id"));
    session.login = ReplyFields::text(responseDoc, QStringLiteral("login"));
    session.password = ReplyFields::text(responseDoc, QStringLiteral("password"));
    // The build is reported only when both the id and the build are known and positive; the map
    // build goes as 0, and at the end of an update this counts as an update report.
    if (deviceLumo->deviceId > 0 && deviceLumo->build > 0)
        requestSetBuildNumber(deviceLumo->deviceId, deviceLumo->build, 0);
}
