#pragma once
// The score service's storage: every accepted submission and the world record of each board
// size, in SQLite (one file) or PostgreSQL (shared by several service instances).

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>

namespace zimble::server {

inline constexpr int FirstBoard = 4;
inline constexpr int LastBoard = 7;

struct WorldRecord {
    qint64 score = 0;
    QString holder;   // empty while nobody holds it
    QDateTime setAt;  // invalid while nobody holds it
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
    QString lastError() const { return m_error; }

    // Stores the submission and makes each of its scores the world record of its board when it is
    // strictly higher than the record (the earlier record keeps a tie), in one transaction.
    // On success, `newRecords` lists the board sizes where the submission set the record.
    bool submit(const Submission& submission, QList<int>* newRecords);

    bool records(WorldRecords& out);
    // The best submissions for one board size, highest first (earlier first on equal scores).
    bool best(int board, int limit, QList<RankedEntry>& out);

private:
    bool exec(const QString& sql);
    bool createSchema();

    QString m_connection;
    QString m_error;
    bool m_open = false;
    bool m_sqlite = true;
};

} // namespace zimble::server
