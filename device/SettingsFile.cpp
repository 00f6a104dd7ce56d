/*
 * Reads a settings file through QSettings, made only when no special file stands at its path, plus
 * a second reading of each top-level line's whole text. Those texts are read on the first text
 * call and kept for every later one; without QSettings, every reader answers its fallback and
 * every write does nothing.
 */
#include "device/SettingsFile.h"

#include "device/FileNames.h"

#include <QFile>

namespace {
bool isTopLevelSection(const QString &line)
{
    // Without a closing bracket the rest of the line is the name; case and blanks are ignored, so
    // "[ general ]" is top-level.
    const QString name = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
    return name.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
}

// A text wholly in double quotes, read without them; none when the text is
// not one quoted text (no quotes, or more after the closing one).
std::optional<QString> unquoted(const QString &text)
{
    if (!text.startsWith(QLatin1Char('"')))
        return std::nullopt;
    QString result;
    for (qsizetype at = 1; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('"'))
            return at == text.size() - 1 ? std::optional<QString>(result) : std::nullopt;
        // A backslash at the very end is kept; before any other character it keeps that character,
        // so \" gives a quote.
        if (c != QLatin1Char('\\') || at + 1 == text.size()) {
            result.append(c);
            continue;
        }
        const QChar escaped = text.at(++at);
        if (escaped == QLatin1Char('n'))
            result.append(QLatin1Char('\n'));
        else if (escaped == QLatin1Char('t'))
            result.append(QLatin1Char('\t'));
        else if (escaped == QLatin1Char('r'))
            result.append(QLatin1Char('\r'));
        else
            result.append(escaped);
    }
    return std::nullopt;
}
} // namespace

SettingsFile::SettingsFile(const QString &path, QSettings::Format format)
    : path(path)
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

QString SettingsFile::text(const QString &key, const QString &fallback) const
{
    if (!lineTexts)
        lineTexts = readLineTexts();
    return lineTexts->value(key, fallback);
}

// As QSettings reads the file: a later line of a key wins, lines that begin
// with ";" are comments.
QHash<QString, QString> SettingsFile::readLineTexts() const
{
    QHash<QString, QString> texts;
    QFile file(path);
    // When the path is not a regular file or cannot be opened, the table stays empty, so every
    // text answers its fallback.
    if (!settings || !isRegularFile(path) || !file.open(QIODevice::ReadOnly))
        return texts;
    bool topLevel = true;
    const QString content = QString::fromUtf8(file.readAll());
    for (const QStringView rawLine : QStringView(content).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed().toString();
        if (line.startsWith(QLatin1Char('['))) {
            topLevel = isTopLevelSection(line);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals <= 0 skips lines without "=" and lines with an empty key.
        if (!topLevel || equals <= 0 || line.startsWith(QLatin1Char(';')))
            continue;
        const QString text = line.mid(equals + 1).trimmed();
        // Insert replaces, so a later line wins; key="a"b keeps its quotes.
        texts.insert(line.left(equals).trimmed(), unquoted(text).value_or(text));
    }
    return texts;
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
