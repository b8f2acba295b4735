#include "serveroptions.h"

#include <QCommandLineParser>
#include <QUrl>

using namespace Qt::StringLiterals;

bool ServerOptions::ParseListen(const QString &text, QHostAddress &address, quint16 &port) {
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535)
        return false;
    QHostAddress parsed;
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host))
        return false;
    address = parsed;
    port = quint16(number);
    return true;
}

bool ServerOptions::Parse(const QStringList &arguments, ServerOptions &out, QString *error,
                          QString *helpText) {
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Application server of the accounting parameters."_s);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption db(u"db"_s,
                                u"Database: sqlite:PATH or postgresql://user[:pw]@host:port/db."_s,
                                u"URL"_s, out.Db);
    const QCommandLineOption listen(u"listen"_s, u"Address to listen on (port 0: any free)."_s,
                                    u"HOST:PORT"_s, u"127.0.0.1:9400"_s);
    const QCommandLineOption seed(u"seed"_s, u"Fill an empty database: demo, large or large:N."_s,
                                  u"KIND"_s);
    const QCommandLineOption token(
        u"token-file"_s, u"File holding the bearer token every client must send."_s, u"FILE"_s);
    const QCommandLineOption cert(u"tls-cert"_s, u"PEM certificate: serve wss."_s, u"FILE"_s);
    const QCommandLineOption key(u"tls-key"_s, u"PEM private key of the certificate."_s, u"FILE"_s);
    const QCommandLineOption level(u"log-level"_s, u"debug, info, warn or error."_s, u"LEVEL"_s,
                                   u"info"_s);
    const QCommandLineOption origin(
        u"allow-origin"_s,
        u"Web origin (scheme://host[:port]) whose pages may connect; repeatable. Handshakes that "
        "carry any other Origin are refused; clients that send none are not affected."_s,
        u"ORIGIN"_s);
    const QCommandLineOption idle(
        u"idle-timeout"_s,
        u"Close a connection that sends nothing and waits for nothing for this long (0: never)."_s,
        u"SECONDS"_s, u"600"_s);
    const QCommandLineOption messageTime(
        u"message-timeout"_s,
        u"Close a connection whose message, once begun, is not complete within this time."_s,
        u"SECONDS"_s, u"60"_s);
    parser.addOptions({db, listen, seed, token, cert, key, level, origin, idle, messageTime});

    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    if (parser.isSet(help)) {
        *helpText = parser.helpText();
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = u"unexpected argument: %1"_s.arg(parser.positionalArguments().constFirst());
        return false;
    }

    ServerOptions o;
    o.Db = parser.value(db);
    o.ListenHost = parser.value(listen);
    if (!ParseListen(o.ListenHost, o.ListenAddress, o.ListenPort)) {
        *error = u"--listen wants HOST:PORT with a numeric address, got \"%1\""_s.arg(o.ListenHost);
        return false;
    }
    o.Seed = parser.value(seed);
    o.TokenFile = parser.value(token);
    bool ok = false;
    o.IdleTimeoutSeconds = parser.value(idle).toInt(&ok);
    if (!ok || o.IdleTimeoutSeconds < 0 || o.IdleTimeoutSeconds > 7 * 24 * 3600) {
        *error =
            u"--idle-timeout wants seconds from 0 to 604800, got \"%1\""_s.arg(parser.value(idle));
        return false;
    }
    o.MessageTimeoutSeconds = parser.value(messageTime).toInt(&ok);
    if (!ok || o.MessageTimeoutSeconds < 1 || o.MessageTimeoutSeconds > 3600) {
        *error = u"--message-timeout wants seconds from 1 to 3600, got \"%1\""_s.arg(
            parser.value(messageTime));
        return false;
    }
    for (const QString &allowed : parser.values(origin)) {
        const QUrl url(allowed, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() ||
            !url.path().isEmpty()) {
            *error = u"--allow-origin wants scheme://host[:port], got \"%1\""_s.arg(allowed);
            return false;
        }
        o.AllowedOrigins << url.toString(QUrl::FullyEncoded).toLower();
    }
    o.TlsCert = parser.value(cert);
    o.TlsKey = parser.value(key);
    if (o.TlsCert.isEmpty() != o.TlsKey.isEmpty()) {
        *error = u"--tls-cert and --tls-key go together"_s;
        return false;
    }
    if (!ServerLog::ParseLevel(parser.value(level), o.Level)) {
        *error = u"--log-level wants debug, info, warn or error"_s;
        return false;
    }
    out = o;
    return true;
}
