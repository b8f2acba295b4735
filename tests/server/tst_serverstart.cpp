// What an operator meets when starting ger-server: help and version, the configuration file,
// the checks on the token and the seed made before anything is created, and a PostgreSQL
// password that never reaches the output.
#include "serveroptions.h"
#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool WriteFile(const QString &path, const QByteArray &content, bool privateFile = true) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return !privateFile || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

struct Run {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// Runs the server to its end; one that starts listening is stopped once it says so.
Run RunServer(const QStringList &args) {
    QProcess p;
    p.start(ServerProcess::Executable(), args);
    Run run;
    if (!p.waitForStarted(10000))
        return run;
    QDeadlineTimer deadline(30000);
    while (p.state() == QProcess::Running && !deadline.hasExpired()) {
        p.waitForReadyRead(100);
        run.Err += p.readAllStandardError();
        if (run.Err.contains("escutando em"))
            p.terminate();
    }
    p.waitForFinished(10000);
    run.Err += p.readAllStandardError();
    run.Out = p.readAllStandardOutput();
    run.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

} // namespace

class TstServerStart final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void helpAndVersion_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("help") << u"--help"_s << QByteArray("--config <arquivo>");
        QTest::newRow("short help") << u"-h"_s << QByteArray("Mostra a versão e termina.");
        QTest::newRow("version") << u"--version"_s << QByteArray("ger-server " GER_VERSION);
    }

    void helpAndVersion() {
        QFETCH(QString, option);
        QFETCH(QByteArray, expected);
        const Run run = RunServer({option});
        QCOMPARE(run.ExitCode, 0);
        QVERIFY2(run.Out.contains(expected), run.Out.constData());
        QVERIFY(run.Err.isEmpty());
    }

    // The file gives defaults; the command line wins over it, option by option.
    void configurationFile_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // start of the message; empty when accepted
        QTest::addColumn<int>("idle");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<int>("origins");
        QTest::newRow("values from the file")
            << QByteArray("# comentário\n\nidle-timeout = 30\nlisten=127.0.0.1:9555\n")
            << QStringList{} << QString() << 30 << u"127.0.0.1:9555"_s << 0;
        QTest::newRow("command line wins")
            << QByteArray("idle-timeout = 30\nallow-origin = https://a.example\n")
            << QStringList{u"--idle-timeout"_s, u"40"_s,
                           u"--allow-origin"_s, u"https://b.example"_s,
                           u"--allow-origin"_s, u"https://c.example"_s}
            << QString() << 40 << u"127.0.0.1:9400"_s << 2;
        QTest::newRow("repeated key")
            << QByteArray("allow-origin = https://a.example\n"
                          "allow-origin = https://b.example\n")
            << QStringList{} << QString() << 600 << u"127.0.0.1:9400"_s << 2;
        QTest::newRow("unknown key") << QByteArray("porta = 9400\n") << QStringList{}
                                     << u"%1, linha 1: esperado"_s << 0 << QString() << 0;
        QTest::newRow("no equals sign") << QByteArray("\n  db sqlite:x.db\n") << QStringList{}
                                        << u"%1, linha 2: esperado"_s << 0 << QString() << 0;
        // The value may be an address with its password: only the key is quoted back.
        QTest::newRow("misspelt key holding a password")
            << QByteArray("bd = postgresql://ger:Segredo@db/ger\n") << QStringList{}
            << u"%1, linha 1: esperado \"chave = valor\" com uma das opções do servidor, "
               "encontrada a chave \"bd\""_s
            << 0 << QString() << 0;
        QTest::newRow("password without a key")
            << QByteArray("postgresql://ger:Segredo@db/ger\n") << QStringList{}
            << u"%1, linha 1: esperado \"chave = valor\" com uma das opções do servidor, "
               "encontrada uma linha sem \"=\""_s
            << 0 << QString() << 0;
        QTest::newRow("the file naming itself")
            << QByteArray("config = /etc/passwd\n") << QStringList{} << u"%1, linha 1"_s << 0
            << QString() << 0;
        QTest::newRow("bad value in the file")
            << QByteArray("idle-timeout = nunca\n") << QStringList{} << u"--idle-timeout espera"_s
            << 0 << QString() << 0;
    }

    void configurationFile() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(int, idle);
        QFETCH(QString, listen);
        QFETCH(int, origins);
        const QString path = m_dir.filePath(u"ger-server.conf"_s);
        QVERIFY(WriteFile(path, file));
        ServerOptions options;
        QString message, text;
        const bool ok = ServerOptions::Parse(
            QStringList{u"ger-server"_s, u"--config"_s, path} + args, options, &message, &text);
        QCOMPARE(ok, error.isEmpty());
        if (!ok) {
            const QString expected = error.contains(u"%1"_s) ? error.arg(path) : error;
            QVERIFY2(message.startsWith(expected), qPrintable(message));
            QVERIFY2(!message.contains(u"Segredo"_s), qPrintable(message));
            return;
        }
        QCOMPARE(options.IdleTimeoutSeconds, idle);
        QCOMPARE(options.ListenHost, listen);
        QCOMPARE(options.AllowedOrigins.size(), origins);
    }

    void missingConfigurationFile() {
        const Run run = RunServer({u"--config"_s, m_dir.filePath(u"nenhum.conf"_s)});
        QCOMPARE(run.ExitCode, 2);
        QCOMPARE(run.Err, "ger-server: arquivo não encontrado: " +
                              m_dir.filePath(u"nenhum.conf"_s).toUtf8() + '\n');
    }

    // What is refused is refused before the database file exists.
    void refusedBeforeAnythingIsCreated_data() {
        QTest::addColumn<QByteArray>("token"); // empty: no token file
        QTest::addColumn<bool>("privateToken");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<int>("exitCode"); // -1: it starts
        QTest::addColumn<QByteArray>("message");
        const QByteArray good(32, 'k');
        QTest::newRow("good token") << good << true << QString() << -1 << QByteArray("escutando");
        QTest::newRow("31 characters") << QByteArray(31, 'k') << true << QString() << 2
                                       << QByteArray("tem 31 caracteres; use 32 ou mais");
        QTest::newRow("only blanks around a short one")
            << QByteArray("   abc   \n") << true << QString() << 2
            << QByteArray("tem 3 caracteres");
        QTest::newRow("readable by others")
            << good << false << QString() << 2 << QByteArray("pode ser lido por outros usuários");
        QTest::newRow("misspelt role")
            << good + " maria auditr" << true << QString() << 2 << QByteArray("o perfil 'auditr'");
        QTest::newRow("named role")
            << good + " Maria Souza auditor" << true << QString() << -1 << QByteArray("escutando");
        QTest::newRow("unknown seed") << QByteArray() << true << u"grande"_s << 2
                                      << QByteArray("Semente desconhecida: grande");
        QTest::newRow("seed out of range")
            << QByteArray() << true << u"large:0"_s << 2 << QByteArray("Semente inválida: large:0");
        QTest::newRow("seed not a number")
            << QByteArray() << true << u"large:x"_s << 2 << QByteArray("Semente inválida");
    }

    void refusedBeforeAnythingIsCreated() {
        QFETCH(QByteArray, token);
        QFETCH(bool, privateToken);
        QFETCH(QString, seed);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(u"ger.db"_s);
        QStringList args{u"--db"_s, u"sqlite:"_s + db, u"--listen"_s, u"127.0.0.1:0"_s};
        if (!token.isEmpty()) {
            QVERIFY(WriteFile(dir.filePath(u"token"_s), token, privateToken));
            args << u"--token-file"_s << dir.filePath(u"token"_s);
        }
        if (!seed.isEmpty())
            args << u"--seed"_s << seed;
        const Run run = RunServer(args);
        QVERIFY2(run.Err.contains(message), run.Err.constData());
        if (exitCode >= 0) {
            QCOMPARE(run.ExitCode, exitCode);
            QVERIFY(!QFile::exists(db));
        }
    }

    // Over data planted by hand: a schema from a newer server, or a row no client can read back,
    // stops the start with the version or the companies named; what fits still starts.
    void refusedOverStoredData_data() {
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<int>("exitCode"); // -1: it starts
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("newer schema")
            << QStringList{u"INSERT INTO SCHEMA_VERSION VALUES (99, '2030-01-01')"_s} << 1
            << QByteArray("o banco está na versão 99 do esquema e este servidor conhece até a");
        QTest::newRow("three-character company")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('101', 'Filial')"_s} << 1
            << QByteArray("das empresas \"101\"; veja-os com ger-server check --db sqlite:");
        QTest::newRow("control character in a record's code")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('7' || char(9), 'Filial')"_s,
                           u"INSERT INTO EMPRESA VALUES ('88', 'Outra')"_s,
                           u"INSERT INTO CONTOPECTBL (CDEMPRESA, IDSALDEMPR) VALUES ('88', "
                           "'M' || char(27))"_s}
            << 1 << QByteArray("das empresas \"7\\t\", \"88\"");
        QTest::newRow("accented name fits")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('89', 'Comércio Ação Ltda')"_s} << -1
            << QByteArray("escutando");
    }

    void refusedOverStoredData() {
        QFETCH(QStringList, planted);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(u"ger.db"_s);
        const QStringList args{u"--db"_s, u"sqlite:"_s + db, u"--listen"_s, u"127.0.0.1:0"_s};
        QVERIFY(RunServer(args + QStringList{u"--seed"_s, u"demo"_s}).Err.contains("escutando"));
        QVERIFY(ExecSqlite(db, planted));
        const Run run = RunServer(args);
        QVERIFY2(run.Err.contains(message), run.Err.constData());
        if (exitCode >= 0)
            QCOMPARE(run.ExitCode, exitCode);
    }

    // `ger-server check` names each row a client could not read, one line per column at fault,
    // and says so in one line when there is none.
    void checkListsRowsClientsCannotRead_data() {
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("lines"); // findings and summaries
        const QString ignoreChecks = u"PRAGMA ignore_check_constraints = ON"_s;
        QTest::newRow("nothing wrong") << QStringList{} << 0 << QByteArray("nada encontrado") << 1;
        QTest::newRow("accented name")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('89', 'Indústria São João')"_s} << 0
            << QByteArray("nada encontrado") << 1;
        QTest::newRow("code of three")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('101', 'Filial')"_s} << 1
            << QByteArray("EMPRESA\tempresa \"101\"\t-\tCDEMPRESA\to código tem 3 caracteres; "
                          "deve ter 2")
            << 2;
        QTest::newRow("code of one in an entry")
            << QStringList{u"PRAGMA foreign_keys = OFF"_s,
                           u"INSERT INTO LANCCONT VALUES (990001, '5', '2024-01-02', '1.1', 1, "
                           "'N', 'N')"_s}
            << 1
            << QByteArray("LANCCONT\tempresa \"5\"\t990001\tCDEMPRESA\to código tem 1 caracteres")
            << 4; // its company is not in EMPRESA either
        QTest::newRow("control character")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('77', 'Filial' || char(10) || 'Sul')"_s}
            << 1 << QByteArray("\tNMEMPRESA\tcaractere de controle (U+000A)") << 2;
        QTest::newRow("text above its size")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('78', '%1')"_s.arg(QString(41, u'x'))} << 1
            << QByteArray("\tNMEMPRESA\to texto tem 41 caracteres e o campo admite 40") << 2;
        QTest::newRow("flag not S/N")
            << QStringList{ignoreChecks, u"INSERT OR REPLACE INTO PARAMGERAL VALUES (1, 's')"_s}
            << 1
            << QByteArray("PARAMGERAL\t-\t-\tIDCONTAJUDTCOMP\to indicador é 's'; deve ser S ou N")
            << 2;
        QTest::newRow("invalid UTF-8")
            << QStringList{u"INSERT INTO EMPRESA VALUES ('79', CAST(X'46696C69616CE9' AS TEXT))"_s}
            << 1 << QByteArray("EMPRESA\tempresa \"79\"\t-\tNMEMPRESA\tUTF-8 inválido") << 2;
        // Rows of a company EMPRESA lacks, which PostgreSQL's keys would refuse in a copy: one
        // line per table and company, with its rows counted.
        const QString noKeys = u"PRAGMA foreign_keys = OFF"_s;
        QTest::newRow("entries of a company EMPRESA lacks")
            << QStringList{noKeys,
                           u"INSERT INTO LANCCONT VALUES (990001, '99', '2026-01-02', '1.1', 1, "
                           "'N', 'N'), (990002, '99', '2026-01-03', '1.1', 2, 'N', 'N')"_s}
            << 1
            << QByteArray("LANCCONT\tempresa \"99\"\t-\tCDEMPRESA\tempresa que EMPRESA não tem "
                          "(2 linhas)\nregistros de empresas que EMPRESA não tem: \"99\"; ")
            << 2;
        QTest::newRow("a balance of a removed company")
            << QStringList{noKeys, u"DELETE FROM SALDEMPR WHERE CDEMPRESA <> '09'"_s,
                           u"DELETE FROM LANCCONT WHERE CDEMPRESA = '09'"_s,
                           u"DELETE FROM CONTOPECTBL WHERE CDEMPRESA = '09'"_s,
                           u"DELETE FROM EMPRESA WHERE CDEMPRESA = '09'"_s}
            << 1
            << QByteArray("SALDEMPR\tempresa \"09\"\t-\tCDEMPRESA\tempresa que EMPRESA "
                          "não tem (33 linhas)\n")
            << 2;
    }

    void checkListsRowsClientsCannotRead() {
        QFETCH(QStringList, planted);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, line);
        QFETCH(int, lines);
        QTemporaryDir dir;
        const QString db = dir.filePath(u"ger.db"_s);
        QVERIFY(RunServer({u"--db"_s, u"sqlite:"_s + db, u"--listen"_s, u"127.0.0.1:0"_s,
                           u"--seed"_s, u"demo"_s})
                    .Err.contains("escutando"));
        QVERIFY(ExecSqlite(db, planted));
        const Run run = RunServer({u"check"_s, u"--db"_s, u"sqlite:"_s + db});
        QCOMPARE(run.ExitCode, exitCode);
        QVERIFY2(run.Out.contains(line), run.Out.constData());
        QCOMPARE(run.Out.count('\n'), lines + 1); // and the history chain's line, last
        QVERIFY2(run.Out.contains("\nhistórico: cadeia íntegra, 0 linhas conferidas; fim da cadeia "
                                  "na linha 0, hash 0000"),
                 run.Out.constData());
    }

    void checkOfAMissingDatabaseCreatesNone() {
        QTemporaryDir dir;
        const Run run = RunServer({u"check"_s, u"--db"_s, u"sqlite:"_s + dir.filePath(u"x.db"_s)});
        QCOMPARE(run.ExitCode, 1);
        QCOMPARE(run.Err,
                 "ger-server: arquivo não encontrado: " + dir.filePath(u"x.db"_s).toUtf8() + '\n');
        QVERIFY(!QFile::exists(dir.filePath(u"x.db"_s)));
    }

    // A key others can read still serves (refusing would stop a running office at an upgrade),
    // but the start says so.
    void tlsKeyReadableByOthers_data() {
        QTest::addColumn<bool>("othersRead");
        QTest::newRow("owner only") << false;
        QTest::newRow("readable by all") << true;
    }

    void tlsKeyReadableByOthers() {
        QFETCH(bool, othersRead);
        QTemporaryDir dir;
        if (!MakeThrowawayCertificate(dir.path()))
            QSKIP("openssl is not available");
        const QString key = dir.filePath(u"key.pem"_s);
        QVERIFY(
            QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner |
                                           (othersRead ? QFile::ReadOther : QFile::Permissions())));
        const Run run = RunServer({u"--db"_s, u"sqlite:"_s + dir.filePath(u"ger.db"_s),
                                   u"--listen"_s, u"127.0.0.1:0"_s, u"--tls-cert"_s,
                                   dir.filePath(u"cert.pem"_s), u"--tls-key"_s, key});
        QVERIFY2(run.Err.contains("escutando em wss://"), run.Err.constData());
        QCOMPARE(run.Err.contains("pode ser lida por outros usuários"), othersRead);
    }

    // Seeding says what it did, and a second seed says it left the data alone.
    void seedingSaysWhatItDid() {
        QTemporaryDir dir;
        const QStringList args{u"--db"_s,     u"sqlite:"_s + dir.filePath(u"ger.db"_s),
                               u"--listen"_s, u"127.0.0.1:0"_s,
                               u"--seed"_s,   u"demo"_s};
        Run run = RunServer(args);
        QVERIFY2(run.Err.contains("semente \"demo\" aplicada"), run.Err.constData());
        run = RunServer(args);
        QVERIFY2(run.Err.contains("semente \"demo\" não aplicada: o banco já tem empresas"),
                 run.Err.constData());
    }

    // Every line the server writes carries its time and severity.
    void logLinesCarryTimeAndSeverity() {
        QTemporaryDir dir;
        const Run run = RunServer({u"--db"_s, u"sqlite:"_s + dir.filePath(u"ger.db"_s),
                                   u"--listen"_s, u"127.0.0.1:0"_s, u"--log-level"_s, u"error"_s});
        const QList<QByteArray> lines = run.Err.trimmed().split('\n');
        QVERIFY(!lines.isEmpty());
        static const QRegularExpression shape(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (debug|info|warn|error) "_s);
        for (const QByteArray &line : lines)
            QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }

    // Under systemd: the service manager hears "ready" once clients can connect, and the journal
    // gets each line's severity as its own prefix.
    void serviceManagerHearsReadyAndStopping() {
        const QString socketPath = m_dir.filePath(u"notify"_s);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
        const timeval wait{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

        QTemporaryDir dir;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"NOTIFY_SOCKET"_s, socketPath);
        env.insert(u"JOURNAL_STREAM"_s, u"8:12345"_s);
        p.setProcessEnvironment(env);
        p.start(ServerProcess::Executable(), {u"--db"_s, u"sqlite:"_s + dir.filePath(u"g.db"_s),
                                              u"--listen"_s, u"127.0.0.1:0"_s});
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
        QVERIFY2(got > 0, "no message from the server");
        const QByteArray ready(buffer, int(got));
        QVERIFY2(ready.startsWith("READY=1\nSTATUS=escutando em ws://127.0.0.1:"),
                 ready.constData());
        p.terminate();
        const ssize_t last = ::recv(fd, buffer, sizeof(buffer) - 1, 0);
        QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(last, 0))), QByteArray("STOPPING=1"));
        QVERIFY(p.waitForFinished(10000));
        ::close(fd);
        const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("<6>ger-server "), lines[0].constData());
        QCOMPARE(lines[1], QByteArray("<6>ger-server parando"));
    }

    void passwordNeverShown_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("unreachable") << u"postgresql://ger:S3nh4-Secreta@127.0.0.1:1/ger"_s
                                     << u"postgresql://ger:***@127.0.0.1:1/ger"_s;
        QTest::newRow("malformed")
            << u"postgresql://ger:S3nh4-Secreta@/"_s << u"postgresql://ger:***@/"_s;
        QTest::newRow("unknown scheme")
            << u"mysql://ger:S3nh4-Secreta@h/ger"_s << u"mysql://ger:***@h/ger"_s;
    }

    void passwordNeverShown() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        const Run run = RunServer({u"--db"_s, url, u"--listen"_s, u"127.0.0.1:0"_s});
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(!run.Err.contains("S3nh4"), run.Err.constData());
        QVERIFY2(run.Err.contains(shown.toUtf8()), run.Err.constData());
    }
};

QTEST_GUILESS_MAIN(TstServerStart)
#include "tst_serverstart.moc"
