// The PostgreSQL address as libpq reads it, through the real server, against a cluster of the
// suite's own with TLS on: its forms and parameters, the environment, TLS verified or refused,
// the sessions' names, passwords kept out of every line; then a failover to a streaming standby
// the suite makes of that cluster.

#include "netconnection.h"
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TstPgAddress final : public QObject {
    Q_OBJECT

    const QString m_source = qEnvironmentVariable("GER_SOURCE_DIR");
    const QString m_dir = qEnvironmentVariable("GER_ADDRESS_PG_DIR");
    const QString m_port = qEnvironmentVariable("GER_ADDRESS_PG_PORT");
    const QString m_standbyDir = qEnvironmentVariable("GER_STANDBY_PG_DIR");
    const QString m_standbyPort = qEnvironmentVariable("GER_STANDBY_PG_PORT");
    QTemporaryDir m_certs;
    QTemporaryDir m_foreign;

    bool Throwaway(const QStringList &args, QString *output) {
        return RunCommand(m_source + u"/scripts/pg-throwaway"_s, args, output);
    }

    // Rows of one statement on a cluster (columns joined by '|'), or the error as the one row.
    static QStringList Sql(const QString &port, const QString &database, const QString &sql) {
        const QString name = u"sql-%1-%2"_s.arg(port, database);
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (!db.isValid()) {
            db = QSqlDatabase::addDatabase(u"QPSQL"_s, name);
            db.setHostName(u"127.0.0.1"_s);
            db.setPort(port.toInt());
            db.setUserName(u"postgres"_s);
            db.setDatabaseName(database);
        }
        if (!db.isOpen() && !db.open())
            return {u"<erro> "_s + db.lastError().text()};
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            const QString error = q.lastError().text();
            db.close(); // a cluster stopped under it: the next statement opens another
            return {u"<erro> "_s + error};
        }
        QStringList rows;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            rows << row.join(u'|');
        }
        return rows;
    }

    // The server's sessions as a DBA sees them: name and whether TLS carries them.
    QStringList Sessions() const {
        return Sql(m_port, u"postgres"_s,
                   u"SELECT DISTINCT a.application_name || '|' || s.ssl FROM pg_stat_activity a "
                   "JOIN pg_stat_ssl s USING (pid) WHERE a.datname = 'ger'"_s);
    }

    static TNetConnection &Client(std::vector<std::unique_ptr<TNetConnection>> &all, quint16 port,
                                  const QString &object) {
        auto c = std::make_unique<TNetConnection>();
        c->SetHost(u"127.0.0.1"_s);
        c->SetPort(port);
        c->SetServerName(object);
        c->SetTimeoutMs(60000);
        all.push_back(std::move(c));
        return *all.back();
    }

    // What the gate says of company 01's tax-book window on 10/12/2026, or the failure's code.
    static QString Window(TNetConnection &gate) {
        const TResultEnvelope r =
            gate.Call(u"Consulta"_s, {QJsonValue(QJsonArray{u"01;FIS;2026-12-10"_s})});
        return r.Ok ? r.PayloadValue().toArray().at(0).toArray().at(1).toString() : r.ErrorCode;
    }

    static QString SetWindow(const QString &last) {
        return u"UPDATE CONTOPECTBL SET (DTINIINTCONTFIS, DTFININTCONTFIS) = ('2026-12-01', '%1') "
               "WHERE CDEMPRESA = '01'"_s.arg(last);
    }

    // The first line the server wrote outside its log's form, if any.
    static QString RawLine(const QByteArray &output) {
        static const QRegularExpression line(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\S* (debug|info|warn|error) \\S"_s);
        for (const QString &each : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts))
            if (!line.match(each).hasMatch())
                return each;
        return QString();
    }

    static QString OwnAddress() {
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                return a.toString();
        return QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!m_dir.isEmpty() && !m_standbyDir.isEmpty(), "no clusters of the suite's own");
        QVERIFY(MakeThrowawayCertificate(m_certs.path(), u"IP:127.0.0.1,DNS:localhost"_s));
        QVERIFY(MakeThrowawayCertificate(m_foreign.path()));
        QString output;
        QVERIFY2(Throwaway({u"start"_s, m_dir, m_port, m_certs.filePath(u"cert.pem"_s),
                            m_certs.filePath(u"key.pem"_s)},
                           &output),
                 qPrintable(output));
        QCOMPARE(Sql(m_port, u"postgres"_s, u"CREATE DATABASE ger"_s), QStringList());
    }

    void cleanupTestCase() {
        for (const QString &name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
        QString output;
        Throwaway({u"stop"_s, m_standbyDir, m_standbyPort}, &output);
        Throwaway({u"stop"_s, m_dir, m_port}, &output);
    }

    // `sessions`: the server's sessions ("name|tls"), or empty when it must refuse, saying
    // `said`. `warned`: whether it warns of a certificate it does not verify.
    void addresses_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("sessions");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("warned");
        const QString base = u"postgresql://postgres@127.0.0.1:%PORT%/ger"_s;
        const QString verify = u"?sslmode=verify-full&sslrootcert=%CA%"_s;
        const QString server = u""_s;
        const QString refused = u""_s;
        const QString failed = u"certificate verify failed"_s;
        QTest::newRow("verify-full, its CA, 127.0.0.1")
            << server << base + verify << u""_s << u"ger-server|true"_s << u""_s << false;
        QTest::newRow("verify-full, its CA, localhost")
            << server << u"postgresql://postgres@localhost:%PORT%/ger"_s + verify << u""_s
            << u"ger-server|true"_s << u""_s << false;
        QTest::newRow("verify-full, a foreign CA")
            << server << base + u"?sslmode=verify-full&sslrootcert=%FOREIGN%"_s << u""_s << refused
            << failed << false;
        QTest::newRow("PGSSLMODE verify-full, a foreign CA")
            << server << base << u"PGSSLMODE=verify-full;PGSSLROOTCERT=%FOREIGN%"_s << refused
            << failed << false;
        QTest::newRow("PGSSLMODE verify-ca, its CA")
            << server << base << u"PGSSLMODE=verify-ca;PGSSLROOTCERT=%CA%"_s << u"ger-server|true"_s
            << u""_s << false;
        QTest::newRow("sslmode=disable") << server << base + u"?sslmode=disable"_s << u""_s
                                         << u"ger-server|false"_s << u""_s << false;
        QTest::newRow("application_name") << server << base + u"?application_name=ger-probe"_s
                                          << u""_s << u"ger-probe|true"_s << u""_s << false;
        QTest::newRow("PGAPPNAME")
            << server << base << u"PGAPPNAME=ger-env"_s << u"ger-env|true"_s << u""_s << false;
        QTest::newRow("percent-encoded") << server << base + u"?application_name=ger%20pct"_s
                                         << u""_s << u"ger pct|true"_s << u""_s << false;
        QTest::newRow("two hosts, the first down")
            << server << u"postgresql://postgres@127.0.0.1:%DOWN%,127.0.0.1:%PORT%/ger"_s << u""_s
            << u"ger-server|true"_s << u""_s << false;
        QTest::newRow("host, port and user as parameters")
            << server << u"postgresql:///ger?host=127.0.0.1&port=%PORT%&user=postgres"_s << u""_s
            << u"ger-server|true"_s << u""_s << false;
        QTest::newRow("key=value")
            << server
            << u"host=127.0.0.1 port=%PORT% user=postgres dbname=ger sslmode=disable "
               "application_name='ger probe'"_s
            << u""_s << u"ger probe|false"_s << u""_s << false;
        QTest::newRow("away, not verified")
            << server << u"postgresql://postgres@%OWN%:%DOWN%,127.0.0.1:%PORT%/ger"_s << u""_s
            << u"ger-server|true"_s << u""_s << true;
        QTest::newRow("away, verified")
            << server << u"postgresql://postgres@%OWN%:%DOWN%,127.0.0.1:%PORT%/ger"_s + verify
            << u""_s << u"ger-server|true"_s << u""_s << false;
        QTest::newRow("unknown parameter")
            << server << base + u"?sslmod=require"_s << u""_s << refused
            << u"invalid URI query parameter: \"sslmod\""_s << false;
        QTest::newRow("unknown keyword")
            << server << u"host=127.0.0.1 port=%PORT% dbname=ger sslmod=require"_s << u""_s
            << refused << u"invalid connection option \"sslmod\""_s << false;
        QTest::newRow("bad timeout")
            << server << base + u"?connect_timeout=abc"_s << u""_s << refused
            << u"invalid integer value \"abc\" for connection option \"connect_timeout\""_s
            << false;
        QTest::newRow("bad sslmode") << server << base + u"?sslmode=sometimes"_s << u""_s << refused
                                     << u"invalid sslmode value: \"sometimes\""_s << false;
        QTest::newRow("passwords in a URI")
            << server << u"postgresql://postgres:Segredo1@127.0.0.1:%PORT%/nodb?password=Segredo2"_s
            << u""_s << refused
            << u"postgresql://postgres:***@127.0.0.1:%PORT%/nodb?password=***: "_s << false;
        QTest::newRow("password in key=value")
            << server << u"host=127.0.0.1 port=%PORT% dbname=nodb password='Segredo 3' "_s << u""_s
            << refused << u"host=127.0.0.1 port=%PORT% dbname=nodb password=*** :"_s << false;
        // However the name of a password parameter is spelt, its value is never shown.
        QTest::newRow("password in capitals")
            << server << u"postgresql://postgres@127.0.0.1:%PORT%/nodb?PASSWORD=Segredo2"_s << u""_s
            << refused << u"/nodb?PASSWORD=***: "_s << false;
        QTest::newRow("password's name percent-encoded")
            << server << u"postgresql://postgres@127.0.0.1:%PORT%/nodb?pass%77ord=Segredo2"_s
            << u""_s << refused << u"/nodb?pass%77ord=***: "_s << false;
        QTest::newRow("password's name misspelt")
            << u"check"_s
            << u"postgresql://postgres@127.0.0.1:%PORT%/nodb?sslmode=disable&pasword=Segredo2"_s
            << u""_s << refused << u"/nodb?sslmode=disable&pasword=***: "_s << false;
        QTest::newRow("PASSWORD in key=value")
            << server << u"host=127.0.0.1 port=%PORT% dbname=nodb PASSWORD = Segredo4"_s << u""_s
            << refused << u"dbname=nodb PASSWORD = ***"_s << false;
        QTest::newRow("a password libpq cannot decode")
            << server << u"postgresql://postgres:Segredo%zz@127.0.0.1:%PORT%/ger"_s << u""_s
            << refused << u"invalid percent-encoded token: \"***\""_s << false;
        QTest::newRow("check, passwords in a URI")
            << u"check"_s
            << u"postgresql://postgres:Segredo1@127.0.0.1:%PORT%/nodb?sslpassword=Segredo2"_s
            << u""_s << refused
            << u"postgresql://postgres:***@127.0.0.1:%PORT%/nodb?sslpassword=***: "_s << false;
    }

    void addresses() {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(QString, environment);
        QFETCH(QString, sessions);
        QFETCH(QString, said);
        QFETCH(bool, warned);
        const QString own = OwnAddress();
        if (address.contains(u"%OWN%"_s) && own.isEmpty())
            QSKIP("this machine has no address but loopback");
        const auto fill = [&](QString text) {
            return text.replace(u"%PORT%"_s, m_port)
                .replace(u"%DOWN%"_s, m_standbyPort)
                .replace(u"%OWN%"_s, own)
                .replace(u"%CA%"_s, m_certs.filePath(u"cert.pem"_s))
                .replace(u"%FOREIGN%"_s, m_foreign.filePath(u"cert.pem"_s));
        };
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &pair : environment.split(u';', Qt::SkipEmptyParts))
            env.insert(pair.section(u'=', 0, 0), fill(pair.section(u'=', 1)));
        QByteArray output;
        if (command == u"check"_s) {
            QProcess check;
            check.setProcessEnvironment(env);
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(ServerProcess::Executable(), {command, u"--db"_s, fill(address)});
            QVERIFY(check.waitForFinished(60000));
            QCOMPARE(check.exitCode(), 1);
            output = check.readAll();
        } else {
            ServerProcess server;
            server.Process().setProcessEnvironment(env);
            const bool started = server.Start({u"--db"_s, fill(address)});
            QVERIFY2(started == !sessions.isEmpty(), server.Output().constData());
            if (started) {
                std::vector<std::unique_ptr<TNetConnection>> clients;
                const TResultEnvelope r = Client(clients, server.Port(), u"Ger09400.rdmParamCtbl"_s)
                                              .Call(u"GetDataSaldEmpr"_s, {u"01"_s});
                QVERIFY2(r.Ok, qPrintable(r.ErrorMessage));
                QCOMPARE(Sessions(), QStringList{sessions});
                server.Stop();
                // Gone before the next row counts its own.
                QTRY_COMPARE_WITH_TIMEOUT(Sessions(), QStringList(), 10000);
            }
            output = server.Output();
            if (!RawLine(output).isEmpty())
                qDebug().noquote() << output;
            QCOMPARE(RawLine(output), QString());
        }
        QVERIFY2(output.contains(fill(said).toUtf8()), output.constData());
        QVERIFY2(!output.contains("Segredo"), output.constData());
        QCOMPARE(output.contains("não é verificado"), warned);
    }

    // Primary stopped, standby promoted: calls answer again on the new primary with the same
    // server, and the gate's first answer after is the new primary's, never the copy it kept.
    void followsAFailover() {
        QString output;
        QVERIFY2(Throwaway({u"standby"_s, m_standbyDir, m_standbyPort, m_port}, &output),
                 qPrintable(output));
        ServerProcess server;
        QVERIFY2(server.Start(
                     {u"--db"_s, u"postgresql://postgres@127.0.0.1:%1,127.0.0.1:%2/ger?"
                                 "target_session_attrs=read-write"_s.arg(m_port, m_standbyPort)}),
                 server.Output().constData());
        std::vector<std::unique_ptr<TNetConnection>> clients;
        TNetConnection &params = Client(clients, server.Port(), u"Ger09400.rdmParamCtbl"_s);
        TNetConnection &gate = Client(clients, server.Port(), u"Ger09400.Periodo"_s);
        QVERIFY(params.Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok);
        QCOMPARE(Sql(m_port, u"ger"_s, SetWindow(u"2026-12-31"_s)), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(Window(gate), u"ok"_s, 10000);
        const QString listening = u"SELECT count(*) FROM pg_stat_activity WHERE datname = 'ger' "
                                  "AND query = 'LISTEN ger_periodos'"_s;
        QTRY_COMPARE_WITH_TIMEOUT(Sql(m_port, u"ger"_s, listening), QStringList{u"1"_s}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            Sql(m_standbyPort, u"ger"_s,
                u"SELECT DTFININTCONTFIS FROM CONTOPECTBL WHERE CDEMPRESA = '01'"_s),
            QStringList{u"2026-12-31"_s}, 10000);

        // The window closes on the new primary as soon as it is one.
        const QString script = m_source + u"/scripts/pg-throwaway"_s;
        QProcess failover;
        failover.setProcessChannelMode(QProcess::MergedChannels);
        failover.start(u"sh"_s,
                       {u"-ec"_s,
                        u"\"$0\" halt \"$1\"; \"$0\" promote \"$2\"; psql -X -q -h 127.0.0.1 -p "
                        "\"$3\" -U postgres -d ger -c \"$4\""_s,
                        script, m_dir, m_standbyDir, m_standbyPort, SetWindow(u"2026-12-05"_s)});
        QVERIFY(failover.waitForStarted());
        QElapsedTimer since;
        since.start();
        qint64 firstFailure = -1, answeredAgain = -1, switched = -1;
        int failures = 0;
        QString gateAfter;
        while (gateAfter.isEmpty() && since.elapsed() < 120000) {
            const bool done = failover.state() == QProcess::NotRunning;
            if (done && switched < 0) {
                QVERIFY2(failover.exitCode() == 0, failover.readAll().constData());
                switched = since.elapsed();
            }
            const TResultEnvelope r = params.Call(u"GetDataSaldEmpr"_s, {u"01"_s});
            if (r.Ok) {
                if (firstFailure >= 0 && answeredAgain < 0)
                    answeredAgain = since.elapsed();
            } else {
                QCOMPARE(r.ErrorCode, u"database"_s);
                QCOMPARE(r.ErrorMessage, u"O banco de dados do servidor está inacessível no "
                                         "momento. Tente novamente em instantes."_s);
                if (firstFailure < 0)
                    firstFailure = since.elapsed();
                ++failures;
            }
            // Until the script is seen to end, the new window may or may not be in.
            const QString window = Window(gate);
            if (done && window != u"database"_s)
                gateAfter = window;
            else if (!done)
                QVERIFY2(window == u"ok"_s || window == u"database"_s ||
                             window == u"fora_da_janela"_s,
                         qPrintable(window));
            QTest::qWait(20);
        }
        qDebug("failover: calls failed from %lld ms to %lld ms (%d failed calls); promoted and "
               "window changed at %lld ms; the gate's first answer after: %s",
               firstFailure, answeredAgain, failures, switched, qPrintable(gateAfter));
        QCOMPARE(gateAfter, u"fora_da_janela"_s);
        QVERIFY(params.Call(u"GetDataSaldEmpr"_s, {u"01"_s}).Ok);
        // The listener follows: it listens on the new primary and hears a change made there.
        QTRY_COMPARE_WITH_TIMEOUT(Sql(m_standbyPort, u"ger"_s, listening), QStringList{u"1"_s},
                                  10000);
        QCOMPARE(Sql(m_standbyPort, u"ger"_s, SetWindow(u"2026-12-31"_s)), QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(Window(gate), u"ok"_s, 10000);
        QCOMPARE(RawLine(server.Output()), QString());
    }
};

QTEST_GUILESS_MAIN(TstPgAddress)
#include "tst_pgaddress.moc"
