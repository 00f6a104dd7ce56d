#ifndef STANDINSCENARIO_H
#define STANDINSCENARIO_H

#include "standin/StandinMisbehaviour.h"
#include "standin/StandinResource.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// An account of the maker's customer service: an owner (who logs in to
// register a device) or a sponsor (looked up by its identifier).
struct StandinCustomer
{
    QString login;
    QString password;
    int userId = 0;
    int personRole = 0;
    int subscriptions = 0;
};

// A device as the maker knows it, found by IMEI; registration and reports change it.
struct StandinDevice
{
    QString imei;
    QString iccid;
    int deviceId = 0;
    QString status;
    QString deviceName;
    int deviceType = 0;
    bool sdcardSlow = false;
    bool registered = false;
    int programBuild = 0;
    int mapBuild = 0;
    // Login of the owner's account once registered.
    QString ownerLogin;
    QString acquisitionDate;
    QString acquisitionPlace;
    int acquisitionCountryId = 0;
};

struct StandinCountry
{
    int id = 0;
    QString name;
};

struct StandinCertificate
{
    int deviceId = 0;
    int certificateId = 0;
    // Empty: the stand-in serves the PDF itself and names its own address.
    QString pdfUrl;
    QByteArray pdf;
    // Sent beside the certificate's fields (e.g. a code whose number is 201).
    std::optional<StandinError> error;
};

// Everything the stand-in services know at start: read from a JSON file.
struct StandinScenario
{
    // Checked against the `password` of customerInfos.
    QString servicePassword;
    // The fixed text of the portal token (the manager's setting portal_token_text).
    QString portalTokenText;
    QList<StandinCustomer> accounts;
    QList<StandinCustomer> sponsors;
    QList<StandinDevice> devices;
    QList<StandinCountry> countries;
    QList<StandinCertificate> certificates;
    QList<StandinResource> resources;
    // The two-step package served at "/Qz_e_appstop.tar"; none gives 404.
    std::optional<QByteArray> appStopPackage;
    QList<StandinMisbehaviour> misbehaviours;

    // File sources are found relative to the folder of the scenario file.
    static bool load(const QString &path, StandinScenario *scenario, QString *error);
    static bool fromJson(const QByteArray &json, const QString &baseDirectory,
                         StandinScenario *scenario, QString *error);
};

#endif
