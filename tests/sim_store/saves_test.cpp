// Note saves and deletes keep every view's index entries exactly up to date, signal only the
// views whose entries changed, and give out note IDs that are never used twice.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime.h"
#include "store/sqlite.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;

const char* const kViews[] = {"ByTag", "ByOwner", "Hot"};

json savesFixture() {
    return {{"databases",
             {{"saves.nsf",
               {{"icon", {{"$Flags", "7"}}},
                {"views", json::array({{{"name", "ByTag"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}},
                                       {{"name", "ByOwner"},
                                        {"selection", "SELECT Form = \"Tagged\" | Form = \"Memo\""},
                                        {"key", "Owner"}},
                                       {{"name", "Hot"}, {"selection", "SELECT Tag = \"hot\""}, {"key", "Owner : Tag"}}})},
                {"documents",
                 json::array({{{"noteId", "402"}, {"items", {{"Form", "Tagged"}, {"Tag", "hot"}, {"Owner", "ann"}}}},
                              {{"noteId", "406"}, {"items", {{"Form", "Memo"}, {"Owner", "cy"}}}}})}}}}}};
}

// The index rows of one view as the file holds them, in index order, as "key@ID".
std::vector<std::string> rowsOf(sim::store::sql::Connection& conn, plat::NoteId view) {
    auto s = conn.prepare("SELECT key, note FROM view_entries WHERE view = ?1 ORDER BY key, note");
    s.bind(1, std::int64_t{view});
    std::vector<std::string> rows;
    char id[16];
    while (s.step()) {
        std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(s.integer(1)));
        rows.push_back(s.text(0) + "@" + id);
    }
    return rows;
}

// The fixture's file with a connection of its own (what another process sees), and the IDs
// of its views.
struct Saves {
    Server server{savesFixture()};
    std::unique_ptr<Db> db = std::make_unique<Db>("saves.nsf");
    std::unique_ptr<sim::store::sql::Connection> file =
        sim::store::sql::Connection::open(server.data() / "saves.nsf", false);
    std::map<std::string, plat::NoteId> views;

    Saves() {
        for (const char* name : kViews) {
            plat::NoteId id = 0;
            EXPECT_EQ(plat::designFind(db->handle, name, plat::noteclass::kView, "-G40n^", 0, &id), 0) << name;
            views[name] = id;
        }
    }
    std::map<std::string, std::vector<std::string>> rows() {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& [name, id] : views) out[name] = rowsOf(*file, id);
        return out;
    }
};

// Opens a note (0: a new one), sets and deletes text items, saves it; answers its ID.
plat::NoteId save(plat::DbHandle db, plat::NoteId id, const std::map<std::string, std::string>& set,
                  const std::vector<std::string>& remove = {}) {
    plat::NoteHandle h = 0;
    EXPECT_EQ(id ? plat::noteOpen(db, id, 0, &h) : plat::noteCreate(db, &h), 0);
    Note note(h);
    for (const auto& name : remove)
        EXPECT_EQ(plat::itemDelete(h, name.c_str(), static_cast<std::uint16_t>(name.size())), 0) << name;
    for (const auto& [name, text] : set)
        EXPECT_EQ(plat::itemSetText(h, name.c_str(), text.c_str(), static_cast<std::uint16_t>(text.size())), 0) << name;
    EXPECT_EQ(plat::noteUpdate(h, 0), 0);
    plat::NoteId saved = 0;
    EXPECT_EQ(plat::noteGetInfo(h, plat::info::kNoteId, &saved, 4), 0);
    return saved;
}

// True when a collection opened before the change reports the index changed.
bool signalsChange(plat::CollectionHandle coll) {
    plat::CollectionPosition pos{};
    plat::MemHandle buffer = 0;
    std::uint32_t count = 0;
    std::uint16_t signal = 0;
    EXPECT_EQ(plat::collectionRead(coll, &pos, plat::kNavNext, 1, plat::kNavNext, 0xFFFFFFFF, plat::kReturnNoteId, &buffer,
                                   nullptr, nullptr, &count, &signal),
              0);
    if (buffer) plat::memFree(buffer);
    return (signal & plat::kSignalIndexChanged) != 0;
}

TEST(Saves, EveryViewFollowsEachSaveAndDeleteAndOnlyChangedViewsSignal) {
    Saves f;
    ASSERT_EQ(f.rows(), (std::map<std::string, std::vector<std::string>>{
                            {"ByTag", {"hot@402"}}, {"ByOwner", {"ann@402", "cy@406"}}, {"Hot", {"ann@402", "hot@402"}}}));
    struct Step {
        const char* what;
        plat::NoteId note;  // 0: a new note (its ID is 40A); deletes name the note
        bool remove;
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
        std::map<std::string, std::vector<std::string>> rows;
        std::vector<std::string> changed;  // views whose open collections signal the change
    };
    const Step steps[] = {
        {"a new note listed in several views", 0, false, {{"Form", "Tagged"}, {"Tag", "hot"}, {"Owner", "bo"}}, {},
         {{"ByTag", {"hot@402", "hot@40A"}}, {"ByOwner", {"ann@402", "bo@40A", "cy@406"}},
          {"Hot", {"ann@402", "bo@40A", "hot@402", "hot@40A"}}},
         {"ByTag", "ByOwner", "Hot"}},
        {"a changed key moves the entry in the views keyed by it", 0x402, false, {{"Owner", "zed"}}, {},
         {{"ByTag", {"hot@402", "hot@40A"}}, {"ByOwner", {"bo@40A", "cy@406", "zed@402"}},
          {"Hot", {"bo@40A", "hot@402", "hot@40A", "zed@402"}}},
         {"ByOwner", "Hot"}},
        {"a key that only changes its letter case is stored as given", 0x402, false, {{"Owner", "ZED"}}, {},
         {{"ByTag", {"hot@402", "hot@40A"}}, {"ByOwner", {"bo@40A", "cy@406", "ZED@402"}},
          {"Hot", {"bo@40A", "hot@402", "hot@40A", "ZED@402"}}},
         {"ByOwner", "Hot"}},
        {"a save that changes no key leaves every view as it was", 0x402, false, {{"Body", "text"}}, {},
         {{"ByTag", {"hot@402", "hot@40A"}}, {"ByOwner", {"bo@40A", "cy@406", "ZED@402"}},
          {"Hot", {"bo@40A", "hot@402", "hot@40A", "ZED@402"}}},
         {}},
        {"leaving one view's selection removes only that view's entries", 0x40A, false, {{"Tag", "cold"}}, {},
         {{"ByTag", {"cold@40A", "hot@402"}}, {"ByOwner", {"bo@40A", "cy@406", "ZED@402"}},
          {"Hot", {"hot@402", "ZED@402"}}},
         {"ByTag", "Hot"}},
        {"an item removed makes the empty key", 0x406, false, {}, {"Owner"},
         {{"ByTag", {"cold@40A", "hot@402"}}, {"ByOwner", {"@406", "bo@40A", "ZED@402"}}, {"Hot", {"hot@402", "ZED@402"}}},
         {"ByOwner"}},
        {"leaving every selection removes every entry", 0x402, false, {{"Form", "Other"}, {"Tag", "warm"}}, {},
         {{"ByTag", {"cold@40A"}}, {"ByOwner", {"@406", "bo@40A"}}, {"Hot", {}}},
         {"ByTag", "ByOwner", "Hot"}},
        {"a delete removes the note from its views", 0x40A, true, {}, {},
         {{"ByTag", {}}, {"ByOwner", {"@406"}}, {"Hot", {}}},
         {"ByTag", "ByOwner"}},
        {"a delete of a note in no view changes none", 0x402, true, {}, {},
         {{"ByTag", {}}, {"ByOwner", {"@406"}}, {"Hot", {}}},
         {}},
    };
    for (const Step& step : steps) {
        std::map<std::string, plat::CollectionHandle> open;
        for (const auto& [name, id] : f.views) ASSERT_EQ(plat::collectionOpen(f.db->handle, f.db->handle, id, 0, 0, &open[name]), 0);
        if (step.remove) {
            ASSERT_EQ(plat::noteDelete(f.db->handle, step.note, 0), 0) << step.what;
        } else {
            plat::NoteId id = save(f.db->handle, step.note, step.set, step.unset);
            EXPECT_EQ(id, step.note ? step.note : 0x40Au) << step.what;
        }
        EXPECT_EQ(f.rows(), step.rows) << step.what;
        for (const auto& [name, coll] : open) {
            bool expected = std::find(step.changed.begin(), step.changed.end(), name) != step.changed.end();
            EXPECT_EQ(signalsChange(coll), expected) << step.what << ": " << name;
            plat::collectionClose(coll);
        }
    }
    // A rebuild from the notes gives the rows the saves left.
    auto kept = f.rows();
    for (const auto& [name, id] : f.views) {
        plat::CollectionHandle coll = 0;
        ASSERT_EQ(plat::collectionOpen(f.db->handle, f.db->handle, id, plat::kCollectionRebuild, 0, &coll), 0);
        plat::collectionClose(coll);
    }
    EXPECT_EQ(f.rows(), kept);
}

TEST(Saves, NoteIdsAreNeverGivenTwiceAndSkipTheIconNote) {
    Saves f;
    // The icon note has the highest ID in the file; new notes follow the fixture's own.
    plat::NoteId first = save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "a"}});
    EXPECT_EQ(first, 0x40Au);
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "b"}}), 0x40Eu);
    ASSERT_EQ(plat::noteDelete(f.db->handle, 0x40E, 0), 0);
    // The deleted note was the highest: its ID is not given again, not even after the file
    // is closed and opened again.
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "c"}}), 0x412u);
    ASSERT_EQ(plat::noteDelete(f.db->handle, 0x412, 0), 0);
    f.db.reset();
    f.db = std::make_unique<Db>("saves.nsf");
    ASSERT_EQ(f.db->status, 0);
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "d"}}), 0x416u);
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"a@40A", "ann@402", "cy@406", "d@416"}));
    Note reopened(f.db->handle, 0x40E);
    EXPECT_EQ(reopened.status, plat::status::kNoteDeleted);
}

// Adds a copy of note 406 under the given ID with its view entry, as another process's save
// would, through a connection of its own.
void saveElsewhere(Saves& f, plat::NoteId id) {
    f.file->prepare(
            "INSERT INTO notes(id, class, profile, origin, modified, added, items) "
            "SELECT ?1, class, profile, origin, modified, added, items FROM notes WHERE id = ?2")
        .bind(1, std::int64_t{id})
        .bind(2, std::int64_t{0x406})
        .step();
    f.file->prepare("INSERT INTO view_entries(view, key, note) VALUES (?1, 'cy', ?2)")
        .bind(1, std::int64_t{f.views["ByOwner"]})
        .bind(2, std::int64_t{id})
        .step();
}

TEST(Saves, CommitsByAnotherProcessInBetweenAreSeen) {
    Saves f;
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "first"}}), 0x40Au);
    // Our process reads a note (its read snapshot stays open), then another process saves.
    plat::NoteHandle h = 0;
    ASSERT_EQ(plat::noteOpen(f.db->handle, 0x402, 0, &h), 0);
    Note ann(h);
    saveElsewhere(f, 0x40E);
    // Saving the note read before the other commit, and a new one, both succeed; the new
    // note gets an ID after the other process's note.
    ASSERT_EQ(plat::itemSetText(h, "Owner", "amy", 3), 0);
    ASSERT_EQ(plat::noteUpdate(h, 0), 0);
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "new"}}), 0x412u);
    // The same when no read of ours is open at the time of the other commit.
    saveElsewhere(f, 0x416);
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "last"}}), 0x41Au);
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]),
              (std::vector<std::string>{"amy@402", "cy@406", "cy@40E", "cy@416", "first@40A", "last@41A", "new@412"}));
}

// Sets one text item of an open note and saves it.
void setAndSave(plat::NoteHandle h, const char* name, const std::string& text) {
    EXPECT_EQ(plat::itemSetText(h, name, text.c_str(), static_cast<std::uint16_t>(text.size())), 0) << name;
    EXPECT_EQ(plat::noteUpdate(h, 0), 0) << name;
}

TEST(Saves, ASaveThatWritesNoKeyedItemFollowsWritesOfTheNoteByOthers) {
    Saves f;
    // The file is written once, so that the notes below are read through SQLite.
    save(f.db->handle, 0x406, {{"Body", "x"}});
    plat::NoteHandle a = 0, b = 0;
    ASSERT_EQ(plat::noteOpen(f.db->handle, 0x402, 0, &a), 0);
    Note first(a);
    // Another handle of this process moves the note in the views; the first handle's save,
    // which writes no keyed item, stores its own items again, and their keys with them.
    ASSERT_EQ(plat::noteOpen(f.db->handle, 0x402, 0, &b), 0);
    {
        Note second(b);
        setAndSave(b, "Owner", "bea");
        EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"bea@402", "cy@406"}));
    }
    setAndSave(a, "Body", "one");
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"ann@402", "cy@406"}));
    // The same after another process changed the note's rows.
    f.file->prepare("UPDATE view_entries SET key = 'zed' WHERE view = ?1 AND note = ?2")
        .bind(1, std::int64_t{f.views["ByOwner"]})
        .bind(2, std::int64_t{0x402})
        .step();
    setAndSave(a, "Body", "two");
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"ann@402", "cy@406"}));
    // Saved again from the same handle: a keyed item written after a save moves the rows,
    // other items after that leave them.
    setAndSave(a, "Owner", "abe");
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"abe@402", "cy@406"}));
    setAndSave(a, "Body", "three");
    EXPECT_EQ(f.rows(), (std::map<std::string, std::vector<std::string>>{
                            {"ByTag", {"hot@402"}}, {"ByOwner", {"abe@402", "cy@406"}}, {"Hot", {"abe@402", "hot@402"}}}));
}

TEST(Saves, ASaveOfANoteDeletedMeanwhileFailsAndLeavesTheFileAsItWas) {
    Saves f;
    plat::NoteHandle h = 0;
    ASSERT_EQ(plat::noteOpen(f.db->handle, 0x402, 0, &h), 0);
    Note ann(h);
    ASSERT_EQ(plat::noteDelete(f.db->handle, 0x402, 0), 0);
    auto before = f.rows();
    plat::Timestamp modified{}, added{};
    ASSERT_EQ(plat::noteGetInfo(h, plat::info::kModified, &modified, 8), 0);
    ASSERT_EQ(plat::noteGetInfo(h, plat::info::kAddedToFile, &added, 8), 0);
    ASSERT_EQ(plat::itemSetText(h, "Owner", "amy", 3), 0);
    EXPECT_EQ(plat::noteUpdate(h, 0), plat::status::kNoteDeleted);
    // The open note keeps the times it had: nothing was saved.
    plat::Timestamp modifiedAfter{}, addedAfter{};
    ASSERT_EQ(plat::noteGetInfo(h, plat::info::kModified, &modifiedAfter, 8), 0);
    ASSERT_EQ(plat::noteGetInfo(h, plat::info::kAddedToFile, &addedAfter, 8), 0);
    EXPECT_EQ(std::memcmp(&modifiedAfter, &modified, 8), 0);
    EXPECT_EQ(std::memcmp(&addedAfter, &added, 8), 0);
    EXPECT_EQ(plat::noteDelete(f.db->handle, 0x402, 0), plat::status::kNoteDeleted);
    EXPECT_EQ(plat::noteDelete(f.db->handle, 0x999A, 0), plat::status::kNoteMissing);
    EXPECT_EQ(f.rows(), before);
    // The failed save left no transaction open: the next one commits.
    EXPECT_EQ(save(f.db->handle, 0, {{"Form", "Memo"}, {"Owner", "next"}}), 0x40Au);
    EXPECT_EQ(rowsOf(*f.file, f.views["ByOwner"]), (std::vector<std::string>{"cy@406", "next@40A"}));
}

}  // namespace

namespace {

// One save larger than a connection's page cache (512 KiB): SQLite writes pages to the log
// before the commit and reads them back. The note must be whole after the file is reopened.
TEST(Saves, ANoteLargerThanThePageCacheIsWholeAfterReopening) {
    Server server(savesFixture());
    constexpr int kItems = 14;
    constexpr std::size_t kBytes = 60000;
    auto valueOf = [](int i) {
        std::string v(kBytes, static_cast<char>('a' + i));
        v[static_cast<std::size_t>(i) * 97] = '!';
        return v;
    };
    plat::NoteId id = 0;
    {
        Db db("saves.nsf");
        ASSERT_EQ(db.status, 0);
        plat::NoteHandle h = 0;
        ASSERT_EQ(plat::noteCreate(db.handle, &h), 0);
        Note big(h);
        ASSERT_EQ(plat::itemSetText(big.handle, "Form", "Tagged", 6), 0);
        ASSERT_EQ(plat::itemSetText(big.handle, "Tag", "big", 3), 0);
        for (int i = 0; i < kItems; ++i) {
            const std::string name = "Part" + std::to_string(i), value = valueOf(i);
            ASSERT_EQ(plat::itemSetText(big.handle, name.c_str(), value.data(), static_cast<std::uint16_t>(value.size())), 0);
        }
        ASSERT_EQ(plat::noteUpdate(big.handle, 0), 0);
        plat::noteGetInfo(big.handle, plat::info::kNoteId, &id, 4);
    }
    EXPECT_EQ(store_test::integrityCheck(server.data() / "saves.nsf"), "ok");

    Db again("saves.nsf");
    ASSERT_EQ(again.status, 0);
    Note read(again.handle, id);
    ASSERT_EQ(read.status, 0);
    std::vector<char> buffer(kBytes + 16);
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "Part" + std::to_string(i);
        const std::uint16_t n = plat::itemGetText(read.handle, name.c_str(), buffer.data(), static_cast<std::uint16_t>(buffer.size()));
        EXPECT_EQ(std::string(buffer.data(), n), valueOf(i)) << name;
    }
}

}  // namespace
