#pragma once
// The score service's storage: every accepted submission and the world record of each board
// size, in SQLite (one file) or PostgreSQL (shared by several service instances), through one
// Database connection (database.h), used from the thread that made it. Every call returns its
// outcome as a Status.

#include "leaderboards.h"
#include "storeerror.h"
#include "playerqueries.h"
#include "transfer.h"

#include "game/boardsize.h"
#include "scores/exchange.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QStringList>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QSqlQuery;

namespace zimble::server {

class Database;
class SubmissionWriter;

// A database location as it may be shown in logs, errors and metrics: a PostgreSQL URL without
// its password, a file path as given.
QString printableLocation(const QString& location);

// Reads the rows of a query of "board, score, holder, set_at" into `out`.
Status readRecordRows(Database& db, QSqlQuery& q, WorldRecords& out);

struct Submission {
    std::array<qint64, BoardSizeCount> scores{}; // boards 4 to 7
    QString name;                   // already cleaned
    QString client;                 // the client's address
};

// One replay as the service judged it.
struct ReplayResult {
    int board = 0;
    bool verified = false;
    QString reason;         // why not, for the log and the metrics
    bool newRecord = false; // it made the board's verified record
};

// One stored replay as the replay page and the API show it.
struct StoredReplay {
    qint64 id = 0;
    GameReplay replay;     // clickCycles empty when stored without them
    qint64 whole = 0;      // the whole-number ZQ it was sent for
    QString name;
    bool verified = false;
    QString reason;        // why not, when not verified
    qint64 submission = 0; // the submission it backs; 0 for none
    QDateTime submittedAt; // when that submission was stored
    QDateTime receivedAt;
};

// Invariant: the leaderboards hold what the database held up to their last ids, or they are
// unread and read anew before anything answers from them (see Leaderboards).
class ScoreStore {
public:
    enum class Migration { Now, Later };

    // Opens the database, given as a file path (SQLite) or a "postgresql://user:password@host:port/db"
    // URL, creating the tables on first use (with Later, at migrate()). Every instance gets its
    // own connection. With verifiedOnly, records, the ten best and ranks count verified
    // submissions only.
    explicit ScoreStore(const QString& location, bool verifiedOnly = false, Migration migration = Migration::Now);
    ~ScoreStore();
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    // Whether the connection is open (and with Migration::Now, the schema current); else why not.
    bool isOpen() const { return m_open; }
    QString openError() const { return m_openError; }
    // The name of this store's QSqlDatabase connection (for the store's own thread).
    QString connectionName() const;
    // Brings the schema to this program's version and prepares the statements (Migration::Later).
    Status migrate();
    bool isMigrated() const { return m_migrated; }

    // PostgreSQL: whether the connection is lost (the server gone or restarting); reconnect()
    // then tries to open it again and to take up where it stopped.
    bool connectionLost() const;
    // Whether the connection still answers; marks it lost when not.
    Status probe();
    // For the service: the write-ahead log copied back and synced on threads of their own (see
    // Database). submitBatch() may then return before its commit is on disk: whenDurable() tells
    // when it is, before anyone is told that it was stored.
    void diskWorkInBackground();
    void whenDurable(std::function<void(const Status&)> done);
    // Reads the standings when they have not been read yet.
    Status ensureStandings();
    bool standingsRead() const { return m_boards.isRead(); }
    Status reconnect();
    // PostgreSQL: calls `changed` on this thread whenever another connection commits a change
    // (LISTEN/NOTIFY); subscribed again by reconnect(). False where not supported.
    bool listenForChanges(std::function<void()> changed);

    // Stores the submissions in one transaction, in order. Each score becomes the world record of
    // its board when it is strictly higher than the record (the earlier record keeps a tie).
    // `won[i]` lists the boards where submission i set the record; `after` holds the records as
    // the transaction left them. A failed transaction is retried while the database is busy, but
    // not past `deadline` (the game gives up after 20 s).
    Status submitBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after,
                       QDeadlineTimer deadline = QDeadlineTimer(12000));

    // The world records: of all submissions, or of verified ones with verifiedOnly.
    Status records(WorldRecords& out);

    // Checks each replay against the name's submission of that score and stores it with the
    // outcome, in one transaction; a verified one may set the board's verified record.
    Status storeReplays(const ReplaySubmission& submission, const QString& client, QList<ReplayResult>* results);
    // The stored replay of that id; empty when there is none.
    Status replay(qint64 id, std::optional<StoredReplay>* out);
    // The leaderboards as this store knows them: read from the whole table once, then following
    // the submissions this store commits and, through catchUp(), those of other writers.
    const Leaderboards& boards() const { return m_boards; }
    // The records and the ten best players of each board.
    Status pageData(PageData& out);
    // Takes in what other writers stored since, or after a moderation reads the leaderboards
    // anew; until that has succeeded they stay unread.
    Status catchUp();
    // True when another connection changed the database since the last call (SQLite); always
    // true for PostgreSQL, which does not tell.
    bool changedElsewhere();

    // Moderation (Moderation, moderation.h). Names match as on the pages: ignoring case (foldName).
    // Submissions newest first (or by one board's score, highest first), optionally of one name.
    Status list(int board, const QString& name, int limit, QList<StoredSubmission>& out);
    // Deletes the submissions and replays of every name folding like `name` and recomputes each
    // board's records from what remains; with dryRun, says what it would do and changes nothing.
    // The names it matched in `names`.
    Status removeName(const QString& name, int* removed, WorldRecords* before, WorldRecords* after, bool dryRun = false,
                      QStringList* names = nullptr);

    // Player pages and the records API (PlayerQueries, playerqueries.h). Names are found ignoring case.
    // The best placed MaxPlayersShown of the stored names that fold like `name`, each with its
    // bests, ranks, the `neighbours` places above and below on each board, and its history;
    // empty when none has a score.
    Status players(const QString& name, int neighbours, FoundPlayers& out);
    // Every submission as CSV (RFC 4180): "time,board,zq,name,verified", one row per board score
    // above zero, in the order stored, read in chunks so that memory stays flat. `rows` counts them.
    Status exportCsv(QIODevice& out, qint64* rows);
    // Reads that format and stores each row as one submission on one board at its time, all or
    // nothing in one transaction. A bad row stops it with "line N: reason". Rows equal to a stored
    // one are counted, and with refuseDuplicates stop it.
    Status importCsv(QIODevice& in, ImportOutcome* outcome, bool refuseDuplicates = false);
    // SQLite: a consistent copy of the live database in `file` (SQLite's online backup API).
    Status backup(const QString& file);

private:
    // Sets each record's replay and verified mark from the leaderboards.
    void markVerified(WorldRecords& out) const;
    Status prepareStatements();
    // Reads every player's best from the bests table into `into`, with the last submission they include.
    Status loadStandings(Leaderboards& into);
    Status runBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after);
    Status readRecords(QSqlQuery& q, WorldRecords& out);
    // Offers every submission after what `into` holds to it (or to `pending` when given).
    Status readSince(Leaderboards& into, QList<StoredSubmission>* pending);
    // Takes in every verified replay after what `into` holds.
    Status readReplaysSince(Leaderboards& into);
    Status readGeneration(qint64* out);
    Status runReplays(const ReplaySubmission& submission, const QString& client, QList<ReplayResult>* results);
    // The submission a replay of `whole` on the board backs: the name's latest with that score.
    Status findSubmission(int index, const QString& name, qint64 whole, qint64* id, QDateTime* at);
    // Starts a new week's ten best when the week has turned.
    Status followWeek(Leaderboards& into);

    QString m_location;
    QString m_openError;
    bool m_open = false;
    bool m_migrated = false;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<SubmissionWriter> m_writer;
    std::unique_ptr<QSqlQuery> m_readRecords;
    std::unique_ptr<QSqlQuery> m_lockRecords;
    std::unique_ptr<QSqlQuery> m_since;
    std::unique_ptr<QSqlQuery> m_generation;
    std::unique_ptr<QSqlQuery> m_replaysSince;
    std::unique_ptr<QSqlQuery> m_insertReplay;
    std::unique_ptr<QSqlQuery> m_updateVerified;
    std::unique_ptr<QSqlQuery> m_readVerified;
    std::unique_ptr<QSqlQuery> m_lockVerified;
    std::unique_ptr<QSqlQuery> m_submissionExists;
    const bool m_verifiedOnly;
    Leaderboards m_boards;
    qint64 m_seenGeneration = -1; // moderation count when the leaderboards were read
    // What the last batch's transaction left, with the count of other connections' commits read
    // inside it (Database::commitsElsewhere); dropped by every other write on this connection.
    struct AfterBatch {
        qint64 version = 0;
        WorldRecords records;
        qint64 generation = 0;
    };
    std::optional<AfterBatch> m_afterBatch;
};

} // namespace zimble::server
