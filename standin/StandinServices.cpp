/*
 * Answers the SOAP calls of both service endpoints from the scenario held in state. A static table
 * maps each method name to the service name used in replies, its endpoint path and a member
 * handler. answer() builds an empty reply for the request, then lets the matching handler add
 * fields to it or set an error on it. Handlers look up and change the devices, accounts,
 * countries, resources and certificates in state, and append sent points and movements to lists
 * kept on the object. Every URL a reply carries starts with whatever setBaseUrl last stored.
 */
#include "standin/StandinServices.h"

namespace {

// toInt gives 0 for a missing or non-numeric argument, and the lookups by id below treat 0 as no
// id at all.
int intArgument(const StandinRequest &request, const QString &name)
{
    return request.argument(name).toInt();
}

// Booleans go into replies as the text "1" or "0", not "true" or "false".
QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The errors the handlers set on replies, each built from four strings, the last of which is empty
// here.
const StandinError unknownDevice { QStringLiteral("DEVICE_404"), QStringLiteral("Appareil inconnu"),
                                   QStringLiteral("Cet appareil n'est pas connu de nos services."),
                                   QString() };
const StandinError wrongCredentials {
    QStringLiteral("ACCOUNT_401"), QStringLiteral("Identifiant ou mot de passe incorrect"),
    QStringLiteral("Vérifiez votre identifiant et votre mot de passe."), QString()
};
const StandinError alreadyRegistered { QStringLiteral("DEVICE_409"),
                                       QStringLiteral("Cet appareil est déjà enregistré"),
                                       QStringLiteral("Il est rattaché à un autre compte."),
                                       QString() };
const StandinError unknownCountry { QStringLiteral("COUNTRY_404"), QStringLiteral("Pays inconnu"),
                                    QString(), QString() };
const StandinError wrongServicePassword {
    QStringLiteral("AUTH_401"), QStringLiteral("Accès refusé"),
    QStringLiteral("Le service n'a pas reconnu l'application."), QString()
};
const StandinError unknownCustomer { QStringLiteral("CUSTOMER_404"),
                                     QStringLiteral("Client inconnu"),
                                     QStringLiteral("Vérifiez l'identifiant saisi."), QString() };
const StandinError unknownResource { QStringLiteral("RESOURCE_404"),
                                     QStringLiteral("Mise à jour introuvable"), QString(),
                                     QString() };
const StandinError noCertificate { QStringLiteral("CERTIFICATE_202"),
                                   QStringLiteral("Aucun certificat pour cet appareil"), QString(),
                                   QString() };

// customerInfos names its customer by login, else by person id, else by the IMEI of a device.
bool isNamedCustomer(const StandinCustomer &customer, const QString &login, int personId,
                     const QString &ownerLogin)
{
    // The criteria never combine: a non-empty login decides alone, so login "a" with person id 7
    // matches only the customer whose login is "a".
    if (!login.isEmpty())
        return customer.login == login;
    if (personId > 0)
        return customer.userId == personId;
    // With neither a login nor a positive id, only the registered owner of the IMEI's device can
    // match, and an empty owner login matches nobody.
    return !ownerLogin.isEmpty() && customer.login == ownerLogin;
}

} // namespace

// The method table holds the addresses of these two paths, and endpointOf reads through those
// addresses.
const QString StandinServices::deviceServicesPath
    = QStringLiteral("/people/ws/r/deviceservices/KestraneLumoServices");
const QString StandinServices::commonServicesPath = QStringLiteral("/people/ws/r/commonServices");

StandinServices::StandinServices(const StandinScenario &scenario)
    : state(scenario)
{
}

// Prefixed to the URLs that resources build and to generated certificate links, so replies built
// before this call use the earlier value.
void StandinServices::setBaseUrl(const QString &baseUrl)
{
    base = baseUrl;
}

// Built once, on the first call. The first entry is the exact SOAP method name, the second the
// service name put in replies; for example "GetResourceDetail_lang" replies as
// "getResourceDetail".
const QList<StandinServices::Method> &StandinServices::methods()
{
    static const QList<Method> table {
        { "pushcall", "pushcall", &deviceServicesPath, &StandinServices::pushCall },
        { "GetDeviceStatusAndType", "getDeviceStatusAndType", &deviceServicesPath,
          &StandinServices::getDeviceStatusAndType },
        { "RegisterDevice", "registerDevice", &deviceServicesPath,
          &StandinServices::registerDevice },
        { "GetCountries", "getCountries", &deviceServicesPath, &StandinServices::getCountries },
        { "SetBuildNumber", "setBuildNumber", &deviceServicesPath,
          &StandinServices::setBuildNumber },
        { "GetResourceInfo", "getResourceInfo", &deviceServicesPath,
          &StandinServices::getResourceInfo },
        { "GetResourceDetail_lang", "getResourceDetail", &deviceServicesPath,
          &StandinServices::getResourceDetail },
        { "GetCertificate_lang", "getCertificate", &deviceServicesPath,
          &StandinServices::getCertificate },
        { "SetDeviceType", "setDeviceType", &deviceServicesPath, &StandinServices::setDeviceType },
        { "SendPois", "sendPois", &deviceServicesPath, &StandinServices::sendPois },
        { "SendOnePoi", "sendOnePoi", &deviceServicesPath, &StandinServices::sendOnePoi },
        { "customerInfos", "customerInfos", &commonServicesPath, &StandinServices::customerInfos },
        { "rovMovement", "rovMovement", &commonServicesPath, &StandinServices::rovMovement },
    };
    return table;
}

// Case-sensitive linear search. The pointer refers into the static table, so it stays valid for
// the life of the program.
const StandinServices::Method *StandinServices::findMethod(const QString &name)
{
    for (const Method &method : methods()) {
        if (name == QLatin1String(method.name))
            return &method;
    }
    return nullptr;
}

// Gives an empty string for a method that is not in the table.
QString StandinServices::endpointOf(const QString &method)
{
    const Method *found = findMethod(method);
    return found ? *found->endpoint : QString();
}

QString StandinServices::serviceName(const QString &method)
{
    const Method *found = findMethod(method);
    return found ? QString::fromLatin1(found->service) : QString();
}

// The reply carries the request's method and namespace; for an unknown method the service name is
// empty.
StandinReply StandinServices::emptyReply(const StandinRequest &request) const
{
    return StandinReply(request.soapMethod, serviceName(request.soapMethod), request.soapNamespace);
}

// Calls the handler through its pointer to member. A method not in the table gets a reply with no
// fields and no error.
StandinReply StandinServices::answer(const StandinRequest &request)
{
    StandinReply reply = emptyReply(request);
    if (const Method *method = findMethod(request.soapMethod))
        (this->*method->handler)(request, reply);
    return reply;
}

// Gives a reply that carries only the error, whether or not the method is in the table.
StandinReply StandinServices::refusal(const StandinRequest &request,
                                      const StandinError &error) const
{
    StandinReply reply = emptyReply(request);
    reply.setError(error);
    return reply;
}

// An id of 0 or below never matches, even if a scenario device has that id. The first device with
// the id wins.
StandinDevice *StandinServices::deviceById(int deviceId)
{
    for (StandinDevice &device : state.devices) {
        if (deviceId > 0 && device.deviceId == deviceId)
            return &device;
    }
    return nullptr;
}

// An empty IMEI never matches any device.
const StandinDevice *StandinServices::deviceByImei(const QString &imei) const
{
    for (const StandinDevice &device : state.devices) {
        if (!imei.isEmpty() && device.imei == imei)
            return &device;
    }
    return nullptr;
}

// Tries device_id first, then the IMEI, and uses the ICCID only when no IMEI was sent.
StandinDevice *StandinServices::findDevice(const StandinRequest &request)
{
    if (StandinDevice *byId = deviceById(intArgument(request, QStringLiteral("device_id"))))
        return byId;
    const QString imei = request.argument(QStringLiteral("imei"));
    const QString iccid = request.argument(QStringLiteral("iccid"));
    for (StandinDevice &device : state.devices) {
        // A non-empty IMEI that matches nothing ends the search without trying the ICCID. For
        // example, an unknown IMEI "X" with a known ICCID gives nullptr. The pointer refers into
        // state.devices.
        if (!imei.isEmpty() ? device.imei == imei : !iccid.isEmpty() && device.iccid == iccid)
            return &device;
    }
    return nullptr;
}

// Unlike findDevice, only device_id counts here. On failure the reply already carries
// unknownDevice, so callers just return.
StandinDevice *StandinServices::requireDevice(const StandinRequest &request, StandinReply &reply)
{
    StandinDevice *device = deviceById(intArgument(request, QStringLiteral("device_id")));
    if (!device)
        reply.setError(unknownDevice);
    return device;
}

const StandinCustomer *StandinServices::accountByLogin(const QString &login) const
{
    for (const StandinCustomer &account : state.accounts) {
        // An empty login never matches, and the first account with the login wins.
        if (!login.isEmpty() && account.login == login)
            return &account;
    }
    return nullptr;
}

const StandinCustomer *StandinServices::accountByUserId(int userId) const
{
    for (const StandinCustomer &account : state.accounts) {
        // A user id of 0 or below never matches.
        if (userId > 0 && account.userId == userId)
            return &account;
    }
    return nullptr;
}

void StandinServices::getDeviceStatusAndType(const StandinRequest &request, StandinReply &reply)
{
    const StandinDevice *device = findDevice(request);
    if (!device) {
        reply.setError(unknownDevice);
        return;
    }
    // An unregistered device, or an owner login that matches no account, makes the account fields
    // come from a default-constructed customer.
    const StandinCustomer *owner
        = device->registered ? accountByLogin(device->ownerLogin) : nullptr;
    const StandinCustomer noOwner;
    const StandinCustomer &account = owner ? *owner : noOwner;
    reply.addField(QStringLiteral("status"), device->status);
    reply.addField(QStringLiteral("device_id"), device->deviceId);
    reply.addField(QStringLiteral("device_name"), device->deviceName);
    reply.addField(QStringLiteral("devicetype_id"), device->deviceType);
    reply.addField(QStringLiteral("programbuild"), device->programBuild);
    reply.addField(QStringLiteral("geomapbuild"), device->mapBuild);
    reply.addField(QStringLiteral("sdcard_slow"), flagText(device->sdcardSlow));
    reply.addField(QStringLiteral("registered"), flagText(device->registered));
    reply.addField(QStringLiteral("role_id"), account.personRole);
    reply.addField(QStringLiteral("user_id"), account.userId);
    reply.addField(QStringLiteral("login"), account.login);
    // The owner's password goes back in the reply as it is stored in the scenario.
    reply.addField(QStringLiteral("password"), account.password);
}

void StandinServices::registerDevice(const StandinRequest &request, StandinReply &reply)
{
    // The checks run in this order: credentials, device, already registered, country. The first
    // one that fails sets its error, and the device is left unchanged.
    const StandinCustomer *account = accountByLogin(request.argument(QStringLiteral("login")));
    if (!account || account->password != request.argument(QStringLiteral("password"))) {
        reply.setError(wrongCredentials);
        return;
    }
    StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    if (device->registered) {
        reply.setError(alreadyRegistered);
        return;
    }
    const int countryId = intArgument(request, QStringLiteral("acquisition_country_id"));
    const bool knownCountry = std::any_of(
        state.countries.cbegin(), state.countries.cend(),
        [countryId](const StandinCountry &country) { return country.id == countryId; });
    // With no countries in the scenario, any id is accepted, including 0 from a missing argument.
    // Otherwise the id must be listed; for example, countries {33} and a missing id give
    // unknownCountry.
    if (!state.countries.isEmpty() && !knownCountry) {
        reply.setError(unknownCountry);
        return;
    }
    device->registered = true;
    device->status = QStringLiteral("r");
    // Recording the owner's login lets getDeviceStatusAndType and customerInfos, looking up by
    // IMEI, find this account afterwards.
    device->ownerLogin = account->login;
    device->acquisitionDate = request.argument(QStringLiteral("acquisition_date"));
    device->acquisitionPlace = request.argument(QStringLiteral("acquisition_place"));
    device->acquisitionCountryId = countryId;
    const QString name = request.argument(QStringLiteral("device_name"));
    // An empty or missing name keeps the device's earlier name.
    if (!name.isEmpty())
        device->deviceName = name;
    reply.addField(QStringLiteral("user_id"), account->userId);
}

void StandinServices::getCountries(const StandinRequest &, StandinReply &reply)
{
    // One "countries" field with an "element" child for each country, in scenario order, each
    // element holding id and name children. With no countries the field is sent with no children.
    StandinField countries;
    countries.name = QStringLiteral("countries");
    for (const StandinCountry &country : state.countries) {
        StandinField element;
        element.name = QStringLiteral("element");
        element.children.append(
            StandinField { QStringLiteral("id"), QString::number(country.id), {} });
        element.children.append(StandinField { QStringLiteral("name"), country.name, {} });
        countries.children.append(element);
    }
    reply.addField(countries);
}

void StandinServices::setBuildNumber(const StandinRequest &request, StandinReply &reply)
{
    StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    const int programBuild = intArgument(request, QStringLiteral("program_build"));
    const int mapBuild = intArgument(request, QStringLiteral("geo_map_build"));
    // A build of 0 or below, as a missing argument gives, leaves the stored value unchanged. Only
    // a positive program build also calls deviceFolder.restartInto with the device's IMEI.
    if (programBuild > 0) {
        device->programBuild = programBuild;
        deviceFolder.restartInto(device->imei, programBuild);
    }
    if (mapBuild > 0)
        device->mapBuild = mapBuild;
    reply.addField(QStringLiteral("device_id"), device->deviceId);
}

void StandinServices::addResource(const StandinResource &resource, StandinReply &reply) const
{
    // The resource name comes first, followed by the fields the resource builds from the base URL.
    reply.addField(QStringLiteral("resource_name"), resource.name);
    for (const StandinField &field : resource.replyFields(base))
        reply.addField(field);
}

void StandinServices::getResourceInfo(const StandinRequest &request, StandinReply &reply)
{
    const QString name = request.argument(QStringLiteral("resource_name"));
    // Matches on name alone and takes the first match, unlike getResourceDetail, which needs the
    // name and the type to match.
    for (const StandinResource &resource : state.resources) {
        if (resource.name == name) {
            addResource(resource, reply);
            return;
        }
    }
    reply.setError(unknownResource);
}

void StandinServices::getResourceDetail(const StandinRequest &request, StandinReply &reply)
{
    const QString name = request.argument(QStringLiteral("resource_name"));
    const QString type = request.argument(QStringLiteral("resource_type"));
    for (const StandinResource &resource : state.resources) {
        if (resource.name == name && resource.type == type) {
            addResource(resource, reply);
            return;
        }
    }
    reply.setError(unknownResource);
}

QString StandinServices::certificatePath(int certificateId)
{
    // The path under which a certificate without its own pdfUrl is offered. certificateAt maps a
    // requested path back to that certificate.
    return QStringLiteral("/certificates/KESTRANE-veldrin-certificat-%1.pdf").arg(certificateId);
}

const StandinCertificate *StandinServices::certificateAt(const QString &path) const
{
    for (const StandinCertificate &certificate : state.certificates) {
        // Certificates with their own pdfUrl are never found by path, since their links point
        // elsewhere.
        if (certificate.pdfUrl.isEmpty() && certificatePath(certificate.certificateId) == path)
            return &certificate;
    }
    return nullptr;
}

void StandinServices::getCertificate(const StandinRequest &request, StandinReply &reply)
{
    const StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    // Only the first certificate of the device counts. A certificate that carries an error still
    // sends its id and URL alongside that error.
    for (const StandinCertificate &certificate : state.certificates) {
        if (certificate.deviceId != device->deviceId)
            continue;
        reply.addField(QStringLiteral("certificat_id"), certificate.certificateId);
        reply.addField(QStringLiteral("pdf_url"),
                       certificate.pdfUrl.isEmpty()
                           ? base + certificatePath(certificate.certificateId)
                           : certificate.pdfUrl);
        if (certificate.error)
            reply.setError(*certificate.error);
        return;
    }
    reply.setError(noCertificate);
}

void StandinServices::setDeviceType(const StandinRequest &request, StandinReply &reply)
{
    StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    // A missing device_type stores 0, since nothing here checks the value.
    device->deviceType = intArgument(request, QStringLiteral("device_type"));
    reply.addField(QStringLiteral("device_id"), device->deviceId);
    reply.addField(QStringLiteral("devicetype_id"), device->deviceType);
}

void StandinServices::sendPois(const StandinRequest &request, StandinReply &reply)
{
    const StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    // Each item of the "list" argument becomes one stored point, and all of them share the
    // request's person_id. Member names not handled here are ignored.
    const StandinArgument *list = request.findArgument(QStringLiteral("list"));
    const int personId = intArgument(request, QStringLiteral("person_id"));
    // Without a list the loop runs over an empty list, so nothing is stored, yet the reply still
    // carries device_id.
    for (const auto &item : list ? list->items : QList<QList<QPair<QString, QString>>>()) {
        StandinPoint point;
        point.deviceId = device->deviceId;
        point.personId = personId;
        for (const auto &member : item) {
            if (member.first == QLatin1String("caption"))
                point.caption = member.second;
            else if (member.first == QLatin1String("latitude"))
                point.latitude = member.second;
            else if (member.first == QLatin1String("longitude"))
                point.longitude = member.second;
            else if (member.first == QLatin1String("time"))
                point.time = member.second;
            else if (member.first == QLatin1String("poi_type"))
                point.poiType = member.second.toInt();
        }
        storedPoints.append(point);
    }
    reply.addField(QStringLiteral("device_id"), device->deviceId);
}

void StandinServices::sendOnePoi(const StandinRequest &request, StandinReply &reply)
{
    const StandinDevice *device = requireDevice(request, reply);
    if (!device)
        return;
    StandinPoint point;
    point.deviceId = device->deviceId;
    point.personId = intArgument(request, QStringLiteral("person_id"));
    point.caption = request.argument(QStringLiteral("caption"));
    point.latitude = request.argument(QStringLiteral("latitude"));
    point.longitude = request.argument(QStringLiteral("longitude"));
    point.poiType = intArgument(request, QStringLiteral("poi_type"));
    // The time comes from "poi_time" here, whereas list items in sendPois use the member "time".
    point.time = request.argument(QStringLiteral("poi_time"));
    storedPoints.append(point);
    reply.addField(QStringLiteral("device_id"), device->deviceId);
}

void StandinServices::pushCall(const StandinRequest &request, StandinReply &reply)
{
    // Only checks that the IMEI is known. A known IMEI gets a reply with no fields.
    if (!deviceByImei(request.argument(QStringLiteral("imei"))))
        reply.setError(unknownDevice);
}

const StandinCustomer *StandinServices::customerFor(const StandinRequest &request) const
{
    const QString login = request.argument(QStringLiteral("login"));
    const int personId = intArgument(request, QStringLiteral("person_id"));
    const StandinDevice *device = deviceByImei(request.argument(QStringLiteral("imei")));
    // A device's owner counts only while it is registered, so an unregistered device's IMEI names
    // no customer.
    const QString ownerLogin = device && device->registered ? device->ownerLogin : QString();
    // Accounts are searched before sponsors, so a login found in both lists gives the account.
    for (const QList<StandinCustomer> *customers : { &state.accounts, &state.sponsors }) {
        for (const StandinCustomer &customer : *customers) {
            if (isNamedCustomer(customer, login, personId, ownerLogin))
                return &customer;
        }
    }
    return nullptr;
}

void StandinServices::customerInfos(const StandinRequest &request, StandinReply &reply)
{
    // The service password is checked before any customer lookup, so a wrong password hides
    // whether the customer exists.
    if (request.argument(QStringLiteral("password")) != state.servicePassword) {
        reply.setError(wrongServicePassword);
        return;
    }
    const StandinCustomer *customer = customerFor(request);
    if (!customer) {
        reply.setError(unknownCustomer);
        return;
    }
    reply.addField(QStringLiteral("person_id"), customer->userId);
    reply.addField(QStringLiteral("login"), customer->login);
    reply.addField(QStringLiteral("person_role"), customer->personRole);
    reply.addField(QStringLiteral("abonnements"), customer->subscriptions);
}

void StandinServices::rovMovement(const StandinRequest &request, StandinReply &reply)
{
    StandinMovement movement;
    // The person id is kept as text and must name an account (sponsors are not searched). For
    // example, "007" passes as user 7, and the reply echoes "007".
    movement.personId = request.argument(QStringLiteral("person_id"));
    if (!accountByUserId(movement.personId.toInt())) {
        reply.setError(unknownCustomer);
        return;
    }
    movement.code = request.argument(QStringLiteral("code"));
    movement.description = request.argument(QStringLiteral("description"));
    movement.sign = request.argument(QStringLiteral("sign"));
    movement.imei = request.argument(QStringLiteral("imei"));
    movement.confirm = request.argument(QStringLiteral("confirm"));
    // A movement is recorded only after its person has been found, so a refused call stores
    // nothing.
    recordedMovements.append(movement);
    reply.addField(QStringLiteral("person_id"), movement.personId);
}
