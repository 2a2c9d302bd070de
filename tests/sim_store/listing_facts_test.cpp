// The facts the directory listing and the opens remember between reads of a file: a change by
// another connection, a removed or replaced file, a damaged or repaired one is seen at the next
// read; the memory is bounded; the data folder keeps no -wal or -shm files of the reads.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "store/dbfile.h"
#include "store/facts.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::listing;
using store_test::Server;
using sim::store::factsCache;
using sim::store::FactsCache;
using sim::store::FileState;
namespace fs = std::filesystem;

constexpr std::uint16_t kAllFiles = plat::kFileAnyDatabase | plat::kFileRecursive | plat::kFileNoParentEntries;

using RawDb = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Gives the file another title through a connection of its own, which is returned open.
RawDb retitle(const fs::path& file, const std::string& title) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Ownership is taken before the steps that can fail, so the handle is closed even if preparing
    // or stepping goes wrong. A caller that keeps the result keeps the connection open; resetting
    // it closes it.
    RawDb owned(db, sqlite3_close);
    char info[plat::kDbInfoSize];
    EXPECT_TRUE(sim::store::composeInfo(title, "", info));
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "UPDATE database SET info = ?1 WHERE id = 1", -1, &s, nullptr), SQLITE_OK);
    // The whole fixed-size buffer is bound, not just the length of the title, so the stored blob
    // has the full size of kDbInfoSize.
    sqlite3_bind_blob(s, 1, info, sizeof info, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    // sqlite3_close refuses a connection that still has a statement, so without this a later reset
    // by the caller would leave the file open.
    sqlite3_finalize(s);
    return owned;
}

// Waits until the files' times are old enough for their state to prove a later change.
void waitSettled(const std::vector<fs::path>& files) {
    for (const auto& f : files) store_test::waitSettled(f);
}

// Looks the file up under its normalised path with the state it has at this moment, so false means
// either that nothing was stored or that the file has changed since. A file remembered as damaged
// counts as remembered too, because only the pointer is tested.
bool remembered(const fs::path& file) {
    return factsCache().find(file.lexically_normal().string(), FileState::of(file)) != nullptr;
}

// Reads the title by opening the database instead of listing it. A failure comes back as a text
// that no test uses as a title, so the caller's comparison fails as well.
std::string openedTitle(const char* path) {
    Db db(path);
    EXPECT_EQ(db.status, 0) << path;
    char info[plat::kDbInfoSize] = {};
    if (db.status || plat::dbInfoGet(db.handle, info)) return "<not open>";
    return sim::store::infoPart(info, sizeof info, plat::kInfoTitle);
}

// Looks only in the folder itself, not in its subfolders, and counts rollback journals along with
// the two log files.
std::vector<std::string> companionFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) out.push_back(name);
    }
    return out;
}

// Each case hides the change in a different place: in the -wal beside the file, in the file
// itself, or in a file whose size and modification time look untouched. The second database stays
// unchanged, to show that its title is not disturbed.
TEST(ListingFacts, FollowAChangeByAnotherConnection) {
    struct Case {
        const char* name;
        bool keepOpen;         // the other connection still has the change in its -wal
        bool putTimeBack;      // the file's modification time is set back to what it was
    };
    const Case cases[] = {
        {"other connection still open", true, false},
        {"other connection closed", false, false},
        {"closed, modification time put back", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(json{{"databases", {{"mail/a.nsf", {{"title", "Before"}}}, {"mail/b.nsf", {{"title", "Other"}}}}}});
        fs::path a = server.data() / "mail/a.nsf";
        // A state that is too recent is not kept by the cache, so without this wait the check of
        // remembered() below would fail.
        waitSettled({a, server.data() / "mail/b.nsf"});
        auto first = listing("", kAllFiles);
        EXPECT_EQ(first["mail\\a.nsf"].text("$TITLE"), "Before");
        ASSERT_TRUE(remembered(a)) << "the listing must remember the facts, or nothing here is tested";

        struct stat before {};
        ASSERT_EQ(::stat(a.c_str(), &before), 0);
        RawDb other = retitle(a, "After");
        // When the last connection to a file in WAL mode closes, SQLite copies the log into the
        // file and deletes it, so the change then shows in the main file only.
        if (!c.keepOpen) other.reset();
        if (c.putTimeBack) {
            // utimensat cannot set the change time, and the call itself moves it. With the size
            // equal and the modification time restored, the change time is what still tells the
            // two states apart.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
            struct stat now {};
            ASSERT_EQ(::stat(a.c_str(), &now), 0);
            ASSERT_EQ(now.st_size, before.st_size);
        }

        EXPECT_EQ(openedTitle("mail/a.nsf"), "After");
        auto second = listing("", kAllFiles);
        EXPECT_EQ(second["mail\\a.nsf"].text("$TITLE"), "After");
        EXPECT_EQ(second["mail\\b.nsf"].text("$TITLE"), "Other");
        auto third = listing("", kAllFiles);
        EXPECT_EQ(third["mail\\a.nsf"].text("$TITLE"), "After");
        // An open connection keeps its own -wal and -shm, so it must go before the folder is
        // checked. In the cases that closed it earlier this does nothing.
        other.reset();
        EXPECT_EQ(companionFiles(server.data() / "mail"), std::vector<std::string>{});
    }
}

TEST(ListingFacts, ShowAFileWrittenBeforeTheFirstListingThroughAnOpenConnection) {
    Server server(json{{"databases", {{"mail/a.nsf", {{"title", "Before"}}}}}});
    fs::path a = server.data() / "mail/a.nsf";
    RawDb other = retitle(a, "In the log only");
    // One small update stays in the log while its connection is open. This makes sure the new
    // title really has to come from there, as the main file still holds the old one.
    ASSERT_TRUE(fs::exists(a.string() + "-wal"));
    waitSettled({a});
    EXPECT_EQ(listing("", kAllFiles)["mail\\a.nsf"].text("$TITLE"), "In the log only");
    EXPECT_EQ(listing("", kAllFiles)["mail\\a.nsf"].text("$TITLE"), "In the log only");
    EXPECT_EQ(openedTitle("mail/a.nsf"), "In the log only");
}

TEST(ListingFacts, ForgetAFileRemovedOrReplaced) {
    Server server(json{{"databases",
                        {{"mail/gone.nsf", {{"title", "Gone"}}},
                         {"mail/renamed.nsf", {{"title", "Renamed over"}}},
                         {"mail/copied.nsf", {{"title", "Copied over"}}},
                         {"spare/new.nsf", {{"title", "The new one"}}}}}});
    fs::path mail = server.data() / "mail";
    waitSettled({mail / "gone.nsf", mail / "renamed.nsf", mail / "copied.nsf"});
    auto first = listing("", kAllFiles);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(remembered(mail / "renamed.nsf") && remembered(mail / "copied.nsf"));

    fs::remove(mail / "gone.nsf");
    fs::copy_file(server.data() / "spare/new.nsf", mail / "renamed.nsf.part");
    // The rename puts a different file, with another inode, under the known name, while the copy
    // below writes new content to a path that already exists. Both must be noticed, as must the
    // plain removal.
    fs::rename(mail / "renamed.nsf.part", mail / "renamed.nsf");
    fs::copy_file(server.data() / "spare/new.nsf", mail / "copied.nsf", fs::copy_options::overwrite_existing);

    auto second = listing("", kAllFiles);
    EXPECT_EQ(second.count("mail\\gone.nsf"), 0u);
    EXPECT_EQ(second["mail\\renamed.nsf"].text("$TITLE"), "The new one");
    EXPECT_EQ(second["mail\\copied.nsf"].text("$TITLE"), "The new one");
    EXPECT_EQ(openedTitle("mail/copied.nsf"), "The new one");
    Db gone("mail/gone.nsf");
    EXPECT_EQ(gone.status, plat::status::kFileMissing);
}

TEST(ListingFacts, ReportADamagedFileAsItIsNow) {
    Server server(json{{"databases",
                        {{"mail/tobreak.nsf", {{"title", "Breaks"}}},
                         {"mail/good.nsf", {{"title", "Good"}}},
                         {"mail/wrongstatus.nsf", {{"title", "Status"}, {"openStatus", 261}}}}}});
    fs::path mail = server.data() / "mail";
    testing_support::writeFile(mail / "broken.nsf", std::string(8192, 'x'));
    testing_support::writeFile(mail / "repaired.nsf", "not a database yet");
    waitSettled({mail / "tobreak.nsf", mail / "broken.nsf", mail / "repaired.nsf"});
    auto first = listing("", kAllFiles);
    EXPECT_EQ(first["mail\\broken.nsf"].items.size(), 1u) << "a damaged file is listed with its path only";
    EXPECT_EQ(first["mail\\repaired.nsf"].items.size(), 1u);
    EXPECT_EQ(first["mail\\tobreak.nsf"].text("$TITLE"), "Breaks");
    EXPECT_EQ(first["mail\\wrongstatus.nsf"].text("$TITLE"), "Status");
    ASSERT_TRUE(remembered(mail / "broken.nsf") && remembered(mail / "tobreak.nsf"));

    {
        std::fstream f(mail / "tobreak.nsf", std::ios::in | std::ios::out | std::ios::binary);
        // Exactly the 16 bytes of the SQLite header string are overwritten. The stream is opened
        // without truncation, so the size and all later bytes stay as they were.
        f.write("Not SQLite at al", 16);
    }
    fs::copy_file(mail / "good.nsf", mail / "repaired.nsf", fs::copy_options::overwrite_existing);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "read again" : "remembered");
        auto now = listing("", kAllFiles);
        EXPECT_EQ(now["mail\\broken.nsf"].items.size(), 1u);
        EXPECT_EQ(now["mail\\tobreak.nsf"].items.size(), 1u);
        EXPECT_EQ(now["mail\\repaired.nsf"].text("$TITLE"), "Good");
        // The fixture makes opening this database answer 261, yet the listing still shows its
        // title: an open status is not damage to the file.
        EXPECT_EQ(now["mail\\wrongstatus.nsf"].text("$TITLE"), "Status");
    }
    std::string detail;
    std::shared_ptr<sim::store::DatabaseFile> file;
    EXPECT_EQ(sim::store::DatabaseFile::open(mail / "tobreak.nsf", "mail\\tobreak.nsf", file, &detail),
              plat::status::kDatabaseDamaged);
    EXPECT_EQ(detail, "the file is not a database file of this server");
    Db status("mail/wrongstatus.nsf");
    EXPECT_EQ(status.status, 261);
}

// Modification and change time get the same value and the size is fixed, so two stamps made here
// differ only in their times.
FileState::Stamp stampAt(std::int64_t ns) {
    FileState::Stamp s;
    s.exists = true;
    s.size = 4096;
    s.modifiedNs = s.changedNs = ns;
    return s;
}

// A file changed twice within one tick of its clock can show the same times after both changes, so
// a state counts only once its newest time is old enough. Times in whole seconds suggest a coarse
// clock and need a longer wait.
TEST(FileStateOfADatabase, IsSettledOnlyWhenALaterChangeMustMoveItsTimes) {
    // The fraction of a second keeps times derived by subtracting milliseconds from falling on
    // whole seconds. The case "1 s ago" is then 1.123456789 s old and still unsettled, whereas a
    // time with a fraction is settled after 100 ms.
    const std::int64_t now = 1'800'000'000'000'000'000 + 123'456'789;
    const std::int64_t ms = 1'000'000;
    struct Case {
        const char* name;
        std::int64_t file, wal;  // change times; 0: no such file
        bool settled;
    };
    const Case cases[] = {
        {"changed just now", now - 5 * ms, 0, false},
        {"changed 100 ms ago", now - 100 * ms, 0, true},
        {"old file, -wal changed just now", now - 10'000 * ms, now - 1 * ms, false},
        {"old file and -wal", now - 10'000 * ms, now - 9'000 * ms, true},
        {"whole seconds, 1 s ago", (now / 1'000'000'000 - 1) * 1'000'000'000, 0, false},
        {"whole seconds, 3 s ago", (now / 1'000'000'000 - 3) * 1'000'000'000, 0, true},
        {"stamped in the future", now + 1000 * ms, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileState state;
        state.seenNs = now;
        state.file = stampAt(c.file);
        // Without a -wal the stamp keeps its default. With one, the newer file decides: a main
        // file 10 s old does not settle a state whose -wal changed 1 ms ago.
        if (c.wal) state.wal = stampAt(c.wal);
        EXPECT_EQ(state.settled(), c.settled);
    }
}

TEST(FactsCacheOfListings, AnswersOnlyForTheSameStateAndStaysBounded) {
    FactsCache cache;
    FileState settled;
    settled.file = stampAt(1'000'000'000'000);
    settled.seenNs = 2'000'000'000'000;
    sim::store::Facts facts;
    ASSERT_TRUE(sim::store::composeInfo("Title", "", facts.info));

    cache.remember("a.nsf", settled, facts);
    // An empty optional records that the file is known to be damaged. The lookup then returns a
    // pointer to an empty value, which differs from the null pointer for a file or state that is
    // not known.
    cache.remember("damaged.nsf", settled, std::nullopt);
    ASSERT_NE(cache.find("a.nsf", settled), nullptr);
    EXPECT_EQ((*cache.find("a.nsf", settled))->infoPart(plat::kInfoTitle), "Title");
    ASSERT_NE(cache.find("damaged.nsf", settled), nullptr);
    EXPECT_FALSE(cache.find("damaged.nsf", settled)->has_value());

    // The next three states each differ from the stored one in a single respect, so each failed
    // lookup shows that this respect alone is compared.
    FileState grown = settled;
    grown.file.size += 4096;
    FileState withWal = settled;
    withWal.wal = stampAt(1'500'000'000'000);
    FileState otherInode = settled;
    otherInode.file.inode += 1;
    FileState later = settled;
    later.seenNs += 1'000'000'000;
    EXPECT_EQ(cache.find("a.nsf", grown), nullptr);
    EXPECT_EQ(cache.find("a.nsf", withWal), nullptr);
    EXPECT_EQ(cache.find("a.nsf", otherInode), nullptr);
    EXPECT_NE(cache.find("a.nsf", later), nullptr) << "when a state is seen does not belong to it";

    FileState unsettled = settled;
    // Seen 1 ns after its change, the state is unsettled. Remembering it must also remove the
    // older entry, so the lookups with both states find nothing.
    unsettled.seenNs = settled.file.changedNs + 1;
    cache.remember("a.nsf", unsettled, facts);
    EXPECT_EQ(cache.find("a.nsf", settled), nullptr) << "an entry is dropped when its file changes too recently";
    EXPECT_EQ(cache.find("a.nsf", unsettled), nullptr);

    // Only damaged.nsf is left in the cache here, as a.nsf was dropped above. With kCapacity + 50
    // new names, 51 more files are offered than fit, and the older entry must survive.
    for (std::size_t i = 0; i < FactsCache::kCapacity + 50; ++i) cache.remember("f" + std::to_string(i), settled, facts);
    EXPECT_EQ(cache.size(), FactsCache::kCapacity);
    EXPECT_NE(cache.find("damaged.nsf", settled), nullptr);
    // The name is already stored, so the new state and facts replace the damaged entry without
    // needing a free place.
    cache.remember("damaged.nsf", grown, facts);
    EXPECT_TRUE(cache.find("damaged.nsf", grown)->has_value()) << "a known file is updated when the cache is full";
}

}  // namespace
