/*
 * Builds the translated lines that tell the owner why an act on the device was not done.
 */
#include "device/DeviceAct.h"

#include <QDir>

QString DeviceAct::deviceLostLines()
{
    return tr("L'appareil est devenu innaccessible.\n")
        + tr("Veuillez vérifier votre connexion et relancer la détection.\n");
}

QString DeviceAct::folderInTheWayLine(const QString &folder)
{
    // The folder is shown with the platform's own separators.
    return tr("Un dossier de l'appareil porte le nom du fichier à écrire, supprimez-le ou "
              "renommez-le :\n%1\n")
        .arg(QDir::toNativeSeparators(folder));
}
