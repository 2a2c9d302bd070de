// The facts the listing reads straight from a file's pages: the same facts SQLite reads for
// every kind of fact row, and nothing at all for a file they cannot vouch for, which the
// listing then reads through SQLite as before.
#include <sqlite3.h>

#include <fstream>

#include "plat/codes.h"
#include "store/dbfile.h"
#include "store/pages.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using sim::store::DatabaseFile;
using sim::store::Facts;
using store_test::execute;
using store_test::Server;
namespace fs = std::filesystem;
namespace pages = sim::store::pages;

// Each field is checked with EXPECT, so one call reports every difference up to the daos check,
// labelled with the case given in what.
void expectSameFacts(const Facts& a, const Facts& b, const std::string& what) {
    // The strings are built from the full buffer length, so bytes after a terminating zero count
    // too; comparing them as C strings would miss stray bytes behind the title.
    EXPECT_EQ(std::string(a.info, sizeof a.info), std::string(b.info, sizeof b.info)) << what;
    EXPECT_EQ(a.options, b.options) << what;
    EXPECT_EQ(a.replica.id[0], b.replica.id[0]) << what;
    EXPECT_EQ(a.replica.id[1], b.replica.id[1]) << what;
    EXPECT_EQ(a.replica.flags, b.replica.flags) << what;
    EXPECT_EQ(a.replica.cutoffInterval, b.replica.cutoffInterval) << what;
    EXPECT_EQ(a.replica.cutoff.words[0], b.replica.cutoff.words[0]) << what;
    EXPECT_EQ(a.replica.cutoff.words[1], b.replica.cutoff.words[1]) << what;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.quota.words[i], b.quota.words[i]) << what << " quota word " << i;
    EXPECT_EQ(a.allocatedBytes, b.allocatedBytes) << what;
    EXPECT_EQ(a.freeBytes, b.freeBytes) << what;
    EXPECT_EQ(a.ftIndexBytes, b.ftIndexBytes) << what;
    EXPECT_EQ(a.logged, b.logged) << what;
    EXPECT_EQ(a.openStatus, b.openStatus) << what;
    // ASSERT here leaves this helper, not the test that called it. It guards the block below,
    // which looks at a.daos alone before it reads through both.
    ASSERT_EQ(a.daos.has_value(), b.daos.has_value()) << what;
    if (a.daos) {
        EXPECT_EQ(a.daos->storedBytes, b.daos->storedBytes) << what;
        EXPECT_EQ(a.daos->objectCount, b.daos->objectCount) << what;
        EXPECT_EQ(a.daos->state, b.daos->state) << what;
    }
}

TEST(PageFacts, AreWhatSQLiteReadsForEveryKindOfFactRow) {
    // One file for each shape a fact row can take: nothing set, everything but daos set, and a
    // daos state held as a whole number, a fraction and a text. Files without daos matter as well,
    // since both readers must then agree that it is absent. The quota size of 4000000 KB comes to
    // 4,096,000,000 bytes, more than a signed 32-bit number holds.
    Server server(json{{"databases",
                        {{"mail/plain.nsf", json::object()},
                         {"mail/full.nsf",
                          {{"title", "Jane Doe"},
                           {"inheritsFrom", "StdR14Mail"},
                           {"replicaId", "000000AB00000001"},
                           {"replicationDisabled", true},
                           {"fullTextIndexBytes", 70000},
                           {"quota", {{"warningKB", 900}, {"limitKB", 1000}, {"sizeKB", 4000000}, {"usedKB", 3000}}},
                           {"freeBytes", 123456},
                           {"logged", true},
                           {"openStatus", 0}}},
                         {"mail/daosnumber.nsf", {{"daos", {{"storedBytes", 1048576}, {"objectCount", 3}, {"state", 1}}}}},
                         {"mail/daosfraction.nsf", {{"daos", {{"storedBytes", 0.5}, {"objectCount", -2}, {"state", 2.25}}}}},
                         {"mail/daostext.nsf", {{"daos", {{"storedBytes", 0}, {"objectCount", 0}, {"state", "Enabled"}}}}},
                         {"mail/refused.nsf", {{"openStatus", 4065}}}}}});
    ASSERT_TRUE(server.created());
    for (const char* name : {"plain", "full", "daosnumber", "daosfraction", "daostext", "refused"}) {
        fs::path file = server.data() / "mail" / (std::string(name) + ".nsf");
        auto sql = DatabaseFile::readFactsThroughSql(file);
        auto read = pages::readFacts(file);
        // Both results are checked for a value before they are dereferenced; two empty results
        // would otherwise count as agreement.
        ASSERT_TRUE(sql) << name;
        ASSERT_TRUE(read) << name << ": the pages of a file of this server answer";
        expectSameFacts(*read, *sql, name);
        // An open of the unchanged file takes them from the pages too.
        store_test::waitSettled(file);
        std::shared_ptr<DatabaseFile> opened;
        // The open must succeed for refused.nsf too: its status 4065 is compared as one of the
        // facts and is not what this call returns.
        ASSERT_EQ(DatabaseFile::open(file, std::string("mail\\") + name + ".nsf", opened), 0) << name;
        expectSameFacts(opened->facts(), *sql, std::string(name) + " opened");
    }
}

// The page size the file's header gives (1 stands for 65536).
int pageSizeOf(const fs::path& file) {
    // A file that cannot be opened leaves the buffer zeroed, so the function returns 0, which
    // matches no page size tested here.
    std::ifstream in(file, std::ios::binary);
    unsigned char h[18] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // The size is stored high byte first: 4096 is the bytes 10 00 in hex, so (16 << 8) | 0 gives
    // 4096. The buffer is unsigned so that a high byte of 0x80 or more does not turn negative.
    const int size = (h[16] << 8) | h[17];
    return size == 1 ? 65536 : size;
}

TEST(PageFacts, AreWhatSQLiteReadsAtEveryPageSize) {
    // The first pages come in one read with the header: pages of up to 4 KiB lie in it whole,
    // larger ones only in part and are read on their own. Below 2 KiB the schema does not fit
    // its first page, and the pages leave the file to SQLite.
    const struct {
        int pageSize;
        bool fromPages;
    } cases[] = {{512, false}, {1024, false}, {2048, true}, {4096, true}, {8192, true}, {65536, true}};
    for (const auto& c : cases) {
        const std::string what = "pages of " + std::to_string(c.pageSize) + " bytes";
        Server server(json{{"databases", {{"mail/a.nsf", {{"title", "Jane Doe"}, {"freeBytes", 4242}}}}}});
        ASSERT_TRUE(server.created());
        fs::path file = server.data() / "mail" / "a.nsf";
        // The order matters. SQLite does not change the page size of a database in WAL mode, so
        // the file leaves that mode first; the new size then takes effect when VACUUM rebuilds the
        // file, and WAL is set again last.
        execute(file, "PRAGMA journal_mode=DELETE; PRAGMA page_size=" + std::to_string(c.pageSize) +
                          "; VACUUM; PRAGMA journal_mode=WAL");
        // SQLite raises no error for a page size it does not apply, so the header is checked;
        // otherwise a case could pass while testing another size.
        ASSERT_EQ(pageSizeOf(file), c.pageSize) << what;
        auto sql = DatabaseFile::readFactsThroughSql(file);
        auto read = pages::readFacts(file);
        ASSERT_TRUE(sql) << what;
        // This holds in both directions: the two smallest sizes must give no answer, and a reader
        // that declined larger pages would fail as well.
        ASSERT_EQ(read.has_value(), c.fromPages) << what;
        if (read) {
            expectSameFacts(*read, *sql, what);
            // Checked against the fixture's own text, because two readers that were wrong in the
            // same way would still agree with each other.
            EXPECT_EQ(read->infoPart(plat::kInfoTitle), "Jane Doe") << what;
        }
    }
}

TEST(PageFacts, LeaveToSQLiteAFileTheyCannotVouchFor) {
    struct Case {
        const char* name;
        const char* change;   // SQL run on the file
        bool readable;        // the listing still reads facts (through SQLite)
    };
    // On 4096-byte pages a table row keeps at most 4061 bytes in its leaf, so 6000 characters must
    // continue on overflow pages.
    const std::string longState(6000, 's');
    const Case cases[] = {
        {"another table", "CREATE TABLE extra(x)", true},
        {"an index more", "CREATE INDEX notes_class ON notes(class)", true},
        {"a number stored as a fraction", "UPDATE database SET options = 1.5", true},
        {"a text that spills to overflow pages", "", true},  // set below
        {"another store format", "UPDATE store_format SET version = 2", false},
        {"no format record", "DELETE FROM store_format", false},
        {"no database record", "DELETE FROM database", false},
        {"a short information buffer", "UPDATE database SET info = x'00'", false},
    };
    // Each case gets a new server and file, so a refusal comes from that one change and not from
    // an earlier one.
    for (const Case& c : cases) {
        const json daos = {{"storedBytes", 1}, {"objectCount", 1}, {"state", 1}};
        Server server(json{{"databases", {{"mail/a.nsf", {{"title", "A"}, {"daos", daos}}}}}});
        ASSERT_TRUE(server.created());
        fs::path file = server.data() / "mail" / "a.nsf";
        // Shows that the pages do answer for the untouched file; without this, the refusal after
        // the change would prove nothing.
        ASSERT_TRUE(pages::readFacts(file)) << c.name << ": before the change";
        // An empty change string selects the overflow case, whose SQL is built here because it
        // needs the long text.
        std::string change = *c.change ? c.change : "UPDATE database SET daos_state = '" + longState + "'";
        execute(file, change);
        // With no -wal left behind, the change lies in the main file, where the page reader looks.
        ASSERT_FALSE(fs::exists(file.string() + "-wal")) << c.name;
        EXPECT_FALSE(pages::readFacts(file)) << c.name;
        // An open of such a file reads it through SQLite: the same facts, or the same damage.
        store_test::waitSettled(file);
        std::shared_ptr<DatabaseFile> opened;
        std::string detail;
        const plat::Status status = DatabaseFile::open(file, "mail\\a.nsf", opened, &detail);
        EXPECT_EQ(status, c.readable ? 0 : plat::status::kDatabaseDamaged) << c.name << ": " << detail;
        auto listed = DatabaseFile::readFacts(file);
        auto sql = DatabaseFile::readFactsThroughSql(file);
        EXPECT_EQ(listed.has_value(), c.readable) << c.name;
        // Having a value must match on both sides before the next line dereferences sql on the
        // strength of listed alone.
        ASSERT_EQ(listed.has_value(), sql.has_value()) << c.name;
        if (listed) expectSameFacts(*listed, *sql, c.name);
        if (listed && opened) expectSameFacts(opened->facts(), *sql, std::string(c.name) + " opened");
    }
}

TEST(PageFacts, FollowAFileRewrittenInPlace) {
    // A larger row moves within its page or to another page: the reader must find it again.
    Server server(json{{"databases", {{"mail/a.nsf", {{"title", "Before"}}}}}});
    ASSERT_TRUE(server.created());
    fs::path file = server.data() / "mail" / "a.nsf";
    // The passes build on the same file: each rewrites the single database row and adds a note
    // with 3044 bytes of blobs, so the file grows between reads.
    for (const char* title : {"A much longer title than the one before it", "B", "Another title"}) {
        char info[plat::kDbInfoSize];
        ASSERT_TRUE(sim::store::composeInfo(title, "", info));
        std::string hex;
        // The loop covers the whole buffer, zero bytes included, as two hex digits per byte: 0xAB
        // gives A, then B. Taking each byte as unsigned keeps the shift from producing a negative
        // index.
        for (unsigned char ch : info) {
            static const char digits[] = "0123456789ABCDEF";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        execute(file, "UPDATE database SET info = x'" + hex + "', daos_stored_bytes = 7, daos_object_count = 8, "
                      "daos_state = 'On'; INSERT INTO notes(class, origin, modified, added, items) "
                      "VALUES (1, zeroblob(28), zeroblob(8), zeroblob(8), zeroblob(3000))");
        auto read = pages::readFacts(file);
        ASSERT_TRUE(read) << title;
        EXPECT_EQ(read->infoPart(plat::kInfoTitle), title);
        expectSameFacts(*read, *DatabaseFile::readFactsThroughSql(file), title);
    }
}

}  // namespace
