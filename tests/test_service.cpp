// The score service: protocol, refusals, hostile input, records, persistence, limits, the page,
// two instances on one database, and a clean stop.

#include "server/protocol.h"
#include "server/scoreservice.h"
#include "server/store/leaderboards.h"
#include "server/store/logsyncer.h"
#include "server/web/chart.h"
#include "server/store/schema.h"
#include "servicesupport.h"

#include "scores/codepage.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <QCryptographicHash>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <csignal>
#include <mutex>
#include <thread>
#include <zlib.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zimble;
using namespace zimble::server;
using namespace zimble::test;

namespace {

// Sends raw bytes on one connection (optionally half-closing it after them) and collects what
// comes back until `enough` says so, the service closes, or the time is up. The service runs on
// this thread, so the event loop turns while waiting.
struct RawResult {
    QByteArray data;
    bool closed = false;
    qsizetype sent = 0; // bytes written before the service closed
    int replies() const { return int(data.count("HTTP/1.1 ")); }
};

// With `pieceSize`, the bytes go out in pieces of that size, `gapMs` apart, until the service
// closes: the same request however it is segmented.
RawResult raw(quint16 port, const QByteArray& bytes, const std::function<bool(const QByteArray&)>& enough = {},
              int timeoutMs = 5000, bool halfClose = false, qsizetype pieceSize = 0, int gapMs = 2)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    RawResult out;
    QDeadlineTimer deadline(timeoutMs);
    while (s.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (pieceSize <= 0)
        pieceSize = bytes.size();
    for (qsizetype from = 0; from < bytes.size() && s.state() == QAbstractSocket::ConnectedState; from += pieceSize) {
        s.write(bytes.mid(from, pieceSize));
        s.flush();
        out.sent = std::min(bytes.size(), from + pieceSize);
        if (out.sent < bytes.size()) {
            QDeadlineTimer gap(gapMs);
            while (!gap.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                out.data += s.readAll();
            }
        }
    }
    if (halfClose)
        ::shutdown(int(s.socketDescriptor()), SHUT_WR);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        out.data += s.readAll();
        if (s.state() == QAbstractSocket::UnconnectedState) {
            out.data += s.readAll();
            out.closed = true;
            break;
        }
        if (enough && enough(out.data))
            break;
    }
    return out;
}

// The complete replies in what a connection received (bodies left out after HEAD).
struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
QList<RawReply> parseReplies(const QByteArray& d, bool head = false)
{
    QList<RawReply> out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype end = d.indexOf("\r\n\r\n", pos);
        if (end < 0)
            break;
        RawReply r;
        r.head = d.mid(pos, end - pos);
        r.status = r.head.mid(9, 3).toInt();
        static const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption);
        const auto m = length.match(QString::fromLatin1(r.head));
        const qsizetype n = head || r.status == 304 || !m.hasMatch() ? 0 : m.captured(1).toLongLong();
        if (end + 4 + n > d.size())
            break;
        r.body = d.mid(end + 4, n);
        out.append(r);
        pos = end + 4 + n;
    }
    return out;
}

// A request for /health with Host and `fields` more header fields of `valueSize` bytes each.
QByteArray headWith(int fields, int valueSize)
{
    QByteArray head = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < fields; ++i)
        head += "X-F" + QByteArray::number(i) + ": " + QByteArray(valueSize, 'v') + "\r\n";
    return head + "\r\n";
}

// A request for /health whose head is exactly `size` bytes.
QByteArray headOfSize(qsizetype size)
{
    const QByteArray start = "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    return start + QByteArray(size - start.size() - 4, 'p') + "\r\n\r\n";
}

std::function<bool(const QByteArray&)> replies(int n, bool head = false)
{
    return [n, head](const QByteArray& d) { return parseReplies(d, head).size() >= n; };
}

// The statuses of the replies in what a connection received, "100 200" and so on.
QString statuses(const QByteArray& d)
{
    QStringList out;
    for (const RawReply& r : parseReplies(d))
        out.append(QString::number(r.status));
    return out.join(QLatin1Char(' '));
}

// Holds the write lock of an SQLite database from another connection, so that submissions to
// it wait: their replies come late, when release() lets them through.
struct WriteLock {
    explicit WriteLock(const QString& file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writelock"));
        db.setDatabaseName(file);
        locked = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~WriteLock() { release(); }
    void release()
    {
        if (!QSqlDatabase::contains(QStringLiteral("writelock")))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(QStringLiteral("writelock"));
            QSqlQuery(db).exec(QStringLiteral("COMMIT"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writelock"));
    }
    bool locked = false;
};

// The count of a metric line such as `zimble_http_requests_total{route="/",status="200"}`.
int metricValue(const QByteArray& metrics, const QByteArray& name)
{
    const qsizetype at = metrics.indexOf("\n" + name + ' ');
    return at < 0 ? 0 : metrics.mid(at + name.size() + 2, metrics.indexOf('\n', at + 1) - at - name.size() - 2).toInt();
}

// Rows of one board's top ten on the page: (name, score).
// The ten best of a board as the page lists them: of all time, or of this week.
QList<std::pair<QString, qint64>> topTen(const QByteArray& page, int board, bool thisWeek = false)
{
    const QString html = QString::fromUtf8(page);
    const qsizetype from = html.indexOf(QStringLiteral("<section class=\"board\"><h2>%1 &times;").arg(board));
    QString section = html.mid(from, html.indexOf(QStringLiteral("</section>"), from) - from);
    const qsizetype week = section.indexOf(QStringLiteral("<h3>This week</h3>"));
    section = thisWeek ? section.mid(week) : section.left(week);
    static const QRegularExpression row(QStringLiteral("<li class=\"row\"(?: data-verified=\"yes\")?><span class=\"rank\">\\d+"
                                                       "</span><span class=\"who[^\"]*\"><a href=\"[^\"]*\">(.*?)</a>(?: <(a|span) "
                                                       "class=\"mark\"[^>]*>[^<]*</\\2>)?</span><span class=\"end\"><span "
                                                       "class=\"zq\">(\\d+)</span>"));
    QList<std::pair<QString, qint64>> out;
    for (auto it = row.globalMatch(section); it.hasNext();) {
        const auto m = it.next();
        out.append({m.captured(1), m.captured(3).toLongLong()});
    }
    return out;
}

// Starts the service program on a free port and returns the port (0 when it did not come up).
quint16 startProgram(QProcess& p, const QStringList& args)
{
    p.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + args);
    if (!p.waitForStarted())
        return 0;
    static const QRegularExpression serving(QStringLiteral("serving on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray err;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        const auto m = serving.match(QString::fromLatin1(err));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    err += p.readAllStandardError();
    qWarning("zimble-scored did not start: %s", err.constData());
    return 0;
}

// Runs the program to its end; its exit code (-1 when it did not end), with stdout and stderr in `out`.
int runProgram(const QStringList& args, QByteArray* out)
{
    QProcess p;
    p.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), args);
    if (!p.waitForFinished(60000))
        return -1;
    *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitCode();
}

// The tables as the release before schema versions wrote them (SQLite), for upgrade tests.
const char* const FirstReleaseSchema[] = {
    "CREATE TABLE submissions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, score4 BIGINT NOT NULL,"
    " score5 BIGINT NOT NULL, score6 BIGINT NOT NULL, score7 BIGINT NOT NULL, client TEXT NOT NULL, submitted_at TEXT NOT NULL)",
    "CREATE TABLE records (board INTEGER PRIMARY KEY, score BIGINT NOT NULL, holder TEXT NOT NULL, set_at TEXT NOT NULL)",
    "CREATE TABLE moderation (id INTEGER PRIMARY KEY, generation BIGINT NOT NULL)",
    "INSERT INTO moderation (id, generation) VALUES (1, 0)",
    "CREATE TABLE replays (id INTEGER PRIMARY KEY AUTOINCREMENT, submission_id BIGINT, board INTEGER NOT NULL, name TEXT NOT NULL,"
    " score BIGINT NOT NULL, cycles INTEGER NOT NULL, clicks TEXT NOT NULL, verified INTEGER NOT NULL, reason TEXT NOT NULL,"
    " client TEXT NOT NULL, received_at TEXT NOT NULL)",
    "CREATE TABLE verified_records (board INTEGER PRIMARY KEY, score BIGINT NOT NULL, holder TEXT NOT NULL, set_at TEXT NOT NULL,"
    " submission_id BIGINT NOT NULL DEFAULT 0)",
    "INSERT INTO records VALUES (4, 70, 'Early', '2026-01-01T00:00:00.000Z'), (5, 9, 'Late', '2026-01-01T00:00:01.000Z'),"
    " (6, 0, '', ''), (7, 0, '', '')",
    "INSERT INTO verified_records (board, score, holder, set_at) VALUES (4, 0, '', ''), (5, 0, '', ''), (6, 0, '', ''), (7, 0, '', '')",
    // A tie on 4 x 4: Early came first and sent the same score again later.
    "INSERT INTO submissions (name, score4, score5, score6, score7, client, submitted_at) VALUES"
    " ('Early', 70, 0, 0, 0, 'x', '2026-01-01T00:00:00.000Z'), ('Late', 70, 9, 0, 0, 'x', '2026-01-01T00:00:01.000Z'),"
    " ('Early', 70, 0, 0, 0, 'x', '2026-01-01T00:00:02.000Z'), ('Low', 5, 0, 0, 0, 'x', '2026-01-01T00:00:03.000Z')",
};

// What schema version 2 added to those tables: each player's best on each board, keyed by board
// first (the tie with Early's first submission), and the indexes.
const char* const VersionTwoSchema[] = {
    "CREATE TABLE bests (board INTEGER NOT NULL, name TEXT NOT NULL, score BIGINT NOT NULL, submission_id BIGINT NOT NULL,"
    " set_at TEXT NOT NULL, PRIMARY KEY (board, name)) WITHOUT ROWID",
    "INSERT INTO bests VALUES (4, 'Early', 70, 1, '2026-01-01T00:00:00.000Z'), (4, 'Late', 70, 2, '2026-01-01T00:00:01.000Z'),"
    " (5, 'Late', 9, 2, '2026-01-01T00:00:01.000Z'), (4, 'Low', 5, 4, '2026-01-01T00:00:03.000Z')",
    "CREATE INDEX submissions_by_time ON submissions (submitted_at)",
    "CREATE INDEX replays_by_submission ON replays (submission_id)",
    "CREATE INDEX submissions_by_player ON submissions (name)",
    "CREATE INDEX replays_by_player ON replays (name)",
};

// Runs `events` on fresh leaderboards and answers `query` from them in a short text. Events:
// "NAME 4=100 6=20" a submission this week (ids count up from 1), "old NAME 4=100" one of the
// week before, "load NAME 4=100" a best read at start-up (before the others), "verify NAME 4=100"
// a verified replay of the name's best, "falling N" or "rising N" N players "P<score>" with the
// scores N down to 1 or 1 up to N on 4 x 4, "verified only" (first) counting verified replays only.
// Queries: "ranks NAME", "around BOARD NAME COUNT", "top BOARD", "week BOARD", "players NAME [LIMIT]".
QString leaderboardsAnswer(const QStringList& events, const QString& query)
{
    const QDateTime week = weekStart(QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC));
    Leaderboards boards(events.value(0) == QLatin1String("verified only"));
    qint64 id = 0, replayId = 0;
    bool loading = true;
    auto submission = [&](const QString& name, const QStringList& scores, const QDateTime& at) {
        StoredSubmission s{++id, at.addSecs(id), name, QStringLiteral("x"), {}};
        for (const QString& score : scores)
            s.scores[std::size_t(score.section(QLatin1Char('='), 0, 0).toInt() - FirstBoard)] = score.section(QLatin1Char('='), 1).toLongLong();
        return s;
    };
    for (const QString& event : events) {
        QStringList words = event.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        if (kind == QLatin1String("load")) {
            const StoredSubmission s = submission(words.takeFirst(), words, week.addDays(-30));
            for (int i = 0; i < BoardSizeCount; ++i)
                boards.load(i, s.name.toUtf8(), s.scores[std::size_t(i)], s.id, s.at.toMSecsSinceEpoch());
            continue;
        }
        if (loading) {
            boards.finishLoad(id);
            boards.turnWeek(boards.newWeek(week));
            boards.markRead();
            loading = false;
        }
        if (kind == QLatin1String("old")) {
            boards.stored(submission(words.takeFirst(), words, week.addDays(-3)));
        } else if (kind == QLatin1String("verify")) {
            const int board = words.value(1).section(QLatin1Char('='), 0, 0).toInt();
            const std::optional<Standings::Best> best = boards.best(board - FirstBoard, words.value(0));
            boards.verified({++replayId, best->id, board, words.value(0), words.value(1).section(QLatin1Char('='), 1).toLongLong(), best->at});
        } else if (kind == QLatin1String("falling") || kind == QLatin1String("rising")) {
            const int n = words.value(0).toInt();
            for (int i = 0; i < n; ++i) {
                const int score = kind == QLatin1String("falling") ? n - i : i + 1;
                boards.stored(submission(QStringLiteral("P%1").arg(score), {QStringLiteral("4=%1").arg(score)}, week));
            }
        } else if (kind != QLatin1String("verified")) {
            boards.stored(submission(kind, words, week));
        }
    }
    if (loading) {
        boards.finishLoad(id);
        boards.turnWeek(boards.newWeek(week));
        boards.markRead();
    }
    const QStringList q = query.split(QLatin1Char(' '));
    QStringList out;
    auto entries = [&](const QList<RankedEntry>& list, qint64 firstRank) {
        for (const RankedEntry& e : list)
            out << (firstRank > 0 ? QString::number(firstRank++) + QLatin1Char(' ') : QString()) + e.name
                    + QLatin1Char(' ') + QString::number(e.score) + (e.verified ? QStringLiteral(" v") : QString());
    };
    if (q[0] == QLatin1String("ranks")) {
        for (const BoardRank& r : boards.ranks(q[1]))
            out << QStringLiteral("%1:%2/%3").arg(r.board).arg(r.rank).arg(r.players);
    } else if (q[0] == QLatin1String("around")) {
        const std::optional<RankedSlice> slice = boards.around(q[1].toInt(), q[2], q[3].toInt());
        if (!slice)
            return QStringLiteral("none");
        entries(slice->entries, slice->firstRank);
    } else if (q[0] == QLatin1String("top") || q[0] == QLatin1String("week")) {
        const PageData page = boards.page(WorldRecords());
        entries((q[0] == QLatin1String("top") ? page.best : page.week)[std::size_t(q[1].toInt() - FirstBoard)], 0);
    } else if (q[0] == QLatin1String("players")) {
        const FoundPlayers found = boards.players(q[1], 0, q.value(2, QStringLiteral("20")).toInt());
        for (const PlayerDetail& p : found.players)
            out << p.name;
        if (found.more > 0)
            return out.join(QLatin1Char(',')) + QStringLiteral(" and %1 more").arg(found.more);
    }
    return out.join(QLatin1Char(','));
}

// What a reader takes from one history chart: the score labels top down, the dates left to
// right ("/h" shown from a middle width, "/q" only on a wide chart), then the ring and every
// dot in the order drawn, as left and top in percent of the plot.
QString chartSummary(const QString& html)
{
    QStringList out;
    static const QRegularExpression list(QStringLiteral("<ol class=\"(ys|xs[^\"]*)\">(.*?)</ol>"));
    static const QRegularExpression item(QStringLiteral("<li(?: class=\"(\\w+)\")?>([^<]*)</li>"));
    for (auto lists = list.globalMatch(html); lists.hasNext();) {
        const QRegularExpressionMatch l = lists.next();
        QStringList labels;
        for (auto items = item.globalMatch(l.captured(2)); items.hasNext();) {
            const QRegularExpressionMatch i = items.next();
            labels << i.captured(2) + (i.captured(1).isEmpty() ? QString() : QLatin1Char('/') + i.captured(1));
        }
        out << labels.join(QLatin1Char(' '));
    }
    static const QRegularExpression circle(QStringLiteral("<circle class=\"(\\w+)\" cx=\"([^\"]*)\" cy=\"([^\"]*)\""));
    QStringList dots;
    for (auto circles = circle.globalMatch(html); circles.hasNext();) {
        const QRegularExpressionMatch c = circles.next();
        dots << (c.captured(1) == QLatin1String("top") ? QStringLiteral("ring ") : QString()) + c.captured(2) + QLatin1Char(',') + c.captured(3);
    }
    out << dots.join(QLatin1Char(' '));
    return out.join(QStringLiteral(" | "));
}

// Case variants of one name: "abcdefghijkl" with the letters of the set bits of `i` in upper case.
constexpr int Variants = 3000;
QString caseVariant(int i)
{
    QString name = QStringLiteral("abcdefghijkl");
    for (int j = 0; j < name.size(); ++j) {
        if (i & (1 << j))
            name[j] = name[j].toUpper();
    }
    return name;
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<ScoreService> m_service;

    // A gzip member's content, or "(not gzip)".
    static QByteArray gunzip(const QByteArray& data)
    {
        z_stream stream{};
        if (inflateInit2(&stream, 15 + 16) != Z_OK)
            return "(not gzip)";
        QByteArray out(16 << 20, Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        const int rc = inflate(&stream, Z_FINISH);
        out.truncate(qsizetype(stream.total_out));
        inflateEnd(&stream);
        return rc == Z_STREAM_END ? out : QByteArray("(not gzip)");
    }
    quint16 m_port = 0;
    int m_dbIndex = 0;

    void startService(int rateLimit = 0, const QString& db = {})
    {
        m_service.reset();
        const QString file = db.isEmpty() ? m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++m_dbIndex)) : db;
        m_service = std::make_unique<ScoreService>(ScoreService::Options{file, rateLimit, false});
        QVERIFY2(m_service->isReady(), qPrintable(m_service->storeError()));
        m_port = m_service->listenOn(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
        // Requests that need the standings wait for them and count against a connection's limits.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->standingsLoaded(), 10000);
    }

    void startWith(ScoreService::Options o)
    {
        m_service.reset();
        if (o.database.isEmpty())
            o.database = m_dir.filePath(QStringLiteral("s%1.sqlite").arg(++m_dbIndex));
        o.log = false;
        m_service = std::make_unique<ScoreService>(o);
        QVERIFY2(m_service->isReady(), qPrintable(m_service->storeError()));
        m_port = m_service->listenOn(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->standingsLoaded(), 10000);
    }

    int submissionsOnPage()
    {
        const QByteArray page = get(m_port, "/zimble1.asp").body;
        int rows = 0;
        for (int board = 4; board <= 7; ++board)
            rows += int(topTen(page, board).size());
        return rows;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void namesAreCleaned()
    {
        QCOMPARE(cleanPlayerName(QStringLiteral("  Ann  ")), QStringLiteral("Ann"));
        QCOMPARE(cleanPlayerName(QStringLiteral("A|B")), QStringLiteral("A B"));
        QCOMPARE(cleanPlayerName(QString::fromUtf8("x\x01y\ny\x7f\u0085z")), QStringLiteral("x y y  z"));
        QCOMPARE(cleanPlayerName(QString()), QStringLiteral("Anonymous"));
        QCOMPARE(cleanPlayerName(QStringLiteral(" \t ")), QStringLiteral("Anonymous"));
        QCOMPARE(cleanPlayerName(QString(60, QLatin1Char('q'))).size(), 50);
        // 50 characters, not 50 UTF-16 units.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QCOMPARE(cleanPlayerName(smile.repeated(60)).toUcs4().size(), 50);
    }

    void submissionsAreChecked_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name"); // as stored; null: not compared
        auto row = [](const char* tag, const QByteArray& query, bool valid, const QString& name = {}) {
            QTest::newRow(tag) << query << valid << name;
        };
        row("example", QByteArray("120&340&0&16&Ann&1324"), true);
        row("empty name", QByteArray("0&0&0&0&&0"), true);
        row("encoded digits", QByteArray("%31&0&0&0&x&2"), true);
        // The largest score the game's displays can show; one more would break every game's Update.
        row("largest", QByteArray("0&0&0&999999999&x&3999999996"), true);
        row("past the displays", QByteArray("1000000000&0&0&0&x&2000000000"), false);
        row("five values", QByteArray("1&2&3&4&5"), false);
        row("seven values", QByteArray("0&0&0&0&a&0&0"), false);
        row("ampersand in name", QByteArray("0&0&0&0&a%26b&0"), true);
        row("raw ampersand in name", QByteArray("0&0&0&0&a&b&0"), false);
        row("negative", QByteArray("-1&0&0&0&x&-2"), false);
        row("too large", QByteArray("2147483648&0&0&0&x&4294967296"), false);
        row("fraction", QByteArray("1.5&0&0&0&x&3"), false);
        row("blank score", QByteArray("&0&0&0&x&0"), false);
        row("plus sign", QByteArray("+1&0&0&0&x&2"), false);
        row("wrong check", QByteArray("120&340&0&16&Ann&1325"), false);
        row("check not a number", QByteArray("0&0&0&0&x&zero"), false);
        row("empty query", QByteArray(""), false);
        // Names in the game's single-byte code page (older games) or in UTF-8 both arrive intact.
        row("Windows-1252 name", QByteArray("0&0&0&0&Th%E9r%E8se&0"), true, QString::fromUtf8("Thérèse"));
        row("UTF-8 name", QByteArray("0&0&0&0&Th%C3%A9r%C3%A8se&0"), true, QString::fromUtf8("Thérèse"));
        row("unescaped Windows-1252", QByteArray("0&0&0&0&Th\xE9r\xE8se&0"), true, QString::fromUtf8("Thérèse"));
        row("Windows-1252 0x80-0x9F", QByteArray("0&0&0&0&%80%20%9Cuvre%20%8A&0"), true, QString::fromUtf8("€ œuvre Š"));
        row("cut UTF-8 sequence", QByteArray("0&0&0&0&Zo%C3&0"), true, QString::fromUtf8("ZoÃ"));
        row("UTF-8 outside the code page", QByteArray("0&0&0&0&%E7%8E%8B%F0%9F%98%80&0"), true, QString::fromUtf8("王😀"));
        row("Windows-1252 look-alike of UTF-8", QByteArray("0&0&0&0&%C3%A9%E9&0"), true, QString::fromUtf8("Ã©é"));
    }

    void submissionsAreChecked()
    {
        QFETCH(QByteArray, query);
        QFETCH(bool, valid);
        QFETCH(QString, name);
        QString refusal;
        const auto s = parseSubmission(query, &refusal);
        QCOMPARE(s.has_value(), valid);
        QCOMPARE(refusal.isEmpty(), valid);
        if (!name.isNull()) {
            QCOMPARE(s->name, name);
            // A replay request and a player's page read the name the same way.
            QCOMPARE(parseReplaySubmission(query.split('&').value(4), nullptr)->name, name);
            QCOMPARE(decodeName(QByteArray::fromPercentEncoding(query.split('&').value(4))), name);
        }
    }

    void replyFormat()
    {
        WorldRecords r;
        r[0] = {980, QStringLiteral("Bo Kim"), {}};
        r[3] = {3305, QString::fromUtf8("J\u00F6rg \u0416|x"), {}};
        const QByteArray body = formatReply(r, QStringLiteral("Thank you | more"));
        QCOMPARE(body, QByteArray("Zimble World Scores|980|0|0|3305|Bo%20Kim|||J\xF6rg%20?%20x|Thank you   more"));
        // A record no game can show (an older release took up to 2^31 - 1) is left out, and one
        // just within the displays is kept.
        r[1] = {MaxScoreValue, QStringLiteral("Top"), {}};
        r[2] = {qint64(MaxScoreValue) + 1, QStringLiteral("Forged"), {}};
        QCOMPARE(formatReply(r, QStringLiteral("x")),
                 QByteArray("Zimble World Scores|980|999999999|0|3305|Bo%20Kim|Top||J\xF6rg%20?%20x|x"));
        QCOMPARE(thanksMessage({5}), QStringLiteral("Congratulations! New world record on 5 x 5."));
        QCOMPARE(thanksMessage({}), QStringLiteral("Thank you! Your scores have been recorded."));
        QCOMPARE(thanksMessage({4, 6}, {{4, 1, 12}, {6, 1, 918}}),
                 QStringLiteral("Congratulations! New world record on 4 x 4 and 6 x 6. "
                                "Your ranks: 4 x 4 1st of 12; 6 x 6 1st of 918."));
    }

    void ordinalsAndRanks_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        const std::pair<qint64, const char*> cases[] = {{1, "1st"},     {2, "2nd"},     {3, "3rd"},     {4, "4th"},
                                                        {11, "11th"},   {12, "12th"},   {13, "13th"},   {21, "21st"},
                                                        {22, "22nd"},   {23, "23rd"},   {101, "101st"}, {111, "111th"},
                                                        {112, "112th"}, {1001, "1,001st"}, {4512, "4,512th"},
                                                        {1000000, "1,000,000th"}};
        for (const auto& [n, text] : cases)
            QTest::newRow(text) << n << QString::fromLatin1(text);
    }

    void ordinalsAndRanks()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(ordinal(n), text);
        QCOMPARE(ranksText({{4, n, 4512}, {6, 3, 918}}),
                 QStringLiteral("Your ranks: 4 x 4 %1 of 4,512; 6 x 6 3rd of 918.").arg(text));
    }

    // One board's history: "yyyy-MM-ddTHH:mm score" each, the best and when it was set.
    void historyChartAxes_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<qint64>("best");
        QTest::addColumn<QString>("bestAt");
        QTest::addColumn<QString>("chart");
        QTest::newRow("scores 120 to 135 on round ticks just around them")
            << QStringList{"2026-03-01T10:00 120", "2026-03-02T10:00 135", "2026-03-05T10:00 128"} << qint64(135)
            << "2026-03-02T10:00" << "135 130 125 120 | 2026-03-01 2026-03-02/q 2026-03-03/h 2026-03-04/q 2026-03-05 | "
                                    "ring 25%,0% 0%,100% 25%,0% 100%,46.7%";
        QTest::newRow("a single score amid a range around it")
            << QStringList{"2026-03-04T12:00 130"} << qint64(130) << "2026-03-04T12:00"
            << "140 135 130 125 120 | 2026-03-04 | ring 50%,50% 50%,50%";
        QTest::newRow("a flat history") << QStringList{"2026-03-01T10:00 7", "2026-03-02T10:00 7", "2026-03-03T10:00 7"}
                                        << qint64(7) << "2026-03-01T10:00"
                                        << "8 7 6 | 2026-03-01 2026-03-02/h 2026-03-03 | ring 0%,50% 0%,50% 50%,50% 100%,50%";
        QTest::newRow("a huge range, the best the latest and still a dot")
            << QStringList{"2026-03-01T00:00 1", "2026-03-09T00:00 999999999"} << qint64(999999999) << "2026-03-09T00:00"
            << "1,000,000,000 800,000,000 600,000,000 400,000,000 200,000,000 0 | "
               "2026-03-01 2026-03-03/q 2026-03-05/h 2026-03-07/q 2026-03-09 | ring 100%,0% 0%,100% 100%,0%";
        QTest::newRow("the best set before the scores shown")
            << QStringList{"2026-03-03T00:00 50", "2026-03-05T00:00 60"} << qint64(80) << "2026-03-01T00:00"
            << "80 70 60 50 | 2026-03-01 2026-03-02/q 2026-03-03/h 2026-03-04/q 2026-03-05 | "
               "ring 0%,0% 50%,100% 100%,66.7% 0%,0%";
        QTest::newRow("one day, its date once") << QStringList{"2026-03-04T09:00 40", "2026-03-04T18:00 45"} << qint64(45)
                                                << "2026-03-04T18:00" << "45 44 43 42 41 40 | 2026-03-04 | ring 100%,0% 0%,100% 100%,0%";
        QTest::newRow("either side of midnight, both days") << QStringList{"2026-03-04T23:00 40", "2026-03-05T01:00 41"}
                                                            << qint64(41) << "2026-03-05T01:00" << "41 40 | 2026-03-04 2026-03-05 | ring 100%,0% 0%,100% 100%,0%";
    }

    void historyChartAxes()
    {
        QFETCH(QStringList, history);
        QFETCH(qint64, best);
        QFETCH(QString, bestAt);
        QFETCH(QString, chart);
        auto at = [](const QString& t) { return QDateTime::fromString(t + QStringLiteral(":00Z"), Qt::ISODate); };
        QList<HistoryPoint> points;
        for (const QString& p : history)
            points.append({at(p.section(QLatin1Char(' '), 0, 0)), p.section(QLatin1Char(' '), 1).toLongLong()});
        QCOMPARE(chartSummary(historyChart(4, points, best, at(bestAt))), chart);
    }

    void replayMessages()
    {
        QCOMPARE(replayMessage({}, {}), QStringLiteral("Thank you!"));
        QCOMPARE(replayMessage({{4, true, {}, true}, {6, true, {}, false}}, {{4, 1, 3}}, {4}),
                 QStringLiteral("Congratulations! World record on 4 x 4. Verified: 4 x 4 and 6 x 6. Your ranks: 4 x 4 1st of 3."));
        QCOMPARE(replayMessage({{4, true, {}, false}, {5, false, QStringLiteral("score mismatch"), false}}, {}),
                 QStringLiteral("Verified: 4 x 4; not verified: 5 x 5."));
        QCOMPARE(replayMessage({{7, false, QStringLiteral("tile off the board"), false}}, {{7, 12, 13}}),
                 QStringLiteral("Not verified: 7 x 7. Your ranks: 7 x 7 12th of 13."));
    }

    void recordsGoToStrictlyHigherScores()
    {
        startService();
        Reply r = get(m_port, target(120, 340, 0, 16, "Ann"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.type, QByteArray("text/plain; charset=windows-1252"));
        QStringList f = r.fields();
        QCOMPARE(f.size(), 10);
        QCOMPARE(f.mid(1, 8), (QStringList{"120", "340", "0", "16", "Ann", "Ann", "", "Ann"}));
        QVERIFY(f[9].contains(QStringLiteral("4 x 4, 5 x 5 and 7 x 7")));

        // A tie keeps the earlier holder; a higher score takes the record.
        f = get(m_port, target(120, 341, 0, 0, "Bo%20Kim")).fields();
        QCOMPARE(f.mid(1, 8), (QStringList{"120", "341", "0", "16", "Ann", "Bo%20Kim", "", "Ann"}));
        QVERIFY(f[9].startsWith(QStringLiteral("Congratulations! New world record on 5 x 5.")));
        f = get(m_port, target(1, 1, 0, 1, "Cy")).fields();
        QCOMPARE(f[9], QStringLiteral("Thank you! Your scores have been recorded. Your ranks: 4 x 4 3rd of 3; "
                                      "5 x 5 3rd of 3; 7 x 7 2nd of 2."));
        // Ranked rows on the page: boards 4 and 5 have three scores above 0 each, board 6 none, board 7 two.
        QCOMPARE(submissionsOnPage(), 8);
    }

    void refusedSubmissionsChangeNothing()
    {
        startService();
        get(m_port, target(50, 0, 0, 0, "First"));
        const QByteArray page = get(m_port, "/zimble1.asp").body;
        for (const QByteArray& t : {QByteArray("/zm2.asp?1&2&3"), QByteArray("/zm2.asp?999&0&0&0&Cheat&1"),
                                    QByteArray("/zm2.asp?-5&0&0&0&x&-10"), QByteArray("/zm2.asp"),
                                    QByteArray("/zm2.asp?99999999999&0&0&0&x&199999999998")}) {
            const Reply r = get(m_port, t);
            QCOMPARE(r.status, 200);
            const QStringList f = r.fields();
            QCOMPARE(f.size(), 10);
            QCOMPARE(f[1], QStringLiteral("50"));
            QVERIFY2(f[9].startsWith(QStringLiteral("Your scores were not recorded")), qPrintable(f[9]));
        }
        QCOMPARE(get(m_port, "/zimble1.asp").body, page);
    }

    void hostileNames()
    {
        startService();
        QStringList f = get(m_port, target(10, 0, 0, 0, "%3Cscript%3Ealert(1)%3C/script%3E")).fields();
        QCOMPARE(f[5], QStringLiteral("<script>alert(1)</script>"));
        const QByteArray page = get(m_port, "/zimble1.asp").body;
        QVERIFY(!page.contains("<script>"));
        QVERIFY(page.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        QVERIFY(!page.contains("&amp;lt;"));

        f = get(m_port, target(20, 0, 0, 0, "a%7Cb%00c%0Ad")).fields();
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[5], QStringLiteral("a%20b%20c%20d"));

        const QByteArray sql = "Robert'%29%3B%20DROP%20TABLE%20submissions%3B--";
        f = get(m_port, target(30, 0, 0, 0, sql)).fields();
        QCOMPARE(f[5], QStringLiteral("Robert');%20DROP%20TABLE%20submissions;--"));
        QVERIFY(get(m_port, "/zimble1.asp").body.contains("Robert&#x27;); DROP TABLE submissions;--")
                || get(m_port, "/zimble1.asp").body.contains("Robert'); DROP TABLE submissions;--"));

        // Outside Windows-1252: "?" in the reply, whole on the page.
        f = get(m_port, target(40, 0, 0, 0, "%D0%96%D0%B0%D0%BD%D0%BD%D0%B0")).fields();
        QCOMPARE(f[5], QStringLiteral("?????"));
        QVERIFY(QString::fromUtf8(get(m_port, "/zimble1.asp").body).contains(QString::fromUtf8("\u0416\u0430\u043D\u043D\u0430")));

        // An empty name is Anonymous; a long one is cut to 50 characters.
        QCOMPARE(get(m_port, target(50, 0, 0, 0, "%20%20")).fields()[5], QStringLiteral("Anonymous"));
        QCOMPARE(get(m_port, target(60, 0, 0, 0, QByteArray(300, 'L'))).fields()[5], QString(50, QLatin1Char('L')));

        // A 10 KB name makes the request too long: refused, nothing stored.
        const Reply big = get(m_port, target(70, 0, 0, 0, QByteArray(10240, 'x')));
        QCOMPARE(big.status, 414);
        QCOMPARE(get(m_port, target(0, 0, 0, 0, "peek")).fields()[1], QStringLiteral("60"));
    }

    void otherRequests()
    {
        startService();
        QCOMPARE(get(m_port, "/health").body.size(), 60);
        QCOMPARE(get(m_port, "/nothing-here").status, 404);
        const Reply page = get(m_port, "/zimble1.asp");
        QCOMPARE(page.status, 200);
        QCOMPARE(page.type, QByteArray("text/html; charset=utf-8"));

        // Not GET.
        QTcpSocket post;
        post.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(post.state(), QAbstractSocket::ConnectedState, 5000);
        post.write("POST /zm2.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        // The service runs on this thread: let the event loop turn while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(post.bytesAvailable() > 0, 5000);
        QVERIFY(post.readAll().startsWith("HTTP/1.1 405"));

        // A flood of header bytes closes the connection; the service goes on serving.
        QTcpSocket flood;
        flood.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::ConnectedState, 5000);
        flood.write("GET /zimble1.asp HTTP/1.1\r\nHost: x\r\n");
        for (int i = 0; i < 40 && flood.state() == QAbstractSocket::ConnectedState; ++i) {
            flood.write("X-Filler: " + QByteArray(1000, 'f') + "\r\n");
            QTest::qWait(5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(get(m_port, "/health").status, 200);
    }

    void rateLimitRefusesPastTheLimit()
    {
        qint64 now = 0;
        RateLimiter limiter(2, [&] { return now; });
        QVERIFY(limiter.allow(QStringLiteral("a")));
        QVERIFY(limiter.allow(QStringLiteral("a")));
        QVERIFY(!limiter.allow(QStringLiteral("a")));
        QVERIFY(limiter.allow(QStringLiteral("b")));
        // Each event counts for exactly 60 seconds.
        now = 59999;
        QVERIFY(!limiter.allow(QStringLiteral("a")));
        now = 60000;
        QVERIFY(limiter.allow(QStringLiteral("a")));
        QVERIFY(limiter.allow(QStringLiteral("a")));
        QVERIFY(!limiter.allow(QStringLiteral("a")));
        RateLimiter none(0);
        for (int i = 0; i < 100; ++i)
            QVERIFY(none.allow(QStringLiteral("a")));

        startService(2);
        QVERIFY(get(m_port, target(1, 0, 0, 0, "a")).fields()[9].startsWith(QStringLiteral("Congratulations")));
        get(m_port, "/zm2.asp?bad"); // refused requests do not count
        QVERIFY(get(m_port, target(2, 0, 0, 0, "a")).fields()[9].startsWith(QStringLiteral("Congratulations")));
        const QStringList f = get(m_port, target(3, 0, 0, 0, "a")).fields();
        QVERIFY(f[9].contains(QStringLiteral("too many submissions")));
        QCOMPARE(f[1], QStringLiteral("2"));
    }

    void recordsSurviveARestart()
    {
        const QString db = m_dir.filePath(QStringLiteral("restart.sqlite"));
        startService(0, db);
        get(m_port, target(77, 88, 99, 111, "Keeper"));
        m_service.reset();
        startService(0, db);
        // The ten best are read from the table again at start.
        QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 7), (QList<std::pair<QString, qint64>>{{"Keeper", 111}}));
        const QStringList f = get(m_port, target(0, 0, 0, 0, "Peek")).fields();
        QCOMPARE(f.mid(1, 8), (QStringList{"77", "88", "99", "111", "Keeper", "Keeper", "Keeper", "Keeper"}));
    }

    void instancesStartTogether()
    {
        // Three at once on a fresh file, three times: every one comes up.
        for (int round = 0; round < 3; ++round) {
            const QString db = m_dir.filePath(QStringLiteral("together%1.sqlite").arg(round));
            QProcess p[3];
            for (QProcess& proc : p)
                proc.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"),
                           {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), db,
                            QStringLiteral("--quiet")});
            for (QProcess& proc : p) {
                QVERIFY(proc.waitForStarted());
                QDeadlineTimer deadline(20000);
                QByteArray err;
                while (!err.contains("serving on") && proc.state() == QProcess::Running && !deadline.hasExpired()) {
                    proc.waitForReadyRead(100);
                    err += proc.readAllStandardError();
                }
                QVERIFY2(err.contains("serving on"), err.constData());
            }
            for (QProcess& proc : p) {
                proc.terminate();
                QVERIFY(proc.waitForFinished(10000));
            }
        }
    }

    void twoInstancesShareOneDatabase()
    {
        const QString db = m_dir.filePath(QStringLiteral("shared.sqlite"));
        const QStringList args{QStringLiteral("--db"), db, QStringLiteral("--rate-limit"), QStringLiteral("0"), QStringLiteral("--quiet")};
        QProcess a, b;
        const quint16 portA = startProgram(a, args), portB = startProgram(b, args);
        QVERIFY(portA && portB);

        // Many submissions in flight at once, alternating between the instances.
        QNetworkAccessManager nam;
        int pending = 0;
        const int total = 200;
        for (int i = 1; i <= total; ++i) {
            const quint16 port = i % 2 ? portA : portB;
            const QByteArray t = target(i, total - i, i % 17, i, "P" + QByteArray::number(i));
            QNetworkReply* r = nam.get(QNetworkRequest(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + t)));
            ++pending;
            connect(r, &QNetworkReply::finished, r, [&pending, r] {
                --pending;
                r->deleteLater();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(pending, 0, 60000);
        const QStringList f = get(portB, target(0, 0, 0, 0, "Peek")).fields();
        QCOMPARE(f.mid(1, 4), (QStringList{"200", "199", "16", "200"}));
        QCOMPARE(f[5], QStringLiteral("P200"));
        QCOMPARE(f[6], QStringLiteral("P1"));
        // Several submissions reach 16 on the 6 x 6 board; whichever arrived first keeps the record.
        QVERIFY2(f[7].mid(1).toInt() % 17 == 16, qPrintable(f[7]));
        // The other instance's page shows what was stored through this one within a second or so.
        QTRY_VERIFY_WITH_TIMEOUT(get(portA, "/zimble1.asp").body.contains("P200"), 3000);

        // Both stop cleanly on SIGTERM.
        for (QProcess* p : {&a, &b}) {
            ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
            QVERIFY(p->waitForFinished(10000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
    }

    void topTenIsTenDifferentPlayers()
    {
        startService();
        // One name eleven times, highest last: it holds one place, with its best score.
        for (int i = 0; i < 11; ++i)
            get(m_port, target(100 + i, 0, 0, 0, "Solo"));
        // Twelve others; P3 and P4 tie (P3 came first), as do P9 and P10.
        const QList<qint64> scores{50, 60, 70, 70, 80, 90, 95, 96, 97, 97, 1, 2};
        for (int i = 0; i < scores.size(); ++i)
            get(m_port, target(scores[i], 0, 0, 0, "P" + QByteArray::number(i + 1)));
        const auto rows = topTen(get(m_port, "/zimble1.asp").body, 4);
        const QList<std::pair<QString, qint64>> expected{{"Solo", 110}, {"P9", 97}, {"P10", 97}, {"P8", 96}, {"P7", 95},
                                                         {"P6", 90},    {"P5", 80}, {"P3", 70},  {"P4", 70}, {"P2", 60}};
        QCOMPARE(rows, expected);
        QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 6).size(), 0);
    }

    void pageIsCachedAndGuarded()
    {
        startService();
        get(m_port, target(500, 0, 0, 0, "Ann"));
        const RawResult first = raw(m_port, "GET /zimble1.asp HTTP/1.1\r\nHost: x\r\n\r\n", replies(1));
        const QList<RawReply> r = parseReplies(first.data);
        QCOMPARE(r.size(), 1);
        const QByteArray head = r[0].head;
        for (const QByteArray& h : {QByteArray("X-Content-Type-Options: nosniff"), QByteArray("Cache-Control: public, max-age=10\r\n"),
                                    QByteArray("Content-Security-Policy: default-src 'none'; style-src 'sha256-")})
            QVERIFY2(head.contains(h), head.constData());
        QVERIFY(!head.contains("script-src"));
        static const QRegularExpression etagPattern(QStringLiteral("\r\nETag: (\"[0-9a-f]+\")"));
        const QByteArray tag = etagPattern.match(QString::fromLatin1(head)).captured(1).toLatin1();
        QVERIFY(!tag.isEmpty());
        // The style sheet's hash in the policy is the hash of the page's style sheet.
        const QByteArray body = r[0].body;
        const qsizetype a = body.indexOf("<style>") + 7, b = body.indexOf("</style>");
        QVERIFY(head.contains(QCryptographicHash::hash(body.mid(a, b - a), QCryptographicHash::Sha256).toBase64()));

        auto conditional = [&](const QByteArray& t) {
            return parseReplies(raw(m_port, "GET /zimble1.asp HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + t + "\r\n\r\n", replies(1)).data);
        };
        QCOMPARE(conditional(tag).value(0).status, 304);
        QCOMPARE(conditional("\"other\"").value(0).status, 200);
        // Asked for gzip (as browsers ask), the same page compressed, under a tag of its own.
        auto zipped = [&](const QByteArray& extra) {
            return parseReplies(raw(m_port, "GET /zimble1.asp HTTP/1.1\r\nHost: x\r\nAccept-Encoding: " + extra + "\r\n\r\n",
                                    replies(1)).data).value(0);
        };
        const RawReply gz = zipped("gzip, deflate, br");
        QVERIFY2(gz.head.contains("\r\nContent-Encoding: gzip") && gz.head.contains("\r\nVary: Accept-Encoding"),
                 gz.head.constData());
        QCOMPARE(gunzip(gz.body), body);
        static const QRegularExpression gzTagPattern(QStringLiteral("\r\nETag: (\"[0-9a-f]+-gz\")"));
        const QByteArray gzTag = gzTagPattern.match(QString::fromLatin1(gz.head)).captured(1).toLatin1();
        QCOMPARE(gzTag, tag.left(tag.size() - 1) + "-gz\"");
        QCOMPARE(parseReplies(raw(m_port, "GET /zimble1.asp HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nIf-None-Match: " + gzTag
                                              + "\r\n\r\n", replies(1)).data).value(0).status, 304);
        QCOMPARE(conditional(gzTag).value(0).status, 200); // the plain page is another representation
        const RawReply refused = zipped("gzip;q=0, identity");
        QVERIFY2(!refused.head.contains("Content-Encoding"), refused.head.constData());
        QCOMPARE(refused.body, body);
        // A score that enters no top ten and sets no record leaves the page as it was...
        for (int i = 0; i < 10; ++i)
            get(m_port, target(600 + i, 0, 0, 0, "Q" + QByteArray::number(i)));
        const QByteArray full = get(m_port, "/zimble1.asp").body;
        const QByteArray tag2 = etagPattern.match(QString::fromLatin1(parseReplies(raw(m_port, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", replies(1, true)).data, true).value(0).head)).captured(1).toLatin1();
        get(m_port, target(1, 0, 0, 0, "Low"));
        QCOMPARE(conditional(tag2).value(0).status, 304);
        // ... and a new record changes it.
        get(m_port, target(9999, 0, 0, 0, "Top"));
        QCOMPARE(conditional(tag2).value(0).status, 200);
        QVERIFY(get(m_port, "/zimble1.asp").body != full);
    }

    // The JSON API against one set of players. Board 4: P01 to P12 (1200 down to 100) and
    // "Zoë Ångström" last; board 5: "zoë ångström"; board 6: "Thérèse", sent in Windows-1252.
    // `target` may start with "@etag " (asked twice, the second time with the first answer's
    // ETag), "@burst " (asked as often as the limit allows first) or "@record " (asked, then P12
    // sets a record, then asked again) or "@variants " (thousands of names folding alike stored
    // first; the player page checked too). `summary` lists boards as "size:rank name,..." and
    // players as "name[size#rank/points of history]", then "and N more"; an error is "error".
    void api_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("summary");
        const QString tenBest = QStringLiteral("1 P01,2 P02,3 P03,4 P04,5 P05,6 P06,7 P07,8 P08,9 P09,10 P10");
        QTest::newRow("records, every board") << QByteArray("/api/v1/records") << 200
                                              << QStringLiteral("4:%1;5:1 zoë ångström;6:1 Thérèse;7:").arg(tenBest);
        QTest::newRow("records, one board") << QByteArray("/api/v1/records?board=6") << 200 << QStringLiteral("6:1 Thérèse");
        QTest::newRow("around the top") << QByteArray("/api/v1/records?board=4&around=P01&count=2") << 200
                                        << QStringLiteral("4:1 P01,2 P02,3 P03");
        QTest::newRow("around the bottom") << QByteArray("/api/v1/records?board=4&around=Zo%C3%AB%20%C3%85ngstr%C3%B6m&count=2")
                                           << 200 << QStringLiteral("4:11 P11,12 P12,13 Zoë Ångström");
        QTest::newRow("around, five by default") << QByteArray("/api/v1/records?board=4&around=P07") << 200
                                                 << QStringLiteral("4:2 P02,3 P03,4 P04,5 P05,6 P06,7 P07,8 P08,9 P09,10 P10,11 P11,12 P12");
        QTest::newRow("around, any case") << QByteArray("/api/v1/records?board=4&around=p01&count=0") << 200 << QStringLiteral("4:1 P01");
        QTest::newRow("around, at most 50") << QByteArray("/api/v1/records?board=4&around=P01&count=51") << 400 << QStringLiteral("error");
        QTest::newRow("around, count not a number") << QByteArray("/api/v1/records?board=4&around=P01&count=x") << 400 << QStringLiteral("error");
        QTest::newRow("around without a board") << QByteArray("/api/v1/records?around=P01") << 400 << QStringLiteral("error");
        QTest::newRow("board 8") << QByteArray("/api/v1/records?board=8") << 400 << QStringLiteral("error");
        QTest::newRow("board with a plus sign") << QByteArray("/api/v1/records?board=%2B5") << 400 << QStringLiteral("error");
        QTest::newRow("board with a space after") << QByteArray("/api/v1/records?board=5%20") << 400 << QStringLiteral("error");
        QTest::newRow("board with a NUL after") << QByteArray("/api/v1/records?board=4%00") << 400 << QStringLiteral("error");
        QTest::newRow("count with a plus sign") << QByteArray("/api/v1/records?board=4&around=P01&count=+1") << 400 << QStringLiteral("error");
        QTest::newRow("around, + as a space") << QByteArray("/api/v1/records?board=4&around=Zo%C3%AB+%C3%85ngstr%C3%B6m&count=0")
                                              << 200 << QStringLiteral("4:13 Zoë Ångström");
        QTest::newRow("around, after a longer key that ends like it") << QByteArray("/api/v1/records?board=4&xaround=P05&around=P01&count=0")
                                                                      << 200 << QStringLiteral("4:1 P01");
        // "@gzip": asked plain and with gzip; each form under a tag of its own, the other's tag not current.
        QTest::newRow("player page, gzip form") << QByteArray("@gzip /zimble1.asp?name=P01") << 200 << QStringLiteral("gzip");
        QTest::newRow("preflight") << QByteArray("@options /api/v1/players/P01") << 204 << QString();
        QTest::newRow("around, not on the board") << QByteArray("/api/v1/records?board=7&around=P01") << 404 << QStringLiteral("error");
        QTest::newRow("player, names folding alike") << QByteArray("/api/v1/players/zo%C3%AB%20%C3%A5NGSTR%C3%B6m") << 200
                                                    << QStringLiteral("Zoë Ångström[4#13/1];zoë ångström[5#1/2]");
        QTest::newRow("player, Windows-1252 name") << QByteArray("/api/v1/players/TH%C9R%C8SE") << 200 << QStringLiteral("Thérèse[6#1/1]");
        QTest::newRow("player unknown") << QByteArray("/api/v1/players/Nobody") << 404 << QStringLiteral("error");
        QTest::newRow("player, no name") << QByteArray("/api/v1/players/") << 400 << QStringLiteral("error");
        QTest::newRow("no such address") << QByteArray("/api/v1/scores") << 404 << QStringLiteral("error");
        QTest::newRow("records, not modified") << QByteArray("@etag /api/v1/records") << 304 << QString();
        QTest::newRow("player, not modified") << QByteArray("@etag /api/v1/players/P01") << 304 << QString();
        QTest::newRow("player, over the limit") << QByteArray("@burst /api/v1/players/P01") << 429 << QStringLiteral("error");
        QTest::newRow("around, over the limit") << QByteArray("@burst /api/v1/records?board=4&around=P01") << 429 << QStringLiteral("error");
        // 3,000 case variants of one name, stored before the service starts, with 4 x 4 scores 1 to
        // 3,000 in that order: the 20 best placed are shown, each with its one point of history.
        QStringList best;
        for (int i = Variants - MaxPlayersShown; i < Variants; ++i)
            best << QStringLiteral("%1[4#%2/1]").arg(caseVariant(i)).arg(Variants - i);
        best.sort();
        QTest::newRow("player, thousands of names folding alike")
            << QByteArray("@variants /api/v1/players/ABCDEFGHIJKL") << 200
            << best.join(QLatin1Char(';')) + QStringLiteral(";and %1 more").arg(Variants - MaxPlayersShown);
        // "@link NAME" (sent percent-encoded): NAME takes the 4 x 4 record; its row on the records
        // page and the link there to its player page, with its own row on that page.
        QTest::newRow("link of a name with a slash") << QByteArray("@link AC%2FDC") << 200
                                                     << QStringLiteral("AC/DC 5000 -> 1 AC/DC 5000");
        QTest::newRow("link of a name with %1 to %4") << QByteArray("@link x%251y%252z%253w%254") << 200
                                                      << QStringLiteral("x%1y%2z%3w%4 5000 -> 1 x%1y%2z%3w%4 5000");
        QTest::newRow("link of a name with a plus") << QByteArray("@link a%2Bb%20c") << 200
                                                    << QStringLiteral("a+b c 5000 -> 1 a+b c 5000");
        QTest::newRow("cache follows a new record") << QByteArray("@record /api/v1/records?board=4&around=P12&count=0") << 200
                                                    << QStringLiteral("4:1 P12");
    }

    void api()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QString, summary);
        const QByteArray mode = target.startsWith('@') ? target.left(target.indexOf(' ')) : QByteArray();
        const QByteArray path = target.mid(mode.isEmpty() ? 0 : mode.size() + 1);
        QString db;
        if (mode == "@variants") {
            db = m_dir.filePath(QStringLiteral("variants.sqlite"));
            ScoreStore store(db);
            QList<Submission> batch;
            for (int i = 0; i < Variants; ++i)
                batch.append({{i + 1, 0, 0, 0}, caseVariant(i), QStringLiteral("127.0.0.1")});
            const Status stored = store.submitBatch(batch, nullptr, nullptr);
            QVERIFY2(stored, qPrintable(stored.reason()));
        }
        startService(mode == "@burst" ? 1 : 0, db);
        for (int i = 1; i <= 12; ++i)
            get(m_port, zimble::test::target(1300 - 100 * i, 0, 0, 0, QByteArray("P") + (i < 10 ? "0" : "") + QByteArray::number(i)));
        get(m_port, zimble::test::target(50, 0, 0, 0, "Zo%C3%AB%20%C3%85ngstr%C3%B6m"));
        get(m_port, zimble::test::target(0, 40, 0, 0, "zo%C3%AB%20%C3%A5ngstr%C3%B6m"));
        get(m_port, zimble::test::target(0, 60, 0, 0, "zo%C3%AB%20%C3%A5ngstr%C3%B6m"));
        get(m_port, zimble::test::target(0, 0, 70, 0, "Th%E9r%E8se"));
        const QByteArray method = mode == "@options" ? "OPTIONS" : "GET";
        auto ask = [&](const QByteArray& header = {}) {
            return parseReplies(raw(m_port, method + ' ' + path + " HTTP/1.1\r\nHost: x\r\n" + header + "\r\n", replies(1)).data).value(0);
        };
        if (mode == "@gzip") {
            static const QRegularExpression etag(QStringLiteral("\r\nETag: (\"[^\"]+\")"));
            const RawReply plain = ask();
            const RawReply zipped = ask("Accept-Encoding: gzip\r\n");
            const QByteArray plainTag = etag.match(QString::fromLatin1(plain.head)).captured(1).toLatin1();
            const QByteArray zippedTag = etag.match(QString::fromLatin1(zipped.head)).captured(1).toLatin1();
            QVERIFY2(zipped.head.contains("\r\nContent-Encoding: gzip") && !plainTag.isEmpty() && zippedTag != plainTag, zipped.head.constData());
            QCOMPARE(gunzip(zipped.body), plain.body);
            QCOMPARE(ask("Accept-Encoding: gzip\r\nIf-None-Match: " + plainTag + "\r\n").status, status);
            QCOMPARE(ask("If-None-Match: " + zippedTag + "\r\n").status, status);
            QCOMPARE(ask("Accept-Encoding: gzip\r\nIf-None-Match: " + zippedTag + "\r\n").status, 304);
            return;
        }
        if (mode == "@link") {
            get(m_port, zimble::test::target(5000, 0, 0, 0, path));
            const QList<std::pair<QString, qint64>> top = topTen(get(m_port, "/zimble1.asp").body, 4);
            QVERIFY(!top.isEmpty());
            const QString page = QString::fromUtf8(get(m_port, "/zimble1.asp").body);
            static const QRegularExpression link(QStringLiteral("<a href=\"(/zimble1\\.asp\\?name=[^\"]*)\">([^<]*)</a>"));
            QByteArray href;
            for (auto it = link.globalMatch(page); it.hasNext() && href.isEmpty();) {
                const auto m = it.next();
                if (m.captured(2) == top[0].first)
                    href = m.captured(1).toLatin1();
            }
            const QString mine = QString::fromUtf8(get(m_port, href).body);
            static const QRegularExpression me(QStringLiteral("<li class=\"row me\"><span class=\"rank\">(\\d+)</span><span class=\"who[^\"]*\">"
                                                              "<a href=\"[^\"]*\">([^<]*)</a></span><span class=\"end\"><span class=\"zq\">(\\d+)</span>"));
            const auto m = me.match(mine);
            QCOMPARE(QStringLiteral("%1 %2 -> %3 %4 %5").arg(top[0].first, QString::number(top[0].second), m.captured(1), m.captured(2), m.captured(3)),
                     summary);
            return;
        }
        RawReply r = ask();
        if (mode == "@etag") {
            static const QRegularExpression etag(QStringLiteral("\r\nETag: (\"[0-9a-f]+\")"));
            r = ask("If-None-Match: " + etag.match(QString::fromLatin1(r.head)).captured(1).toLatin1() + "\r\n");
        } else if (mode == "@burst") {
            for (int i = 1; i < ScoreService::PlayerPagesPerMinute; ++i)
                QCOMPARE(ask().status, 200);
            r = ask();
            QVERIFY(r.head.contains("\r\nRetry-After: 60"));
        } else if (mode == "@record") {
            get(m_port, zimble::test::target(5000, 0, 0, 0, "P12"));
            r = ask();
        } else if (mode == "@variants") {
            // The player page is as bounded as the API's answer.
            const QString page = QString::fromUtf8(get(m_port, "/zimble1.asp?name=abcdefghijkl").body);
            QCOMPARE(page.count(QStringLiteral("</h2>\n<div class=\"boards\">")), MaxPlayersShown);
            QVERIFY(page.contains(QStringLiteral("3,000 players have names that differ")));
            QVERIFY(page.contains(QStringLiteral("<p class=\"lead\">and 2,980 more</p>")));
        }
        QCOMPARE(r.status, status);
        QVERIFY2(r.head.contains("\r\nAccess-Control-Allow-Origin: *\r\n"), r.head.constData());
        QVERIFY(r.head.contains(status == 200 || status == 304 ? "\r\nCache-Control: public, max-age=10\r\n"
                                                               : "\r\nCache-Control: no-store\r\n"));
        if (mode == "@options") {
            for (const char* h : {"\r\nAccess-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n", "\r\nAccess-Control-Allow-Headers: ",
                                  "\r\nAccess-Control-Max-Age: "})
                QVERIFY2(r.head.contains(h), r.head.constData());
            QVERIFY2(!r.head.contains("Content-Length") && r.body.isEmpty(), r.head.constData());
        }
        if (status == 304 || status == 204)
            return;
        QVERIFY(r.head.contains("\r\nContent-Type: application/json\r\n"));
        QCOMPARE(r.head.contains("\r\nETag: \""), status == 200);
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(r.body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Every record in the same shape: rank, name, zq (at most four decimals), date, verified.
        auto records = [](const QJsonArray& list) {
            QStringList out;
            static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
            for (const QJsonValue& v : list) {
                const QJsonObject o = v.toObject();
                const double zq = o[QStringLiteral("zq")].toDouble(-1);
                if (o.keys() != QStringList{"date", "name", "rank", "verified", "zq"} || !o[QStringLiteral("verified")].isBool()
                    || o[QStringLiteral("verified")].toBool() || zq < 0 || std::abs(zq * 1e4 - std::round(zq * 1e4)) > 1e-6
                    || !date.match(o[QStringLiteral("date")].toString()).hasMatch())
                    out << QStringLiteral("bad record ") + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
                else
                    out << QStringLiteral("%1 %2").arg(o[QStringLiteral("rank")].toInteger()).arg(o[QStringLiteral("name")].toString());
            }
            return out.join(QLatin1Char(','));
        };
        QStringList parts;
        if (json.contains(QStringLiteral("error"))) {
            QVERIFY(!json[QStringLiteral("error")].toString().isEmpty());
            parts << QStringLiteral("error");
        }
        for (const QJsonValue& b : json[QStringLiteral("boards")].toArray())
            parts << QStringLiteral("%1:%2").arg(b[QStringLiteral("size")].toInt()).arg(records(b[QStringLiteral("records")].toArray()));
        for (const QJsonValue& p : json[QStringLiteral("players")].toArray()) {
            QStringList boards;
            for (const QJsonValue& b : p[QStringLiteral("boards")].toArray()) {
                boards << QStringLiteral("%1#%2/%3").arg(b[QStringLiteral("size")].toInt()).arg(b[QStringLiteral("rank")].toInteger())
                              .arg(b[QStringLiteral("history")].toArray().size());
                QVERIFY(!records(b[QStringLiteral("around")].toArray()).contains(QStringLiteral("bad")));
            }
            parts << p[QStringLiteral("name")].toString() + QLatin1Char('[') + boards.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        if (mode == "@variants") // the order of names loaded at start-up is the table's
            parts.sort();
        if (json.contains(QStringLiteral("players")) && json[QStringLiteral("more")].toInteger(-1) != 0)
            parts << QStringLiteral("and %1 more").arg(json[QStringLiteral("more")].toInteger(-1));
        QCOMPARE(parts.join(QLatin1Char(';')), summary);
    }

    void pipelinedSubmissionsKeepArrivalOrder()
    {
        startService();
        // Three submissions in one send: all stored in one or more commits, answered in order;
        // the tie goes to the first.
        const QByteArray burst = "GET " + target(50, 0, 0, 0, "First") + " HTTP/1.1\r\nHost: x\r\n\r\n"
            + "GET " + target(50, 0, 0, 0, "Second") + " HTTP/1.1\r\nHost: x\r\n\r\n"
            + "GET " + target(49, 7, 0, 0, "Third") + " HTTP/1.1\r\nHost: x\r\n\r\n";
        const QList<RawReply> r = parseReplies(raw(m_port, burst, replies(3)).data);
        QCOMPARE(r.size(), 3);
        QVERIFY(QString::fromLatin1(r[0].body).contains(QStringLiteral("Congratulations! New world record on 4 x 4.")));
        QVERIFY(QString::fromLatin1(r[1].body).contains(QStringLiteral("Thank you! Your scores have been recorded. Your ranks: 4 x 4 2nd of ")));
        QVERIFY(QString::fromLatin1(r[2].body).contains(QStringLiteral("Congratulations! New world record on 5 x 5. Your ranks: 4 x 4 3rd of 3; 5 x 5 1st of 1.")));
        QCOMPARE(QString::fromLatin1(r[2].body).split(QLatin1Char('|')).mid(1, 6),
                 (QStringList{"50", "7", "0", "0", "First", "Third"}));
    }

    void storageFailureAnswersBusy_data()
    {
        QTest::addColumn<QStringList>("sabotage"); // run by another connection
        QTest::addColumn<QStringList>("repair");
        QTest::addColumn<int>("playerStatus"); // a player's API answer meanwhile
        // Every insert fails, as on a full disk or a read-only file.
        QTest::newRow("inserts refused") << QStringList{QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON submissions "
                                                                       "BEGIN SELECT RAISE(ABORT, 'disk full (test)'); END")}
                                         << QStringList{QStringLiteral("DROP TRIGGER refuse")} << 200;
        // A moderation elsewhere, then reading the standings anew fails: nothing answers from
        // the emptied standings meanwhile.
        QTest::newRow("reload after a moderation fails")
            << QStringList{QStringLiteral("ALTER TABLE bests RENAME TO bests_away"),
                           QStringLiteral("UPDATE moderation SET generation = generation + 1")}
            << QStringList{QStringLiteral("ALTER TABLE bests_away RENAME TO bests")} << 503;
    }

    void storageFailureAnswersBusy()
    {
        QFETCH(QStringList, sabotage);
        QFETCH(QStringList, repair);
        QFETCH(int, playerStatus);
        const QString file = m_dir.filePath(QStringLiteral("failing-%1.sqlite").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        startService(0, file);
        get(m_port, target(40, 0, 0, 0, "Kept"));
        auto runElsewhere = [&](const QStringList& statements) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QSqlQuery q(db);
                for (const QString& sql : statements)
                    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
        };
        runElsewhere(sabotage);
        // The change is seen within about a second (the once-a-second look at the file).
        QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/api/v1/players/kept").status, playerStatus, 3000);
        const Reply busy = get(m_port, target(90, 0, 0, 0, "Lost"));
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.type, QByteArray("text/plain; charset=windows-1252"));
        const QStringList f = busy.fields();
        QCOMPARE(f.size(), 10);
        QCOMPARE(f.mid(1, 5), (QStringList{"40", "0", "0", "0", "Kept"}));
        QVERIFY2(f[9].contains(QStringLiteral("busy")), qPrintable(f[9]));
        const auto parsed = parseReply(QString::fromLatin1(busy.body));
        QVERIFY(parsed.has_value());
        const RawReply again = parseReplies(raw(m_port, "GET " + target(91, 0, 0, 0, "Lost") + " HTTP/1.1\r\nHost: x\r\n\r\n", replies(1)).data).value(0);
        QCOMPARE(again.status, 503);
        QVERIFY2(again.head.contains("\r\nCache-Control: no-store") && again.head.contains("\r\nRetry-After: 5"), again.head.constData());
        // The service keeps serving; once the database takes writes again, so does the service.
        QCOMPARE(get(m_port, "/health").status, 200);
        runElsewhere(repair);
        QTRY_COMPARE_WITH_TIMEOUT(get(m_port, target(41, 0, 0, 0, "Back")).fields().mid(1, 5),
                                  (QStringList{"41", "0", "0", "0", "Back"}), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/api/v1/players/kept").status, 200, 3000);
        QVERIFY(!get(m_port, "/zimble1.asp").body.contains("Lost"));
    }

    // Accept-Encoding and If-None-Match as clients send them: `headers` is "name: value" lines
    // joined by "|", read for gzip and for the tag "abc".
    void negotiationHeaders_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<bool>("current");
        QTest::newRow("neither") << QByteArray() << false << false;
        QTest::newRow("gzip among others") << QByteArray("accept-encoding: deflate, gzip, br") << true << false;
        QTest::newRow("gzip in capitals, spaced parameter") << QByteArray("accept-encoding: GZIP ; Q=0.5") << true << false;
        QTest::newRow("gzip refused") << QByteArray("accept-encoding: gzip;q=0, identity") << false << false;
        QTest::newRow("q not a number") << QByteArray("accept-encoding: gzip;q=x") << false << false;
        QTest::newRow("only a name like gzip") << QByteArray("accept-encoding: x-gzip, gzipped") << false << false;
        QTest::newRow("gzip in a second header line") << QByteArray("accept-encoding: br|accept-encoding: gzip") << true << false;
        QTest::newRow("tag among others") << QByteArray("if-none-match: \"x\", \"abc\"") << false << true;
        QTest::newRow("weak tag") << QByteArray("if-none-match: W/\"abc\"") << false << true;
        QTest::newRow("any tag") << QByteArray("if-none-match: *") << false << true;
        QTest::newRow("tag in a second header line") << QByteArray("if-none-match: \"x\"|if-none-match: \"abc\"") << false << true;
        QTest::newRow("a longer tag") << QByteArray("if-none-match: \"abcd\", W/\"ab\"") << false << false;
    }

    void negotiationHeaders()
    {
        QFETCH(QByteArray, headers);
        QFETCH(bool, gzip);
        QFETCH(bool, current);
        zimble::server::HttpRequest request;
        for (const QByteArray& line : headers.split('|')) {
            if (const qsizetype colon = line.indexOf(':'); colon > 0)
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        QCOMPARE(request.acceptsGzip(), gzip);
        QCOMPARE(request.matchesTag("\"abc\""), current);
    }

    void requestTargetLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("lineEnds"); // false: the request line is never finished
        QTest::addColumn<int>("status");
        QTest::newRow("8192 bytes") << 8192 << true << 200;
        QTest::newRow("8193 bytes") << 8193 << true << 414;
        // Refused as the target passes the limit, not when (if ever) its line ends.
        QTest::newRow("8193 bytes, the line never finished") << 8193 << false << 414;
    }

    void requestTargetLimit()
    {
        QFETCH(int, length);
        QFETCH(bool, lineEnds);
        QFETCH(int, status);
        startService();
        const QByteArray t = "/health?" + QByteArray(length - 8, 'x');
        QCOMPARE(t.size(), length);
        const QByteArray line = "GET " + t + (lineEnds ? " HTTP/1.1\r\nHost: x\r\n\r\n" : "");
        const QList<RawReply> r = parseReplies(raw(m_port, line, replies(1)).data);
        QCOMPARE(r.value(0).status, status);
    }

    void requestTargetForms_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("origin form") << QByteArray("/zimble1.asp?name=Ann") << QByteArray("/zimble1.asp") << QByteArray("name=Ann");
        QTest::newRow("absolute form") << QByteArray("http://x.example/zm2.asp?1&0") << QByteArray("/zm2.asp") << QByteArray("1&0");
        QTest::newRow("absolute form, no path") << QByteArray("http://x.example") << QByteArray("/") << QByteArray();
        QTest::newRow("absolute form, no path but a query") << QByteArray("http://x.example:80?name=Ann") << QByteArray("/")
                                                             << QByteArray("name=Ann");
        QTest::newRow("https, a slash in the query") << QByteArray("https://x.example?a=/b") << QByteArray("/") << QByteArray("a=/b");
    }

    void requestTargetForms()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);
        const ParseResult r = parseRequest("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(int(r.kind), int(ParseResult::Kind::Request));
        QCOMPARE(r.request.path, path);
        QCOMPARE(r.request.query, query);
    }

    void manySmallRequestsOnOneConnection()
    {
        // Far more than the unanswered-bytes limit in all, one request at a time: each answer
        // starts the count again.
        startService();
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::ConnectedState, 5000);
        QByteArray got;
        for (int i = 0; i < 40; ++i) {
            s.write("GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(1000, 'p') + "\r\n\r\n");
            QTRY_VERIFY_WITH_TIMEOUT((got += s.readAll(), parseReplies(got).size() == i + 1), 5000);
        }
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    }

    // ---- HTTP as a hostile client sees it ----

    void headNeitherStoresNorCounts()
    {
        startService(5);
        const QByteArray probe = "HEAD /zm2.asp?5&5&5&5&HeadProbe&70 HTTP/1.1\r\nHost: x\r\n\r\n";
        for (int i = 0; i < 6; ++i) {
            const RawResult got = raw(m_port, probe, replies(1, true));
            const QList<RawReply> r = parseReplies(got.data, true);
            QCOMPARE(r.size(), 1);
            QCOMPARE(r[0].status, 200);
            QVERIFY(r[0].head.contains("Content-Type: text/plain; charset=windows-1252"));
            QVERIFY(r[0].head.contains("\r\nCache-Control: no-store"));
            QVERIFY(!r[0].head.contains("Content-Length: 0\r"));
            QVERIFY(got.data.endsWith("\r\n\r\n")); // no body
        }
        // Six HEADs later the limit of five is untouched and nothing was stored.
        const QStringList f = get(m_port, target(1, 0, 0, 0, "Real")).fields();
        QVERIFY2(f[9].startsWith(QStringLiteral("Congratulations")), qPrintable(f[9]));
        QVERIFY(!get(m_port, "/zimble1.asp").body.contains("HeadProbe"));
        // HEAD of the page: GET's headers, GET's length, no body.
        const QList<RawReply> head = parseReplies(raw(m_port, "HEAD /zimble1.asp HTTP/1.1\r\nHost: x\r\n\r\n", replies(1, true)).data, true);
        const QList<RawReply> full = parseReplies(raw(m_port, "GET /zimble1.asp HTTP/1.1\r\nHost: x\r\n\r\n", replies(1)).data);
        QCOMPARE(head.size(), 1);
        QVERIFY(head[0].head.contains("Content-Length: " + QByteArray::number(full.value(0).body.size()) + "\r\n"));
        QVERIFY(head[0].head.contains("ETag: "));
    }

    void pipelinedBurstsAreAnswered_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("answered"); // with 200; past the limit one 429, then the connection closes
        QTest::addColumn<bool>("behindLate"); // pages after a submission that waits for the database
        QTest::newRow("250 health checks, 8,250 bytes") << 250 << 0 << 250 << false;
        QTest::newRow("1,000 health checks, one at a time answered") << 1000 << 0 << 1000 << false;
        QTest::newRow("10 padded submissions, 9.6 KB") << 10 << 900 << 10 << false;
        QTest::newRow("20 padded submissions, 19 KB") << 20 << 900 << -1 << false; // as many as fit in 16 KiB
        // The ready pages wait behind the late reply and count against the write backlog: only
        // so many are made before the connection stops reading, whatever the client sent.
        QTest::newRow("600 pages behind a late submission") << 600 << 0 << 601 << true;
    }

    void pipelinedBurstsAreAnswered()
    {
        QFETCH(int, count);
        QFETCH(int, padding);
        QFETCH(int, answered);
        QFETCH(bool, behindLate);
        const QString file = m_dir.filePath(QStringLiteral("burst%1.sqlite").arg(++m_dbIndex));
        startService(0, file);
        const qsizetype pageReply = raw(m_port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", replies(1)).data.size();
        std::optional<WriteLock> lock;
        int pagesHeld = -1;
        QByteArray burst;
        if (behindLate) {
            lock.emplace(file);
            QVERIFY(lock->locked);
            burst = "GET " + target(7, 0, 0, 0, "Late") + " HTTP/1.1\r\nHost: x\r\n\r\n";
            // A second on, the pages made so far are counted and the submission let through.
            QTimer::singleShot(1000, this, [&] {
                pagesHeld = metricValue(m_service->metricsText(), "zimble_http_requests_total{route=\"/zimble1.asp\",status=\"200\"}") - 1;
                lock->release();
            });
        }
        for (int i = 0; i < count; ++i) {
            if (behindLate)
                burst += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
            else if (padding == 0)
                burst += "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
            else
                burst += "GET " + target(i + 1, 0, 0, 0, "Pad" + QByteArray::number(i)) + " HTTP/1.1\r\nHost: x\r\nX-Pad: "
                    + QByteArray(padding, 'p') + "\r\n\r\n";
        }
        if (answered < 0) {
            // The requests that fit in the 16 KiB of unanswered bytes, counted exactly.
            qsizetype sum = 0;
            answered = 0;
            for (qsizetype from = 0; from < burst.size();) {
                const qsizetype end = burst.indexOf("\r\n\r\n", from) + 4;
                if (sum + (end - from) > 16384)
                    break;
                sum += end - from;
                ++answered;
                from = end;
            }
            QVERIFY(answered > 10 && answered < count);
        }
        const RawResult got = raw(m_port, burst, replies(behindLate ? count + 1 : count), 10000);
        const QList<RawReply> r = parseReplies(got.data);
        int ok = 0;
        for (const RawReply& one : r)
            ok += one.status == 200;
        QCOMPARE(ok, answered);
        if (behindLate) {
            QVERIFY2(pagesHeld > 0 && pagesHeld <= HttpServer::MaxWriteBacklog / pageReply + 2, QByteArray::number(pagesHeld).constData());
            QVERIFY(!got.closed);
        }
        if (answered < count) {
            // The first request past the limit is refused in words, and nothing after it is read.
            QCOMPARE(r.size(), answered + 1);
            QCOMPARE(r.last().status, 429);
            QVERIFY(r.last().head.contains("Connection: close"));
            QVERIFY(got.closed);
        }
        if (padding > 0) {
            // Stored exactly what was answered: the best on the page is the last answered one.
            const auto rows = topTen(get(m_port, "/zimble1.asp").body, 4);
            QCOMPARE(rows.value(0).second, qint64(answered));
        }
    }

    void halfClosedClientGetsItsReply_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("count");
        QTest::newRow("one submission") << "GET " + target(33, 0, 0, 0, "HalfClose") + " HTTP/1.1\r\nHost: x\r\n\r\n" << 1;
        // Far more replies than the service writes ahead for a client that is not reading: the
        // requests still in its input buffer at the client's end are answered too.
        QTest::newRow("1,500 pipelined pages") << QByteArray("GET /zimble1.asp HTTP/1.1\r\nHost: x\r\n\r\n").repeated(1500) << 1500;
        QTest::newRow("complete request, then an unfinished one")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHo") << 1;
    }

    void halfClosedClientGetsItsReply()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, count);
        startService();
        const RawResult got = raw(m_port, request, {}, 20000, true);
        const QList<RawReply> r = parseReplies(got.data);
        QCOMPARE(r.size(), count);
        QCOMPARE(r.last().status, 200);
        if (count == 1 && request.contains("HalfClose")) {
            QVERIFY(QString::fromLatin1(r[0].body).contains(QStringLiteral("Congratulations! New world record on 4 x 4.")));
            QVERIFY2(r[0].head.contains("\r\nCache-Control: no-store"), r[0].head.constData()); // one player's answer
        }
        QVERIFY(got.closed);
    }

    void closeAfterReply_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("Connection: close") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QTest::newRow("HTTP/1.0") << QByteArray("GET /health HTTP/1.0\r\n\r\n");
        QTest::newRow("Connection: keep-alive, Close") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\n\r\n");
        QTest::newRow("close, then more") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    }

    void closeAfterReply()
    {
        QFETCH(QByteArray, request);
        startService();
        const RawResult got = raw(m_port, request);
        QVERIFY(got.closed);
        const QList<RawReply> r = parseReplies(got.data);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].status, 200);
        QVERIFY(r[0].head.contains("Connection: close"));
    }

    void expectContinue_data()
    {
        QTest::addColumn<QByteArray>("head");   // sent first; its body "hello" follows 300 ms later
        QTest::addColumn<QString>("statuses");  // the replies in the order they came
        const QByteArray expect = "Host: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
        QTest::newRow("HTTP/1.1: the word to go on, then the reply") << "GET /health HTTP/1.1\r\n" + expect << "100 200";
        QTest::newRow("100-Continue in capitals")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n") << "100 200";
        // An HTTP/1.0 client knows no interim replies; it sends its body unasked.
        QTest::newRow("HTTP/1.0: no word") << "GET /health HTTP/1.0\r\n" + expect << "200";
        // The word belongs to the request at the front: not ahead of a reply still owed.
        QTest::newRow("behind a submission being stored")
            << "GET " + target(3, 0, 0, 0, "BeforeExpect") + " HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\n" + expect
            << "200 100 200";
    }

    void expectContinue()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, statuses);
        startService();
        const int replies = int(statuses.count(QLatin1Char(' '))) + 1;
        const RawResult got = raw(m_port, head + "hello", [replies](const QByteArray& d) { return parseReplies(d).size() >= replies; },
                                  5000, false, head.size(), 300);
        QCOMPARE(::statuses(got.data), statuses);
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status"); // 200: served, and so is the request after it
        QTest::newRow("Transfer-Encoding and Content-Length")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400;
        QTest::newRow("Transfer-Encoding") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 501;
        QTest::newRow("two lengths") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n") << 400;
        QTest::newRow("length list") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 2\r\n\r\n") << 400;
        QTest::newRow("folded header") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n continued\r\n\r\n") << 400;
        QTest::newRow("space before colon") << QByteArray("GET /health HTTP/1.1\r\nHost : x\r\n\r\n") << 400;
        QTest::newRow("empty header name") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n: x\r\n\r\n") << 400;
        QTest::newRow("bare CR") << QByteArray("GET /health HTTP/1.1\r\nHost: x\rX-B: 1\r\n\r\n") << 400;
        QTest::newRow("bare CR line ends, unfinished") << QByteArray("GET /health HTTP/1.1\rHost: x\r") << 400;
        QTest::newRow("control byte in a value") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n") << 400;
        QTest::newRow("tab in a value") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n") << 200;
        QTest::newRow("no Host") << QByteArray("GET /health HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("two Hosts") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n") << 400;
        QTest::newRow("HTTP/2.0") << QByteArray("GET /health HTTP/2.0\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("HTTP/1.2") << QByteArray("GET /health HTTP/1.2\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("empty line before the request") << QByteArray("\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n") << 200;
        QTest::newRow("empty lines between requests") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n\r\n\r\n\n") << 200;
        QTest::newRow("two spaces") << QByteArray("GET  /health HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("raw byte in target") << QByteArray("GET /he\x7flth HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("unfinished over-long request line") << "GET /" + QByteArray(9000, 'x') << 414;
        QTest::newRow("unknown method") << QByteArray("BREW /health HTTP/1.1\r\nHost: x\r\n\r\n") << 501;
        QTest::newRow("5,000-character method") << QByteArray(5000, 'M') + " /health HTTP/1.1\r\nHost: x\r\n\r\n" << 501;
        QTest::newRow("unknown expectation") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nExpect: x\r\n\r\n") << 417;
        QTest::newRow("unknown expectation, then 100-continue")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nExpect: x\r\nExpect: 100-continue\r\n\r\n") << 417;
        QTest::newRow("100-Continue in capitals") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\n\r\n") << 200;
        // 2^63: past what a 64-bit length holds, so it must not be read as some other number.
        QTest::newRow("Content-Length of 19 digits")
            << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 9223372036854775808\r\n\r\n") << 400;
        QTest::newRow("body too large") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 99999\r\n\r\n") << 413;
        QTest::newRow("16,385-byte body") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 16385\r\n\r\n") + QByteArray(16385, 'b') << 413;
        QTest::newRow("16,384-byte body") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 16384\r\n\r\n") + QByteArray(16384, 'b') << 200;
        QTest::newRow("body after its head") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789") << 200;
        QTest::newRow("100 header fields") << headWith(99, 10) << 200;
        QTest::newRow("101 header fields") << headWith(100, 10) << 431;
        // A head of exactly 16 KiB, and one byte more (in one segment it once got 429).
        QTest::newRow("16 KiB head") << headOfSize(16384) << 200;
        QTest::newRow("16 KiB and one byte of head") << headOfSize(16385) << 431;
        QTest::newRow("40 KB head") << headOfSize(40000) << 431;
        QTest::newRow("LF line ends") << QByteArray("GET /health HTTP/1.1\nHost: x\n\n") << 200;
        QTest::newRow("head trickled past its deadline") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ") + QByteArray(60, 'a') << 408;
        QTest::newRow("POST") << QByteArray("POST /zm2.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << 405;
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        ScoreService::Options o;
        o.headerDeadlineMs = 1000;
        startWith(o);
        // Followed by a request that must not be served as a second one when framing is in doubt.
        const QByteArray bytes = status == 408 ? request : request + "GET /zm2.asp?1&0&0&0&Smuggled&2 HTTP/1.1\r\nHost: x\r\n\r\n";
        // The same status whether the bytes come at once or in pieces; a trickle one byte at a
        // time is cut by the deadline of the whole head, not of each byte.
        for (const bool pieces : {false, true}) {
            const qsizetype pieceSize = !pieces ? 0 : status == 408 ? 1 : std::max<qsizetype>(1, bytes.size() / 40);
            const RawResult got = raw(m_port, bytes, replies(2), 4000, false, pieceSize, status == 408 ? 100 : 2);
            const QList<RawReply> r = parseReplies(got.data);
            QVERIFY(!r.isEmpty());
            QCOMPARE(r[0].status, status);
            if (status == 200 || status == 405) {
                QCOMPARE(r.size(), 2);
                QCOMPARE(r[1].status, 200);
                QVERIFY(!got.closed);
            } else {
                QCOMPARE(r.size(), 1);
                QVERIFY(got.closed);
            }
            if (status == 408 && pieces)
                QVERIFY2(got.sent < bytes.size() / 2, QByteArray::number(got.sent).constData());
        }
        QVERIFY(!get(m_port, "/zimble1.asp").body.contains("Smuggled") || status == 405 || status == 200);
    }

    void slowHeaderMeetsItsDeadline()
    {
        ScoreService::Options o;
        o.headerDeadlineMs = 1000;
        startWith(o);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::ConnectedState, 5000);
        // A byte every 200 ms keeps the connection busy but never finishes the head.
        const QByteArray head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        QByteArray got;
        for (int i = 0; i < head.size() && s.state() == QAbstractSocket::ConnectedState; ++i) {
            s.write(head.mid(i, 1));
            QTest::qWait(200);
            got += s.readAll();
        }
        QTRY_COMPARE_WITH_TIMEOUT(s.state(), QAbstractSocket::UnconnectedState, 5000);
        got += s.readAll();
        QCOMPARE(parseReplies(got).value(0).status, 408);

        // A request ended by a spare empty line, then quiet past the deadline: the empty line
        // begins no request, so nothing comes unasked and the connection stays open.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::ConnectedState, 5000);
        idle.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n\r\n");
        got.clear();
        QTRY_COMPARE_WITH_TIMEOUT((got += idle.readAll(), statuses(got)), QStringLiteral("200"), 5000);
        QTest::qWait(2000);
        got += idle.readAll();
        QCOMPARE(statuses(got), QStringLiteral("200"));
        QCOMPARE(idle.state(), QAbstractSocket::ConnectedState);
    }

    void connectionCaps()
    {
        ScoreService::Options o;
        o.maxConnections = 70;
        startWith(o);
        // One address: 64 connections; all addresses: 70 (the others come from 127.0.0.2).
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        auto open = [&](const QHostAddress& from) {
            auto s = std::make_unique<QTcpSocket>();
            s->bind(from);
            s->connectToHost(QHostAddress::LocalHost, m_port);
            sockets.push_back(std::move(s));
        };
        for (int i = 0; i < 66; ++i)
            open(QHostAddress::LocalHost);
        for (int i = 0; i < 8; ++i)
            open(QHostAddress(QStringLiteral("127.0.0.2")));
        auto closed = [&] {
            int n = 0;
            for (auto& s : sockets) {
                s->readAll();
                n += s->state() == QAbstractSocket::UnconnectedState;
            }
            return n;
        };
        // 74 tried: at most 64 from one address and 70 in all are kept.
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 4, 5000);
        QTest::qWait(200);
        QCOMPARE(closed(), 4);
        int fromFirst = 0;
        for (int i = 0; i < 66; ++i)
            fromFirst += sockets[i]->state() == QAbstractSocket::ConnectedState;
        QVERIFY(fromFirst <= 64);
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/health").status, 200, 5000);

        // Out of descriptors: ten clients wait while accept fails; the service stays idle, not
        // retrying at once, and takes them when descriptors are free again.
        std::vector<int> clients;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 10; ++i) {
            clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(clients.back(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = clients.back() + 1; // no descriptor left above the last one
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        QTest::qWait(1000);
        ::getrusage(RUSAGE_SELF, &after);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        auto seconds = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        QVERIFY2(seconds(after) - seconds(before) < 0.2, QByteArray::number(seconds(after) - seconds(before)).constData());
        auto openNow = [&] {
            static const QRegularExpression count(QStringLiteral("zimble_open_connections (\\d+)"));
            return count.match(QString::fromLatin1(m_service->metricsText())).captured(1).toInt();
        };
        const int others = openNow();
        QVERIFY(others < 10);
        QTRY_COMPARE_WITH_TIMEOUT(openNow(), others + 10, 5000);
        for (int fd : clients)
            ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/health").status, 200, 5000);
    }

    void trustedProxyIsNotOneClient()
    {
        // Through a trusted proxy each request counts for the client it is forwarded for, IPv6
        // clients by their /64: 66 submissions waiting at once for clients of one /64 take the 64
        // places of that client and the last two get 503; one for another client waits as usual.
        const QString file = m_dir.filePath(QStringLiteral("proxied.sqlite"));
        ScoreService::Options o;
        o.database = file;
        o.rateLimitPerMinute = 0;
        o.trustedProxies = {QHostAddress(QStringLiteral("127.0.0.1"))};
        startWith(o);
        WriteLock lock(file);
        QVERIFY(lock.locked);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QList<QByteArray> got;
        for (int i = 0; i < 67; ++i) {
            const QByteArray client = i < 66 ? "2001:db8:7:7::" + QByteArray::number(i + 1, 16) : QByteArray("198.51.100.9");
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, m_port);
            sockets.back()->write("GET " + target(i + 1, 0, 0, 0, "Proxied") + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + client + "\r\n\r\n");
            got.append(QByteArray());
        }
        auto count = [&](const QString& status) {
            int n = 0;
            for (size_t i = 0; i < sockets.size(); ++i) {
                got[i] += sockets[i]->readAll();
                n += statuses(got[i]) == status;
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("503")), 2, 5000);
        QVERIFY(statuses(got[66]).isEmpty());
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("200")), 65, 10000);
        for (const auto& s : sockets)
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
        // Answered requests give their places back.
        const QByteArray again = "GET /health HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 2001:db8:7:7::99\r\n\r\n";
        QCOMPARE(statuses(raw(m_port, again, replies(1)).data), QStringLiteral("200"));
    }

    void acceptErrors_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("step");
        const int retry = int(HttpServer::AcceptStep::Retry), pause = int(HttpServer::AcceptStep::Pause);
        // The waiting connection's own failures are retried at once, not with a pause for everyone.
        QTest::newRow("ECONNABORTED") << ECONNABORTED << retry;
        QTest::newRow("EPROTO") << EPROTO << retry;
        QTest::newRow("ENETUNREACH") << ENETUNREACH << retry;
        QTest::newRow("EHOSTDOWN") << EHOSTDOWN << retry;
        QTest::newRow("EINTR") << EINTR << retry;
        QTest::newRow("EAGAIN") << EAGAIN << int(HttpServer::AcceptStep::Done);
        QTest::newRow("EMFILE") << EMFILE << pause;
        QTest::newRow("ENOBUFS") << ENOBUFS << pause;
    }

    void acceptErrors()
    {
        QFETCH(int, error);
        QFETCH(int, step);
        QCOMPARE(int(HttpServer::afterAcceptError(error)), step);
    }

    void clientKeys_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("key");
        QTest::newRow("IPv4") << "192.0.2.7" << 64 << "192.0.2.7";
        QTest::newRow("IPv4-mapped") << "::ffff:192.0.2.7" << 64 << "192.0.2.7";
        QTest::newRow("IPv6, its /64") << "2001:db8:1:2:3:4:5:6" << 64 << "2001:db8:1:2::/64";
        QTest::newRow("IPv6, another of that /64") << "2001:db8:1:2:ffff::1" << 64 << "2001:db8:1:2::/64";
        QTest::newRow("IPv6, the next /64") << "2001:db8:1:3::1" << 64 << "2001:db8:1:3::/64";
        QTest::newRow("IPv6, /60 cuts inside a group") << "2001:db8:1:ffff::1" << 60 << "2001:db8:1:fff0::/60";
        QTest::newRow("IPv6, /48") << "2001:db8:1:2::1" << 48 << "2001:db8:1::/48";
        QTest::newRow("IPv6, whole") << "2001:db8::1" << 128 << "2001:db8::1/128";
        QTest::newRow("IPv6, scope left out") << "fe80::1%lo" << 64 << "fe80::/64";
        QTest::newRow("no address") << "" << 64 << "";
    }

    void clientKeys()
    {
        QFETCH(QString, address);
        QFETCH(int, prefix);
        QFETCH(QString, key);
        QCOMPARE(clientKey(QHostAddress(address), prefix), key);
    }

    void namesWithNothingVisible_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("zero-width spaces") << QString::fromUtf8("\u200B\u200B\u200B") << QStringLiteral("Anonymous");
        QTest::newRow("bidi marks and spaces") << QString::fromUtf8("\u200E \u200F\u2060\uFEFF") << QStringLiteral("Anonymous");
        QTest::newRow("Hangul filler") << QString::fromUtf8("\u3164\u3164") << QStringLiteral("Anonymous");
        QTest::newRow("right-to-left override") << QString::fromUtf8("Ann\u202Eevil") << QStringLiteral("Annevil");
        QTest::newRow("isolates") << QString::fromUtf8("\u2066Bo\u2069") << QStringLiteral("Bo");
        QTest::newRow("joiner kept") << QString::fromUtf8("a\u200Db") << QString::fromUtf8("a\u200Db");
    }

    void namesWithNothingVisible()
    {
        QFETCH(QString, raw);
        QFETCH(QString, cleaned);
        QCOMPARE(cleanPlayerName(raw), cleaned);
    }

    // The reply cache on its own. `replies` are kept one after another: "status:plain KiB:gzip KiB",
    // "@clear" empties the cache, "@stale" keeps the next one with the token from before the
    // last emptying. `kept` is what the cache holds then: entries and KiB.
    void replyCacheKeepsItsLimits_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QString>("kept");
        QTest::newRow("found and not found kept") << QStringList{"200:1:0", "404:1:0"} << QStringLiteral("2 2");
        QTest::newRow("busy not kept") << QStringList{"503:1:0", "500:1:0", "429:1:0"} << QStringLiteral("0 0");
        QTest::newRow("gzip form counted") << QStringList{"200:10:6"} << QStringLiteral("1 16");
        QTest::newRow("over the cap with its gzip form") << QStringList{"200:20480:16384"} << QStringLiteral("0 0");
        QTest::newRow("gzip forms fill the cap") << QStringList{"200:12288:8192", "200:12288:8192"} << QStringLiteral("1 20480");
        QTest::newRow("made before an emptying") << QStringList{"200:1:0", "@clear", "@stale", "200:1:0"} << QStringLiteral("0 0");
        QTest::newRow("made after an emptying") << QStringList{"200:1:0", "@clear", "200:2:0"} << QStringLiteral("1 2");
    }

    void replyCacheKeepsItsLimits()
    {
        QFETCH(QStringList, replies);
        QFETCH(QString, kept);
        ReplyCache cache;
        quint64 token = cache.generation();
        bool stale = false;
        int n = 0;
        for (const QString& r : replies) {
            if (r == QLatin1String("@clear")) {
                cache.clear();
                continue;
            }
            if (r == QLatin1String("@stale")) {
                stale = true;
                continue;
            }
            const QStringList p = r.split(QLatin1Char(':'));
            CachedReply c{p[0].toInt(), "text/plain", QByteArray(p[1].toInt() * 1024, 'b'), false};
            c.gzipBody = QByteArray(p[2].toInt() * 1024, 'g');
            cache.insert("key" + QByteArray::number(++n), c, stale ? token : cache.generation());
            token = cache.generation();
        }
        QCOMPARE(QStringLiteral("%1 %2").arg(cache.size()).arg(cache.bytes() / 1024), kept);
        QVERIFY(cache.size() == 0 || cache.find("key" + QByteArray::number(n)));
    }

    void logLinesAreEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("line break") << QStringLiteral("/x\r\n2026 forged") << QByteArray("/x\\u{000d}\\u{000a}2026 forged");
        QTest::newRow("escape") << QStringLiteral("a\x1b[31mb") << QByteArray("a\\u{001b}[31mb");
        QTest::newRow("bidi override") << QString::fromUtf8("a\u202Eb") << QByteArray("a\\u{202e}b");
        QTest::newRow("backslash") << QStringLiteral("a\\u{0041}") << QByteArray("a\\\\u{0041}");
        QTest::newRow("printable") << QString::fromUtf8("J\u00F6rg /zm2.asp") << QByteArray("J\xC3\xB6rg /zm2.asp");
    }

    void logLinesAreEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, logged);
        QCOMPARE(logSafe(text), logged);
    }

    void clientBehindTrustedProxy_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("forwarded");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("metricsFrom"); // --metrics-from, empty for its default
        QTest::addColumn<bool>("metrics");        // /metrics served
        QTest::newRow("trusted, one hop") << "127.0.0.1" << QByteArray("203.0.113.9") << "203.0.113.9" << "" << false;
        QTest::newRow("trusted, spoofed first") << "127.0.0.1" << QByteArray("1.2.3.4, 203.0.113.9") << "203.0.113.9" << "" << false;
        QTest::newRow("trusted, IPv6") << "127.0.0.1" << QByteArray("[2001:db8::1]") << "2001:db8::1" << "2001:db8::1" << true;
        QTest::newRow("trusted, not an address") << "127.0.0.1" << QByteArray("evil") << "127.0.0.1" << "" << false;
        QTest::newRow("trusted, none") << "127.0.0.1" << QByteArray() << "127.0.0.1" << "" << true;
        QTest::newRow("not trusted") << "127.0.0.2" << QByteArray("203.0.113.9") << "127.0.0.2" << "" << true;
        QTest::newRow("trusted, forwarded for 127.0.0.1") << "127.0.0.1" << QByteArray("127.0.0.1") << "127.0.0.1" << "" << false;
        QTest::newRow("trusted, forwarded for ::1") << "127.0.0.1" << QByteArray("203.0.113.9, ::1") << "::1" << "" << false;
        QTest::newRow("trusted, forwarded loopback named") << "127.0.0.1" << QByteArray("127.0.0.1") << "127.0.0.1" << "127.0.0.1" << false;
        QTest::newRow("trusted, forwarded client named") << "127.0.0.1" << QByteArray("192.0.2.7") << "192.0.2.7" << "192.0.2.7" << true;
        QTest::newRow("trusted, proxy named, other client") << "127.0.0.1" << QByteArray("203.0.113.9") << "203.0.113.9" << "127.0.0.1" << false;
        QTest::newRow("not trusted, named") << "192.0.2.7" << QByteArray("127.0.0.1") << "192.0.2.7" << "192.0.2.7" << true;
        QTest::newRow("not trusted, outside") << "198.51.100.4" << QByteArray() << "198.51.100.4" << "" << false;
    }

    void clientBehindTrustedProxy()
    {
        QFETCH(QString, peer);
        QFETCH(QByteArray, forwarded);
        QFETCH(QString, client);
        QFETCH(QString, metricsFrom);
        QFETCH(bool, metrics);
        HttpRequest r;
        r.peer = QHostAddress(peer);
        if (!forwarded.isEmpty())
            r.headers.append({"x-forwarded-for", forwarded});
        const QList<QHostAddress> trusted{QHostAddress(QStringLiteral("127.0.0.1"))};
        QCOMPARE(clientAddress(r, trusted).toString(), client);
        QList<QHostAddress> allowed;
        for (const QString& a : metricsFrom.split(QLatin1Char(','), Qt::SkipEmptyParts))
            allowed.append(QHostAddress(a));
        QCOMPARE(metricsAllowed(r, trusted, allowed), metrics);
    }

    void rateLimitAndMetricsFollowTheForwardedClient()
    {
        ScoreService::Options o;
        o.rateLimitPerMinute = 1;
        o.trustedProxies = {QHostAddress(QStringLiteral("127.0.0.1"))};
        startWith(o);
        auto submit = [&](const QByteArray& forwardedFor, qint64 score) {
            const QByteArray req = "GET " + target(score, 0, 0, 0, "Fwd") + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + forwardedFor + "\r\n\r\n";
            return QString::fromLatin1(parseReplies(raw(m_port, req, replies(1)).data).value(0).body).section(QLatin1Char('|'), 9);
        };
        QVERIFY(submit("198.51.100.1", 10).startsWith(QStringLiteral("Congratulations")));
        QVERIFY(submit("198.51.100.1", 11).contains(QStringLiteral("too many submissions")));
        QVERIFY(submit("198.51.100.2", 12).startsWith(QStringLiteral("Congratulations")));
        // /metrics: loopback only by default, and a forwarded outside client is outside.
        QCOMPARE(parseReplies(raw(m_port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.1\r\n\r\n", replies(1)).data).value(0).status, 404);
        QCOMPARE(parseReplies(raw(m_port, "GET /metrics HTTP/1.1\r\n\r\n", replies(1)).data).value(0).status, 400);
        const Reply metrics = get(m_port, "/metrics");
        QCOMPARE(metrics.status, 200);
        for (const QByteArray& line : {QByteArray("zimble_submissions_stored_total 2\n"),
                                       QByteArray("zimble_submissions_refused_total{reason=\"rate_limited\"} 1\n"),
                                       QByteArray("zimble_records_set_total 2\n"),
                                       QByteArray("zimble_http_requests_total{route=\"/zm2.asp\",status=\"200\"} 3\n"),
                                       QByteArray("zimble_commit_batch_size_count 2\n"),
                                       // Buckets count every value up to their bound.
                                       QByteArray("zimble_commit_batch_size_bucket{le=\"1\"} 2\n"),
                                       QByteArray("zimble_commit_batch_size_bucket{le=\"2\"} 2\n"),
                                       QByteArray("zimble_commit_batch_size_bucket{le=\"512\"} 2\n"),
                                       QByteArray("zimble_commit_seconds_bucket{le=\"+Inf\"} 2\n"),
                                       QByteArray("zimble_http_requests_total{route=\"refused\",status=\"400\"} 1\n"),
                                       QByteArray("zimble_open_connections 1\n")})
            QVERIFY2(metrics.body.contains(line), line.constData());

        // IPv6 clients are counted by their /64, or by the prefix asked for.
        QVERIFY(submit("2001:db8:1:2::1", 20).startsWith(QStringLiteral("Congratulations")));
        QVERIFY(submit("2001:db8:1:2:ffff::9", 21).contains(QStringLiteral("too many submissions")));
        QVERIFY(submit("2001:db8:1:3::1", 22).startsWith(QStringLiteral("Congratulations")));
        o.ipv6Prefix = 128;
        startWith(o);
        QVERIFY(submit("2001:db8:1:2::1", 30).startsWith(QStringLiteral("Congratulations")));
        QVERIFY(submit("2001:db8:1:2::2", 31).startsWith(QStringLiteral("Congratulations")));

        o.metricsFrom = {QHostAddress(QStringLiteral("192.0.2.7"))};
        startWith(o);
        QCOMPARE(get(m_port, "/metrics").status, 404);
        QCOMPARE(parseReplies(raw(m_port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 192.0.2.7\r\n\r\n", replies(1)).data).value(0).status, 200);
    }

    void busyDatabaseDoesNotHoldRequests_data()
    {
        QTest::addColumn<int>("heldMs"); // how long another connection holds the write lock
        QTest::addColumn<int>("status");
        QTest::newRow("released soon") << 500 << 200;
        // The game gives up after 20 s: "busy" comes before 15 s, not a commit after it gave up.
        QTest::newRow("held past the game's limit") << 21000 << 503;
    }

    void busyDatabaseDoesNotHoldRequests()
    {
        QFETCH(int, heldMs);
        QFETCH(int, status);
        const QString file = m_dir.filePath(QStringLiteral("locked-%1.sqlite").arg(heldMs));
        startService(0, file);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        // The submission waits for the write lock on the storage thread; requests go on meanwhile.
        QNetworkAccessManager nam;
        QNetworkReply* pending = nam.get(QNetworkRequest(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(m_port) + target(7, 0, 0, 0, "Waiter"))));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(get(m_port, "/health").status, 200);
        QVERIFY(!pending->isFinished());
        QDeadlineTimer held(heldMs);
        QElapsedTimer waited;
        waited.start();
        while (!held.hasExpired() && !pending->isFinished())
            QTest::qWait(50);
        const qint64 answeredMs = pending->isFinished() ? waited.elapsed() : -1;
        {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("COMMIT")));
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        QTRY_VERIFY_WITH_TIMEOUT(pending->isFinished(), 15000);
        QCOMPARE(pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        const QString body = QString::fromLatin1(pending->readAll());
        if (status == 200) {
            QVERIFY(body.contains(QStringLiteral("Congratulations! New world record")));
        } else {
            QVERIFY2(body.contains(QStringLiteral("busy")) && answeredMs >= 0, qPrintable(body));
        }
        pending->deleteLater();
    }

    void programLogsRealErrorsSafely()
    {
        // The program, logging: a storage failure names the database's own error, and hostile
        // paths are written as sent, escaped.
        const QString file = m_dir.filePath(QStringLiteral("logged.sqlite"));
        QProcess p;
        const quint16 port = startProgram(p, {QStringLiteral("--db"), file, QStringLiteral("--rate-limit"), QStringLiteral("0")});
        QVERIFY(port);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur2"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON submissions "
                                          "BEGIN SELECT RAISE(ABORT, 'disk full (test)'); END")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("saboteur2"));
        QCOMPARE(get(port, target(5, 0, 0, 0, "Failing")).status, 503);
        raw(port, "GET /x%0d%0a2026-01-01T00:00:00Z%2010.0.0.1%20GET%20/zm2.asp%20200 HTTP/1.1\r\nHost: x\r\n\r\n", replies(1));
        raw(port, "GET /%1b[31m%e2%80%ae HTTP/1.1\r\nHost: x\r\n\r\n", replies(1));
        raw(port, "GET /health HTTP/1.1\r\nHost : x\r\n\r\n", replies(1));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        const QByteArray log = p.readAllStandardError();
        QVERIFY2(log.contains("disk full (test)"), log.constData());
        QVERIFY(!log.contains("no transaction is active"));
        QVERIFY(log.contains(" GET /x%0d%0a2026-01-01T00:00:00Z%2010.0.0.1%20GET%20/zm2.asp%20200 404 "));
        QVERIFY(log.contains(" GET /%1b[31m%e2%80%ae 404 "));
        QVERIFY(log.contains(" 127.0.0.1 - - 400 refused before it could be read\n"));
        QVERIFY(!log.contains('\x1b') && !log.contains("\xE2\x80\xAE") && !log.contains('\r'));
        for (const QByteArray& line : log.split('\n'))
            QVERIFY2(!line.startsWith("2026-01-01"), line.constData());
    }

    void moderationWhileServing()
    {
        const QString file = m_dir.filePath(QStringLiteral("moderated.sqlite"));
        QProcess service;
        const quint16 port = startProgram(service, {QStringLiteral("--db"), file, QStringLiteral("--rate-limit"), QStringLiteral("0"), QStringLiteral("--quiet")});
        QVERIFY(port);
        get(port, target(700, 50, 0, 0, "Honest%20Ann"));
        get(port, target(800, 40, 0, 0, "Honest%20Ann"));
        get(port, target(999999, 0, 0, 0, "Forger"));
        get(port, target(999998, 0, 0, 0, "Forger"));
        // Equal to Honest Ann's 5 x 5 record, later: the record stays hers through a removal.
        get(port, target(0, 50, 0, 0, "Later"));
        // Ten more players on 4 x 4: the one with 100 is eleventh, outside the ten best.
        for (int i = 0; i < 10; ++i)
            get(port, target(100 + i, 0, 0, 0, "N" + QByteArray::number(100 + i)));
        QCOMPARE(topTen(get(port, "/zimble1.asp").body, 4).size(), 10);
        QVERIFY(!get(port, "/zimble1.asp").body.contains("N101"));
        QCOMPARE(get(port, target(0, 0, 0, 0, "Peek")).fields().mid(1, 6), (QStringList{"999999", "50", "0", "0", "Forger", "Honest%20Ann"}));

        auto run = [&](const QStringList& args, QByteArray* out) {
            QProcess cli;
            cli.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), QStringList{QStringLiteral("--db"), file} + args);
            if (!cli.waitForFinished(20000))
                return -1;
            *out = cli.readAllStandardOutput() + cli.readAllStandardError();
            return cli.exitCode();
        };
        QByteArray out;
        // Names match as on the pages, ignoring case; newest first.
        QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--name"), QStringLiteral("FORGER")}, &out), 0);
        QCOMPARE(out.count('\n'), 3); // header and two submissions
        QVERIFY2(out.split('\n').value(1).contains("\tForger\t127.0.0.1\t999998\t0\t0\t0"), out.constData());
        QVERIFY(out.contains("\tForger\t127.0.0.1\t999999\t0\t0\t0\n"));
        QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--board"), QStringLiteral("5"), QStringLiteral("--limit"), QStringLiteral("1")}, &out), 0);
        QVERIFY2(out.split('\n').value(1).contains("\tHonest Ann\t127.0.0.1\t700\t50\t"), out.constData());

        QCOMPARE(get(port, "/api/v1/players/forger").status, 200);
        QCOMPARE(run({QStringLiteral("--remove-name"), QStringLiteral("forger"), QStringLiteral("--dry-run")}, &out), 0);
        QVERIFY2(out.contains("Would remove 2 submission(s) by \"Forger\" (nothing changed)."), out.constData());
        QVERIFY2(out.contains("4 x 4: record 999999 by Forger -> 800 by Honest Ann"), out.constData());
        QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--name"), QStringLiteral("Forger")}, &out), 0);
        QCOMPARE(out.count('\n'), 3);
        QCOMPARE(run({QStringLiteral("--remove-name"), QStringLiteral("forger")}, &out), 0);
        QVERIFY2(out.contains("Removed 2 submission(s) by \"Forger\"."), out.constData());
        QVERIFY2(out.contains("4 x 4: record 999999 by Forger -> 800 by Honest Ann"), out.constData());
        QVERIFY(out.contains("5 x 5: record unchanged, 50 by Honest Ann"));

        // The running service's replies and page follow within about a second.
        QTRY_COMPARE_WITH_TIMEOUT(get(port, "/zm2.asp?bad").fields().value(1), QStringLiteral("800"), 3000);
        QCOMPARE(get(port, "/zm2.asp?bad").fields().value(5), QStringLiteral("Honest%20Ann"));
        QTRY_VERIFY_WITH_TIMEOUT(!get(port, "/zimble1.asp").body.contains("Forger"), 3000);
        QCOMPARE(get(port, "/api/v1/players/forger").status, 404);
        // The player pushed out by the forger is back among the ten best.
        const auto rows = topTen(get(port, "/zimble1.asp").body, 4);
        QCOMPARE(rows.size(), 10);
        QCOMPARE(rows.first(), (std::pair<QString, qint64>(QStringLiteral("Honest Ann"), 800)));
        QCOMPARE(rows.last(), (std::pair<QString, qint64>(QStringLiteral("N101"), 101)));

        // A name typed in Windows-1252 on the command line finds the name the game sent so.
        get(port, target(5, 0, 0, 0, "Th%E9r%E8se"));
        QProcess shell;
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --db \"$1\" --remove-name \"$(printf 'Th\\351r\\350se')\""),
                                           QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), file});
        QVERIFY(shell.waitForFinished(20000));
        QVERIFY2(shell.readAllStandardOutput().contains("Removed 1 submission(s) by \"Th\xC3\xA9r\xC3\xA8se\"."), "");
        QCOMPARE(run({QStringLiteral("--remove-name"), QStringLiteral("Nobody")}, &out), 0);
        QVERIFY(out.contains("Removed 0 submission(s)"));
        QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--board"), QStringLiteral("9")}, &out), 2);
        QCOMPARE(run({QStringLiteral("--list"), QStringLiteral("--remove-name"), QStringLiteral("x")}, &out), 2);
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
    }

    void schemaVersions_data()
    {
        QTest::addColumn<int>("stored");  // -1: a new file; 0: the first release's tables; 2: with the bests
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("lockedMs"); // another connection holds the write lock this long
        QTest::newRow("new database") << -1 << true << 0;
        QTest::newRow("first release's database") << 0 << true << 0;
        QTest::newRow("version 2's database, every best kept") << 2 << true << 0;
        QTest::newRow("newer than this program") << 99 << false << 0;
        // Past the 10 s busy timeout, as another instance's long migration: the service answers
        // /health meanwhile, and migrates once the lock is free.
        QTest::newRow("first release's database, locked past the busy timeout") << 0 << true << 11000;
    }

    void schemaVersions()
    {
        QFETCH(int, stored);
        QFETCH(bool, opens);
        QFETCH(int, lockedMs);
        const QString file = m_dir.filePath(QStringLiteral("schema%1.sqlite").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (stored >= 0) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql : FirstReleaseSchema)
                QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
            for (const char* sql : VersionTwoSchema) {
                if (stored >= 2)
                    QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
            }
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(stored)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        if (lockedMs > 0) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("migrating"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // As the migrating instance left it: in write-ahead mode, its migration under way.
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            m_service = std::make_unique<ScoreService>(ScoreService::Options{file, 0, false});
            QVERIFY2(m_service->isReady(), qPrintable(m_service->storeError()));
            m_port = m_service->listenOn(QHostAddress::LocalHost, 0);
            QVERIFY(m_port != 0);
            for (QDeadlineTimer held(lockedMs); !held.hasExpired();) {
                QCOMPARE(get(m_port, "/health").status, 200);
                QTest::qWait(500);
            }
            QVERIFY(!m_service->standingsLoaded());
            QVERIFY(q.exec(QStringLiteral("COMMIT")));
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("migrating"));
            QTRY_VERIFY_WITH_TIMEOUT(m_service->standingsLoaded(), 10000);
            QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 4),
                     (QList<std::pair<QString, qint64>>{{"Early", 70}, {"Late", 70}, {"Low", 5}}));
            m_service.reset();
            return;
        }
        const QByteArray before = stored > 0 ? QCryptographicHash::hash([&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }(), QCryptographicHash::Sha1) : QByteArray();
        {
            ScoreStore store(file);
            QCOMPARE(store.isOpen(), opens);
            if (!opens) {
                QVERIFY2(store.openError().contains(QStringLiteral("schema version 99, newer than this program's %1").arg(SchemaVersion)),
                         qPrintable(store.openError()));
            } else {
                QSqlQuery q(QSqlDatabase::database(store.connectionName()));
                QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
                QCOMPARE(q.value(0).toInt(), SchemaVersion);
                // Each best as it was (or as the first release's submissions give it): the
                // earlier of equal scores keeps it.
                QStringList bests;
                QVERIFY(q.exec(QStringLiteral("SELECT board, name, score, submission_id, set_at FROM bests ORDER BY board, name")));
                while (q.next())
                    bests << QStringLiteral("%1 %2 %3 %4 %5").arg(q.value(0).toInt()).arg(q.value(1).toString()).arg(q.value(2).toLongLong())
                                 .arg(q.value(3).toLongLong()).arg(q.value(4).toString());
                if (stored >= 0)
                    QCOMPARE(bests, (QStringList{"4 Early 70 1 2026-01-01T00:00:00.000Z", "4 Late 70 2 2026-01-01T00:00:01.000Z",
                                                 "4 Low 5 4 2026-01-01T00:00:03.000Z", "5 Late 9 2 2026-01-01T00:00:01.000Z"}));
                // Every acknowledged submission is on disk before its reply.
                QVERIFY(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
                QCOMPARE(q.value(0).toInt(), 2); // FULL
            }
        }
        if (!opens) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1), before);
            return;
        }
        if (stored < 0)
            return;
        // The upgraded database serves its old submissions: the tie stays with the earlier player.
        startService(0, file);
        QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 4),
                 (QList<std::pair<QString, qint64>>{{"Early", 70}, {"Late", 70}, {"Low", 5}}));
        QVERIFY(get(m_port, target(1, 0, 0, 0, "Late")).fields()[9].contains(QStringLiteral("4 x 4 2nd of 3")));
        m_service.reset();
    }

    void equalScoreKeepsItsPlace()
    {
        // A player sending the same best again keeps their place before a later equal score: on
        // the board of all time, this week's, after a restart and after a moderation.
        const QString file = m_dir.filePath(QStringLiteral("ties.sqlite"));
        startService(0, file);
        get(m_port, target(70, 0, 0, 0, "Early"));
        get(m_port, target(70, 0, 0, 0, "Late"));
        QVERIFY(get(m_port, target(70, 0, 0, 0, "Early")).fields()[9].contains(QStringLiteral("4 x 4 1st of 2")));
        get(m_port, target(1, 0, 0, 0, "Gone"));
        const QList<std::pair<QString, qint64>> order{{"Early", 70}, {"Late", 70}};
        auto check = [&] {
            const QByteArray page = get(m_port, "/zimble1.asp").body;
            return topTen(page, 4).mid(0, 2) == order && topTen(page, 4, true).mid(0, 2) == order;
        };
        QVERIFY(check());
        startService(0, file);
        QVERIFY(check());
        {
            ScoreStore moderator(file);
            int removed = 0;
            WorldRecords before, after;
            QVERIFY(moderator.submitBatch({Submission{{0, 0, 0, 9}, QStringLiteral("Seven"), QStringLiteral("x")}}, nullptr, nullptr));
            QVERIFY(moderator.removeName(QStringLiteral("Gone"), &removed, &before, &after));
            QCOMPARE(removed, 1);
            // Early's tie sent again by a writer whose standings predate the removal: its best
            // keeps the earlier submission.
            QVERIFY(moderator.submitBatch({Submission{{70, 0, 0, 0}, QStringLiteral("Early"), QStringLiteral("x")}}, nullptr, nullptr));
            // The upsert ran (the writer's standings could not tell it was no higher): the table
            // still names Early's first submission and its time, so later ties keep ranking after it.
            QSqlQuery q(QSqlDatabase::database(moderator.connectionName()));
            QVERIFY(q.exec(QStringLiteral("SELECT b.submission_id, b.set_at = s.submitted_at, (SELECT MIN(id) FROM submissions "
                                          "WHERE name = 'Early') FROM bests b JOIN submissions s ON s.id = b.submission_id "
                                          "WHERE b.board = 4 AND b.name = 'Early'")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toLongLong(), q.value(2).toLongLong());
            QVERIFY(q.value(1).toBool());
        }
        // Sent again at once, before the service has read the standings anew: its best is stored
        // again though the service still remembers the removed one.
        QCOMPARE(get(m_port, target(1, 0, 0, 0, "Gone")).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(get(m_port, target(70, 0, 0, 0, "Late")).fields()[9].contains(QStringLiteral("4 x 4 2nd of 3")), 5000);
        QVERIFY(check());
        startService(0, file);
        QVERIFY(check());
        QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 4).value(2), (std::pair<QString, qint64>(QStringLiteral("Gone"), 1)));
        m_service.reset();
    }

    void leaderboards_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("answer");
        QTest::newRow("higher replaces a best, an equal later one comes after")
            << QStringList{"Ann 4=50", "Bo 4=60", "Ann 4=70", "Cy 4=70", "Bo 4=55"} << "top 4" << "Ann 70,Cy 70,Bo 60";
        QTest::newRow("ranks on each board") << QStringList{"Ann 4=50 6=9", "Bo 4=60"} << "ranks Ann" << "4:2/2,6:1/1";
        QTest::newRow("loaded bests, then submissions")
            << QStringList{"load Ann 4=50", "load Bo 4=70", "Cy 4=60", "Ann 4=80"} << "top 4" << "Ann 80,Bo 70,Cy 60";
        // Blocks of the order split at 1,024 entries: the counts must follow, at the tail and the head.
        QTest::newRow("ranks past a block split, scores falling") << QStringList{"falling 1100"} << "ranks P1" << "4:1100/1100";
        QTest::newRow("ranks past a block split, scores rising") << QStringList{"rising 1100"} << "ranks P1" << "4:1100/1100";
        QTest::newRow("around past a block split") << QStringList{"rising 1100"} << "around 4 P3 1" << "1097 P4 4,1098 P3 3,1099 P2 2";
        const QStringList cases{"Zed 4=100", "Ann 4=90", "ZED 4=80", "Bo 4=70", "zed 4=60", "Cy 4=50"};
        QTest::newRow("around the best placed of names folding alike") << cases << "around 4 zEd 1" << "1 Zed 100,2 Ann 90";
        QTest::newRow("around a name stored as given") << cases << "around 4 zed 1" << "4 Bo 70,5 zed 60,6 Cy 50";
        QTest::newRow("around a name not on the board") << cases << "around 5 Zed 1" << "none";
        QTest::newRow("names folding alike, in order of arrival") << cases << "players ZeD" << "Zed,ZED,zed";
        QTest::newRow("names folding alike, the best placed shown")
            << QStringList{"zed 4=10", "Zed 4=5", "ZED 4=20"} << "players ZED 2" << "zed,ZED and 1 more";
        QTest::newRow("an old best sent again is not this week's")
            << QStringList{"old Ann 4=90", "Ann 4=90", "Bo 4=10"} << "week 4" << "Bo 10";
        QTest::newRow("an old best beaten is this week's") << QStringList{"old Ann 4=90", "Ann 4=95"} << "week 4" << "Ann 95";
        QTest::newRow("verified marks the replayed score only")
            << QStringList{"Ann 4=90", "Bo 4=80", "verify Bo 4=80", "verify Ann 4=90", "Ann 4=95"} << "top 4" << "Ann 95,Bo 80 v";
        QTest::newRow("verified only counts replays")
            << QStringList{"verified only", "Ann 4=90", "Bo 4=80", "verify Bo 4=80"} << "ranks Bo" << "4:1/1";
        QTest::newRow("verified only, this week") << QStringList{"verified only", "Ann 4=90", "Bo 4=80", "verify Bo 4=80"}
                                                  << "week 4" << "Bo 80 v";
    }

    void leaderboards()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, query);
        QFETCH(QString, answer);
        QCOMPARE(leaderboardsAnswer(events, query), answer);
    }

    void logSyncer_data()
    {
        QTest::addColumn<QString>("file"); // "" for a file of the test's own
        QTest::addColumn<QString>("failure"); // what each answer or the opening says, "" when synced
        QTest::newRow("a log file: every request answered once, after a sync") << "" << "";
        // A device that cannot be synced (as a failing disk): each request hears why, none is
        // answered as synced.
        QTest::newRow("a log that cannot be synced") << "/dev/full" << "could not be synced to disk: Invalid argument";
        QTest::newRow("a missing log") << "missing" << "cannot open";
    }

    void logSyncer()
    {
        QFETCH(QString, file);
        QFETCH(QString, failure);
        if (file.isEmpty() || file == QLatin1String("missing")) {
            file = m_dir.filePath(QStringLiteral("sync-%1.log").arg(file));
            if (!file.contains(QLatin1String("missing"))) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly) && f.write("log") == 3);
            }
        }
        QString why;
        std::unique_ptr<LogSyncer> syncer = LogSyncer::open(QFile::encodeName(file), &why);
        if (failure.startsWith(QLatin1String("cannot open"))) {
            QVERIFY(!syncer);
            QVERIFY2(why.startsWith(failure) && why.contains(file), qPrintable(why));
            return;
        }
        QVERIFY2(syncer, qPrintable(why));
        // Requests from several threads, the syncer ended while some may still wait: each is
        // answered exactly once, and fewer syncs than requests answer them all.
        constexpr int Threads = 4, Each = 50;
        std::mutex mutex;
        QMap<int, int> answers;
        QStringList failures;
        {
            std::vector<std::thread> threads;
            for (int t = 0; t < Threads; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < Each; ++i)
                        syncer->request([&, n = t * Each + i](const Status& s) {
                            std::lock_guard lock(mutex);
                            ++answers[n];
                            if (!s)
                                failures << s.reason();
                        });
                });
            for (std::thread& t : threads)
                t.join();
            QVERIFY(syncer->syncs() <= quint64(Threads * Each));
            syncer.reset();
        }
        QCOMPARE(answers.size(), Threads * Each);
        QVERIFY(std::all_of(answers.cbegin(), answers.cend(), [](int n) { return n == 1; }));
        if (failure.isEmpty()) {
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(failures.size(), Threads * Each);
            QVERIFY2(failures.first().endsWith(failure), qPrintable(failures.first()));
        }
    }

    void importAndExport_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("error"); // empty: imported
        const QByteArray header = "time,board,zq,name,verified\r\n";
        // (after a byte order mark, as spreadsheets write)
        QTest::newRow("hostile names") << "\xEF\xBB\xBF" + header + "2026-01-02T03:04:05Z,4,120,\"Ann, \"\"the\"\" best\",true\r\n"
                                                   "2026-01-02T03:04:06.250Z,5,33.5,\"two\nlines\",false\r\n"
                                                   "2026-01-02T03:04:07+00:00,7,34.5,J\xC3\xB6rg,false\r\n"
                                                   "2026-01-02T03:04:08Z,6,0.5001,\"\",true\r\n"
                                                   // a tie: the first of equal scores keeps its place
                                                   "2026-01-02T03:05:00Z,6,7,Tie,false\r\n2026-01-02T03:05:01Z,6,7,Other,false\r\n"
                                                   "2026-01-02T03:05:02Z,6,7,Tie,false\r\n"
                                                   "2026-01-02T03:05:03Z,7,2,\"Smith, John\",false" << QString();
        const QByteArray hostile = "2026-01-02T03:04:05Z,4,120,\"Ann, \"\"the\"\" best\",true\r\n"
                                   "2026-01-02T03:04:06.250Z,5,33.5,\"two\nlines\",false\r\n"
                                   "2026-01-02T03:04:07+00:00,7,34.5,J\xC3\xB6rg,false\r\n"
                                   "2026-01-02T03:04:08Z,6,0.5001,\"\",true\r\n"
                                   "2026-01-02T03:05:00Z,6,7,Tie,false\r\n2026-01-02T03:05:01Z,6,7,Other,false\r\n"
                                   "2026-01-02T03:05:02Z,6,7,Tie,false\r\n"
                                   "2026-01-02T03:05:03Z,7,2,\"Smith, John\",false";
        QTest::newRow("quoted header after a byte order mark")
            << "\xEF\xBB\xBF\"time\",\"board\",\"zq\",\"name\",\"verified\"\r\n" + hostile << QString();
        // Past 64 KiB a record is refused where it starts, before it is held whole.
        QTest::newRow("field past 64 KiB") << header + "2026-01-02T03:04:05Z,4,1,\"" + QByteArray(70000, 'a') + "\",true\n"
                                           << "line 2: a record is longer than 65536 bytes";
        QTest::newRow("quote not closed, then much more") << header + "2026-01-02T03:04:05Z,4,1,\"a\n" + QByteArray("x\n").repeated(100000)
                                                          << "line 2: a record is longer than 65536 bytes";
        QTest::newRow("a header of many columns") << QByteArray(",").repeated(200000) + "\n" << "line 1: a record is longer than 65536 bytes";
        QTest::newRow("NUL bytes without end") << QByteArray(300000, '\0') << "line 1: a record is longer than 65536 bytes";
        QTest::newRow("no header") << QByteArray("2026-01-02T03:04:05Z,4,1,a,true\n") << "line 1: the first line must be";
        QTest::newRow("bad date") << header + "2026-01-02T03:04:05Z,4,1,a,true\n2026-02-30T00:00:00Z,4,1,a,true\n" << "line 3: time \"2026-02-30";
        QTest::newRow("local time") << header + "2026-01-02T03:04:05,4,1,a,true\n" << "line 2: time";
        QTest::newRow("future") << header + "2999-01-02T03:04:05Z,4,1,a,true\n" << "line 2: time 2999-01-02T03:04:05Z lies in the future";
        QTest::newRow("board 3") << header + "2026-01-02T03:04:05Z,3,1,a,true\n" << "line 2: board \"3\"";
        QTest::newRow("board 8 after a quoted line break") << header + "2026-01-02T03:04:05Z,4,1,\"a\nb\",true\n2026-01-02T03:04:05Z,8,1,a,true\n" << "line 4: board \"8\"";
        QTest::newRow("five decimals") << header + "2026-01-02T03:04:05Z,4,1.00001,a,true\n" << "line 2: zq \"1.00001\"";
        QTest::newRow("zero") << header + "2026-01-02T03:04:05Z,4,0.5,a,true\n" << "line 2: zq must be above zero";
        QTest::newRow("negative") << header + "2026-01-02T03:04:05Z,4,-5,a,true\n" << "line 2: zq \"-5\"";
        // Past what the game can show: such a record would make every game refuse the reply.
        QTest::newRow("too large") << header + "2026-01-02T03:04:05Z,4,1000000000,a,true\n" << "line 2: zq is larger";
        QTest::newRow("verified yes") << header + "2026-01-02T03:04:05Z,4,1,a,yes\n" << "line 2: verified must be true or false";
        QTest::newRow("comma unquoted") << header + "2026-01-02T03:04:05Z,4,1,a,b,true\n" << "line 2: expected 5 fields";
        QTest::newRow("quote not closed") << header + "2026-01-02T03:04:05Z,4,1,\"a,true\n" << "line 2: a quoted field is not closed";
        QTest::newRow("stray quote") << header + "2026-01-02T03:04:05Z,4,1,a\"b,true\n" << "line 2: a quote inside";
    }

    void importAndExport()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, error);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString db = m_dir.filePath(QStringLiteral("import-%1.sqlite").arg(tag));
        const QString in = m_dir.filePath(QStringLiteral("in-%1.csv").arg(tag));
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
        QByteArray out;
        // One row already stored: a failed import leaves it alone and adds nothing.
        QVERIFY(ScoreStore(db).isOpen());
        {
            ScoreStore store(db);
            QVERIFY(store.submitBatch({Submission{{5, 0, 0, 0}, QStringLiteral("Before"), QStringLiteral("x")}}, nullptr, nullptr));
        }
        const int code = runProgram({QStringLiteral("--db"), db, QStringLiteral("--import"), in}, &out);
        const QString exported = m_dir.filePath(QStringLiteral("out-%1.csv").arg(tag));
        QCOMPARE(runProgram({QStringLiteral("--db"), db, QStringLiteral("--export"), exported}, &out), 0);
        QFile e(exported);
        QVERIFY(e.open(QIODevice::ReadOnly));
        const QByteArray first = e.readAll();
        if (!error.isEmpty()) {
            QCOMPARE(code, 1);
            QCOMPARE(first.count("\r\n"), 2); // the header and the row stored before
            QByteArray why;
            runProgram({QStringLiteral("--db"), db, QStringLiteral("--import"), in}, &why);
            QVERIFY2(why.contains(error.toUtf8()) && why.contains("nothing stored"), why.constData());
            return;
        }
        QCOMPARE(code, 0);
        QCOMPARE(first.count("\r\n"), 10);
        QVERIFY2(first.contains("2026-01-02T03:05:03.000Z,7,2,\"Smith, John\",false\r\n"), first.constData());
        QVERIFY2(first.contains("2026-01-02T03:04:05.000Z,4,120,\"Ann, \"\"the\"\" best\",true\r\n"), first.constData());
        QVERIFY(first.contains("2026-01-02T03:04:06.250Z,5,34,two lines,false\r\n")); // 33.5 goes to the even 34
        QVERIFY(first.contains("2026-01-02T03:04:07.000Z,7,34,J\xC3\xB6rg,false\r\n"));
        QVERIFY(first.contains("2026-01-02T03:04:08.000Z,6,1,Anonymous,true\r\n")); // as a submitted empty name
        // The same file again: every row is counted as stored already (none of the file's own rows
        // counts against another); refusing duplicates stores nothing.
        QVERIFY(runProgram({QStringLiteral("--db"), db, QStringLiteral("--import"), in}, &out) == 0);
        QVERIFY2(out.contains("8 of them were stored already"), out.constData());
        QCOMPARE(runProgram({QStringLiteral("--db"), db, QStringLiteral("--import"), in, QStringLiteral("--refuse-duplicates")}, &out), 1);
        QVERIFY2(out.contains("line 2: the same row is stored already"), out.constData());
        QCOMPARE(runProgram({QStringLiteral("--db"), db, QStringLiteral("--list"), QStringLiteral("--limit"), QStringLiteral("100")}, &out), 0);
        QCOMPARE(out.count('\n'), 1 + 1 + 2 * 8); // the header, the row stored before, the file twice
        // Into a new database and out again: the same rows, the same boards.
        const QString copy = m_dir.filePath(QStringLiteral("copy-%1.sqlite").arg(tag));
        QVERIFY(ScoreStore(copy).isOpen());
        QCOMPARE(runProgram({QStringLiteral("--db"), copy, QStringLiteral("--import"), exported}, &out), 0);
        const QString again = m_dir.filePath(QStringLiteral("again-%1.csv").arg(tag));
        QCOMPARE(runProgram({QStringLiteral("--db"), copy, QStringLiteral("--export"), again}, &out), 0);
        QFile a(again);
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), first);
        startService(0, copy);
        QCOMPARE(get(m_port, target(0, 0, 0, 0, "Peek")).fields().mid(1, 8),
                 (QStringList{"120", "34", "7", "34", "Ann,%20\"the\"%20best", "two%20lines", "Tie", "J\u00f6rg"}));
        QCOMPARE(topTen(get(m_port, "/zimble1.asp").body, 6),
                 (QList<std::pair<QString, qint64>>{{"Tie", 7}, {"Other", 7}, {"Anonymous", 1}}));
        m_service.reset();
    }

    void backupUnderLoad()
    {
        const QString file = m_dir.filePath(QStringLiteral("live.sqlite"));
        QProcess service;
        const quint16 port = startProgram(service, {QStringLiteral("--db"), file, QStringLiteral("--rate-limit"), QStringLiteral("0"), QStringLiteral("--quiet")});
        QVERIFY(port);
        QNetworkAccessManager nam;
        int pending = 0, acknowledged = 0;
        auto submit = [&](int i) {
            QNetworkReply* r = nam.get(QNetworkRequest(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target(i, 0, 0, 0, "B" + QByteArray::number(i)))));
            ++pending;
            connect(r, &QNetworkReply::finished, r, [&, r] {
                acknowledged += r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                --pending;
                r->deleteLater();
            });
        };
        for (int i = 1; i <= 100; ++i)
            submit(i);
        QTRY_COMPARE_WITH_TIMEOUT(pending, 0, 20000);
        // Submissions keep coming while the copy is made.
        QProcess backup;
        const QString copy = m_dir.filePath(QStringLiteral("copy.sqlite"));
        backup.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), {QStringLiteral("--db"), file, QStringLiteral("--backup"), copy});
        for (int i = 101; i <= 400; ++i)
            submit(i);
        QTRY_COMPARE_WITH_TIMEOUT(pending, 0, 30000);
        QVERIFY(backup.state() == QProcess::NotRunning || backup.waitForFinished(30000));
        QCOMPARE(backup.exitCode(), 0);
        QCOMPARE(acknowledged, 400);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
            db.setDatabaseName(copy);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
            // A consistent moment: the submissions before it, each best with its submission.
            QVERIFY(q.exec(QStringLiteral("SELECT count(*), (SELECT count(*) FROM bests), (SELECT count(*) FROM bests b "
                                          "JOIN submissions s ON s.id = b.submission_id) FROM submissions")) && q.next());
            QVERIFY2(q.value(0).toInt() >= 100 && q.value(0).toInt() <= 400, qPrintable(q.value(0).toString()));
            QCOMPARE(q.value(1).toInt(), q.value(0).toInt());
            QCOMPARE(q.value(2).toInt(), q.value(0).toInt());
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        QByteArray out;
        QCOMPARE(runProgram({QStringLiteral("--db"), QStringLiteral("postgresql://nobody:Pw5ecret@127.0.0.1:1/x"), QStringLiteral("--backup"), copy}, &out), 1);
        QVERIFY2(!out.contains("Pw5ecret"), out.constData());
        QCOMPARE(runProgram({QStringLiteral("--db"), file, QStringLiteral("--backup"), copy, QStringLiteral("--list")}, &out), 2);
        // Never over the database it copies, nor over its write-ahead log (committed transactions).
        for (const QString& own : {file, file + QStringLiteral("-wal")}) {
            QCOMPARE(runProgram({QStringLiteral("--db"), file, QStringLiteral("--backup"), own}, &out), 1);
            QVERIFY2(out.contains("is the database itself"), out.constData());
        }
        QCOMPARE(get(port, target(0, 0, 0, 0, "Peek")).fields().value(1), QStringLiteral("400"));
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
    }

    void acknowledgedSubmissionsSurviveSigkill()
    {
        const QString file = m_dir.filePath(QStringLiteral("killed.sqlite"));
        const QStringList args{QStringLiteral("--db"), file, QStringLiteral("--rate-limit"), QStringLiteral("0"), QStringLiteral("--quiet")};
        QProcess p;
        const quint16 port = startProgram(p, args);
        QVERIFY(port);
        // Sixty at once, each answered; then the process dies without a chance to tidy up.
        QNetworkAccessManager nam;
        int acknowledged = 0, pending = 0;
        for (int i = 1; i <= 60; ++i) {
            QNetworkReply* r = nam.get(QNetworkRequest(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + target(i, 0, 0, 0, "K" + QByteArray::number(i)))));
            ++pending;
            connect(r, &QNetworkReply::finished, r, [&, r] {
                acknowledged += r->readAll().contains("Congratulations") || r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                --pending;
                r->deleteLater();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(pending, 0, 20000);
        QCOMPARE(acknowledged, 60);
        p.kill();
        QVERIFY(p.waitForFinished(10000));
        QProcess list;
        list.start(QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored"), {QStringLiteral("--db"), file, QStringLiteral("--list"), QStringLiteral("--limit"), QStringLiteral("1000")});
        QVERIFY(list.waitForFinished(20000));
        QCOMPARE(list.readAllStandardOutput().count('\n'), 61);
    }

    // Under systemd (Type=notify) the program says READY=1 once it listens and STOPPING=1 when
    // asked to stop. Its log lines go through categories an operator can switch off one by one.
    void tellsSystemdWhenReadyAndStopping()
    {
        const QString path = m_dir.filePath(QStringLiteral("notify"));
        const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(sock >= 0);
        const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(size_t(encoded.size()) < sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
        QVERIFY(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0);
        auto receive = [sock]() -> QByteArray {
            pollfd pfd{sock, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) != 1)
                return {};
            char buffer[512];
            const ssize_t n = ::recv(sock, buffer, sizeof(buffer), 0);
            return n > 0 ? QByteArray(buffer, n) : QByteArray();
        };

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), path);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zimble.scored.http.info=false"));
        p.setProcessEnvironment(env);
        const quint16 port = startProgram(p, {QStringLiteral("--db"), m_dir.filePath(QStringLiteral("notified.sqlite"))});
        QVERIFY(port);
        QCOMPARE(receive(), QByteArray("READY=1"));
        QCOMPARE(get(port, "/health").status, 200);
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QCOMPARE(receive(), QByteArray("STOPPING=1"));
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray log = p.readAllStandardError();
        QVERIFY2(('\n' + log).contains("\nzimble-scored: stopping\n") && !log.contains("/health"), log.constData());
    }

    // Every start-up failure names what is wrong, with the manual's status: 2 for a wrong
    // command line, 1 for the rest; no output carries the password. In the arguments and the
    // message, {dir} is a folder of this test, {open} one anyone may write, {busy} a port in use,
    // {free} a port nobody serves, {first} the first port anyone may listen on and {privileged}
    // the one below it, {user} the user the program runs as. Rows marked
    // unprivileged run as nobody when the tests run as root (root may write anywhere and bind
    // any port).
    void startupFailures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString db = QStringLiteral("--db");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << false << 2
                                        << QStringLiteral("unknown option --frobnicate (see --help)");
        QTest::newRow("unknown option, one dash") << QStringList{QStringLiteral("-frobnicate=1")} << false << 2
                                                  << QStringLiteral("unknown option -frobnicate (see --help)");
        QTest::newRow("port out of range") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999"), db, QStringLiteral("{dir}/g.sqlite")}
                                           << false << 2 << QStringLiteral("--listen: port 99999 is out of range (0 to 65535)");
        // Commands on stored data name their database, and it must exist: none is made for them.
        QTest::newRow("--list without --db") << QStringList{QStringLiteral("--list")} << false << 2
                                             << QStringLiteral("--list needs --db, the database to work on");
        QTest::newRow("--remove-name without --db") << QStringList{QStringLiteral("--remove-name"), QStringLiteral("Ann")} << false << 2
                                                    << QStringLiteral("--remove-name needs --db");
        QTest::newRow("--export without --db") << QStringList{QStringLiteral("--export"), QStringLiteral("{dir}/x.csv")} << false << 2
                                               << QStringLiteral("--export needs --db");
        QTest::newRow("--list, no such database") << QStringList{QStringLiteral("--list"), db, QStringLiteral("{dir}/never.sqlite")} << false << 1
                                                  << QStringLiteral("cannot open the database {dir}/never.sqlite: file {dir}/never.sqlite does not exist");
        QTest::newRow("--backup, no such database") << QStringList{QStringLiteral("--backup"), QStringLiteral("{dir}/b.copy"), db, QStringLiteral("{dir}/never.sqlite")}
                                                    << false << 1 << QStringLiteral("file {dir}/never.sqlite does not exist");
        // An export or backup never replaces the database, its own files, or what is not a file.
        QTest::newRow("--export onto the database") << QStringList{db, QStringLiteral("{dir}/guarded.sqlite"), QStringLiteral("--export"), QStringLiteral("{dir}/guarded.sqlite")}
                                                    << false << 1 << QStringLiteral("is the database itself or one of its own files");
        QTest::newRow("--export onto its -wal") << QStringList{db, QStringLiteral("{dir}/guarded.sqlite"), QStringLiteral("--export"), QStringLiteral("{dir}/guarded.sqlite-wal")}
                                                << false << 1 << QStringLiteral("is the database itself or one of its own files");
        QTest::newRow("--backup onto the file behind a symlinked --db")
            << QStringList{db, QStringLiteral("{dir}/guarded-link.sqlite"), QStringLiteral("--backup"), QStringLiteral("{dir}/guarded.sqlite")}
            << false << 1 << QStringLiteral("is the database itself or one of its own files");
        QTest::newRow("--export onto a symlinked --db") << QStringList{db, QStringLiteral("{dir}/guarded.sqlite"), QStringLiteral("--export"), QStringLiteral("{dir}/guarded-link.sqlite")}
                                                        << false << 1 << QStringLiteral("is the database itself or one of its own files");
        QTest::newRow("--export onto a FIFO") << QStringList{db, QStringLiteral("{dir}/guarded.sqlite"), QStringLiteral("--export"), QStringLiteral("{dir}/guarded.fifo")}
                                              << false << 1 << QStringLiteral("{dir}/guarded.fifo exists and is not a regular file");
        QTest::newRow("--backup onto a FIFO") << QStringList{db, QStringLiteral("{dir}/guarded.sqlite"), QStringLiteral("--backup"), QStringLiteral("{dir}/guarded.fifo")}
                                              << false << 1 << QStringLiteral("{dir}/guarded.fifo exists and is not a regular file");
        QTest::newRow("--limit without --list") << QStringList{db, QStringLiteral("{dir}/a.sqlite"), QStringLiteral("--limit"), QStringLiteral("5")}
                                                << false << 2 << QStringLiteral("--limit goes with --list");
        QTest::newRow("stray argument") << QStringList{db, QStringLiteral("{dir}/a.sqlite"), QStringLiteral("scores.sqlite")}
                                        << false << 2 << QStringLiteral("unexpected argument \"scores.sqlite\"");
        QTest::newRow("option without its value") << QStringList{db} << false << 2 << QStringLiteral("Missing value after '--db'");
        QTest::newRow("IPv6 prefix past 128") << QStringList{QStringLiteral("--ipv6-prefix"), QStringLiteral("129"), db, QStringLiteral("{dir}/p.sqlite")}
                                              << false << 2 << QStringLiteral("--ipv6-prefix wants a prefix length from 1 to 128");
        QTest::newRow("port in use") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:{busy}"), db, QStringLiteral("{dir}/b.sqlite")}
                                     << false << 1 << QStringLiteral("cannot listen on 127.0.0.1:{busy}: address already in use");
        QTest::newRow("privileged port") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:{privileged}"), db, QStringLiteral("{open}/c.sqlite")}
                                         << true << 1 << QStringLiteral("permission denied (ports below {first} need ");
        QTest::newRow("address of another machine") << QStringList{QStringLiteral("--listen"), QStringLiteral("192.0.2.1:8417"), db, QStringLiteral("{dir}/d.sqlite")}
                                                    << false << 1 << QStringLiteral("cannot listen on 192.0.2.1:8417: address not available on this machine");
        QTest::newRow("missing folder") << QStringList{db, QStringLiteral("{dir}/no/such/e.sqlite")} << false << 1
                                        << QStringLiteral("cannot open the database {dir}/no/such/e.sqlite: folder {dir}/no/such does not exist");
        QTest::newRow("missing folder, --list") << QStringList{QStringLiteral("--list"), db, QStringLiteral("{dir}/none/e.sqlite")} << false << 1
                                                << QStringLiteral("folder {dir}/none does not exist");
        QTest::newRow("folder not writable") << QStringList{db, QStringLiteral("{open}/closed/f.sqlite")} << true << 1
                                             << QStringLiteral("folder {open}/closed is not writable by user {user}");
        QTest::newRow("file not writable") << QStringList{db, QStringLiteral("{open}/readonly.sqlite")} << true << 1
                                           << QStringLiteral("file {open}/readonly.sqlite is not writable by user {user}");
        QTest::newRow("not a database") << QStringList{db, QStringLiteral("{dir}/notes.txt")} << false << 1
                                        << QStringLiteral("cannot open the database {dir}/notes.txt: not a database");
        QTest::newRow("PostgreSQL not running") << QStringList{db, QStringLiteral("postgresql://zimble:hunter2@127.0.0.1:{free}/scores")}
                                                << false << 1
                                                << QStringLiteral("cannot open the database postgresql://zimble@127.0.0.1:{free}/scores: "
                                                                  "PostgreSQL at 127.0.0.1:{free} refused the connection");
        QTest::newRow("PostgreSQL, password with @, --list") << QStringList{QStringLiteral("--list"), db, QStringLiteral("postgres://zimble:hunter2@x@127.0.0.1:{free}/scores")}
                                                             << false << 1 << QStringLiteral("cannot open the database postgres://zimble@127.0.0.1:{free}/scores: ");
    }

    void startupFailures()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, unprivileged);
        QFETCH(int, status);
        QFETCH(QString, message);
        const bool root = ::geteuid() == 0;
        QStringList program{QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored")};
        if (unprivileged && root) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("running as root without setpriv: cannot run the service as an unprivileged user");
            program = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups")} + program;
        }
        const passwd* pw = ::getpwuid(::geteuid());
        const QString user = unprivileged && root ? QStringLiteral("nobody") : QString::fromLocal8Bit(pw ? pw->pw_name : "");
        auto setting = [](const char* path) {
            QFile f(QString::fromLatin1(path));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : -1;
        };
        const int first = setting("/proc/sys/net/ipv4/ip_unprivileged_port_start");
        if (QTest::currentDataTag() == QLatin1String("privileged port") && first <= 1)
            QSKIP("this machine lets anyone listen on any port (net.ipv4.ip_unprivileged_port_start)");
        if (QTest::currentDataTag() == QLatin1String("address of another machine") && setting("/proc/sys/net/ipv4/ip_nonlocal_bind") == 1)
            QSKIP("this machine lets programs listen on addresses it does not have (net.ipv4.ip_nonlocal_bind)");

        QTemporaryDir open;
        QVERIFY(open.isValid());
        QVERIFY(QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7777)));
        QVERIFY(QDir(open.path()).mkdir(QStringLiteral("closed")));
        QVERIFY(QFile::setPermissions(open.filePath(QStringLiteral("closed")), QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        for (const QString& name : {open.filePath(QStringLiteral("readonly.sqlite")), m_dir.filePath(QStringLiteral("notes.txt"))}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Scores to enter by hand:\nAnn 120\nBo 340\n");
        }
        QVERIFY(QFile::setPermissions(open.filePath(QStringLiteral("readonly.sqlite")), QFileDevice::ReadOwner | QFileDevice::ReadOther));
        // A database, a symlink to it and a FIFO for the export and backup rows.
        const QString guarded = m_dir.filePath(QStringLiteral("guarded.sqlite"));
        QVERIFY(ScoreStore(guarded).isOpen());
        QFile::link(guarded, m_dir.filePath(QStringLiteral("guarded-link.sqlite")));
        const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("guarded.fifo")));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0 || errno == EEXIST);
        const QByteArray guardedBytes = [&] { QFile f(guarded); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();
        QTcpServer busy, unused;
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        QVERIFY(unused.listen(QHostAddress::LocalHost, 0));
        const QString free = QString::number(unused.serverPort());
        unused.close();
        auto fill = [&](QString text) {
            return text.replace(QLatin1String("{dir}"), m_dir.path())
                .replace(QLatin1String("{open}"), open.path())
                .replace(QLatin1String("{busy}"), QString::number(busy.serverPort()))
                .replace(QLatin1String("{free}"), free)
                .replace(QLatin1String("{privileged}"), QString::number(first - 1))
                .replace(QLatin1String("{first}"), QString::number(first))
                .replace(QLatin1String("{user}"), user);
        };
        for (QString& a : args)
            a = fill(a);
        QProcess p;
        const QString executable = program.takeFirst();
        p.start(executable, program + args);
        QVERIFY(p.waitForFinished(20000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(err.contains(fill(message).toUtf8()), err.constData());
        QCOMPARE(p.exitCode(), status);
        QVERIFY2(!err.contains("hunter2") && !err.contains("\\u{000a}") && err.count('\n') == 1, err.constData());
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never.sqlite"))));
        // The database and the FIFO are as they were.
        QFile kept(guarded);
        QVERIFY(kept.open(QIODevice::ReadOnly) && kept.readAll() == guardedBytes);
        struct stat st = {};
        QVERIFY(::stat(fifo.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    void commandLine()
    {
        const QString program = QStringLiteral(ZIMBLE_BINARY_DIR "/server/zimble-scored");
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished());
        const QByteArray text = help.readAllStandardOutput();
        QVERIFY(text.contains("--listen") && text.contains("--db") && text.contains("--rate-limit"));
        // Every command, and where the API is described.
        for (const char* part : {"--list", "--remove-name", "--export", "--import", "--backup", "/api/v1/records", "docs/api.md"})
            QVERIFY2(text.contains(part), part);
        QProcess bad;
        bad.start(program, {QStringLiteral("--listen"), QStringLiteral("nonsense")});
        QVERIFY(bad.waitForFinished());
        QCOMPARE(bad.exitCode(), 2);
        QProcess nodb;
        nodb.start(program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                             m_dir.filePath(QStringLiteral("no/such/dir/x.sqlite"))});
        QVERIFY(nodb.waitForFinished());
        QCOMPARE(nodb.exitCode(), 1);
        QVERIFY(nodb.readAllStandardError().contains("cannot open the database"));
    }
};

QTEST_MAIN(TestService)
#include "test_service.moc"
