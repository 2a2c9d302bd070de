// The store's connections write the write-ahead log through a layer that gathers a commit's
// frames into one write: what other connections read must be exactly what a plain SQLite
// connection would have left, at every commit and after a rolled-back transaction.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "testing.h"

namespace {

namespace sql = sim::store::sql;

// A connection through SQLite's own file layer, beside the store's.
struct PlainConnection {
    sqlite3* db = nullptr;
    explicit PlainConnection(const std::string& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
    }
    ~PlainConnection() { sqlite3_close_v2(db); }
    std::string one(const char* text) const {
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, text, -1, &s, nullptr) != SQLITE_OK) return "prepare: " + std::string(sqlite3_errmsg(db));
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else if (rc != SQLITE_ROW)
            out = "step: " + std::string(sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return out;
    }
};

std::string textOf(sql::Connection& c, const char* text) {
    auto s = c.prepare(text);
    return s.step() ? s.text(0) : std::string();
}

// What the rows of t add up to: their count, total length and a checksum of every byte.
constexpr const char* kDigest =
    "SELECT count(*) || ':' || coalesce(sum(length(v)), 0) || ':' || coalesce(sum(unicode(substr(v, 1 + id % 97, 1)) * id), 0) FROM t";

void insertRows(sql::Connection& c, int from, int count, int size) {
    auto ins = c.prepare("INSERT INTO t(id, v) VALUES (?1, ?2)");
    for (int i = from; i < from + count; ++i) {
        std::string value(static_cast<std::size_t>(size), static_cast<char>('a' + i % 26));
        value[static_cast<std::size_t>(i) % value.size()] = static_cast<char>('A' + i % 26);
        ins.bind(1, std::int64_t{i}).bind(2, std::string_view(value)).step();
        ins.reset();
    }
}

// A new file in the log's mode with the table the tests write, made through the store's
// connection: the file's name beside it.
struct LogFile {
    testing_support::TempDir dir;
    std::string name = (dir.path() / "log.nsf").string();
    std::unique_ptr<sql::Connection> writer = sql::Connection::open(name, true);
    explicit LogFile(const char* settings = "") {
        writer->exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; ") + settings +
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    }
};

TEST(LogWrites, EveryCommitIsWholeForOtherConnectionsTheMomentItEnds) {
    LogFile log;
    const std::string& file = log.name;
    auto& writer = log.writer;
    auto reader = sql::Connection::open(file, false);
    PlainConnection plain(file);

    // One small row; rows over many pages; one row of 300 KiB (overflow pages: more than a
    // single write call of SQLite's file layer takes); a transaction that changes pages it
    // wrote before.
    struct Step {
        int from, count, size;
    };
    const Step steps[] = {{1, 1, 10}, {2, 200, 900}, {300, 1, 300 * 1024}, {400, 2000, 40}};
    int expectedRows = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.from);
        {
            sql::Transaction tx(*writer, true);
            insertRows(*writer, step.from, step.count, step.size);
            writer->exec("UPDATE t SET v = v || 'x' WHERE id % 7 = 0");
            tx.commit();
        }
        expectedRows += step.count;
        const std::string digest = textOf(*writer, kDigest);
        EXPECT_EQ(digest.substr(0, digest.find(':')), std::to_string(expectedRows));
        EXPECT_EQ(textOf(*reader, kDigest), digest);
        EXPECT_EQ(plain.one(kDigest), digest);
    }
    writer.reset();
    reader.reset();
    EXPECT_EQ(plain.one("PRAGMA integrity_check"), "ok");
}

TEST(LogWrites, ATransactionRolledBackAfterSpillingPagesLeavesLaterCommitsWhole) {
    LogFile log;
    const std::string& file = log.name;
    auto& first = log.writer;
    auto second = sql::Connection::open(file, false);
    // A page cache of a few pages: a large transaction writes pages to the log before it ends.
    first->exec("PRAGMA cache_size=8");
    {
        sql::Transaction tx(*first, true);
        insertRows(*first, 1, 400, 1000);
    }  // rolled back
    // Over more of the log than the rolled-back transaction wrote.
    {
        sql::Transaction tx(*second, true);
        insertRows(*second, 1000, 600, 1000);
        tx.commit();
    }
    const std::string afterSecond = textOf(*second, kDigest);
    {
        sql::Transaction tx(*first, true);
        insertRows(*first, 5000, 3, 100);
        tx.commit();
    }
    first.reset();
    second.reset();
    PlainConnection plain(file);
    EXPECT_EQ(plain.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(plain.one("SELECT count(*) FROM t WHERE id BETWEEN 1000 AND 1599"), "600");
    EXPECT_EQ(plain.one("SELECT count(*) FROM t WHERE id < 1000"), "0");
    EXPECT_EQ(plain.one("SELECT count(*) FROM t WHERE id >= 5000"), "3");
    EXPECT_EQ(afterSecond.substr(0, afterSecond.find(':')), "600");
}

// A transaction over far more pages than the page cache holds: SQLite writes pages to the log
// before the commit and reads them back for the rows it changes again. The commit must reach
// other connections whole, and the file must be whole once reopened.
TEST(LogWrites, ATransactionLargerThanThePageCacheIsWholeAfterItsCommit) {
    LogFile log;
    const std::string& file = log.name;
    auto& writer = log.writer;
    writer->exec("PRAGMA cache_size=8");
    {
        sql::Transaction tx(*writer, true);
        insertRows(*writer, 1, 40, 100);
        tx.commit();
    }
    auto reader = sql::Connection::open(file, false);
    const auto logBefore = std::filesystem::file_size(file + "-wal");
    {
        sql::Transaction tx(*writer, true);
        insertRows(*writer, 100, 600, 1000);
        EXPECT_GT(std::filesystem::file_size(file + "-wal"), logBefore + 64 * 1024) << "no pages were spilled";
        // Pages spilled early are read back from the log and changed again.
        writer->exec("UPDATE t SET v = v || 'y' WHERE id % 5 = 0");
        insertRows(*writer, 2000, 1, 200 * 1024);
        tx.commit();
    }
    const std::string digest = textOf(*writer, kDigest);
    EXPECT_EQ(digest.substr(0, digest.find(':')), "641");
    EXPECT_EQ(textOf(*reader, kDigest), digest);
    {
        PlainConnection plain(file);
        EXPECT_EQ(plain.one(kDigest), digest);
    }
    writer.reset();
    reader.reset();
    PlainConnection reopened(file);
    EXPECT_EQ(reopened.one("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(reopened.one(kDigest), digest);
    EXPECT_EQ(reopened.one("SELECT count(*) FROM t WHERE id % 5 = 0 AND v LIKE '%y'"),
              reopened.one("SELECT count(*) FROM t WHERE id % 5 = 0"));
}

// The process may write no more than `bytes` into any file while it lives; a larger write fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit before_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST(LogWrites, ACommitWhoseFramesCannotBeWrittenFailsAndLeavesTheFileAsItWas) {
    LogFile log("PRAGMA wal_autocheckpoint=0; ");
    const std::string& file = log.name;
    auto& writer = log.writer;
    insertRows(*writer, 1, 20, 100);
    const std::string before = textOf(*writer, kDigest);
    const auto logSize = std::filesystem::file_size(file + "-wal");

    // Small enough that all its frames are still gathered when the commit's last page comes, and
    // large enough that they cannot all be written; then one within the limit again.
    struct Case {
        const char* what;
        int rows, size;
    };
    for (const Case c : {Case{"a few pages", 3, 3000}, Case{"more pages than are gathered at once", 40, 3000}}) {
        SCOPED_TRACE(c.what);
        bool failed = false;
        {
            FileSizeLimit limit(logSize + 2048);
            try {
                sql::Transaction tx(*writer, true);
                insertRows(*writer, 100, c.rows, c.size);
                tx.commit();
            } catch (const sql::SqlException&) {
                failed = true;
            }
        }
        EXPECT_TRUE(failed) << "the commit was reported done";
        EXPECT_EQ(textOf(*writer, kDigest), before);
        PlainConnection plain(file);
        EXPECT_EQ(plain.one(kDigest), before);
        EXPECT_EQ(plain.one("PRAGMA integrity_check"), "ok");
    }
    {
        sql::Transaction tx(*writer, true);
        insertRows(*writer, 100, 3, 3000);
        tx.commit();
    }
    PlainConnection plain(file);
    EXPECT_EQ(plain.one("SELECT count(*) FROM t"), "23");
    EXPECT_EQ(plain.one("PRAGMA integrity_check"), "ok");
}

}  // namespace
