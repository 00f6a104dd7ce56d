#ifndef MESSAGESMANAGER_H
#define MESSAGESMANAGER_H

#include <QObject>
#include <QString>

// Message kinds: the colour and weight of a message in the window.
enum MessageKind { MessageInfo = 0, MessageNotice = 1, MessageError = 2, MessageServerError = 3 };

// The pending user message. Senders fill the public members and call
// sendMessage, which hands the text to the window; every layer reaches the
// window's message line this way.
class MessagesManager : public QObject
{
    Q_OBJECT
public:
    MessagesManager();
    explicit MessagesManager(int n);
    MessagesManager(const QString &s, int n);
    explicit MessagesManager(const QString &s);
    MessagesManager(const QString &s, const QString &c);

    // Empties the texts and numbers; kind and detail are kept.
    void clearMessage();
    // what: null for "text\ncomments", "text", "comments", or the text itself.
    // action: "erase" clears the pending message first.
    void sendMessage(QString what, QString action);
    // Shows a text of its own at once, leaving the pending message as it is.
    void showMessage(const QString &text, int kind, bool left = false, bool bold = false);

    int number = 0;
    int extraNumber = 0;
    QString code;
    QString extraText;
    QString text;
    QString comments;
    bool leftAligned = false;
    QString detail;
    int kind = MessageInfo;

Q_SIGNALS:
    void messageSent(QString text, int kind, bool left);
    void messageShown(QString text, int kind, bool left, bool bold);
};

extern MessagesManager *messagesManager;

#endif
