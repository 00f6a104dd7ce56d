/*
 * Checks the SOAP layer in three stages. First, SoapMessage must write exact bytes, and
 * QXmlStreamReader must be able to read those bytes as well-formed XML. Second,
 * SoapReply::fromBody must turn a reply body into either a fault string or a rebuilt message text.
 * Third, SoapTransport must carry an HTTP exchange against a loopback SoapTestServer. The
 * transport tests all follow one order: submit a request, wait until the server has recorded it,
 * have the server answer it by index, then read the outcome through responseReady and getResponse.
 * Envelope pieces such as reply, serverFault, stringArgument, intArgument, envelopeStart,
 * envelopeEnd and xsi come from the soapbytes namespace.
 */
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include "tests/support/SoapTestServer.h"
#include "tests/support/TestMain.h"
#include "webservice/SoapMessage.h"
#include "webservice/SoapReply.h"
#include "webservice/SoapTransport.h"

// Lets SoapMessage be a QTest data column and be read back with QFETCH in requestBytes.
Q_DECLARE_METATYPE(SoapMessage)

using namespace soapbytes;

namespace {
// Every test method lives in this namespace. initTestCase registers it under the prefix fjs1,
// which is why each expected request shows fjs1.
const QString serviceNamespace = QStringLiteral("http://ns.example/webservices");

// Builds a message that has only its method name and namespace set; callers add the arguments
// themselves.
SoapMessage method(const QString &name)
{
    SoapMessage message;
    message.setMethod(name, serviceNamespace);
    return message;
}

// Wraps depth nested <a> elements in a reply envelope; for example, depth 2 gives <a><a></a></a>.
// With maxDepth - 2 of them inside Envelope and Body, the tree is maxDepth deep and is still read.
// With maxDepth of them, the reply is a parse error.
QByteArray nested(int depth)
{
    return reply(QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth));
}
} // namespace

class TestSoap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void requestBytes_data();
    void requestBytes();
    void readReply_data();
    void readReply();
    void postsWithHeaders();
    void statuses_data();
    void statuses();
    void brokenExchanges_data();
    void brokenExchanges();
    void repliesInFinishOrder();
};

void TestSoap::initTestCase()
{
    // QTest runs initTestCase before every data function, so each message built in
    // requestBytes_data already writes the fjs1 prefix.
    SoapMessage::registerNamespace(QStringLiteral("fjs1"), serviceNamespace);
}

void TestSoap::requestBytes_data()
{
    QTest::addColumn<SoapMessage>("message");
    QTest::addColumn<QByteArray>("bytes");

    SoapMessage countries = method(QStringLiteral("GetCountries"));
    countries.addArgument(QStringLiteral("lang_id"), 1);
    // The full expected form, written out once. The Body declares SOAP-ENV again, each argument
    // element carries its own xsi declaration with an xsd:int type, and every element ends its own
    // line.
    QTest::newRow("the shape of soap.md, written out")
        << countries
        << QByteArray(
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
               "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
               "<SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
               "<fjs1:GetCountries xmlns:fjs1=\"http://ns.example/webservices\">\n"
               "<lang_id xsi:type=\"xsd:int\" "
               "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\">1</lang_id>\n"
               "</fjs1:GetCountries>\n"
               "</SOAP-ENV:Body>\n"
               "</SOAP-ENV:Envelope>\n");

    SoapMessage empty = method(QStringLiteral("M"));
    // An empty QString still gives an opening and a closing tag, not an empty-element tag.
    empty.addArgument(QStringLiteral("email"), QString());
    // This is the lowest int, written as -2147483647 - 1 so that the literal stays an int; it is
    // expected back as -2147483648.
    empty.addArgument(QStringLiteral("n"), -2147483647 - 1);
    QTest::newRow("empty string has two tags, negative int")
        << empty
        << envelopeStart + "<fjs1:M xmlns:fjs1=\"http://ns.example/webservices\">\n"
            + stringArgument("email", "") + intArgument("n", "-2147483648") + "</fjs1:M>\n"
            + envelopeEnd;

    SoapMessage escaped = method(QStringLiteral("M"));
    // Traced from the expected bytes: & and < are escaped. > stays, except right after ]] where it
    // becomes &gt;. \r becomes &#xd; while \n stays. Quotes stay, and é and € are written as raw
    // bytes, not as references.
    escaped.addArgument(QStringLiteral("t"), QStringLiteral("a&b<c>d]]>e\r\n\"f' é€"));
    QTest::newRow("text escaping")
        << escaped
        << envelopeStart + "<fjs1:M xmlns:fjs1=\"http://ns.example/webservices\">\n"
            + stringArgument("t", "a&amp;b&lt;c>d]]&gt;e&#xd;\n\"f' \xc3\xa9\xe2\x82\xac")
            + "</fjs1:M>\n" + envelopeEnd;

    // What a device file may hold: the services refuse a request that is
    // not well-formed, so what XML forbids is left out.
    SoapMessage identity = method(QStringLiteral("GetDeviceStatusAndType"));
    // \x01 and \x1f are dropped, giving 3512345. The literal is split after \x1f so that 345 is
    // not read as more hex digits of that escape.
    identity.addArgument(QStringLiteral("imei"),
                         QStringLiteral("3512\x01\x1f"
                                        "345"));
    // The vertical tab, form feed, U+FFFE and U+FFFF are all dropped, leaving 8933. The literal
    // split after \xffff keeps 33 out of the escape.
    identity.addArgument(QStringLiteral("iccid"),
                         QString::fromUtf16(u"89\x0b\xfffe\xffff"
                                            "33\x0c"));
    QTest::newRow("identity with control characters") << identity
                                                      << envelopeStart
            + "<fjs1:GetDeviceStatusAndType xmlns:fjs1=\"http://ns.example/webservices\">\n"
            + stringArgument("imei", "3512345") + stringArgument("iccid", "8933")
            + "</fjs1:GetDeviceStatusAndType>\n" + envelopeEnd;
    // An element's text drops only the characters XML forbids.
    SoapMessage road = method(QStringLiteral("SendOnePoi"));
    road.addArgument(QStringLiteral("caption"), QStringLiteral("Rue\x01Haute"));
    // The surrogate pair becomes a single four-byte UTF-8 character, and the two lone surrogates
    // vanish, leaving " . .". Tab, newline and \x7f stay. Once \x02 is removed, ]] meets >, so >
    // is expected as &gt;; this shows the ]]> check happens after removal.
    road.addArgument(QStringLiteral("pair"),
                     QString::fromUtf16(u"\xd83d\xde97 \xd83d. \xde97.\t\n\x7f]]\x02>"));
    QTest::newRow("road name with a control character, lone surrogates")
        << road
        << envelopeStart + "<fjs1:SendOnePoi xmlns:fjs1=\"http://ns.example/webservices\">\n"
            + stringArgument("caption", "RueHaute")
            + stringArgument("pair", "\xf0\x9f\x9a\x97 . .\t\n\x7f]]&gt;") + "</fjs1:SendOnePoi>\n"
            + envelopeEnd;

    // A method with no arguments is written as a self-closing element.
    SoapMessage noArguments = method(QStringLiteral("Ping"));
    QTest::newRow("method without arguments") << noArguments
                                              << envelopeStart
            + "<fjs1:Ping xmlns:fjs1=\"http://ns.example/webservices\"/>\n" + envelopeEnd;

    // The list's opening tag without its closing > or />, so that each row can append whichever it
    // needs.
    const QByteArray arrayStart
        = "<list SOAP-ENC:arrayType=\"xsd:struct\" "
          "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xsi:type=\"xsd:Array\""
        + xsi;
    SoapMessage emptyArray = method(QStringLiteral("SendPois"));
    emptyArray.addStructArray(QStringLiteral("list"), {});
    QTest::newRow("empty array is an empty-element tag")
        << emptyArray
        << envelopeStart + "<fjs1:SendPois xmlns:fjs1=\"http://ns.example/webservices\">\n"
            + arrayStart + "/>\n</fjs1:SendPois>\n" + envelopeEnd;

    SoapMessage array = method(QStringLiteral("SendPois"));
    // The second structure has only a caption; each item holds just its own fields, with no
    // padding.
    array.addStructArray(QStringLiteral("list"),
                         { { SoapValue::string(QStringLiteral("caption"), QStringLiteral("A")),
                             SoapValue::integer(QStringLiteral("poi_type"), 48) },
                           { SoapValue::string(QStringLiteral("caption"), QStringLiteral("B")) } });
    // QByteArray::replace edits in place, so each use copies this template first and replaces %1
    // with the item's position.
    const QByteArray item = "<item SOAP-ENV:position=\"[%1]\" "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n";
    QTest::newRow("array of structures") << array
                                         << envelopeStart
            + "<fjs1:SendPois xmlns:fjs1=\"http://ns.example/webservices\">\n" + arrayStart + ">\n"
            + QByteArray(item).replace("%1", "0") + stringArgument("caption", "A")
            + intArgument("poi_type", "48") + "</item>\n" + QByteArray(item).replace("%1", "1")
            + stringArgument("caption", "B") + "</item>\n</list>\n</fjs1:SendPois>\n" + envelopeEnd;
}

void TestSoap::requestBytes()
{
    QFETCH(SoapMessage, message);
    QFETCH(QByteArray, bytes);
    // An exact byte comparison alone would accept malformed output, so the bytes are also read to
    // the end and any reader error fails the row.
    QCOMPARE(message.toXml(), bytes);
    QXmlStreamReader reader(message.toXml());
    while (!reader.atEnd())
        reader.readNext();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
}

void TestSoap::readReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("text");

    // The rows tell apart bytes that cannot be read as XML (parse) from readable XML that is not
    // an envelope with a direct Body child (structure).
    const QString parse = SoapReply::parseErrorText;
    const QString structure = SoapReply::structureErrorText;
    QTest::newRow("empty body") << QByteArray() << true << parse;
    QTest::newRow("not XML") << QByteArray("<html><body>502</html>") << true << parse;
    QTest::newRow("plain text") << QByteArray("Service unavailable") << true << parse;
    // left(60) cuts the reply partway through, so the document never ends.
    QTest::newRow("truncated") << reply("<r><service>getCountries</service>").left(60) << true
                               << parse;
    // XML declares no nbsp entity, so the reader stops on it.
    QTest::newRow("undeclared entity") << reply("<r>&nbsp;</r>") << true << parse;
    QTest::newRow("deeper than the limit") << nested(SoapReply::maxDepth) << true << parse;
    QTest::newRow("root is not an envelope")
        << QByteArray("<Envelope><Body/></Envelope>") << true << structure;
    QTest::newRow("envelope of another namespace")
        << QByteArray("<s:Envelope xmlns:s=\"urn:x\"><s:Body/></s:Envelope>") << true << structure;
    QTest::newRow("no body") << QByteArray(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Header/></s:Envelope>")
                             << true << structure;
    QTest::newRow("body not a child of the envelope")
        << QByteArray("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                      "<s:Header><s:Body/></s:Header></s:Envelope>")
        << true << structure;
    QTest::newRow("server fault") << serverFault("SOAP-ENV:Server", "Boom") << true << "Boom";
    // A fault code is recognised with or without a prefix, with a dotted subcode, and in any case.
    QTest::newRow("client fault with a dotted code")
        << serverFault("s:Client.Authentication", "Denied") << true << "Denied";
    QTest::newRow("fault code in another case")
        << serverFault("versionmismatch", "Old") << true << "Old";
    // Fault, faultcode and faultstring are matched whatever their case and namespace.
    QTest::newRow("fault names in another case and namespace")
        << reply("<x:FAULT xmlns:x=\"urn:x\"><FaultCode>MustUnderstand</FaultCode>"
                 "<FAULTSTRING>Hdr</FAULTSTRING></x:FAULT>")
        << true << "Hdr";
    // Still a fault, with an empty fault string.
    QTest::newRow("fault without a fault string")
        << reply("<Fault><faultcode>Server</faultcode></Fault>") << true << "";
    // An unrecognised code turns the reply into a message, and its text is the rebuilt envelope.
    QTest::newRow("unknown fault code is a message")
        << serverFault("Other", "x") << false
        << "<SOAP-ENV:Envelope><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>Other</faultcode>"
           "<faultstring>x</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Only a Fault that is a direct child of Body counts; one nested deeper is part of the
    // message.
    QTest::newRow("fault deeper in the body is a message")
        << reply("<r><Fault><faultcode>Server</faultcode></Fault></r>") << false
        << "<SOAP-ENV:Envelope><SOAP-ENV:Body><r><Fault><faultcode>Server</faultcode></Fault>"
           "</r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // In the rebuilt text, the prefix for the service namespace becomes fjs1 and other prefixes
    // are dropped. Attributes are dropped, text is escaped again, and <e/> comes back as an
    // opening and closing pair.
    QTest::newRow("message rebuilt with fixed prefixes")
        << reply("<ns:R xmlns:ns=\"http://ns.example/webservices\" a=\"1\"><service>getX"
                 "</service><o:v xmlns:o=\"urn:other\">a &amp; b &lt; c</o:v><e/></ns:R>")
        << false
        << "<SOAP-ENV:Envelope><SOAP-ENV:Body><fjs1:R><service>getX</service><v>a &amp; b &lt; "
           "c</v><e></e></fjs1:R></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The CDATA content is written as escaped text: < becomes &lt; and & becomes &amp;, while >
    // stays.
    QTest::newRow("CDATA becomes text")
        << reply("<r><![CDATA[<x>&]]></r>") << false
        << "<SOAP-ENV:Envelope><SOAP-ENV:Body><r>&lt;x>&amp;</r></SOAP-ENV:Body>"
           "</SOAP-ENV:Envelope>";
    QTest::newRow("just within the depth limit")
        << nested(SoapReply::maxDepth - 2) << false
        << "<SOAP-ENV:Envelope><SOAP-ENV:Body>" + QString("<a>").repeated(SoapReply::maxDepth - 2)
            + QString("</a>").repeated(SoapReply::maxDepth - 2)
            + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void TestSoap::readReply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, fault);
    QFETCH(QString, text);
    const SoapReply soapReply = SoapReply::fromBody(body);
    QCOMPARE(soapReply.isFault(), fault);
    // A fault is checked through faultString; anything else through the rebuilt messageText.
    QCOMPARE(fault ? soapReply.faultString() : soapReply.messageText(), text);
}

void TestSoap::postsWithHeaders()
{
    SoapTestServer server;
    SoapTransport transport;
    transport.setHost(QStringLiteral("127.0.0.1"), server.serverPort());
    // The action value is sent unchanged as the SOAPAction header.
    transport.setAction(QStringLiteral("POST"));
    SoapMessage message = method(QStringLiteral("GetCountries"));
    message.addArgument(QStringLiteral("lang_id"), 1);
    // The path is given without a leading slash and expected at the server with one.
    transport.submitRequest(message, QStringLiteral("people/ws/r/commonServices"));

    QTRY_COMPARE(server.requests.size(), 1);
    const SoapTestServer::Request &request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/people/ws/r/commonServices"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/xml;charset=utf-8"));
    QCOMPARE(request.header("SOAPAction"), QByteArray("POST"));
    QCOMPARE(request.header("Host"), server.hostAndPort().toUtf8());
    QCOMPARE(request.body, message.toXml());
}

void TestSoap::statuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<QString>("text");

    const QByteArray message = reply("<r><service>getCountries</service></r>");
    const QString rebuilt = QStringLiteral("<SOAP-ENV:Envelope><SOAP-ENV:Body><r><service>"
                                           "getCountries</service></r></SOAP-ENV:Body>"
                                           "</SOAP-ENV:Envelope>");
    // Only this prefix is fixed, so statuses compares by startsWith whenever the expected text
    // ends in (.
    const QString transport = QStringLiteral("Network transport error (");
    QTest::newRow("200 message") << 200 << message << false << rebuilt;
    QTest::newRow("500 server fault is read")
        << 500 << serverFault("Server", "Down") << true << "Down";
    // The body of 404, 400 and 302 replies is still parsed; 400 gives a parse error only because
    // its body is not XML.
    QTest::newRow("404 body is read") << 404 << message << false << rebuilt;
    QTest::newRow("400 body is read")
        << 400 << QByteArray("bad") << true << SoapReply::parseErrorText;
    QTest::newRow("302 is not followed") << 302 << message << false << rebuilt;
    // For these statuses the body is ignored, even though it is a valid message, and the result is
    // a transport error.
    QTest::newRow("401") << 401 << message << true << transport;
    QTest::newRow("407") << 407 << message << true << transport;
    QTest::newRow("418") << 418 << message << true << transport;
    QTest::newRow("501") << 501 << message << true << transport;
    QTest::newRow("503") << 503 << message << true << transport;
    // The x characters alone are one byte over maxReplyBytes, so even a 200 reply is refused.
    QTest::newRow("body over the limit")
        << 200 << reply("<r>" + QByteArray(SoapTransport::maxReplyBytes + 1, 'x') + "</r>") << true
        << transport;
}

void TestSoap::statuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, fault);
    QFETCH(QString, text);

    SoapTestServer server;
    SoapTransport transport;
    transport.setHost(QStringLiteral("127.0.0.1"), server.serverPort());
    QSignalSpy ready(&transport, &SoapTransport::responseReady);
    transport.submitRequest(method(QStringLiteral("M")), QString());
    QTRY_COMPARE(server.requests.size(), 1);
    // Answers the only recorded request, index 0, with the row's status and the reason phrase
    // Status.
    server.answer(0, body, status, "Status");
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(transport.getResponse().isFault(), fault);
    if (fault && text.endsWith(QLatin1Char('(')))
        QVERIFY2(transport.getResponse().faultString().startsWith(text),
                 qPrintable(transport.getResponse().faultString()));
    else
        QCOMPARE(fault ? transport.getResponse().faultString()
                       : transport.getResponse().messageText(),
                 text);
}

void TestSoap::brokenExchanges_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("connection cut") << false;
    QTest::newRow("connection refused") << true;
}

void TestSoap::brokenExchanges()
{
    QFETCH(bool, refused);
    SoapTestServer server;
    // The port is read before the server is closed, so the refused row targets a port with no
    // listener.
    const quint16 port = server.serverPort();
    if (refused)
        server.close();
    // Qt sends a request again once when its connection is closed early.
    server.cutAll = true;
    SoapTransport transport;
    transport.setHost(QStringLiteral("127.0.0.1"), port);
    QSignalSpy ready(&transport, &SoapTransport::responseReady);
    transport.submitRequest(method(QStringLiteral("M")), QString());
    QTRY_COMPARE(ready.size(), 1);
    QVERIFY(transport.getResponse().isFault());
    QVERIFY2(transport.getResponse().faultString().startsWith(
                 QLatin1String("Network transport error (")),
             qPrintable(transport.getResponse().faultString()));
}

void TestSoap::repliesInFinishOrder()
{
    SoapTestServer server;
    SoapTransport transport;
    transport.setHost(QStringLiteral("127.0.0.1"), server.serverPort());
    QStringList seen;
    connect(&transport, &SoapTransport::responseReady, this,
            [&] { seen.append(transport.getResponse().faultString()); });
    transport.submitRequest(method(QStringLiteral("First")), QStringLiteral("a"));
    transport.submitRequest(method(QStringLiteral("Second")), QStringLiteral("b"));
    QTRY_COMPARE(server.requests.size(), 2);
    // The order in which the server records the two requests is not assumed; the path tells which
    // one is First.
    const int first = server.requests.at(0).path == "/a" ? 0 : 1;
    // The later-submitted request is answered first. The seen list then shows that responseReady
    // follows finish order, and that getResponse gives the reply that has just finished.
    server.answer(1 - first, serverFault("Server", "second"));
    QTRY_COMPARE(seen.size(), 1);
    server.answer(first, serverFault("Server", "first"));
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen, QStringList({ "second", "first" }));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestSoap)
#include "tst_soap.moc"
