#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// A settings file of the manager ("kxm.ini", "services.ini") through
// QSettings, unless something other than a regular file stands in its place:
// QSettings would block for good opening a FIFO. Such a file reads as absent
// and is never written.
class SettingsFile
{
public:
    SettingsFile(const QString &path, QSettings::Format format);

    bool contains(const QString &key) const;
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    void sync();

private:
    std::unique_ptr<QSettings> settings;
};

#endif
