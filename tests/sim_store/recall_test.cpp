// What a file read in unchanging mode answered to its design and profile lookups is answered
// again at its next open only while the file is as it was: a change by another connection (with
// or without its modification time put back, before or after the open) is read from the file;
// the recalls of closed files are bounded in files, bytes and per file.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "store/dbfile.h"
#include "store/recall.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using sim::store::FileState;
using sim::store::Recall;
using sim::store::RecallCache;
using sim::store::recallCache;
using store_test::Db;
using store_test::Note;
using store_test::Server;
using store_test::waitSettled;
namespace fs = std::filesystem;

json fixture() {
    return json{{"databases",
                 {{"mail/a.nsf",
                   {{"title", "A"},
                    {"profiles", {{"CalendarProfile", {{"Owner", "CN=John Doe/O=Acme"}}}}},
                    {"icon", {{"$Flags", "7Z"}}},
                    {"templateBuild", {{"name", "StdR9Mail"}, {"build", "9.0.1"}}}}}}}};
}

// What a survey asks of a mail file at each open.
struct Answers {
    plat::Status design = 0, calendar = 0, archive = 0, icon = 0, iconHeader = 0;
    std::string build, owner, flags;
    std::uint16_t iconClass = 0;
    std::uint32_t iconModified = 0, iconCreated = 0;  // low words: each file's own
    bool operator==(const Answers&) const = default;
};

std::string text(plat::NoteHandle note, const char* item) {
    char buffer[128] = {};
    plat::itemGetText(note, item, buffer, sizeof buffer);
    return buffer;
}

Answers ask(plat::DbHandle db) {
    Answers a;
    plat::NoteId id = 0;
    a.design = plat::designFind(db, "$TemplateBuild", plat::noteclass::kField, nullptr, 0, &id);
    if (a.design == 0) {
        Note n(db, id);
        EXPECT_EQ(n.status, 0);
        a.build = text(n.handle, "$TemplateBuildName");
    }
    plat::NoteHandle h = 0;
    a.calendar = plat::profileOpen(db, "CalendarProfile", 15, nullptr, 0, plat::kProfileOpenExisting, &h);
    if (a.calendar == 0) {
        a.owner = text(h, "Owner");
        plat::noteClose(h);
    }
    h = 0;
    a.archive = plat::profileOpen(db, "Archive Profile", 15, nullptr, 0, plat::kProfileOpenExisting, &h);
    if (a.archive == 0) plat::noteClose(h);
    // The header alone, as a document's creation time is read, here before the note itself is
    // first read (and recalled).
    plat::OriginRecord origin{};
    plat::Timestamp modified{};
    a.iconHeader = plat::noteHeaderById(db, plat::kIconNoteId, &origin, &modified, &a.iconClass);
    a.iconModified = modified.words[0];
    std::memcpy(&a.iconCreated, origin.bytes + plat::kOriginCreatedOffset, 4);
    Note icon(db, plat::kIconNoteId);
    a.icon = icon.status;
    if (icon.status == 0) a.flags = text(icon.handle, "$Flags");
    return a;
}

Answers openAndAsk(const char* path) {
    Db db(path);
    EXPECT_EQ(db.status, 0);
    return db.status ? Answers{} : ask(db.handle);
}

using RawDb = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// Removes the design note's name and the icon note and renames the calendar profile through a
// connection of its own.
RawDb change(const fs::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    RawDb owned(db, sqlite3_close);
    EXPECT_EQ(sqlite3_exec(db,
                           "DELETE FROM design_names WHERE name = '$TemplateBuild';"
                           "DELETE FROM notes WHERE id = 4294901776;"
                           "UPDATE notes SET profile = 'Archive Profile' WHERE profile = 'CalendarProfile'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    return owned;
}

bool recalled(const fs::path& file) { return recallCache().holds(file.lexically_normal().string(), FileState::of(file)); }

TEST(Recall, AnswersAgainOnlyWhileTheFileIsAsItWas) {
    const Answers before{0, 0, plat::status::kEntryNotFound, 0, 0, "StdR9Mail", "CN=John Doe/O=Acme", "7Z"};
    const Answers after{plat::status::kEntryNotFound, plat::status::kEntryNotFound, 0, plat::status::kNoteMissing,
                        plat::status::kNoteMissing, "", "", ""};
    struct Case {
        const char* name;
        bool change;
        bool keepOpen;     // the other connection still has the change in its -wal
        bool putTimeBack;  // the file's modification time is set back to what it was
        bool afterOpen;    // the change comes after the second open, before its first lookup
    };
    const Case cases[] = {
        {"unchanged", false, false, false, false},
        {"changed by a connection since closed", true, false, false, false},
        {"changed, modification time put back", true, false, true, false},
        {"changed by a connection still open", true, true, false, false},
        {"changed after the open", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(fixture());
        fs::path a = server.data() / "mail/a.nsf";
        waitSettled(a);
        // The first open reads the file itself; the header it reads is what later opens, which
        // have it recalled, must answer.
        Answers unchanged = before;
        const Answers first = openAndAsk("mail/a.nsf");
        EXPECT_NE(first.iconClass, 0);
        EXPECT_NE(first.iconModified, 0u);
        EXPECT_NE(first.iconCreated, 0u);
        unchanged.iconClass = first.iconClass;
        unchanged.iconModified = first.iconModified;
        unchanged.iconCreated = first.iconCreated;
        EXPECT_EQ(first, unchanged);
        ASSERT_TRUE(recalled(a)) << "the close must keep the answers, or nothing here is tested";

        struct stat was {};
        ASSERT_EQ(::stat(a.c_str(), &was), 0);
        RawDb other(nullptr, sqlite3_close);
        auto makeChange = [&] {
            other = change(a);
            if (!c.keepOpen) other.reset();
            if (c.putTimeBack) {
                const timespec times[2] = {was.st_atim, was.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
            }
        };
        if (c.change && !c.afterOpen) {
            makeChange();
            // A state that proves later changes again: only its comparison can tell now.
            waitSettled(a);
        }
        {
            Db db("mail/a.nsf");
            ASSERT_EQ(db.status, 0);
            if (c.change && c.afterOpen) makeChange();
            EXPECT_EQ(ask(db.handle), c.change ? after : unchanged);
        }
        EXPECT_EQ(openAndAsk("mail/a.nsf"), c.change ? after : unchanged);
        other.reset();
    }
}

TEST(Recall, IsDroppedByAWriteOfThisProcess) {
    Server server(fixture());
    fs::path a = server.data() / "mail/a.nsf";
    waitSettled(a);
    openAndAsk("mail/a.nsf");
    ASSERT_TRUE(recalled(a));
    {
        Db db("mail/a.nsf");
        ASSERT_EQ(db.status, 0);
        plat::NoteHandle h = 0;
        ASSERT_EQ(plat::profileOpen(db.handle, "Archive Profile", 15, nullptr, 0, 0, &h), 0);
        ASSERT_EQ(plat::noteUpdate(h, 0), 0);
        plat::noteClose(h);
    }
    EXPECT_FALSE(recalled(a));
    Answers now = openAndAsk("mail/a.nsf");
    EXPECT_EQ(now.archive, 0);
    EXPECT_EQ(now.build, "StdR9Mail");
}

FileState settledState(std::uint64_t inode) {
    FileState s;
    s.file.exists = true;
    s.file.inode = inode;
    s.file.size = 4096;
    s.file.modifiedNs = s.file.changedNs = 1'000'000'123;
    s.seenNs = 100'000'000'000;
    return s;
}

Recall smallRecall(std::size_t nameBytes = 8) {
    Recall r;
    r.rememberLookup(std::string(nameBytes, 'n'), false, plat::noteclass::kField, 0, 0x20E);
    return r;
}

TEST(Recall, CacheAnswersItsStateOnlyAndStaysBounded) {
    RecallCache cache(2, 1 << 20);
    FileState state = settledState(1);
    cache.keep("a", state, smallRecall());
    FileState other = state;
    other.file.changedNs += 1;
    EXPECT_FALSE(cache.take("a", other)) << "another state";
    EXPECT_FALSE(cache.holds("a", state)) << "a stale recall is dropped";

    FileState unsettled = state;
    unsettled.seenNs = state.file.changedNs + 1;
    cache.keep("a", unsettled, smallRecall());
    EXPECT_EQ(cache.size(), 0u) << "an unsettled state proves nothing";
    cache.keep("a", state, Recall{});
    EXPECT_EQ(cache.size(), 0u) << "nothing to recall";

    cache.keep("a", state, smallRecall());
    cache.keep("b", settledState(2), smallRecall());
    cache.keep("c", settledState(3), smallRecall());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.holds("c", settledState(3))) << "full: further files are not kept";
    ASSERT_TRUE(cache.take("a", state));
    EXPECT_EQ(cache.size(), 1u);

    RecallCache small(100, 2048);
    small.keep("big", state, smallRecall(4096));
    EXPECT_EQ(small.size(), 0u) << "over the byte budget";
    small.keep("a", state, smallRecall());
    EXPECT_TRUE(small.holds("a", state));
    EXPECT_LE(small.bytes(), 2048u);
    ASSERT_TRUE(small.take("a", state));
    EXPECT_EQ(small.bytes(), 0u);
}

TEST(Recall, KeepsFewLookupsAndOnlyTheSmallNotesTheyNamed) {
    Recall r;
    for (std::size_t i = 0; i < Recall::kMaxLookups + 3; ++i)
        r.rememberLookup("name" + std::to_string(i), false, plat::noteclass::kField, 0, 0x200 + 4 * static_cast<plat::NoteId>(i));
    EXPECT_EQ(r.lookups.size(), Recall::kMaxLookups);
    ASSERT_NE(r.lookup("name0", false, plat::noteclass::kField), nullptr);
    EXPECT_EQ(r.lookup("name0", true, plat::noteclass::kField), nullptr) << "a profile of that name is another lookup";
    EXPECT_EQ(r.lookup("name0", false, plat::noteclass::kView), nullptr);

    auto note = [](plat::NoteId id, std::size_t bytes) {
        Recall::Note n;
        n.id = id;
        n.items.resize(bytes);
        return n;
    };
    r.rememberNote(note(0x100, 10));
    EXPECT_EQ(r.note(0x100), nullptr) << "no lookup named it";
    r.rememberNote(note(plat::kIconNoteId, 10));
    EXPECT_NE(r.note(plat::kIconNoteId), nullptr) << "every open reads the icon note";
    r.rememberNote(note(0x200, Recall::kMaxNoteBytes + 1));
    EXPECT_EQ(r.note(0x200), nullptr) << "too big";
    for (plat::NoteId id = 0x200; id < 0x200 + 4 * (Recall::kMaxNotes + 2); id += 4) r.rememberNote(note(id, 10));
    EXPECT_EQ(r.notes.size(), Recall::kMaxNotes);
    EXPECT_EQ(r.note(0x200 + 4 * (Recall::kMaxNotes - 1)), nullptr);
}

}  // namespace
