#pragma once
// The score service's storage: every accepted submission and the world record of each board
// size, in SQLite (one file) or PostgreSQL (shared by several service instances). One ScoreStore
// is one database connection, used from the thread that made it.

#include "leaderboards.h"
#include "playerqueries.h"

#include "game/boardsize.h"
#include "scores/exchange.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QSqlQuery;

namespace zimble::server {

// A database location as it may be shown in logs, errors and metrics: a PostgreSQL URL without
// its password, a file path as given.
QString printableLocation(const QString& location);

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

class ScoreStore {
public:

    // Opens the database, given as a file path (SQLite) or a "postgresql://user:password@host:port/db"
    // URL, creating the tables on first use. Every instance gets its own connection. With
    // verifiedOnly, records, the ten best and ranks count verified submissions only.
    explicit ScoreStore(const QString& location, bool verifiedOnly = false);
    ~ScoreStore();
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    bool isOpen() const { return m_open; }
    bool isSqlite() const { return m_sqlite; }
    QString lastError() const { return m_error; }
    // The name of this store's QSqlDatabase connection (for the store's own thread).
    QString connectionName() const { return m_connection; }

    // PostgreSQL: whether the last failure was the connection's loss (the server gone or
    // restarting); reconnect() then tries to open it again and to take up where it stopped.
    bool connectionLost() const { return m_lost; }
    // After a failure on PostgreSQL: whether the connection still answers (sets connectionLost()).
    void checkConnection();
    // Reads the standings when they have not been read yet; false when that fails.
    bool ensureStandings() { return m_boards.isRead() || catchUp(); }
    bool reconnect();
    // PostgreSQL: calls `changed` on this thread whenever another connection commits a change
    // (LISTEN/NOTIFY); subscribed again by reconnect(). False where not supported.
    bool listenForChanges(std::function<void()> changed);

    // Stores the submissions in one transaction, in order. Each score becomes the world record of
    // its board when it is strictly higher than the record (the earlier record keeps a tie).
    // `won[i]` lists the boards where submission i set the record; `after` holds the records as
    // the transaction left them. A failed transaction is retried while the database is busy.
    bool submitBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after);

    // The world records: of all submissions, or of verified ones with verifiedOnly.
    bool records(WorldRecords& out);

    // Checks each replay against the name's submission of that score and stores it with the
    // outcome, in one transaction; a verified one may set the board's verified record.
    bool storeReplays(const ReplaySubmission& submission, const QString& client, QList<ReplayResult>* results);
    // The leaderboards as this store knows them: read from the whole table once, then following
    // the submissions this store commits and, through catchUp(), those of other writers.
    const Leaderboards& boards() const { return m_boards; }
    // The records and the ten best players of each board.
    bool pageData(PageData& out);
    // Takes in what other writers stored since, or after a moderation reads the leaderboards
    // anew; until that has succeeded they stay unread.
    bool catchUp();
    // True when another connection changed the database since the last call (SQLite); always
    // true for PostgreSQL, which does not tell.
    bool changedElsewhere();

    // Moderation: submissions newest first (or by one board's score, highest first), optionally of
    // one name only.
    bool list(int board, const QString& name, int limit, QList<StoredSubmission>& out);
    // Deletes a name's submissions and replays and recomputes each board's records from what remains.
    bool removeName(const QString& name, int* removed, WorldRecords* before, WorldRecords* after);

    // Player pages and the records API (playerqueries.cpp). Names are found ignoring case.
    // The best placed MaxPlayersShown of the stored names that fold like `name`, each with its
    // bests, ranks, the `neighbours` places above and below on each board, and its history;
    // empty when none has a score.
    bool players(const QString& name, int neighbours, FoundPlayers& out);
    // Every submission as CSV (RFC 4180): "time,board,zq,name,verified", one row per board score
    // above zero, in the order stored, read in chunks so that memory stays flat. `rows` counts them.
    bool exportCsv(QIODevice& out, qint64* rows);
    // Reads that format and stores each row as one submission on one board at its time, all or
    // nothing in one transaction. A bad row stops it with "line N: reason" in lastError().
    bool importCsv(QIODevice& in, qint64* rows);
    // SQLite: a consistent copy of the live database in `file` (SQLite's online backup API).
    bool backup(const QString& file);

private:
    bool exec(const QString& sql);
    bool execStartup(const QString& sql);
    bool openConnection();
    bool prepareStatements();
    void resetStatements();
    // Reads every player's best from the bests table into `into`, with the last submission they include.
    bool loadStandings(Leaderboards& into);
    bool notifyOthers();
    bool isBusyError() const;
    bool runBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after);
    bool fail(const QSqlQuery& q);
    bool readRecords(QSqlQuery& q, WorldRecords& out);
    // Offers every submission after what `into` holds to it (or to `pending` when given).
    bool readSince(Leaderboards& into, QList<StoredSubmission>* pending);
    // Takes in every verified replay after what `into` holds.
    bool readReplaysSince(Leaderboards& into);
    bool readGeneration(qint64* out);
    bool runReplays(const ReplaySubmission& submission, const QString& client, QList<ReplayResult>* results);
    // The submission a replay of `whole` on the board backs: the name's latest with that score.
    bool findSubmission(int index, const QString& name, qint64 whole, qint64* id, QDateTime* at);
    // Starts a new week's ten best when the week has turned.
    bool followWeek(Leaderboards& into);
    // The one retry loop: runs `work` again while the database is busy, at most `attempts` times;
    // a failed transaction is rolled back first.
    bool retry(const std::function<bool()>& work, int attempts, int pauseMs, bool transaction = true);
    bool importRows(QIODevice& in, qint64* rows);

    QString m_connection;
    QString m_error;
    QString m_errorCode;
    bool m_open = false;
    bool m_sqlite = true;
    qint64 m_dataVersion = -1;
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<QSqlQuery> m_update;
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
    std::unique_ptr<QSqlQuery> m_upsertBest;
    QString m_location;
    bool m_lost = false;
    std::function<void()> m_changed;
    const bool m_verifiedOnly;
    Leaderboards m_boards;
    qint64 m_seenGeneration = -1; // moderation count when the leaderboards were read

    // Player queries (playerqueries.cpp).
    // The latest submissions of each name (its verified replays with verifiedOnly), oldest first.
    bool histories(const QStringList& names, QList<std::array<QList<HistoryPoint>, BoardSizeCount>>& out);
};

} // namespace zimble::server
