// The real ger-server on loopback: what a broken, hostile or crowded client meets, and how the
// server goes on serving the next one.

#include "exceptions.h"
#include "jsonrpcmessage.h"
#include "netconnection.h"
#include "packet.h"
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <algorithm>

#include <sys/resource.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

const QString ParamObject = u"Ger09400.rdmParamCtbl"_s;

std::unique_ptr<QWebSocket> OpenRaw(quint16 port) {
    auto socket = std::make_unique<QWebSocket>();
    socket->open(QUrl(u"ws://127.0.0.1:%1"_s.arg(port)));
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    if (socket->state() != QAbstractSocket::ConnectedState)
        connected.wait(5000);
    return socket;
}

QJsonObject NextAnswer(QSignalSpy &spy) {
    const qsizetype before = spy.size();
    if (!spy.wait(5000) && spy.size() == before)
        return {};
    return QJsonDocument::fromJson(spy.at(before).at(0).toString().toUtf8()).object();
}

QString Failure(const std::function<void()> &call) {
    try {
        call();
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

// A client that speaks the WebSocket framing itself, so it can do what no proper client does:
// stop in the middle of a message.
class RawWebSocket final {
public:
    // `receiveBuffer` set: the kernel holds no more than that for this client either.
    bool Open(quint16 port, int receiveBuffer = 0) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return false;
        if (receiveBuffer > 0)
            ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                         sizeof receiveBuffer);
        m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray head;
        while (!head.contains("\r\n\r\n") && m_socket.waitForReadyRead(5000))
            head += m_socket.readAll();
        return head.startsWith("HTTP/1.1 101");
    }
    // One masked text frame (mask 0: the payload travels as it is).
    static QByteArray Frame(const QByteArray &payload) {
        QByteArray f("\x81");
        if (payload.size() < 126) {
            f += char(0x80 | payload.size());
        } else if (payload.size() < 65536) {
            f += char(0x80 | 126);
            f += char(payload.size() >> 8);
            f += char(payload.size() & 0xff);
        } else {
            f += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                f += char((quint64(payload.size()) >> shift) & 0xff);
        }
        return f + QByteArray(4, '\0') + payload;
    }
    void Send(const QByteArray &bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Hands the kernel what it has room for of what was sent, without waiting.
    void WaitWritten() { m_socket.waitForBytesWritten(0); }
    // Whether any of an answer has reached the connection, without reading it.
    bool AnswerArrived() {
        char byte = 0;
        return m_socket.bytesAvailable() > 0 ||
               ::recv(int(m_socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Waits until the server closes the connection; false when it is still open after `ms`.
    bool ClosedWithin(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.waitForReadyRead(100);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // The code of the close frame the server sent, waiting up to `ms` for it; -1 for none.
    int CloseCode(int ms) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            m_received += m_socket.readAll();
            const qsizetype close = m_received.indexOf("\x88");
            if (close >= 0 && m_received.size() >= close + 4)
                return (uchar(m_received.at(close + 2)) << 8) | uchar(m_received.at(close + 3));
            if (clock.elapsed() >= ms || m_socket.state() != QAbstractSocket::ConnectedState)
                return -1;
            m_socket.waitForReadyRead(50);
        }
    }
    // Reads past the socket's own buffer, straight from the connection: true once the
    // server has ended it.
    bool Ended() {
        char buffer[65536];
        for (;;) {
            const ssize_t got =
                ::recv(int(m_socket.socketDescriptor()), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return true;
            if (got < 0)
                return false;
        }
    }
    // The next whole text message the server sends (its frames joined), waiting up to `ms`;
    // empty when none came whole.
    QByteArray ReadMessage(int ms) {
        QElapsedTimer clock;
        clock.start();
        QByteArray message;
        for (;;) {
            m_received += m_socket.readAll();
            while (m_received.size() >= 2) {
                const bool fin = uchar(m_received.at(0)) & 0x80;
                qint64 length = uchar(m_received.at(1)) & 0x7f;
                qsizetype head = 2;
                if (length == 126) {
                    head = 4;
                    length = m_received.size() < 4
                                 ? -1
                                 : (uchar(m_received.at(2)) << 8) | uchar(m_received.at(3));
                } else if (length == 127) {
                    head = 10;
                    length = m_received.size() < 10 ? -1 : 0;
                    for (int i = 2; i < 10 && m_received.size() >= 10; ++i)
                        length = (length << 8) | uchar(m_received.at(i));
                }
                if (length < 0 || m_received.size() < head + length)
                    break;
                message += m_received.mid(head, length);
                m_received.remove(0, head + length);
                if (fin)
                    return message;
            }
            if (clock.elapsed() >= ms || m_socket.state() != QAbstractSocket::ConnectedState)
                return {};
            m_socket.waitForReadyRead(50);
        }
    }
    QTcpSocket &Socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// The period gate's largest call: 100,000 checks over the demo's companies, framed.
QByteArray LargestGateCall() {
    QJsonArray checks;
    for (int i = 0; i < 100000; ++i)
        checks.append(u"%1;FIN;%2/12/2026"_s.arg(i % 12 + 1, 2, 10, QChar(u'0'))
                          .arg(i % 28 + 1, 2, 10, QChar(u'0')));
    QJsonArray params;
    params.append(checks);
    return RawWebSocket::Frame(JsonRpc::EncodeRequest(1, u"Ger09400.Periodo.Consulta"_s, params));
}

} // namespace

class TstTransport final : public QObject {
    Q_OBJECT

    ServerProcess m_server;
    ServerProcess m_tokens, m_open; // the roles' servers: token file, or none on loopback

    std::unique_ptr<TNetConnection> Client(quint16 port) {
        auto c = std::make_unique<TNetConnection>();
        c->SetPort(port);
        c->SetServerName(ParamObject);
        c->SetTimeoutMs(15000);
        return c;
    }

    // One server with a token file and an allowed page, for the handshake tables.
    ServerProcess m_tokenServer;
    bool StartTokenServer() {
        if (m_tokenServer.Running())
            return true;
        QFile file(m_tokenServer.Dir() + u"/token"_s);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("s3cr3t-t0ken-7f3a9c41d2e8b6a05c19\n");
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) &&
               m_tokenServer.Start({u"--token-file"_s, file.fileName(), u"--allow-origin"_s,
                                    u"https://intranet.example"_s});
    }

private Q_SLOTS:
    void initTestCase() {
        // This process opens thousands of sockets too.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY2(m_server.Start(), m_server.Output().constData());
    }

    void badInputGetsAnAnswer_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<int>("code");
        QTest::addColumn<QJsonValue>("id");

        const QJsonValue none;
        QTest::newRow("not JSON") << QByteArray("{oops") << false << JsonRpc::ParseError << none;
        QTest::newRow("empty text") << QByteArray() << false << JsonRpc::ParseError << none;
        QByteArray nested = R"({"jsonrpc":"2.0","id":11,"method":"ping","params":[)";
        for (int i = 0; i < 70000; ++i)
            nested += i ? ",[]" : "[]";
        QTest::newRow("all structure")
            << nested + "]}" << false << JsonRpc::InvalidRequest << QJsonValue(11);
        QByteArray values = R"({"jsonrpc":"2.0","id":12,"method":"ping","params":[)";
        for (int i = 0; i < 210000; ++i)
            values += i ? ",1" : "1";
        QTest::newRow("all values")
            << values + "]}" << false << JsonRpc::InvalidRequest << QJsonValue(12);
        QTest::newRow("a lone number")
            << QByteArray("5") << false << JsonRpc::InvalidRequest << none;
        QTest::newRow("a lone text")
            << QByteArray(R"("ping")") << false << JsonRpc::InvalidRequest << none;
        QTest::newRow("escape JSON does not have")
            << QByteArray(R"({"jsonrpc":"2.0","id":10,"method":"\x70ing"})") << false
            << JsonRpc::ParseError << none;
        QTest::newRow("batch") << QByteArray(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])")
                               << false << JsonRpc::InvalidRequest << none;
        QTest::newRow("no jsonrpc") << QByteArray(R"({"id":2,"method":"ping"})") << false
                                    << JsonRpc::InvalidRequest << QJsonValue(2);
        QTest::newRow("params not a list")
            << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":1}})") << false
            << JsonRpc::InvalidRequest << QJsonValue(3);
        QTest::newRow("unknown object") << JsonRpc::EncodeRequest(4, u"Nada.rdm.GetContOpe"_s, {})
                                        << false << JsonRpc::MethodNotFound << QJsonValue(4);
        QTest::newRow("unknown method") << JsonRpc::EncodeRequest(5, ParamObject + u".Nada"_s, {})
                                        << false << JsonRpc::MethodNotFound << QJsonValue(5);
        QTest::newRow("too few arguments")
            << JsonRpc::EncodeRequest(6, ParamObject + u".GetDataSaldEmpr"_s, {}) << false
            << JsonRpc::InvalidParams << QJsonValue(6);
        QTest::newRow("argument of the wrong kind")
            << JsonRpc::EncodeRequest(7, ParamObject + u".GetDataSaldEmpr"_s, {QJsonObject{}})
            << false << JsonRpc::InvalidParams << QJsonValue(7);
        QTest::newRow("cache table with three arguments")
            << JsonRpc::EncodeRequest(9, u"Host.Cache.GetTabela"_s,
                                      {u"EMPRESA"_s, u"CDEMPRESA"_s, u"x"_s})
            << false << JsonRpc::InvalidParams << QJsonValue(9);
        QTest::newRow("binary frame") << QByteArray(R"({"jsonrpc":"2.0","id":8,"method":"ping"})")
                                      << true << JsonRpc::InvalidRequest << none;
    }
    void badInputGetsAnAnswer() {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(int, code);
        QFETCH(QJsonValue, id);

        auto socket = OpenRaw(m_server.Port());
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QSignalSpy answers(socket.get(), &QWebSocket::textMessageReceived);
        if (binary)
            socket->sendBinaryMessage(message);
        else
            socket->sendTextMessage(QString::fromUtf8(message));
        const QJsonObject answer = NextAnswer(answers);
        QCOMPARE(answer.value(u"error"_s)[u"code"_s].toInt(), code);
        QVERIFY(!answer.value(u"error"_s)[u"message"_s].toString().isEmpty());
        QCOMPARE(answer.value(u"id"_s), id.isUndefined() ? QJsonValue() : id);

        // The same connection and a new one are both still served.
        socket->sendTextMessage(QString::fromUtf8(JsonRpc::EncodeRequest(99, u"ping"_s, {})));
        QCOMPARE(NextAnswer(answers).value(u"id"_s), QJsonValue(99));
        QVERIFY(Client(m_server.Port())->Call(u"GetContOpe"_s, {}).Ok);
    }

    void oversizedMessageClosesTheConnection() {
        auto socket = OpenRaw(m_server.Port());
        QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
        const QString huge = QString::fromUtf8(
            JsonRpc::EncodeRequest(1, u"ping"_s, {QString(17 * 1024 * 1024, u'x')}));
        socket->sendTextMessage(huge);
        QVERIFY(closed.wait(30000));
        QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QTRY_VERIFY(m_server.Output().contains("mensagem acima de 16 MiB"));
        QVERIFY(Client(m_server.Port())->Call(u"GetContOpe"_s, {}).Ok);
    }

    // Sent as one frame, a message over the limit still hears why it was refused: the server
    // reads and drops the rest instead of resetting the connection under the sender.
    void oversizedSingleFrameGetsItsCloseCode() {
        RawWebSocket raw;
        QVERIFY(raw.Open(m_server.Port()));
        const QByteArray frame = RawWebSocket::Frame(QByteArray(17 * 1024 * 1024, 'x'));
        QTcpSocket &tcp = raw.Socket();
        tcp.write(frame);
        QElapsedTimer clock;
        clock.start();
        QByteArray received;
        while (tcp.bytesToWrite() > 0 && clock.elapsed() < 30000) {
            tcp.waitForBytesWritten(200);
            received += tcp.readAll();
        }
        QCOMPARE(tcp.bytesToWrite(), 0); // all of it went out, no reset on the way
        while (!received.startsWith("\x88") && clock.elapsed() < 30000 &&
               tcp.state() == QAbstractSocket::ConnectedState) {
            tcp.waitForReadyRead(200);
            received += tcp.readAll();
        }
        received += tcp.readAll();
        QVERIFY2(received.size() >= 4 && received.startsWith("\x88"), received.toHex().left(40));
        QCOMPARE((uchar(received.at(2)) << 8) | uchar(received.at(3)), 1009);
    }

    // Clients that ask and never read: each one's later calls wait until it reads, and once the
    // answers of all of them pass the total, those holding the most are let go at once.
    void unreadAnswersAreBounded() {
        ServerProcess server;
        QVERIFY2(server.Start(), server.Output().constData());
        // Every two-character code with a copy of company 01's record: large answers.
        QStringList plant{u"CREATE TABLE COPIA AS SELECT * FROM CONTOPECTBL WHERE CDEMPRESA = "
                          "'01'"_s};
        const QString digits = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s;
        for (int i = 0; i < 26 * 36; ++i) {
            const QString code = QString(digits.at(i / 36)) + digits.at(i % 36);
            plant << u"INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) VALUES ('%1', 'E')"_s.arg(code)
                  << u"UPDATE COPIA SET CDEMPRESA = '%1'"_s.arg(code)
                  << u"INSERT INTO CONTOPECTBL SELECT * FROM COPIA"_s;
        }
        QVERIFY(server.ExecSql(plant));
        const QByteArray ask =
            RawWebSocket::Frame(JsonRpc::EncodeRequest(1, ParamObject + u".GetContOpe"_s, {}));
        const auto ran = [&server] {
            const QList<QByteArray> lines = server.Output().split('\n');
            return std::count_if(lines.begin(), lines.end(), [](const QByteArray &line) {
                return line.contains("GetContOpe empresa=- ") && line.endsWith(" ok");
            });
        };

        // One that stops reading and goes on asking: its calls are held back once its answers
        // wait unread, the rest refused at once; when it reads, every one is answered.
        RawWebSocket slow;
        QVERIFY(slow.Open(server.Port()));
        slow.Socket().setReadBufferSize(1);
        int sent = 0;
        for (QElapsedTimer clock; !clock.isValid() || clock.elapsed() < 3000; sent += 4) {
            if (!clock.isValid())
                clock.start();
            slow.Send(ask.repeated(4));
            QTest::qWait(20);
        }
        QVERIFY2(ran() < sent / 4, QByteArray::number(ran()).constData());
        slow.Socket().setReadBufferSize(0);
        QByteArray answers;
        QElapsedTimer clock;
        clock.start();
        while (answers.count("\"jsonrpc\"") < sent && clock.elapsed() < 120000) {
            slow.Socket().waitForReadyRead(200);
            answers += slow.Socket().readAll();
        }
        QCOMPARE(answers.count("\"jsonrpc\""), sent);
        QTRY_COMPARE(ran(), answers.count("\"ok\":true"));

        // Many that never read: the total holds, the largest holders go, others are served. Each
        // holds about its megabyte behind and its calls under way: enough of them pass the total
        // at once, without waiting for refusals to pile up.
        std::vector<std::unique_ptr<RawWebSocket>> greedy;
        for (int i = 0; i < 50; ++i) {
            greedy.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(greedy.back()->Open(server.Port(), 4096));
            greedy.back()->Socket().setReadBufferSize(1);
        }
        for (clock.start(); !server.Output().contains("limite de todos os clientes") &&
                            clock.elapsed() < 120000;) {
            for (auto &g : greedy)
                g->Send(ask.repeated(4));
            QTest::qWait(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.Output().contains("limite de todos os clientes"), 120000);
        // Let go at once: the connection ends under what they left unread.
        QTRY_VERIFY(
            std::any_of(greedy.begin(), greedy.end(), [](const auto &g) { return g->Ended(); }));
        // Behind the calls the silent ones still have under way, which a loaded machine (or a
        // sanitizer) may take a while to run.
        const std::unique_ptr<TNetConnection> other = Client(server.Port());
        other->SetTimeoutMs(120000);
        QVERIFY(other->Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok);
    }

    // A small message arriving in pieces is answered beside eight holders of a megabyte each;
    // past the budget they share, the largest holder is turned away and the small ones stay.
    void unfinishedMessagesShareABudget() {
        const QByteArray big = RawWebSocket::Frame(QByteArray(16 * 1024 * 1024 - 64, ' '));
        std::vector<std::unique_ptr<RawWebSocket>> holders;
        const auto hold = [&](qsizetype bytes) {
            holders.push_back(std::make_unique<RawWebSocket>());
            holders.back()->Open(m_server.Port());
            holders.back()->Send(big.left(bytes));
        };
        for (int i = 0; i < 8; ++i)
            hold(1024 * 1024);
        QTest::qWait(200);
        const QByteArray ping = RawWebSocket::Frame(JsonRpc::EncodeRequest(7, u"ping"_s, {}));
        RawWebSocket pieces;
        QVERIFY(pieces.Open(m_server.Port()));
        pieces.Send(ping.left(10));
        QTest::qWait(300);
        pieces.Send(ping.mid(10));
        QVERIFY(pieces.Socket().waitForReadyRead(2000));
        QVERIFY(pieces.Socket().readAll().contains("pong"));
        for (int i = 0; i < 5; ++i)
            hold(15 * 1024 * 1024);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.Output().contains("mensagem inacabada entre as maiores"),
                                 20000);
        QElapsedTimer clock;
        clock.start();
        bool turnedAway = false;
        while (!turnedAway && clock.elapsed() < 10000) {
            for (int i = 8; i < 13 && !turnedAway; ++i)
                turnedAway = holders.at(i)->CloseCode(20) == 1013;
        }
        QVERIFY(turnedAway);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(holders.at(i)->Socket().state(), QAbstractSocket::ConnectedState);
    }

    // Many connections each within what one connection may hold: together they are bounded,
    // the rest closed as the largest holders, and a small message in pieces still served.
    void unfinishedMessagesOfManyConnections() {
        ServerProcess server;
        QVERIFY2(server.Start({u"--log-level"_s, u"warn"_s}), server.Output().constData());
        constexpr int count = 1200;
        constexpr qsizetype each = 65000;
        const QByteArray part = RawWebSocket::Frame(QByteArray(1024 * 1024, ' ')).left(each);
        std::vector<std::unique_ptr<RawWebSocket>> holders;
        for (int i = 0; i < count; ++i) {
            holders.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(holders.back()->Open(server.Port()));
            holders.back()->Send(part);
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.Output().contains("mensagem inacabada entre as maiores"),
                                 30000);
        const qsizetype allowed = 64 * 1024 * 1024 / (each - 16);
        qsizetype open = count;
        QElapsedTimer clock;
        for (clock.start(); open > allowed && clock.elapsed() < 30000; QTest::qWait(100))
            open = std::count_if(holders.begin(), holders.end(),
                                 [](const auto &h) { return !h->Ended(); });
        QVERIFY2(open <= allowed, QByteArray::number(open).constData());
        QVERIFY2(open >= allowed - 8, QByteArray::number(open).constData()); // the rest stay
        const QByteArray ping = RawWebSocket::Frame(JsonRpc::EncodeRequest(7, u"ping"_s, {}));
        RawWebSocket pieces;
        QVERIFY(pieces.Open(server.Port()));
        pieces.Send(ping.left(10));
        QTest::qWait(200);
        pieces.Send(ping.mid(10));
        QVERIFY(pieces.ReadMessage(5000).contains("pong"));
    }

    // The gate's largest call from as many clients as there are workers, at once: each reader
    // gets its whole answer, one that pauses before reading too.
    void largestGateCallsFromEveryWorker() {
        const QByteArray request = LargestGateCall();
        std::vector<std::unique_ptr<RawWebSocket>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(clients.back()->Open(m_server.Port()));
            clients.back()->Socket().setReadBufferSize(i == 0 ? 1 : 0);
        }
        for (auto &c : clients)
            c->Send(request);
        std::vector<QByteArray> answers(clients.size());
        for (size_t i = 1; i < clients.size(); ++i)
            answers[i] = clients[i]->ReadMessage(120000);
        QTest::qWait(300);
        clients[0]->Socket().setReadBufferSize(0);
        answers[0] = clients[0]->ReadMessage(120000);
        for (const QByteArray &answer : answers) {
            const QJsonObject result =
                QJsonDocument::fromJson(answer).object()[u"result"_s].toObject();
            QVERIFY2(result[u"ok"_s].toBool(), answer.left(200).constData());
            QCOMPARE(result[u"payload"_s].toArray().size(), 100000);
        }
        QVERIFY(!m_server.Output().contains("limite de todos os clientes"));
    }

    // Long calls, more of them than there are workers, hold only their own connections: short
    // calls on another one go on being answered while they run, instead of queueing behind
    // them. (A writer waiting for another program's lock is the write lock suite's.)
    void shortCallsGoOnBesideLongOnes() {
        const QByteArray request = LargestGateCall();
        std::vector<std::unique_ptr<RawWebSocket>> clients;
        for (int i = 0; i < 12; ++i) {
            clients.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(clients.back()->Open(m_server.Port()));
        }
        for (auto &c : clients)
            c->Send(request);
        auto client = Client(m_server.Port());
        auto gate = Client(m_server.Port());
        gate->SetServerName(u"Ger09400.Periodo"_s);
        QJsonArray check;
        check.append(QJsonArray{u"01;FIN;15/12/2026"_s});
        const auto allAnswered = [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto &c) { return c->AnswerArrived(); });
        };
        int answeredMeanwhile = 0;
        while (!allAnswered()) {
            const QString failed = Failure([&] {
                QVERIFY(client->Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok);
                QVERIFY(gate->Call(u"Consulta"_s, check).Ok);
            });
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            ++answeredMeanwhile;
            for (auto &c : clients)
                c->WaitWritten();
        }
        QVERIFY2(answeredMeanwhile >= 10, qPrintable(QString::number(answeredMeanwhile)));
        for (auto &c : clients) {
            const QJsonObject result =
                QJsonDocument::fromJson(c->ReadMessage(120000)).object()[u"result"_s].toObject();
            QCOMPARE(result[u"payload"_s].toArray().size(), 100000);
        }
    }

    // The server cannot read the id of a request too large to parse: our client still takes
    // the refusal as its call's answer, instead of waiting for its timeout.
    void structureTooLargeRefusedAtOnce() {
        QJsonArray many;
        for (int i = 0; i < 70000; ++i)
            many.append(QJsonArray{});
        const QString got = Failure([&] { Client(m_server.Port())->Call(u"GetContOpe"_s, many); });
        QVERIFY2(got.contains(u"estrutura grande demais"_s), qPrintable(got));
    }

    // Too big to parse, yet answered with the request's id whenever a glance finds it, and with
    // null when the id is one the reader would refuse or cannot be told. One array fewer is read
    // and answered by the method (empty checks are its own refusal).
    void structureTooLargeCarriesTheId_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("arrays");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<bool>("parsed");
        const QByteArray ours(R"({"jsonrpc":"2.0","id":77,)");
        QTest::newRow("largest read") << ours << 65533 << QByteArray("77") << true;
        QTest::newRow("one array more") << ours << 65534 << QByteArray("77") << false;
        QTest::newRow("text id") << QByteArray(R"({"id":"a-1","jsonrpc":"2.0",)") << 65534
                                 << QByteArray(R"("a-1")") << false;
        QTest::newRow("fraction") << QByteArray(R"({"id":7.5,"jsonrpc":"2.0",)") << 65534
                                  << QByteArray("null") << false;
        QTest::newRow("no id") << QByteArray(R"({"jsonrpc":"2.0",)") << 65534 << QByteArray("null")
                               << false;
    }
    void structureTooLargeCarriesTheId() {
        QFETCH(QByteArray, head);
        QFETCH(int, arrays);
        QFETCH(QByteArray, id);
        QFETCH(bool, parsed);
        QByteArray checks;
        for (int i = 0; i < arrays; ++i)
            checks += i ? ",[]" : "[]";
        RawWebSocket raw;
        QVERIFY(raw.Open(m_server.Port()));
        raw.Send(RawWebSocket::Frame(head + R"("method":"Ger09400.Periodo.Consulta","params":[[)" +
                                     checks + "]]}"));
        const QJsonObject answer = QJsonDocument::fromJson(raw.ReadMessage(20000)).object();
        if (parsed)
            QCOMPARE(answer[u"result"_s][u"error"_s][u"code"_s].toString(), u"invalid_argument"_s);
        else
            QCOMPARE(answer[u"error"_s][u"code"_s].toInt(), JsonRpc::InvalidRequest);
        QCOMPARE(QJsonDocument(QJsonArray{answer[u"id"_s]}).toJson(QJsonDocument::Compact),
                 "[" + id + "]");
    }

    void clientsLeavingMidCall() {
        for (int i = 0; i < 20; ++i) {
            auto socket = OpenRaw(m_server.Port());
            socket->sendTextMessage(
                QString::fromUtf8(JsonRpc::EncodeRequest(1, ParamObject + u".GetContOpe"_s, {})));
            socket->flush();
            socket->abort();
        }
        QTest::qWait(200);
        QVERIFY(m_server.Running());
        QVERIFY(Client(m_server.Port())->Call(u"GetContOpe"_s, {}).Ok);
    }

    void thousandsOfConnections() {
        constexpr int count = 2000;
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        int connected = 0;
        for (int i = 0; i < count; ++i) {
            auto s = std::make_unique<QWebSocket>();
            connect(s.get(), &QWebSocket::connected, this, [&connected] { ++connected; });
            s->open(QUrl(u"ws://127.0.0.1:%1"_s.arg(m_server.Port())));
            sockets.push_back(std::move(s));
        }
        QTRY_COMPARE_WITH_TIMEOUT(connected, count, 120000);
        auto c = Client(m_server.Port());
        QVERIFY(c->Call(u"GetContOpe"_s, {}).Ok);
        QVERIFY(c->Ping() > 0);
        sockets.clear();
        QVERIFY(m_server.Running());
    }

    void oneLogLinePerCall() {
        auto c = Client(m_server.Port());
        c->Call(u"GetDataSaldEmpr"_s, {u"01"_s});
        QTRY_VERIFY(m_server.Output().contains(
            "chamada Ger09400.rdmParamCtbl.GetDataSaldEmpr empresa=01 "));
        QVERIFY(m_server.Output().contains("chamada Nada.rdm.GetContOpe empresa=- "));
        QVERIFY(m_server.Output().contains(" -32601"));
    }

    void clientValuesCannotForgeLogLines() {
        auto socket = OpenRaw(m_server.Port());
        QSignalSpy answers(socket.get(), &QWebSocket::textMessageReceived);
        const QString forged = u"Nada.GetContOpe\n2026-12-08T00:00:00.000 info chamada "
                               "Ger09400.rdmParamCtbl.SetContOpe empresa=01 0.1 ms ok"_s;
        socket->sendTextMessage(QString::fromUtf8(JsonRpc::EncodeRequest(41, forged, {})));
        QVERIFY(!NextAnswer(answers).isEmpty());
        const QString huge = u"Nada."_s + QString(200000, u'A');
        socket->sendTextMessage(QString::fromUtf8(JsonRpc::EncodeRequest(42, huge, {})));
        QVERIFY(!NextAnswer(answers).isEmpty());
        QTRY_VERIFY(m_server.Output().contains("chamada Nada.GetContOpe\\n2026-12-08"));
        const QList<QByteArray> lines = m_server.Output().split('\n');
        for (const QByteArray &line : lines) {
            QVERIFY2(!line.startsWith("2026-12-08T00:00:00.000"), line.constData());
            QVERIFY2(line.size() < 1024, line.left(80).constData());
        }
    }

    // A change log whose field list is huge is answered, with a refusal, long before the
    // client's patience ends: checking the names costs time in proportion to their number.
    void hugeFieldListAnsweredPromptly_data() {
        QTest::addColumn<bool>("repeated");
        QTest::addColumn<QString>("message");
        QTest::newRow("40,000 unknown names") << false << u"Campo desconhecido: F0."_s;
        QTest::newRow("40,000 times one name")
            << true << u"Pacote de dados inválido: o campo 'F' está repetido."_s;
    }

    void hugeFieldListAnsweredPromptly() {
        QFETCH(bool, repeated);
        QFETCH(QString, message);
        constexpr int Names = 40000;
        QJsonArray fields, values;
        for (int i = 0; i < Names; ++i) {
            fields.append(QJsonObject{{u"name"_s, repeated ? u"F"_s : u"F%1"_s.arg(i)},
                                      {u"type"_s, u"string"_s},
                                      {u"size"_s, 1}});
            values.append(u"x"_s);
        }
        const QJsonObject log{
            {u"fields"_s, fields},
            {u"changes"_s, QJsonArray{QJsonObject{{u"op"_s, u"insert"_s}, {u"values"_s, values}}}}};
        auto client = Client(m_server.Port());
        client->SetTimeoutMs(5000);
        const TResultEnvelope r = client->Call(u"SetContOpe"_s, {log});
        QVERIFY(!r.Ok);
        QCOMPARE(r.ErrorMessage, message);
        QCOMPARE(client->Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok, true);
    }

    void longCompanyListAnsweredPromptly() {
        QStringList items;
        for (int i = 0; i < 400000; ++i)
            items << (i % 3 == 0 ? u"01"_s : i % 3 == 1 ? u"2"_s : u" 03 "_s);
        QString list = items.join(u',');
        QVERIFY(list.size() > 1200000);
        auto client = Client(m_server.Port());
        client->SetTimeoutMs(5000);
        const TResultEnvelope r =
            client->Call(u"getErrosCadAuto"_s, {list, u"2026-01-01"_s, u"2026-12-31"_s}, {&list});
        QVERIFY2(r.Ok, qPrintable(r.ErrorMessage));
        QCOMPARE(list, u"01,02,03"_s);
    }

    // Bounds per connection: a message begun must end in time, an idle connection goes, and a
    // client cannot have more than a few calls under way.
    void connectionBounds() {
        ServerProcess server;
        QVERIFY2(server.Start({u"--message-timeout"_s, u"1"_s, u"--idle-timeout"_s, u"3"_s}),
                 server.Output().constData());

        RawWebSocket stalled;
        QVERIFY(stalled.Open(server.Port()));
        const QByteArray whole =
            RawWebSocket::Frame(JsonRpc::EncodeRequest(1, u"ping"_s, {}) + QByteArray(4096, ' '));
        stalled.Send(whole.left(200));
        // A byte now and then does not keep an unfinished message alive.
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        for (int i = 0; i < 20 && !closed; ++i) {
            stalled.Send(whole.mid(200 + i, 1));
            closed = stalled.ClosedWithin(300);
        }
        QVERIFY(closed);
        QVERIFY(clock.elapsed() < 4000);
        QTRY_VERIFY(server.Output().contains("mensagem não terminada a tempo"));

        // A message begun in the same read as a whole one keeps the listener's time limit and
        // close code.
        const QByteArray ping = RawWebSocket::Frame(JsonRpc::EncodeRequest(7, u"ping"_s, {}));
        RawWebSocket pieces;
        QVERIFY(pieces.Open(server.Port()));
        pieces.Send(ping + ping.left(10));
        QVERIFY(pieces.Socket().waitForReadyRead(2000));
        QVERIFY(pieces.Socket().readAll().contains("pong"));
        QCOMPARE(pieces.CloseCode(4000), 1008);

        // Idle: nothing sent, nothing awaited.
        RawWebSocket idle;
        QVERIFY(idle.Open(server.Port()));
        QVERIFY(idle.ClosedWithin(6000));

        // A client that keeps talking is never idle.
        auto steady = Client(server.Port());
        for (int i = 0; i < 8; ++i) {
            steady->Ping();
            QTest::qWait(500);
        }
        QVERIFY(steady->Connected());

        // Fifty requests at once: a few run, the rest are refused at once, and another client is
        // served meanwhile.
        RawWebSocket eager;
        QVERIFY(eager.Open(server.Port()));
        QByteArray burst;
        for (int i = 0; i < 50; ++i)
            burst +=
                RawWebSocket::Frame(JsonRpc::EncodeRequest(i, ParamObject + u".GetContOpe"_s, {}));
        eager.Send(burst);
        QVERIFY(Client(server.Port())->Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok);
        QByteArray answers;
        QElapsedTimer wait;
        wait.start();
        while (answers.count("\"id\"") < 50 && wait.elapsed() < 10000) {
            eager.Socket().waitForReadyRead(200);
            answers += eager.Socket().readAll();
        }
        const qsizetype refused = answers.count("-32001");
        QVERIFY2(refused >= 50 - 2 * 8 && refused < 50, QByteArray::number(refused).constData());
        QVERIFY(answers.contains("Chamadas demais em andamento nesta conex"));
    }

    void token_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("failure"); // empty: served
        const QString refused = u"O servidor de aplicação recusou a conexão: token inválido."_s;
        QTest::newRow("right") << u"s3cr3t-t0ken-7f3a9c41d2e8b6a05c19"_s << QString();
        QTest::newRow("missing") << QString() << refused;
        QTest::newRow("wrong") << u"s3cr3t-t0ken-7f3a9c41d2e8b6a05c18"_s << refused;
        QTest::newRow("prefix of the right one") << u"s3cr3t"_s << refused;
    }
    void token() {
        QFETCH(QString, sent);
        QFETCH(QString, failure);
        ServerProcess server;
        QFile file(server.Dir() + u"/token"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "  s3cr3t-t0ken-7f3a9c41d2e8b6a05c19\n"); // surrounding blanks are not part of it
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY2(server.Start({u"--token-file"_s, file.fileName()}), server.Output().constData());

        auto c = Client(server.Port());
        c->SetToken(sent);
        const QString got = Failure([&] { c->Call(u"GetContOpe"_s, {}); });
        QCOMPARE(got, failure);
        QCOMPARE(c->Connected(), failure.isEmpty());
    }

    // Each role against each kind of method; a loopback client without a token is an accountant.
    void rolesPerToken_data() {
        QTest::addColumn<QString>("role"); // "-": no token
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("allowed");
        const QStringList methods{u"Ger09400.rdmParamCtbl.GetContOpe"_s, u"Host.Cache.GetTabela"_s,
                                  u"Audit.GetHistorico"_s, u"Ger09400.rdmParamCtbl.SetParamGeral"_s,
                                  u"Ger09400.Periodo.Consulta"_s};
        const QMap<QString, QString> allows{{u"contador"_s, u"11111"_s},
                                            {u"auditor"_s, u"11100"_s},
                                            {u"integracao"_s, u"11001"_s},
                                            {u"-"_s, u"11111"_s}};
        for (auto it = allows.cbegin(); it != allows.cend(); ++it)
            for (int m = 0; m < methods.size(); ++m)
                QTest::addRow("%s %s", qPrintable(it.key()), qPrintable(methods.at(m)))
                    << it.key() << methods.at(m) << (it.value().at(m) == u'1');
    }
    void rolesPerToken() {
        QFETCH(QString, role);
        QFETCH(QString, method);
        QFETCH(bool, allowed);
        ServerProcess &server = role == u"-"_s ? m_open : m_tokens;
        if (!server.Running()) {
            QStringList args;
            if (&server == &m_tokens) {
                QFile file(server.Dir() + u"/tokens"_s);
                QVERIFY(file.open(QIODevice::WriteOnly));
                for (const char *name : {"contador", "auditor", "integracao"})
                    file.write(QByteArray(40, name[0]) + " ana " + name + "\n");
                file.close();
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
                args << u"--token-file"_s << file.fileName();
            }
            QVERIFY2(server.Start(args), server.Output().constData());
        }
        auto c = Client(server.Port());
        if (role != u"-"_s)
            c->SetToken(QString(40, role.front()));
        const qsizetype dot = method.lastIndexOf(u'.');
        c->SetServerName(method.left(dot));
        QJsonArray args;
        if (method.endsWith(u"GetTabela"_s))
            args = {u"EMPRESA"_s};
        else if (method.endsWith(u"GetHistorico"_s))
            args = {u"T"_s, u""_s, u""_s, u""_s, u""_s, u"1"_s};
        else if (method.endsWith(u"SetParamGeral"_s))
            args = {
                Packet::ToJson(TChangeLog{{{u"IDCONTAJUDTCOMP"_s, TFieldType::String, 1, false}},
                                          {{TChangeOp::Update, {u"N"_s}, {u"S"_s}}}})};
        else if (method.endsWith(u"Consulta"_s)) {
            QJsonArray checks;
            checks.append(QJsonArray{u"01"_s, u"FIN"_s, u"2026-12-01"_s});
            args.append(checks);
        }
        const TResultEnvelope r = c->Call(method.mid(dot + 1), args);
        if (allowed) {
            QVERIFY2(r.Ok, qPrintable(r.ErrorMessage));
        } else {
            QCOMPARE(r.ErrorCode, u"forbidden"_s);
            QCOMPARE(r.ErrorMessage, u"O perfil '%1' de ana não permite %2."_s.arg(role, method));
        }
    }

    // Each way of writing a token's line, through the real server: the start refuses the line
    // it names, or the token is served with the operator and role the line gives, a write
    // telling which (refused ones log who tried).
    void tokenLines_data() {
        QTest::addColumn<QByteArray>("lines"); // @ stands for the token, & for another
        QTest::addColumn<QString>("role");     // empty: the start is refused
        QTest::addColumn<QString>("name");     // or the refusal's text
        // %1 is left for the file's path.
        const auto refused = [](const char *word, int line) {
            const QString w = QString::fromUtf8(word);
            return u"o perfil '"_s + w + u"' em %1 (linha "_s + QString::number(line) +
                   u") não existe; use contador, auditor ou integracao (um operador cujo nome "
                   "termina em '"_s +
                   w + u"' leva o perfil depois do nome)"_s;
        };
        QTest::newRow("token alone") << QByteArray("@\n") << u"contador"_s << QString();
        QTest::newRow("one-word name") << QByteArray("@ maria\n") << u"contador"_s << u"maria"_s;
        QTest::newRow("name and role")
            << QByteArray("@ maria.souza integracao") << u"integracao"_s << u"maria.souza"_s;
        QTest::newRow("name of two words and role")
            << QByteArray("@ Maria  Souza auditor\n") << u"auditor"_s << u"Maria Souza"_s;
        QTest::newRow("role capitalised")
            << QByteArray("@ auditoria Auditor\n") << u"auditor"_s << u"auditoria"_s;
        QTest::newRow("role in capitals")
            << QByteArray("@ auditoria AUDITOR\n") << u"auditor"_s << u"auditoria"_s;
        QTest::newRow("role without a name")
            << QByteArray("@ auditor\n") << u"auditor"_s << QString();
        QTest::newRow("role without a name, capitalised")
            << QByteArray("@ Integracao\n") << u"integracao"_s << QString();
        QTest::newRow("tabs between fields")
            << QByteArray("@\tana\t\tauditor\r\n") << u"auditor"_s << u"ana"_s;
        QTest::newRow("name that ends in no word")
            << QByteArray("@ ana souza-lima\n") << u"contador"_s << u"ana souza-lima"_s;
        QTest::newRow("role with a dot")
            << QByteArray("@ auditoria auditor.\n") << QString() << refused("auditor.", 1);
        QTest::newRow("role with a digit") << QByteArray("# tokens\n\n@ auditoria auditor2\n")
                                           << QString() << refused("auditor2", 3);
        QTest::newRow("role with an accent")
            << QByteArray("@ auditoria integração\n") << QString() << refused("integração", 1);
        QTest::newRow("misspelt role, capitalised")
            << QByteArray("@ ana Auditr\n") << QString() << refused("Auditr", 1);
        QTest::newRow("name of two words without role")
            << QByteArray("@ Maria Souza\n") << QString() << refused("Souza", 1);
        QTest::newRow("one word close to a role: longer")
            << QByteArray("@ auditoria\n") << QString() << refused("auditoria", 1);
        QTest::newRow("one word close to a role: its start")
            << QByteArray("@ Integ\n") << QString() << refused("Integ", 1);
        QTest::newRow("one word close to a role: two letters off")
            << QByteArray("@ contadr\n") << QString() << refused("contadr", 1);
        QTest::newRow("one word close to a role: two edits off")
            << QByteArray("@ audtr\n") << QString() << refused("audtr", 1);
        QTest::newRow("one word three edits off a role")
            << QByteArray("@ adtr\n") << u"contador"_s << u"adtr"_s;
        QTest::newRow("a name of two letters")
            << QByteArray("@ jo\n") << u"contador"_s << u"jo"_s;
        QTest::newRow("one word close to a role: accent")
            << QByteArray("@ integração\n") << QString() << refused("integração", 1);
        QTest::newRow("same token twice")
            << QByteArray("@ ana auditor\n&\n@ ana contador\n") << QString()
            << u"o mesmo token está nas linhas 1 e 3 de %1; cada token deve estar em uma só "
               "linha"_s;
        QTest::newRow("control character in the name")
            << QByteArray("@ ana\xC2\x85paula\n") << QString()
            << u"o nome do operador em %1 (linha 1) contém caracteres de controle"_s;
    }
    void tokenLines() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, role);
        QFETCH(QString, name);
        const QByteArray token(40, 't');
        ServerProcess server;
        QFile file(server.Dir() + u"/token"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines.replace('@', token).replace('&', QByteArray(40, 'u')));
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const bool started = server.Start({u"--token-file"_s, file.fileName()});
        if (role.isEmpty()) {
            QVERIFY(!started);
            QVERIFY2(QString::fromUtf8(server.Output()).contains(name.arg(file.fileName())),
                     server.Output().constData());
            return;
        }
        QVERIFY2(started, server.Output().constData());
        auto c = Client(server.Port());
        c->SetToken(QString::fromLatin1(token));
        const TResultEnvelope r = c->Call(
            u"SetParamGeral"_s,
            {Packet::ToJson(TChangeLog{{{u"IDCONTAJUDTCOMP"_s, TFieldType::String, 1, false}},
                                       {{TChangeOp::Update, {u"N"_s}, {u"S"_s}}}})});
        if (role == u"contador"_s) {
            QVERIFY2(r.Ok, qPrintable(r.ErrorMessage));
            return;
        }
        QCOMPARE(r.ErrorCode, u"forbidden"_s);
        QCOMPARE(r.ErrorMessage,
                 u"O perfil '%1'%2 não permite Ger09400.rdmParamCtbl.SetParamGeral."_s.arg(
                     role, name.isEmpty() ? QString() : u" de "_s + name));
        QTRY_VERIFY2(QString::fromUtf8(server.Output())
                         .contains(u" forbidden operador=%1 perfil=%2 de=127.0.0.1\n"_s.arg(
                             name.isEmpty() ? u"-"_s : name, role)),
                     server.Output().constData());
    }

    // A refusal names who was refused, escaped: the operator a client states with a wrong
    // token, and the one a tokenless client states when its call is forbidden.
    void refusalsNameWho() {
        ServerProcess server;
        QFile file(server.Dir() + u"/token"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(40, 'a') + " auditor\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY2(server.Start({u"--token-file"_s, file.fileName()}), server.Output().constData());

        auto wrong = Client(server.Port());
        wrong->SetToken(QString(40, u'b'));
        wrong->SetOperator(u"joão.lima"_s);
        QVERIFY(!Failure([&] { wrong->Call(u"GetContOpe"_s, {}); }).isEmpty());
        auto none = Client(server.Port());
        QVERIFY(!Failure([&] { none->Call(u"GetContOpe"_s, {}); }).isEmpty());
        QTRY_VERIFY2(server.Output().contains(
                         "conexão de 127.0.0.1 recusada: token inválido (operador declarado: "
                         "joão.lima)\n"),
                     server.Output().constData());
        QTRY_VERIFY2(server.Output().contains("conexão de 127.0.0.1 recusada: token inválido\n"),
                     server.Output().constData());

        auto stated = Client(server.Port());
        stated->SetToken(QString(40, u'a'));
        stated->SetOperator(u"joão"_s);
        QCOMPARE(stated
                     ->Call(u"SetParamGeral"_s,
                            {Packet::ToJson(
                                TChangeLog{{{u"IDCONTAJUDTCOMP"_s, TFieldType::String, 1, false}},
                                           {{TChangeOp::Update, {u"N"_s}, {u"S"_s}}}})})
                     .ErrorCode,
                 u"forbidden"_s);
        // Any refusal, not only the role's: a method's own, and a fault of the protocol.
        QCOMPARE(stated->Call(u"GetDataSaldEmpr"_s, {u"X"_s}).ErrorCode, u"invalid_argument"_s);
        QVERIFY(!Failure([&] { stated->Call(u"Nada"_s, {}); }).isEmpty());
        for (const char *status : {" forbidden", " invalid_argument", " -32601"})
            QTRY_VERIFY2(server.Output().contains(
                             QByteArray(status) +
                             " operador=joão (declarado) perfil=auditor de=127.0.0.1\n"),
                         server.Output().constData());
    }

    // The history records the operator a token names, whatever the client says it is; a token
    // without a name, or no token at all, records the client's word, marked as unverified.
    void historyRecordsWhoTheTokenNames_data() {
        QTest::addColumn<int>("token"); // 0 named, 1 anonymous, -1 none (loopback, no tokens)
        QTest::addColumn<QString>("stated");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("named token, other name claimed")
            << 0 << u"joao.lima"_s << u"maria.souza S"_s;
        QTest::newRow("named token, nothing claimed") << 0 << QString() << u"maria.souza S"_s;
        QTest::newRow("anonymous token") << 1 << u"joao.lima"_s << u"joao.lima N"_s;
        QTest::newRow("anonymous token, nothing said") << 1 << QString() << u"anônimo N"_s;
        QTest::newRow("no token") << -1 << u"ana\x01.paula"_s << u"ana.paula N"_s;
    }

    void historyRecordsWhoTheTokenNames() {
        QFETCH(int, token);
        QFETCH(QString, stated);
        QFETCH(QString, recorded);
        const QByteArray named(40, 'm'), anonymous(40, 'a');
        ServerProcess server;
        QStringList args;
        if (token >= 0) {
            QFile file(server.Dir() + u"/tokens"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("# operadores\n" + named + " maria.souza\n" + anonymous + "\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            args << u"--token-file"_s << file.fileName();
        }
        QVERIFY2(server.Start(args), server.Output().constData());
        auto c = Client(server.Port());
        if (token >= 0)
            c->SetToken(QString::fromLatin1(token == 0 ? named : anonymous));
        c->SetOperator(stated);
        TChangeLog log;
        log.Fields = {{u"IDCONTAJUDTCOMP"_s, TFieldType::String, 1, false}};
        log.Changes = {{TChangeOp::Update, {u"N"_s}, {u"S"_s}}};
        const TResultEnvelope r = c->Call(u"SetParamGeral"_s, {Packet::ToJson(log)});
        QVERIFY2(r.Ok, qPrintable(r.ErrorMessage));
        c->Close();
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"history"_s);
        db.setDatabaseName(server.DbPath());
        QVERIFY(db.open());
        {
            QSqlQuery q(db);
            QVERIFY(q.exec(u"SELECT NMOPERADOR || ' ' || IDVERIFICADO FROM HISTALTERACAO"_s));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), recorded);
            QVERIFY(!q.next());
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"history"_s);
    }

    // Raw handshakes: the scheme of the Authorization header, and the Origin a browser sends.
    void handshakeHeaders_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("served");
        const QByteArray right = "Bearer s3cr3t-t0ken-7f3a9c41d2e8b6a05c19";
        QTest::newRow("scheme in lower case")
            << QString() << QByteArray("bearer s3cr3t-t0ken-7f3a9c41d2e8b6a05c19") << true;
        QTest::newRow("scheme in capitals")
            << QString() << QByteArray("BEARER s3cr3t-t0ken-7f3a9c41d2e8b6a05c19") << true;
        QTest::newRow("token in other case")
            << QString() << QByteArray("Bearer S3CR3T-T0KEN-7F3A9C41D2E8B6A05C19") << false;
        QTest::newRow("other scheme")
            << QString() << QByteArray("Basic s3cr3t-t0ken-7f3a9c41d2e8b6a05c19") << false;
        QTest::newRow("allowed page") << u"https://intranet.example"_s << right << true;
        QTest::newRow("allowed page, host in capitals")
            << u"https://INTRANET.example"_s << right << true;
        QTest::newRow("any other page") << u"https://evil.example"_s << right << false;
        QTest::newRow("same host, other port")
            << u"https://intranet.example:8443"_s << right << false;
        QTest::newRow("a local file's page") << u"null"_s << right << false;
    }

    void handshakeHeaders() {
        QFETCH(QString, origin);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, served);
        ServerProcess &server = m_tokenServer;
        QVERIFY2(StartTokenServer(), server.Output().constData());
        QWebSocket socket(origin);
        QNetworkRequest request(QUrl(u"ws://127.0.0.1:%1"_s.arg(server.Port())));
        request.setRawHeader("Authorization", authorization);
        QSignalSpy answers(&socket, &QWebSocket::textMessageReceived);
        QSignalSpy gone(&socket, &QWebSocket::disconnected);
        socket.open(request);
        QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState || !gone.isEmpty());
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.sendTextMessage(QString::fromUtf8(JsonRpc::EncodeRequest(1, u"ping"_s, {})));
            QTRY_VERIFY(!answers.isEmpty() || !gone.isEmpty());
        }
        const bool answered = !answers.isEmpty();
        QCOMPARE(answered, served);
        if (!served && origin.size() > 0 &&
            authorization == "Bearer s3cr3t-t0ken-7f3a9c41d2e8b6a05c19")
            QTRY_VERIFY(server.Output().contains("não permitida"));
    }

    // One Authorization header or none: with two, which one a header map keeps decides the
    // role, and a proxy adding its own would change it unseen.
    void authorizationOnce_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("status");
        const QByteArray right = "Authorization: Bearer s3cr3t-t0ken-7f3a9c41d2e8b6a05c19\r\n";
        QTest::newRow("one") << right << QByteArray("HTTP/1.1 101");
        QTest::newRow("the same twice") << right + right << QByteArray("HTTP/1.1 400");
        QTest::newRow("a wrong one after") << right + "Authorization: Bearer x\r\n"
                                           << QByteArray("HTTP/1.1 400");
        QTest::newRow("names in other cases") << right + "authorization: Bearer x\r\n"
                                              << QByteArray("HTTP/1.1 400");
    }
    void authorizationOnce() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, status);
        ServerProcess &server = m_tokenServer;
        QVERIFY2(StartTokenServer(), server.Output().constData());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.Port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n" +
                     headers + "\r\n");
        QByteArray answer;
        while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        QVERIFY2(answer.startsWith(status), answer.constData());
        if (status.endsWith("400"))
            QTRY_VERIFY2(server.Output().contains(
                             "conexão de 127.0.0.1 recusada: 2 cabeçalhos Authorization; envie "
                             "um só\n"),
                         server.Output().constData());
    }

    void publicAddressNeedsAToken_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("exitCode"); // -1: starts
        QTest::newRow("any address, no token") << u"0.0.0.0:0"_s << false << 2;
        QTest::newRow("any v6 address, no token") << u"[::]:0"_s << false << 2;
        QTest::newRow("any address with token") << u"0.0.0.0:0"_s << true << -1;
        QTest::newRow("loopback v6, no token") << u"[::1]:0"_s << false << -1;
        QTest::newRow("not an address") << u"somewhere:9400"_s << false << 2;
        QTest::newRow("port out of range") << u"127.0.0.1:70000"_s << false << 2;
    }
    void publicAddressNeedsAToken() {
        QFETCH(QString, listen);
        QFETCH(bool, withToken);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        QFile tokenFile(dir.filePath(u"t"_s));
        QVERIFY(tokenFile.open(QIODevice::WriteOnly));
        tokenFile.write(QByteArray(32, 't'));
        tokenFile.close();
        QVERIFY(tokenFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QStringList args{u"--db"_s, u"sqlite:"_s + dir.filePath(u"x.db"_s), u"--listen"_s, listen};
        if (withToken)
            args << u"--token-file"_s << tokenFile.fileName();
        QProcess p;
        p.start(ServerProcess::Executable(), args);
        QVERIFY(p.waitForStarted());
        if (exitCode >= 0) {
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitCode(), exitCode);
            QVERIFY(!p.readAllStandardError().isEmpty());
        } else {
            QByteArray err;
            QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("escutando em"),
                                     20000);
            p.terminate();
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 0);
        }
    }

    void tls() {
        if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            QSKIP("openssl is not installed");
        ServerProcess server;
        const QString cert = server.Dir() + u"/cert.pem"_s;
        const QString key = server.Dir() + u"/key.pem"_s;
        QVERIFY(MakeThrowawayCertificate(server.Dir()));
        QVERIFY2(server.Start({u"--tls-cert"_s, cert, u"--tls-key"_s, key}),
                 server.Output().constData());
        QVERIFY(server.Output().contains("escutando em wss://"));

        auto c = Client(server.Port());
        c->SetUseTls(true);
        QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
        trust.setCaCertificates(QSslCertificate::fromPath(cert));
        c->SetSslConfiguration(trust);
        QVERIFY(c->Call(u"GetContOpe"_s, {}).Ok);

        // A client that does not trust the certificate gets nowhere.
        auto untrusting = Client(server.Port());
        untrusting->SetUseTls(true);
        QVERIFY(Failure([&] {
                    untrusting->Ping();
                }).startsWith(u"Conexão segura com o servidor de aplicação em 127.0.0.1:"_s));
        // Nor does one speaking plain ws.
        auto plain = Client(server.Port());
        plain->SetTimeoutMs(2000);
        QVERIFY(!Failure([&] { plain->Ping(); }).isEmpty());

        // A key of another certificate is found out at start, not at every client's handshake.
        const QString otherKey = server.Dir() + u"/other-key.pem"_s;
        QProcess openssl;
        openssl.start(u"openssl"_s, {u"genrsa"_s, u"-out"_s, otherKey, u"2048"_s});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        ServerProcess mismatched;
        QVERIFY(!mismatched.Start({u"--tls-cert"_s, cert, u"--tls-key"_s, otherKey}));
        QVERIFY2(mismatched.Output().contains("não funcionam juntos"),
                 mismatched.Output().constData());
    }

    void stopsCleanlyOnTerm() {
        ServerProcess server;
        QVERIFY2(server.Start(), server.Output().constData());
        auto c = Client(server.Port());
        QVERIFY(c->Call(u"GetContOpe"_s, {}).Ok);
        server.Stop();
        QCOMPARE(server.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.Process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstTransport)
#include "tst_transport.moc"
