// zimble-scored: the Zimble world high-score service.

#include "scoreservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop through the pipe.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

bool parseListen(const QString& text, QHostAddress& address, quint16& port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535)
        return false;
    port = static_cast<quint16>(p);
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (host == QLatin1String("*"))
        address = QHostAddress(QHostAddress::Any);
    else if (!address.setAddress(host))
        return false;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zimble-scored"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZIMBLE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Zimble world high-score service. Serves the game's score exchange (/zm2.asp), "
        "its web page (/zimble1.asp) and a health check (/health)."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port to serve on (default 127.0.0.1:8417)."),
                              QStringLiteral("ADDRESS:PORT"), QStringLiteral("127.0.0.1:8417"));
    QCommandLineOption db(QStringLiteral("db"),
                          QStringLiteral("SQLite database file, or postgresql://user:password@host:port/database "
                                         "(default zimble-scores.sqlite)."),
                          QStringLiteral("PATH-or-URL"), QStringLiteral("zimble-scores.sqlite"));
    QCommandLineOption rate(QStringLiteral("rate-limit"),
                            QStringLiteral("Valid submissions accepted per client address per minute; 0 for no limit (default 10)."),
                            QStringLiteral("N"), QStringLiteral("10"));
    QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    parser.addOptions({listen, db, rate, quiet});
    parser.process(app);

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listen), address, port)) {
        std::fprintf(stderr, "zimble-scored: --listen wants ADDRESS:PORT, not \"%s\"\n", qPrintable(parser.value(listen)));
        return 2;
    }
    bool ok = false;
    const int perMinute = parser.value(rate).toInt(&ok);
    if (!ok || perMinute < 0) {
        std::fprintf(stderr, "zimble-scored: --rate-limit wants a whole number from 0 up\n");
        return 2;
    }

    zimble::server::ScoreService service({parser.value(db), perMinute, !parser.isSet(quiet)});
    if (!service.isReady()) {
        std::fprintf(stderr, "zimble-scored: cannot open the database %s: %s\n", qPrintable(parser.value(db)),
                     qPrintable(service.storeError()));
        return 1;
    }
    const quint16 bound = service.listenOn(address, port);
    if (bound == 0) {
        std::fprintf(stderr, "zimble-scored: cannot listen on %s\n", qPrintable(parser.value(listen)));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        std::fprintf(stderr, "zimble-scored: stopping\n");
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::fprintf(stderr, "zimble-scored: serving on %s:%u, database %s, rate limit %d per minute\n",
                 qPrintable(address.toString()), bound, qPrintable(parser.value(db)), perMinute);
    std::fflush(stderr);
    return app.exec();
}
