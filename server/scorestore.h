#pragma once
// The score service's storage: every accepted submission and the world record of each board
// size, in SQLite (one file) or PostgreSQL (shared by several service instances). One ScoreStore
// is one database connection, used from the thread that made it.

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <memory>

class QSqlQuery;

namespace zimble::server {

inline constexpr int FirstBoard = 4;
inline constexpr int LastBoard = 7;

struct WorldRecord {
    qint64 score = 0;
    QString holder;   // empty while nobody holds it
    QDateTime setAt;  // invalid while nobody holds it
    bool operator==(const WorldRecord&) const = default;
};
using WorldRecords = std::array<WorldRecord, 4>; // boards 4 to 7

struct Submission {
    std::array<qint64, 4> scores{}; // boards 4 to 7
    QString name;                   // already cleaned
    QString client;                 // the client's address
};

struct RankedEntry {
    QString name;
    qint64 score = 0;
    QDateTime at;
    bool operator==(const RankedEntry&) const = default;
};

// What the game's page shows: the records and the ten best players of each board.
struct PageData {
    WorldRecords records;
    std::array<QList<RankedEntry>, 4> best;
    bool operator==(const PageData&) const = default;
};

struct StoredSubmission {
    qint64 id = 0;
    QDateTime at;
    QString name;
    QString client;
    std::array<qint64, 4> scores{};
};

// The ten best players of each board, each name once with its best score (the earliest of equal
// ones), kept up to date from the submissions as they are stored. Exact without the history: a
// name outside the ten can only come in with a new submission.
class TopTens {
public:
    static constexpr int Count = 10;
    void clear() { m_boards = {}; }
    // A stored submission's score on board index 0 to 3; `id` orders equal scores.
    void offer(int index, const QString& name, qint64 score, qint64 id, const QDateTime& at);
    QList<RankedEntry> board(int index) const;

private:
    struct Entry {
        QString name;
        qint64 score;
        qint64 id;
        QDateTime at;
    };
    std::array<QList<Entry>, 4> m_boards;
};

class ScoreStore {
public:

    // Opens the database, given as a file path (SQLite) or a "postgresql://user:password@host:port/db"
    // URL, creating the tables on first use. Every instance gets its own connection.
    explicit ScoreStore(const QString& location);
    ~ScoreStore();
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    bool isOpen() const { return m_open; }
    bool isSqlite() const { return m_sqlite; }
    QString lastError() const { return m_error; }

    // Stores the submissions in one transaction, in order. Each score becomes the world record of
    // its board when it is strictly higher than the record (the earlier record keeps a tie).
    // `won[i]` lists the boards where submission i set the record; `after` holds the records as
    // the transaction left them. A failed transaction is retried while the database is busy.
    bool submitBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after);

    bool records(WorldRecords& out);
    // The records and the ten best players of each board. The ten best are read from the whole
    // table once, then follow the submissions this store commits and, through catchUp(), those
    // of other writers.
    bool pageData(PageData& out);
    // The page with records just read and the ten best as this store knows them.
    PageData pageWith(const WorldRecords& records) const;
    // Takes in what other writers stored since, or after a moderation reads the ten best anew.
    bool catchUp();
    // True when another connection changed the database since the last call (SQLite); always
    // true for PostgreSQL, which does not tell.
    bool changedElsewhere();

    // Moderation: submissions newest first (or by one board's score, highest first), optionally of
    // one name only.
    bool list(int board, const QString& name, int limit, QList<StoredSubmission>& out);
    // Deletes a name's submissions and recomputes each board's record from what remains.
    bool removeName(const QString& name, int* removed, WorldRecords* before, WorldRecords* after);

private:
    bool exec(const QString& sql);
    bool execStartup(const QString& sql);
    bool createSchema();
    bool prepareStatements();
    bool isBusyError() const;
    bool runBatch(const QList<Submission>& batch, QList<QList<int>>* won, WorldRecords* after);
    bool fail(const QSqlQuery& q);
    bool readRecords(QSqlQuery& q, WorldRecords& out);
    // Offers every submission after m_lastId to the ten best (into `pending` when given).
    bool readSince(QList<StoredSubmission>* pending);
    bool readGeneration(qint64* out);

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
    TopTens m_top;
    bool m_topLoaded = false;
    qint64 m_lastId = 0;         // the ten best include every submission up to this id
    qint64 m_seenGeneration = -1; // moderation count when the ten best were read
};

} // namespace zimble::server
