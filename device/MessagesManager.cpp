/*
 * Holds the parts of one pending message and turns them into signals for the window. sendMessage,
 * after an optional clear, picks the text, the comments, both joined by a newline, or the caller's
 * own text, and emits it with the current kind and alignment; showMessage emits a separate text
 * without touching the pending one.
 */
#include "device/MessagesManager.h"

MessagesManager *messagesManager = nullptr;

MessagesManager::MessagesManager()
    : extraText(QLatin1String(""))
    , text(QLatin1String(""))
    , comments(QLatin1String(""))
{
}

MessagesManager::MessagesManager(int n)
    : MessagesManager()
{
    number = n;
}

MessagesManager::MessagesManager(const QString &s, int n)
    : MessagesManager()
{
    extraText = s;
    extraNumber = n;
}

MessagesManager::MessagesManager(const QString &s)
    : MessagesManager()
{
    text = s;
}

MessagesManager::MessagesManager(const QString &s, const QString &c)
    : MessagesManager()
{
    text = s;
    comments = c;
}

// The texts become null rather than the empty strings the constructors set; sendMessage joins them
// the same way either way.
void MessagesManager::clearMessage()
{
    number = 0;
    extraNumber = 0;
    code = QString();
    extraText = QString();
    text = QString();
    comments = QString();
    leftAligned = false;
}

void MessagesManager::sendMessage(QString what, QString action)
{
    if (action == QLatin1String("erase"))
        clearMessage();
    // Joined, not substituted: a server text may itself hold "%1" or "%2".
    if (what.isNull())
        what = text + QLatin1Char('\n') + comments;
    else if (what == QLatin1String("comments"))
        what = comments;
    else if (what == QLatin1String("text"))
        what = text;
    Q_EMIT messageSent(what, kind, leftAligned);
}

void MessagesManager::showMessage(const QString &text, int kind, bool left, bool bold)
{
    Q_EMIT messageShown(text, kind, left, bold);
}
