/*
 * Checks how MessagesManager builds the text it emits and what clearMessage resets. sendMessage is
 * data-driven: each row sets text and comments, calls sendMessage(what, action), and a QSignalSpy
 * records the single messageSent emission. That emission carries the shown text, the kind, and a
 * flag expected false only when action is exactly "erase". The last test fills every field, clears
 * the message, and checks which fields survive.
 */
#include <QSignalSpy>
#include <QTest>

#include "device/MessagesManager.h"
#include "tests/support/TestMain.h"

class TestMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sendMessage_data();
    void sendMessage();
    void clearMessageKeepsKindAndDetail();
};

void TestMessages::sendMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shown");

    // With a null what, the shown text is text and comments joined by a newline, e.g. "A" and "B"
    // give "A\nB".
    QTest::newRow("null what joins text and comments") << "A"
                                                       << "B" << QString() << QString() << "A\nB";
    // Server texts are shown as they came, whatever they hold.
    QTest::newRow("text holding %1")
        << "Remise de 10%1"
        << "Appelez-nous" << QString() << QString() << "Remise de 10%1\nAppelez-nous";
    QTest::newRow("text holding %2") << "http://h/a%2Fb"
                                     << "c" << QString() << QString() << "http://h/a%2Fb\nc";
    QTest::newRow("comments holding %1") << "A"
                                         << "%1 et %2" << QString() << QString() << "A\n%1 et %2";
    // Empty but non-null comments still get the separator: "A" + "\n" + "" gives "A\n".
    QTest::newRow("empty comments keeps the line break") << "A"
                                                         << "" << QString() << QString() << "A\n";
    // Erase blanks both parts, but the join still happens, so only "\n" is shown.
    QTest::newRow("erase then null what") << "A"
                                          << "B" << QString() << "erase"
                                          << "\n";
    // "text" and "comments" each select one part alone.
    QTest::newRow("text alone") << "A"
                                << "B"
                                << "text" << QString() << "A";
    QTest::newRow("comments alone") << "A"
                                    << "B"
                                    << "comments" << QString() << "B";
    // An empty what is not treated like a null one: it is shown as given.
    QTest::newRow("empty what is not null") << "A"
                                            << "B"
                                            << "" << QString() << "";
    QTest::newRow("any other text") << "A"
                                    << "B"
                                    << "Bonjour" << QString() << "Bonjour";
    // Erase only affects the joined text; an explicit what is still shown.
    QTest::newRow("erase keeps an explicit text") << "A"
                                                  << "B"
                                                  << "Bonjour"
                                                  << "erase"
                                                  << "Bonjour";
    // "Text" and "Erase" match neither keyword, so "Text" is shown verbatim and the flag stays
    // true.
    QTest::newRow("actions are case-sensitive") << "A"
                                                << "B"
                                                << "Text"
                                                << "Erase"
                                                << "Text";
}

void TestMessages::sendMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, comments);
    QFETCH(QString, what);
    QFETCH(QString, action);
    QFETCH(QString, shown);

    // Kind is set so the second signal argument can be checked against it.
    MessagesManager messages;
    messages.kind = MessageError;
    messages.leftAligned = true;
    messages.text = text;
    messages.comments = comments;
    // The spy must exist before the call, or the emission is lost.
    QSignalSpy spy(&messages, &MessagesManager::messageSent);
    messages.sendMessage(what, action);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), shown);
    QCOMPARE(spy.at(0).at(1).toInt(), int(MessageError));
    QCOMPARE(spy.at(0).at(2).toBool(), action != QLatin1String("erase"));
}

void TestMessages::clearMessageKeepsKindAndDetail()
{
    // The constructor fills text and comments, which clearMessage must empty.
    MessagesManager messages(QStringLiteral("t"), QStringLiteral("c"));
    messages.code = QStringLiteral("128");
    messages.detail = QStringLiteral("d");
    messages.kind = MessageServerError;
    messages.leftAligned = true;
    messages.clearMessage();
    QVERIFY(messages.text.isEmpty());
    QVERIFY(messages.comments.isEmpty());
    QVERIFY(messages.code.isEmpty());
    QCOMPARE(messages.detail, QStringLiteral("d"));
    QCOMPARE(messages.kind, int(MessageServerError));
    QVERIFY(!messages.leftAligned);
}

KESTRANE_TEST_MAIN(QCoreApplication, TestMessages)
#include "tst_messages.moc"
