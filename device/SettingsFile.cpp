#include "device/SettingsFile.h"

#include "device/FileNames.h"

SettingsFile::SettingsFile(const QString &path, QSettings::Format format)
{
    if (!isSpecialFile(path))
        settings = std::make_unique<QSettings>(path, format);
}

bool SettingsFile::contains(const QString &key) const
{
    return settings && settings->contains(key);
}

QVariant SettingsFile::value(const QString &key, const QVariant &fallback) const
{
    return settings ? settings->value(key, fallback) : fallback;
}

void SettingsFile::setValue(const QString &key, const QVariant &value)
{
    if (settings)
        settings->setValue(key, value);
}

void SettingsFile::sync()
{
    if (settings)
        settings->sync();
}
