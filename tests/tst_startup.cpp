#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "app/Startup.h"
#include "tests/support/TestMain.h"

// The manager's command line, proxy and work directory.
class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void workDirectoryCannotBeCreated();
    void proxy_data();
    void proxy();
    void requestsGoThroughTheProxy();

private:
    struct Run
    {
        int exitCode;
        QString errors;
    };
    static Run runManager(const QStringList &arguments, const QString &home);
};

namespace {
const QString helpMessage = QStringLiteral(";  \"options: \n"
                                           "-h/--help: ; \n"
                                           "-s/--soapServer: url for soap server; \n"
                                           "-p/--proxy: url for proxy; \"\n");
}

TestStartup::Run TestStartup::runManager(const QStringList &arguments, const QString &home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Keeps Qt's own notice about a missing runtime folder out of the output.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    QDir(home).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KESTRANE_MANAGER_PATH), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return { -1, QStringLiteral("did not end") };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
             QString::fromUtf8(process.readAllStandardError()) };
}

void TestStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errors");

    QTest::newRow("-h") << QStringList { "-h" } << 0 << helpMessage;
    QTest::newRow("--help among valid options")
        << QStringList { "-p", "http://127.0.0.1:9", "--help" } << 0 << helpMessage;
    QTest::newRow("unknown short option")
        << QStringList { "-x" } << 0 << "Unknown option -x\n" + helpMessage;
    QTest::newRow("a word") << QStringList { "bonjour" } << 0
                            << "Too many arguments\n" + helpMessage;
    QTest::newRow("a lone dash") << QStringList { "-" } << 0
                                 << "Too many arguments\n" + helpMessage;
    QTest::newRow("proxy without its value")
        << QStringList { "-p" } << 0 << "Expected an argument after 'p' option\n" + helpMessage;
    QTest::newRow("long proxy without its value")
        << QStringList { "--proxy" } << 0
        << "Expected an argument after 'proxy' option\n" + helpMessage;
    QTest::newRow("a lone --") << QStringList { "--" } << 2 << "'--' feature not supported, yet\n";
}

void TestStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errors);

    QTemporaryDir home;
    const Run run = runManager(arguments, home.path());
    QCOMPARE(run.errors, errors);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!QDir(home.filePath(QStringLiteral("kestrane"))).exists());
}

void TestStartup::workDirectoryCannotBeCreated()
{
    QTemporaryDir home;
    QFile blocker(home.filePath(QStringLiteral("kestrane")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Run run = runManager({}, home.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(
        run.errors,
        QStringLiteral("cannot create \"%1\"\n").arg(home.filePath(QStringLiteral("kestrane"))));
}

void TestStartup::proxy_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("option") << "http://127.0.0.1:3128" << QByteArray() << true << "127.0.0.1"
                            << 3128;
    QTest::newRow("option wins over HTTP_PROXY")
        << "http://127.0.0.1:3128" << QByteArray("http://127.0.0.2:4000") << true << "127.0.0.1"
        << 3128;
    QTest::newRow("HTTP_PROXY") << "" << QByteArray("http://127.0.0.2:4000") << true << "127.0.0.2"
                                << 4000;
    QTest::newRow("no port") << "http://127.0.0.1" << QByteArray() << true << "127.0.0.1"
                             << int(Startup::defaultProxyPort);
    QTest::newRow("credentials are not used")
        << "http://user:secret@127.0.0.1:3128" << QByteArray() << true << "127.0.0.1" << 3128;
    QTest::newRow("nothing") << "" << QByteArray() << false << "" << 0;
    QTest::newRow("broken HTTP_PROXY") << "" << QByteArray("http://[::1") << false << "" << 0;
    QTest::newRow("no host") << "" << QByteArray("3128") << false << "" << 0;
}

void TestStartup::proxy()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, environment);
    QFETCH(bool, installed);
    QFETCH(QString, host);
    QFETCH(int, port);

    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    qputenv("HTTP_PROXY", environment);
    Startup::installProxy(option);
    qunsetenv("HTTP_PROXY");

    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (!installed) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        return;
    }
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QVERIFY(proxy.user().isEmpty());
    QVERIFY(proxy.password().isEmpty());
}

void TestStartup::requestsGoThroughTheProxy()
{
    QTcpServer proxyServer;
    QVERIFY(proxyServer.listen(QHostAddress::LocalHost));
    Startup::installProxy(QStringLiteral("http://127.0.0.1:%1").arg(proxyServer.serverPort()));

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl("http://ws.kestrane.example/x")));
    QTRY_VERIFY(proxyServer.hasPendingConnections());
    QTcpSocket *socket = proxyServer.nextPendingConnection();
    QTRY_VERIFY(socket->canReadLine());
    QCOMPARE(socket->readLine(), QByteArray("GET http://ws.kestrane.example/x HTTP/1.1\r\n"));
    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    delete reply;
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestStartup)
#include "tst_startup.moc"
