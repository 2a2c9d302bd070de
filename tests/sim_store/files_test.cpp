// Database files: opening them (missing, damaged, open status), paths, facts, durability.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "runtime.h"
#include "store/dbfile.h"
#include "store/paths.h"
#include "store_server.h"
#include "wal_states.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Server;
namespace fs = std::filesystem;

// Each body is 300 times one letter, cycling from a to z, so n sets the file's size: 300 documents
// carry 90,000 bytes of body text alone.
json manyDocuments(int n) {
    json docs = json::array();
    for (int i = 0; i < n; ++i)
        docs.push_back({{"items", {{"Form", "Memo"}, {"Body", std::string(300, static_cast<char>('a' + i % 26))}}}});
    return docs;
}

// Makes a sound SQLite file with a table the store does not know, so the open fails on the schema
// and not on the file format. The ASSERT macros need a void function and return from this helper
// only, not from the test that calls it.
void makeWrongSchema(const fs::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(DatabaseOpen, AnswersAStatusForEveryKindOfBadFile) {
    Server server(json{{"databases",
                    {{"good.nsf", {{"title", "Good"}}},
                     {"big.nsf", {{"documents", manyDocuments(300)}}},
                     {"status.nsf", {{"openStatus", 261}}},
                     {"gone.nsf", {{"openStatus", 259}}}}}});
    // As long as a usual page but without SQLite's header, so it must be told apart from a file
    // that is merely too short.
    testing_support::writeFile(server.data() / "text.nsf", std::string(4096, 'x'));
    testing_support::writeFile(server.data() / "empty.nsf", "");
    // These 15 characters are the start of a genuine SQLite header, which takes 100 bytes, so the
    // length has to be checked as well as the opening text.
    testing_support::writeFile(server.data() / "short.nsf", "SQLite format 3");
    makeWrongSchema(server.data() / "schema.nsf");
    auto size = fs::file_size(server.data() / "big.nsf");
    // Half of such a file is still over 8192 bytes and keeps its header, so the copy can only be
    // recognised by comparing its length with what the header says.
    ASSERT_GT(size, 16384u);
    fs::copy_file(server.data() / "big.nsf", server.data() / "truncated.nsf");
    fs::resize_file(server.data() / "truncated.nsf", size / 2);

    struct Case {
        const char* path;
        plat::Status status;
        const char* detail;  // what the store says about a damaged file
    };
    const Case cases[] = {
        {"good.nsf", 0, nullptr},
        {"nothere.nsf", plat::status::kFileMissing, nullptr},
        {"gone.nsf", plat::status::kFileMissing, nullptr},
        {"status.nsf", 261, nullptr},
        {"text.nsf", plat::status::kDatabaseDamaged, "not a database file"},
        {"empty.nsf", plat::status::kDatabaseDamaged, "empty"},
        {"short.nsf", plat::status::kDatabaseDamaged, "too short"},
        {"schema.nsf", plat::status::kDatabaseDamaged, "schema"},
        {"truncated.nsf", plat::status::kDatabaseDamaged, "truncated"},
    };
    for (const auto& c : cases) {
        Db db(c.path);
        EXPECT_EQ(db.status, c.status) << c.path;
        // A handle is given exactly when the status is 0.
        EXPECT_EQ(db.handle != 0, c.status == 0) << c.path;
        if (c.detail) {
            // The damaged files share one status, so only this text tells the causes apart. It
            // describes the latest failure and has to be read before the next open.
            EXPECT_NE(sim::store::lastFailure().find(c.detail), std::string::npos) << c.path << ": " << sim::store::lastFailure();
        }
    }
    // The fixture writes no file for a database whose open status is 259, so the open above met a
    // path that is really missing.
    EXPECT_FALSE(fs::exists(server.data() / "gone.nsf"));
    EXPECT_EQ(store_test::errorTextOf(plat::status::kDatabaseDamaged), "Database is damaged and cannot be opened");
}

// A checkpoint cut short leaves the file shorter than its first page says, its tail still in
// the -wal: SQLite opens the two soundly, so the listing and the open must too, each file the
// first time it is read (its state is not yet settled) and again once remembered.
TEST(DatabaseOpen, AFileWhoseLogHoldsItsTailOpensAsSQLiteOpensIt) {
    Server server(json{{"databases", {{"cut.nsf", {{"title", "Cut"}, {"documents", manyDocuments(40)}}},
                                      {"mail/cut.nsf", {{"title", "Cut mail"}, {"documents", manyDocuments(40)}}}}}});
    for (const char* path : {"cut.nsf", "mail/cut.nsf"}) {
        const fs::path file = server.data() / path;
        ASSERT_EQ(testing_support::interruptCheckpoint(file), "") << path;
    }
    for (int round = 0; round < 2; ++round) {
        // The listing comes before the opens, so in round 0 it is the first to read both files and
        // cannot lean on anything an open has found out.
        auto files = store_test::listing("", plat::kFileAnyDatabase | plat::kFileRecursive | plat::kFileNoParentEntries);
        EXPECT_EQ(files["cut.nsf"].text("$TITLE"), "Cut") << round;
        EXPECT_EQ(files["mail\\cut.nsf"].text("$TITLE"), "Cut mail") << round;
        EXPECT_TRUE(sim::store::DatabaseFile::readFacts(server.data() / "cut.nsf").has_value()) << round;
        for (const char* path : {"cut.nsf", "mail/cut.nsf"}) {
            Db db(path);
            ASSERT_EQ(db.status, 0) << path << ": " << sim::store::lastFailure();
            // All 40 documents must be found, including any whose pages are so far only in the
            // log.
            EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kDocument).size(), 40u) << path;
        }
    }
    // Left to the end, since a further SQLite connection could finish the checkpoint and so remove
    // the state that the rounds are about.
    EXPECT_EQ(store_test::integrityCheck(server.data() / "cut.nsf"), "ok");
}

TEST(DatabaseOpen, ResolvesPathsAsTheServerDoes) {
    Server server(json{{"databases",
                        {{"Mail/JDoe.nsf", {{"title", "John"}}},
                         {"apps/help.ntf", json::object()},
                         {"Mail/Archive/Old.nsf", json::object()}}}});
    struct Case {
        const char* path;
        plat::Status status;
        const char* canonical;
    };
    // Case is ignored, either slash separates, doubled slashes and "." vanish, and a server before
    // "!!" may be written in full or short form. Only .nsf is added to a bare name, so "apps/help"
    // misses help.ntf. Another server, or a path that climbs out of the data directory, is a bad
    // path even when, like "../data/mail/jdoe.nsf", it leads back to an existing file.
    const Case cases[] = {
        {"Mail/JDoe.nsf", 0, "Mail\\JDoe.nsf"},
        {"mail\\jdoe.nsf", 0, "Mail\\JDoe.nsf"},
        {"MAIL/JDOE", 0, "Mail\\JDoe.nsf"},
        {"mail//./jdoe", 0, "Mail\\JDoe.nsf"},
        {"CN=Mail01/O=Acme!!mail\\jdoe.nsf", 0, "Mail\\JDoe.nsf"},
        {"Mail01/Acme!!mail/jdoe", 0, "Mail\\JDoe.nsf"},
        {"apps/HELP.NTF", 0, "apps\\help.ntf"},
        {"MAIL/archive/OLD", 0, "Mail\\Archive\\Old.nsf"},
        {"mail\\Archive\\old.nsf", 0, "Mail\\Archive\\Old.nsf"},
        {"mail/archive/jdoe.nsf", plat::status::kFileMissing, nullptr},
        {"apps/help", plat::status::kFileMissing, nullptr},
        {"CN=Mail02/O=Acme!!mail/jdoe.nsf", plat::status::kBadPath, nullptr},
        {"../data/mail/jdoe.nsf", plat::status::kBadPath, nullptr},
        {"/etc/passwd", plat::status::kBadPath, nullptr},
        {"mail/nobody", plat::status::kFileMissing, nullptr},
        {"nofolder/jdoe.nsf", plat::status::kFileMissing, nullptr},
    };
    for (const auto& c : cases) {
        Db db(c.path);
        EXPECT_EQ(db.status, c.status) << c.path;
        if (c.canonical && db.handle) {
            char canonical[plat::kMaxNameLength], expanded[plat::kMaxNameLength];
            // The canonical path is relative to the data directory, spelled as on disk and with
            // backslashes; the expanded one can be handed to the file system.
            ASSERT_EQ(plat::dbPathGet(db.handle, canonical, expanded), 0);
            EXPECT_STREQ(canonical, c.canonical) << c.path;
            std::string relative = c.canonical;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            // Compares the files themselves rather than the text, so the expanded path may be
            // spelled differently, for example through a symbolic link.
            EXPECT_TRUE(fs::equivalent(expanded, server.data() / relative)) << expanded;
        }
    }
    // An absolute path is accepted when it lies inside the data directory, unlike "/etc/passwd"
    // above.
    std::string full = (server.data() / "Mail/JDoe.nsf").string();
    Db absolute(full.c_str());
    EXPECT_EQ(absolute.status, 0);
}

// The open files are keyed by the normal form: a path taken as it is must be one that is.
TEST(DatabasePaths, NormalTextIsTheLexicallyNormalForm) {
    for (const char* path : {"/srv/data/mail/jdoe.nsf", "mail/jdoe.nsf", "jdoe.nsf", "/srv//data/jdoe.nsf",
                             "/srv/./data/jdoe.nsf", "/srv/data/../jdoe.nsf", "/srv/data/", "/srv/data/.",
                             "/srv/data/..", "//srv/data", "/", "", ".", "..", "./mail", "mail/..."}) {
        // The comparison is purely textual, so none of the paths has to exist. For instance
        // "/srv/data/.." becomes "/srv/", "/srv/data/." becomes "/srv/data/", and "mail/..."
        // stays, because three dots are an ordinary name.
        EXPECT_EQ(sim::store::paths::normalText(path), fs::path(path).lexically_normal().string()) << path;
    }
}

TEST(DatabaseOpen, DataDirectoryOpensButAnswersNotDirectoryToDatabaseOperations) {
    Server server(json{{"databases", {{"mail/jdoe.nsf", json::object()}}}});
    // The empty path is the data directory itself; a folder is found in any case and with a
    // trailing separator.
    for (const char* path : {"", "mail", "MAIL\\"}) {
        Db dir(path);
        ASSERT_EQ(dir.status, 0) << path;
        char info[plat::kDbInfoSize];
        std::uint32_t options = 0;
        plat::NoteHandle note = 0;
        plat::NoteId id = 0;
        EXPECT_EQ(plat::dbInfoGet(dir.handle, info), plat::status::kNotDirectory);
        EXPECT_EQ(plat::dbOptionsGet(dir.handle, &options), plat::status::kNotDirectory);
        EXPECT_EQ(plat::noteOpen(dir.handle, 0x20E, 0, &note), plat::status::kNotDirectory);
        EXPECT_EQ(plat::noteCreate(dir.handle, &note), plat::status::kNotDirectory);
        EXPECT_EQ(plat::designFind(dir.handle, "$Users", 8, "", 0, &id), plat::status::kNotDirectory);
        // A search through a directory handle yields no notes.
        EXPECT_EQ(store_test::searchIds(dir.handle, 0, 1).size(), 0u);
    }
    EXPECT_EQ(plat::dbClose(12345), plat::status::kInvalidHandle);
}

TEST(DatabaseFacts, ReadBackAsTheFixtureGaveThem) {
    // The replica ID is given as 16 hexadecimal digits, the high half first: "000000AB00000001"
    // reads back as id[1] = 0xAB and id[0] = 1.
    Server server(json{{"databases",
                    {{"mail/jdoe.nsf",
                      {{"title", "John Doe"},
                       {"inheritsFrom", "StdR9Mail"},
                       {"replicaId", "000000AB00000001"},
                       {"replicationDisabled", true},
                       {"fullTextIndexBytes", 2048},
                       {"quota", {{"warningKB", 900}, {"limitKB", 1000}, {"sizeKB", 512}, {"usedKB", 400}}},
                       {"freeBytes", 1536},
                       {"logged", true}}},
                     {"plain.nsf", json::object()}}}});
    Db db("mail/jdoe.nsf");
    ASSERT_EQ(db.status, 0);
    char info[plat::kDbInfoSize], part[128];
    ASSERT_EQ(plat::dbInfoGet(db.handle, info), 0);
    plat::dbInfoParse(info, plat::kInfoTitle, part, sizeof part);
    EXPECT_STREQ(part, "John Doe");
    plat::dbInfoParse(info, plat::kInfoInheritFrom, part, sizeof part);
    EXPECT_STREQ(part, "StdR9Mail");
    // With room for five bytes the title is cut to four characters and still terminated.
    plat::dbInfoParse(info, plat::kInfoTitle, part, 5);
    EXPECT_STREQ(part, "John");

    plat::ReplicaRecord replica{};
    ASSERT_EQ(plat::dbReplicaGet(db.handle, &replica), 0);
    EXPECT_EQ(replica.id[0], 1u);
    EXPECT_EQ(replica.id[1], 0xABu);
    EXPECT_EQ(replica.flags & plat::kReplicaDisabled, plat::kReplicaDisabled);

    std::uint32_t options = 0, bytes = 0;
    ASSERT_EQ(plat::dbOptionsGet(db.handle, &options), 0);
    EXPECT_EQ(options & plat::kDbOptionFullTextIndex, plat::kDbOptionFullTextIndex);
    char canonical[plat::kMaxNameLength];
    ASSERT_EQ(plat::dbPathGet(db.handle, canonical, nullptr), 0);
    // The index size is asked for by path, not by handle, so the canonical path just read must be
    // accepted as input.
    ASSERT_EQ(plat::ftIndexSize(canonical, &bytes), 0);
    EXPECT_EQ(bytes, 2048u);

    plat::QuotaRecord quota{};
    ASSERT_EQ(plat::dbQuotaGet(db.handle, &quota), 0);
    EXPECT_EQ(quota.words[plat::kQuotaWarning], 900u);
    EXPECT_EQ(quota.words[plat::kQuotaLimit], 1000u);
    EXPECT_EQ(quota.words[plat::kQuotaCurrentSize], 512u);
    EXPECT_EQ(quota.words[plat::kQuotaInUse], 400u);
    std::uint32_t allocated = 0, freeBytes = 0;
    ASSERT_EQ(plat::dbSpaceUsage(db.handle, &allocated, &freeBytes), 0);
    EXPECT_EQ(freeBytes, 1536u);
    // The quota record counts in kilobytes but space usage in bytes, so sizeKB 512 appears here as
    // 524288.
    EXPECT_EQ(allocated, 512u * 1024u);
    std::uint32_t logged = 0;
    std::uint8_t dbId[16], logId[16];
    ASSERT_EQ(plat::dbLogInfo(db.handle, 0, &logged, dbId, logId, nullptr), 0);
    EXPECT_NE(logged, 0u);

    // A database without given facts has no options and no logging, but still gets a replica ID of
    // its own that is not zero.
    Db plain("plain");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(plat::dbOptionsGet(plain.handle, &options), 0);
    EXPECT_EQ(options, 0u);
    ASSERT_EQ(plat::dbLogInfo(plain.handle, 0, &logged, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(logged, 0u);
    plat::ReplicaRecord generated{};
    ASSERT_EQ(plat::dbReplicaGet(plain.handle, &generated), 0);
    EXPECT_NE(generated.id[0] | generated.id[1], 0u);
    EXPECT_EQ(generated.flags & plat::kReplicaDisabled, 0);
}

TEST(DatabaseFacts, FaultRulesMakeEachReadFail) {
    Server server(json{{"databases", {{"a.nsf", {{"title", "A"}}}}}});
    Db db("a.nsf");
    ASSERT_EQ(db.status, 0);
    sim::faults().add("dbInfoGet", 1, 0x8123);
    // Opens made so far are already counted, so the rule is set relative to them: if one was
    // counted, it becomes call 3, the next open passes as call 2 and the one after fails.
    sim::faults().add("dbOpen", sim::faults().calls("dbOpen") + 2, plat::status::kIoError);
    char info[plat::kDbInfoSize];
    EXPECT_EQ(plat::dbInfoGet(db.handle, info), 0x8123);
    EXPECT_EQ(plat::dbInfoGet(db.handle, info), 0);
    // Declared variables are initialised from left to right, so "first" takes the call that passes
    // and "second" the one that fails.
    Db first("a.nsf"), second("a.nsf");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, plat::status::kIoError);
    EXPECT_EQ(second.handle, 0u);
}

// Counts the notes through a SQLite connection of its own, past the store's code, and returns -1
// if the file cannot be opened or queried.
std::int64_t noteRows(const fs::path& file) {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, "SELECT count(*) FROM notes", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        rows = sqlite3_column_int64(st, 0);
    // Both calls accept null, so they run on every path. The statement goes first, because SQLite
    // refuses to close a connection that still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A child process saves notes and reports each saved ID until a crash point kills it: before
// a save, right after one, and in the middle of a torn write of the log. Every reported note
// must be there afterwards, and the file must open; a crash before a save leaves none of it,
// one after it all of it.
TEST(Durability, AKilledWriterLosesNoSavedNoteAndLeavesTheFileOpenable) {
    for (const std::string point : {"SimCrash=noteUpdate:201", "SimCrash=noteUpdate:150:after", "SimCrashWrite=120:torn"}) {
        SCOPED_TRACE(point);
        testing_support::TempDir dir;
        std::string message;
        ASSERT_TRUE(fixture::createServer(dir.path(), {{"server", "CN=Mail01/O=Acme"}, {"databases", {{"log.nsf", json::object()}}}},
                                          fixture::defaultTemplatesDir(), message))
            << message;
        const std::string settings = testing_support::readFile(dir.path() / "notes.ini");
        // The original settings are kept so that the crash point can be taken out again before the
        // parent opens the database.
        testing_support::writeFile(dir.path() / "notes.ini", settings + point + "\n");
        const fs::path file = dir.path() / "data" / "log.nsf";
        // A new database may already hold notes, so later counts are taken relative to this one.
        const std::int64_t initial = noteRows(file);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The parent has no runtime running and no SQLite connection open at this point; SQLite
        // connections must not be carried across a fork.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            // The child leaves by _exit only, so no destructor removes the directory the parent
            // still needs and no further test runs in it. The codes 2 to 5 tell which step failed.
            if (sim::Runtime::start(dir.path()) != 0) _exit(2);
            plat::DbHandle db = 0;
            if (plat::dbOpen("log.nsf", &db) != 0) _exit(3);
            // There is no end condition: only the crash point or a failed step stops the writer.
            for (int i = 0;; ++i) {
                plat::NoteHandle note = 0;
                std::string text = "entry " + std::to_string(i);
                if (plat::noteCreate(db, &note) || plat::itemSetText(note, "Subject", text.c_str(), static_cast<std::uint16_t>(text.size())) ||
                    plat::noteUpdate(note, 0))
                    _exit(4);
                plat::NoteId id = 0;
                plat::noteGetInfo(note, plat::info::kNoteId, &id, 4);
                plat::noteClose(note);
                std::uint32_t record[2] = {id, static_cast<std::uint32_t>(i)};
                // Sent only after the save has succeeded, so each record stands for a note that
                // must survive. Eight bytes go into a pipe whole, so the parent cannot read half a
                // record.
                if (write(pipeFds[1], record, sizeof record) != sizeof record) _exit(5);
            }
        }
        // While the parent holds this end open, its read would never see the end of the pipe, and
        // the loop below would hang after the child's death.
        close(pipeFds[1]);
        std::vector<std::pair<plat::NoteId, int>> saved;
        std::uint32_t record[2];
        while (read(pipeFds[0], record, sizeof record) == sizeof record) saved.emplace_back(record[0], static_cast<int>(record[1]));
        int status = 0;
        // The pipe is read to its end first; waiting earlier could block both sides if the child
        // were stuck on a full pipe.
        waitpid(child, &status, 0);
        close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself with " << WEXITSTATUS(status);
        if (point == "SimCrash=noteUpdate:201") {
            EXPECT_EQ(saved.size(), 200u);
        }
        if (point == "SimCrash=noteUpdate:150:after") {
            EXPECT_EQ(saved.size(), 149u);
        }
        // How many saves fit before the 120th write is not fixed, so for the torn write it is only
        // required that some were reported.
        ASSERT_FALSE(saved.empty());
        // With the crash point still in the file, the session below would run with it in the test
        // process itself.
        testing_support::writeFile(dir.path() / "notes.ini", settings);

        testing_support::RuntimeSession session(dir.path());
        Db db("log.nsf");
        ASSERT_EQ(db.status, 0);
        for (const auto& [id, i] : saved) {
            store_test::Note note(db.handle, id);
            ASSERT_EQ(note.status, 0) << "note " << id << " was reported saved";
            char text[64];
            plat::itemGetText(note.handle, "Subject", text, sizeof text);
            EXPECT_EQ(std::string(text), "entry " + std::to_string(i));
        }
        // Rows are compared with reports because the kill can fall between a save and its report.
        // At "noteUpdate:150:after" the note is stored but its record was not sent: 150 rows
        // against 149 reports.
        const std::int64_t rows = noteRows(file) - initial;
        if (point == "SimCrash=noteUpdate:201") {
            EXPECT_EQ(rows, 200);
        }
        if (point == "SimCrash=noteUpdate:150:after") {
            EXPECT_EQ(rows, 150);
        }
        // For the torn write only this bound holds: there may be more rows than reports, but not
        // fewer.
        EXPECT_GE(rows, static_cast<std::int64_t>(saved.size()));
    }
}

}  // namespace
