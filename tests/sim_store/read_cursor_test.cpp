// Note reads by ID in one read snapshot step a cursor over the notes: whatever order the IDs
// come in, and whatever is written between two reads, each read answers what the file holds.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "runtime.h"
#include "store_server.h"
#include "time/timecore.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;

// Documents 0x100, 0x104, ... 0x19C, without 0x128 (never there) and with 0x10A between two
// others; each one's Subject and creation day tell it apart.
constexpr plat::NoteId kFirst = 0x100, kLast = 0x19C, kNeverThere = 0x128, kOdd = 0x10A;

std::string hex(plat::NoteId id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(id));
    return text;
}

std::string subjectFor(plat::NoteId id) { return "doc " + hex(id); }

std::string createdFor(plat::NoteId id) {
    char text[32];
    std::snprintf(text, sizeof text, "2020-01-01T%02u:%02u:00Z", (id / 60) % 24, id % 60);
    return text;
}

std::set<plat::NoteId> fixtureIds() {
    std::set<plat::NoteId> ids{kOdd};
    for (plat::NoteId id = kFirst; id <= kLast; id += 4)
        if (id != kNeverThere) ids.insert(id);
    return ids;
}

json runFixture() {
    json docs = json::array();
    for (plat::NoteId id : fixtureIds())
        docs.push_back({{"noteId", hex(id)}, {"created", createdFor(id)}, {"items", {{"Subject", subjectFor(id)}}}});
    return json{{"databases", {{"mail/run.nsf", {{"documents", docs}}}}}};
}

// What an open of the note answers: its Subject, or the status of the failed open.
struct Read {
    plat::Status status = 0;
    std::string subject;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
    return os << "{status " << r.status << ", \"" << r.subject << "\"}";
}

Read readNote(plat::DbHandle db, plat::NoteId id) {
    Note note(db, id);
    if (note.status) return {note.status, ""};
    char buffer[64] = {};
    plat::itemGetText(note.handle, "Subject", buffer, sizeof buffer);
    return {0, buffer};
}

Read present(plat::NoteId id) { return {0, subjectFor(id)}; }
Read missing() { return {plat::status::kNoteMissing, ""}; }

std::string createdOf(plat::DbHandle db, plat::NoteId id, plat::Status& status) {
    plat::OriginRecord origin{};
    status = plat::noteHeaderById(db, id, &origin, nullptr, nullptr);
    if (status) return "";
    plat::Timestamp created;
    std::memcpy(&created, origin.bytes + plat::kOriginCreatedOffset, sizeof created);
    return sim::timecore::formatFixtureTime(created);
}

TEST(ReadCursor, EveryOrderOfIdsReadsTheRightNotes) {
    Server server(runFixture());
    const std::set<plat::NoteId> ids = fixtureIds();
    std::vector<plat::NoteId> ascending(ids.begin(), ids.end());
    struct Case {
        const char* name;
        std::vector<plat::NoteId> order;
    };
    std::vector<Case> cases = {
        {"ascending", ascending},
        {"descending", {ascending.rbegin(), ascending.rend()}},
        {"every third", {}},
        {"each twice", {}},
        // Behind, far ahead, and just within reach but more rows ahead than are stepped.
        {"jumps", {0x180, 0x104, 0x19C, 0x100, 0x140, 0x13C, 0x100, 0x12C, 0x130}},
        // An ID between two notes leaves the cursor on the next one, which is read next.
        {"between notes", {0x108, 0x109, kOdd, 0x10B, 0x10C, 0x124, kNeverThere, 0x12C}},
        {"past the end and back", {kLast, kLast + 4, kLast + 8, kLast, 0x7FFFFFF0, kFirst, kLast + 1, kLast}},
        {"below the first", {1, kFirst, 0, kFirst + 4}},
    };
    for (std::size_t i = 0; i < ascending.size(); i += 3) cases[2].order.push_back(ascending[i]);
    for (plat::NoteId id : ascending) cases[3].order.insert(cases[3].order.end(), {id, id});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db db("mail/run");
        ASSERT_EQ(db.status, 0);
        for (plat::NoteId id : c.order)
            EXPECT_EQ(readNote(db.handle, id), ids.count(id) ? present(id) : missing()) << hex(id);
    }
}

// Headers asked between the loads, of notes behind, ahead and current, answer for their own
// note and leave the loads that follow right.
TEST(ReadCursor, HeadersBetweenLoadsAnswerForTheirOwnNote) {
    Server server(runFixture());
    Db db("mail/run");
    ASSERT_EQ(db.status, 0);
    const plat::NoteId loads[] = {0x100, 0x104, 0x108, 0x10C, 0x110};
    const plat::NoteId headers[] = {0x110, 0x100, 0x108, 0x18C, 0x10C};
    for (std::size_t k = 0; k < std::size(loads); ++k) {
        SCOPED_TRACE(hex(loads[k]));
        EXPECT_EQ(readNote(db.handle, loads[k]), present(loads[k]));
        plat::Status status = 0;
        EXPECT_EQ(createdOf(db.handle, headers[k], status), createdFor(headers[k])) << hex(headers[k]);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(createdOf(db.handle, loads[k], status), createdFor(loads[k]));
    }
    plat::Status status = 0;
    createdOf(db.handle, kNeverThere, status);
    EXPECT_EQ(status, plat::status::kNoteMissing);
    EXPECT_EQ(readNote(db.handle, 0x114), present(0x114));
}

TEST(ReadCursor, ReadsAfterAWriteSeeTheFileAsWritten) {
    Server server(runFixture());
    Db db("mail/run");
    ASSERT_EQ(db.status, 0);

    // The current row changed by a save.
    Note writer(db.handle, 0x104);
    ASSERT_EQ(writer.status, 0);
    EXPECT_EQ(readNote(db.handle, 0x100), present(0x100));
    EXPECT_EQ(readNote(db.handle, 0x104), present(0x104));
    ASSERT_EQ(plat::itemSetText(writer.handle, "Subject", "changed", 7), 0);
    ASSERT_EQ(plat::noteUpdate(writer.handle, 0), 0);
    EXPECT_EQ(readNote(db.handle, 0x104), (Read{0, "changed"}));
    EXPECT_EQ(readNote(db.handle, 0x108), present(0x108));

    // A new note, past every row the cursor had seen.
    plat::NoteHandle created = 0;
    ASSERT_EQ(plat::noteCreate(db.handle, &created), 0);
    Note fresh(created);
    ASSERT_EQ(plat::itemSetText(fresh.handle, "Subject", "new", 3), 0);
    ASSERT_EQ(plat::noteUpdate(fresh.handle, 0), 0);
    plat::NoteId newId = 0;
    ASSERT_EQ(plat::noteGetInfo(fresh.handle, plat::info::kNoteId, &newId, 4), 0);
    ASSERT_GT(newId, kLast);
    EXPECT_EQ(readNote(db.handle, kLast), present(kLast));
    EXPECT_EQ(readNote(db.handle, newId), (Read{0, "new"}));
    EXPECT_EQ(readNote(db.handle, 0x10C), present(0x10C));

    // Deleted between two reads: a row ahead, then the current row.
    const Read deleted{plat::status::kNoteDeleted, ""};
    EXPECT_EQ(readNote(db.handle, 0x110), present(0x110));
    ASSERT_EQ(plat::noteDelete(db.handle, 0x114, 0), 0);
    EXPECT_EQ(readNote(db.handle, 0x114), deleted);
    Note stale(db.handle, 0x118);
    ASSERT_EQ(stale.status, 0);
    EXPECT_EQ(readNote(db.handle, 0x118), present(0x118));
    ASSERT_EQ(plat::noteDelete(db.handle, 0x118, 0), 0);
    EXPECT_EQ(readNote(db.handle, 0x118), deleted);
    EXPECT_EQ(readNote(db.handle, 0x11C), present(0x11C));

    // A save that fails rolls its transaction back; the reads after it go on from the file.
    EXPECT_EQ(readNote(db.handle, 0x120), present(0x120));
    EXPECT_EQ(plat::noteUpdate(stale.handle, 0), plat::status::kNoteDeleted);
    EXPECT_EQ(readNote(db.handle, 0x120), present(0x120));
    EXPECT_EQ(readNote(db.handle, 0x118), deleted);
    EXPECT_EQ(readNote(db.handle, 0x124), present(0x124));

    // A save stopped at its fault point writes nothing.
    Note unsaved(db.handle, 0x12C);
    ASSERT_EQ(unsaved.status, 0);
    ASSERT_EQ(plat::itemSetText(unsaved.handle, "Subject", "lost", 4), 0);
    sim::faults().add("noteUpdate", sim::faults().calls("noteUpdate") + 1, plat::status::kIoError);
    EXPECT_EQ(plat::noteUpdate(unsaved.handle, 0), plat::status::kIoError);
    EXPECT_EQ(readNote(db.handle, 0x12C), present(0x12C));
}

// A malformed note in a run is reported as damage each time it is read and does not disturb
// the notes beside it.
TEST(ReadCursor, AMalformedNoteInARunIsDamageOnlyForItself) {
    Server server(runFixture());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() / "mail" / "run.nsf").c_str(), &raw), SQLITE_OK);
    std::string sql = "UPDATE notes SET items = x'0100' WHERE id = " + std::to_string(0x10C);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(raw), 1);
    sqlite3_close(raw);

    Db db("mail/run");
    ASSERT_EQ(db.status, 0);
    const Read damaged{plat::status::kDatabaseDamaged, ""};
    EXPECT_EQ(readNote(db.handle, 0x108), present(0x108));
    EXPECT_EQ(readNote(db.handle, 0x10C), damaged);
    EXPECT_EQ(readNote(db.handle, 0x10C), damaged);
    EXPECT_EQ(readNote(db.handle, 0x110), present(0x110));
    EXPECT_EQ(readNote(db.handle, 0x10C), damaged);
    EXPECT_EQ(readNote(db.handle, 0x108), present(0x108));
    plat::Status status = 0;
    EXPECT_EQ(createdOf(db.handle, 0x10C, status), createdFor(0x10C));
    EXPECT_EQ(status, 0);
}

}  // namespace
