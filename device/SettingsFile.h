#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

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
    // The whole text after "=" on the line of a top-level key (no section, or
    // [General]), blanks around it trimmed; fallback when no line has the
    // key. QSettings would split a text at its commas and cut it at a
    // semicolon. A text in double quotes is read without them, with \" \\ \n
    // \t \r inside standing for what they stand for, as QSettings writes a
    // text that holds a comma or a semicolon.
    QString text(const QString &key, const QString &fallback = QString()) const;
    void setValue(const QString &key, const QVariant &value);
    void sync();

private:
    QHash<QString, QString> readLineTexts() const;

    QString path;
    std::unique_ptr<QSettings> settings;
    mutable std::optional<QHash<QString, QString>> lineTexts;
};

#endif
