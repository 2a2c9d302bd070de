/*
 * Writes items to notes, saves or deletes them, and checks the result by reading it back or by
 * inspecting the stored bytes. Writers change the open note and save sends it to the database, so
 * tests of lasting changes drop the first document and open the note again. Writers on an invalid
 * document do nothing, whereas a platform failure on a valid one surfaces as a NotesException
 * naming the method and note ID. Call counts from sim::faults() serve to place the next fault and
 * to prove that no platform call was made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/BaseNotesDocument.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"
#include "notes/NotesException.h"
#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "runtime.h"

using testing_support::FixtureServer;
using testing_support::platformText;
using testing_support::sameTime;
using testing_support::timestampOf;

namespace {

using Ids = std::vector<plat::NoteId>;
using Texts = std::vector<std::string>;

// Note 20E is the one note here, so the listing is empty once it is deleted. RepID is there to be
// replaced by another type, and Stale to be removed.
const char* const kOwn = R"({
  "server": "CN=Mail01/O=Acme", "timezone": "UTC", "clock": "2026-12-21T07:00:00Z",
  "databases": {
    "quorvel.nsf": {
      "documents": [
        {"noteId": "20E", "items": {"Form": "Main", "RepID": "000000AB00000001", "Stale": "x"}}
      ]
    }
  }
})";

// The note ID a save gave: the one listing entry that was not there before.
plat::NoteId newId(const Ids& before, const Ids& after) {
    Ids added;
    for (auto id : after)
        if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(id);
    // This cannot be an ASSERT, which needs a function returning void. The function gives 0 when
    // nothing was added.
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? 0 : added.front();
}

// The stored value of an item, type word first.
std::vector<std::uint8_t> storedValue(plat::NoteHandle note, const char* name) {
    plat::ValueLocation location{};
    std::uint32_t length = 0;
    // The name is passed with its length. A nonzero status, such as for a missing item, gives an
    // empty vector instead of a test failure.
    if (plat::itemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), nullptr, nullptr, &location, &length) != 0)
        return {};
    LockedMemory block(location.memory);
    const ValueBytes bytes = valueBytes(block, location.offset, length);
    // The bytes are copied into a vector because data is a plain pointer and block ends with this
    // function.
    return std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.length);
}

class OwnDatabase : public ::testing::Test {
protected:
    OwnDatabase() { db.open("", "quorvel.nsf"); }
    // Declared before db so that it exists first and goes last. Googletest builds a new fixture
    // object for each test, so a note deleted in one is back in the next.
    FixtureServer server{kOwn};
    NotesDatabase db;
};

TEST_F(OwnDatabase, ANewNoteRoundTripsEveryValueKind) {
    // The listing is taken before the note exists, because the document does not learn its ID from
    // save; comparing two listings is how the test finds it.
    const Ids before = db.base->getAllDocuments();
    const plat::Timestamp t1 = timestampOf("2024-01-02T03:04:05Z");
    const plat::Timestamp t2 = timestampOf("2025-06-07T08:09:10Z");
    const plat::Timestamp t3 = timestampOf("2026-11-12T13:14:15Z");
    {
        // The inner scope drops this document before the note is read, so the checks below see
        // what was stored and not what was left in an open note.
        NotesDocument doc = db.newDocument();
        ASSERT_FALSE(doc.invalid);
        EXPECT_EQ(doc.getNoteID(), "0");
        doc.replaceItemValueText("Form", "mailStats");
        doc.replaceItemValueNumber("itmTotal", 42.5);
        doc.replaceItemValueTimeDate("InfoDate", t1);
        doc.replaceItemValueTextList("DeviceList", {"one", "two", "three"});
        doc.replaceItemValueTextList("NoDevices", {});
        // A list with one time is stored as a single DATE_TIME, not as a list of one, as the type
        // check further down confirms.
        doc.replaceItemValueTimeDateList("One", {t2});
        doc.replaceItemValueTimeDateList("Three", {t1, t2, t3});
        doc.save();
        EXPECT_EQ(doc.getNoteID(), "0") << "the ID is not read back after saving";
    }
    const plat::NoteId id = newId(before, db.base->getAllDocuments());
    NotesDocument doc = db.getDocumentByNoteID(id);
    ASSERT_FALSE(doc.invalid);
    EXPECT_EQ(doc.getItemValueString("Form"), "mailStats");
    double number = 0;
    // Here a nonzero result means success, the reverse of the status calls, where 0 does.
    EXPECT_NE(plat::itemGetNumber(doc.document->noteHandle, "itmTotal", &number), 0);
    EXPECT_DOUBLE_EQ(number, 42.5);
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("InfoDate"), t1));
    EXPECT_EQ(doc.getItemValue("DeviceList"), (Texts{"one", "two", "three"}));
    // An empty list is still written as an item with its type, so it can be told from an item that
    // was never set.
    EXPECT_EQ(doc.getItemType("NoDevices"), "TEXT_LIST");
    EXPECT_TRUE(doc.getItemValue("NoDevices").empty());

    EXPECT_EQ(doc.getItemType("One"), "DATE_TIME");
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("One"), t2));

    EXPECT_EQ(doc.getItemType("Three"), "DATE_TIME_LIST");
    const auto value = storedValue(doc.document->noteHandle, "Three");
    // The type word takes 2 bytes. The other 28 are a 4-byte list header, made of the count and a
    // zero word, and three times of 8 bytes: 4 + 3 * 8 = 28.
    ASSERT_EQ(value.size(), 2u + 28u);
    EXPECT_EQ(readWord(value.data()), plat::type::kTimeList);
    EXPECT_EQ(readWord(value.data() + 2), 3);
    EXPECT_EQ(readWord(value.data() + 4), 0);
    const auto three = doc.getItemValueTimeDateList("Three");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_TRUE(sameTime(three[0], t1));
    EXPECT_TRUE(sameTime(three[1], t2));
    EXPECT_TRUE(sameTime(three[2], t3));
}

TEST_F(OwnDatabase, ReplacingAndRemovingOnAnExistingNote) {
    {
        NotesDocument doc = db.getDocumentByNoteID(0x20E);
        doc.replaceItemValueText("Form", "Main2");
        doc.replaceItemValueTextList("RepID", {"a", "b"});
        doc.removeItem("Stale");
        // Removing a name that the note does not have is no error, so callers need not ask hasItem
        // first.
        doc.removeItem("NeverThere");
        EXPECT_FALSE(doc.hasItem("Stale"));
        doc.save();
    }
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    ASSERT_FALSE(doc.invalid);
    EXPECT_EQ(doc.getItemValueString("Form"), "Main2");
    EXPECT_EQ(doc.getItemValue("RepID"), (Texts{"a", "b"}));
    EXPECT_FALSE(doc.hasItem("Stale"));
    // A text list replaces every item of its name: one item is left, not two.
    plat::ItemLocation first{};
    // The 5 is the length of "RepID" and must change with the name.
    ASSERT_EQ(plat::itemInfo(doc.document->noteHandle, "RepID", 5, &first, nullptr, nullptr, nullptr), 0);
    plat::ItemLocation next{};
    EXPECT_EQ(plat::errorCode(plat::itemInfoNext(doc.document->noteHandle, first, "RepID", 5, &next, nullptr, nullptr,
                                                 nullptr)),
              plat::status::kItemNotFound);
}

TEST_F(OwnDatabase, LongTextsKeepTheirFirst65535Bytes) {
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    ASSERT_FALSE(doc.invalid);
    doc.replaceItemValueText("Long", std::string(70000, 'z'));
    const auto value = storedValue(doc.document->noteHandle, "Long");
    // The limit is the largest 16-bit value. Of 70000 bytes, 4465 are dropped without an error,
    // and the 2-byte type word comes on top of the limit.
    EXPECT_EQ(value.size(), 2u + 65535u);
}

TEST_F(OwnDatabase, InvalidDocumentsIgnoreWriters) {
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    ASSERT_FALSE(doc.invalid);
    // A second owner of the same object, so removing the note through it also affects what doc
    // refers to.
    auto base = doc.document;
    base->remove();
    ASSERT_TRUE(base->invalid);
    // Adds up the calls of the write operations. Not throwing would not prove much, since a write
    // could reach the platform and succeed; an unchanged sum shows that none was attempted.
    auto writeCalls = [] {
        std::uint64_t calls = 0;
        for (const char* op : {"itemSetText", "itemAppend", "itemDelete", "itemSetNumber", "itemSetTime", "listAllocate"})
            calls += sim::faults().calls(op);
        return calls;
    };
    const auto writes = writeCalls();
    const plat::Timestamp t = timestampOf("2024-01-02T03:04:05Z");
    // The two targets are a wrapper whose note has been removed and a wrapper that never had one.
    for (const NotesDocument& target : {doc, NotesDocument()}) {
        EXPECT_NO_THROW(target.replaceItemValueText("A", "x"));
        EXPECT_NO_THROW(target.replaceItemValueNumber("B", 1));
        EXPECT_NO_THROW(target.replaceItemValueTimeDate("C", t));
        EXPECT_NO_THROW(target.replaceItemValueTextList("D", {"x"}));
        EXPECT_NO_THROW(target.replaceItemValueTimeDateList("E", {t, t}));
        EXPECT_NO_THROW(target.removeItem("Form"));
    }
    EXPECT_EQ(writeCalls(), writes);
    EXPECT_NO_THROW(NotesDocument().save());
    // save does not look at invalid: the platform refuses a note that is not there.
    try {
        base->save();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        // The ID in the context is 0 because remove has already reset it.
        EXPECT_EQ(e.context, "BaseNotesDocument::save 0");
        EXPECT_NE(e.status, 0);
    }
}

TEST_F(OwnDatabase, RemoveDeletesTheNoteAndLeavesTheObjectClosed) {
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    ASSERT_FALSE(doc.invalid);
    doc.document->remove();
    EXPECT_TRUE(doc.document->invalid);
    EXPECT_FALSE(doc.document->isOpen);
    EXPECT_EQ(doc.document->noteHandle, 0u);
    EXPECT_TRUE(db.getDocumentByNoteID(0x20E).invalid);
    EXPECT_TRUE(db.base->getAllDocuments().empty());
    // Counted after the first removal, so that a second delete call would show up as a difference.
    const auto deletes = sim::faults().calls("noteDelete");
    doc.document->remove();
    EXPECT_EQ(sim::faults().calls("noteDelete"), deletes) << "a closed note is deleted again";
}

// One writer call, the platform operation to break under it, and the context expected in the
// exception.
struct WriteFault {
    const char* operation;
    std::function<void(const NotesDocument&)> write;
    const char* context;
};

TEST(NotesDocumentWriting, WriterFailuresCarryTheirContextAndFreeTheirMemory) {
    const plat::Timestamp t = timestampOf("2024-01-02T03:04:05Z");
    // Some contexts name a different method than the one called, because writers build on each
    // other. A time list with one element goes through replaceItemValueTimeDate, and a text list
    // first removes the old item, so a failed delete is reported by removeItem. The delete cases
    // use Stale because the note has it. The time is captured by value since the lambdas are
    // stored and run later.
    const WriteFault faults[] = {
        {"itemSetText", [](const NotesDocument& d) { d.replaceItemValueText("A", "x"); },
         "BaseNotesDocument::replaceItemValueText 20E"},
        {"itemSetNumber", [](const NotesDocument& d) { d.replaceItemValueNumber("A", 1); },
         "BaseNotesDocument::replaceItemValueNumber 20E"},
        {"itemSetTime", [t](const NotesDocument& d) { d.replaceItemValueTimeDate("A", t); },
         "BaseNotesDocument::replaceItemValueTimeDate 20E"},
        {"itemSetTime", [t](const NotesDocument& d) { d.replaceItemValueTimeDateList("A", {t}); },
         "BaseNotesDocument::replaceItemValueTimeDate 20E"},
        {"listAllocate", [](const NotesDocument& d) { d.replaceItemValueTextList("A", {"x", "y"}); },
         "BaseNotesDocument::replaceItemValueTextList 20E"},
        {"listAddEntry", [](const NotesDocument& d) { d.replaceItemValueTextList("A", {"x", "y"}); },
         "BaseNotesDocument::replaceItemValueTextList 20E"},
        {"itemAppend", [](const NotesDocument& d) { d.replaceItemValueTextList("A", {"x", "y"}); },
         "BaseNotesDocument::replaceItemValueTextList 20E"},
        {"itemAppend", [t](const NotesDocument& d) { d.replaceItemValueTimeDateList("A", {t, t, t}); },
         "BaseNotesDocument::replaceItemValueTimeDateList 20E"},
        {"itemDelete", [](const NotesDocument& d) { d.removeItem("Stale"); }, "BaseNotesDocument::removeItem 20E"},
        {"itemDelete", [](const NotesDocument& d) { d.replaceItemValueTextList("Stale", {"x"}); },
         "BaseNotesDocument::removeItem 20E"},
        {"noteUpdate", [](const NotesDocument& d) { d.save(); }, "BaseNotesDocument::save 20E"},
    };
    FixtureServer server(kOwn);
    NotesDatabase db;
    db.open("", "quorvel.nsf");
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(fault.context) + " " + fault.operation);
        // Opening the note again in each pass discards the unsaved changes of the pass before, so
        // Stale is present each time it is needed.
        NotesDocument doc = db.getDocumentByNoteID(0x20E);
        // The counters run on through the loop, so the next call is the current count plus one.
        sim::faults().add(fault.operation, sim::faults().calls(fault.operation) + 1, plat::status::kNoMemory);
        try {
            fault.write(doc);
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, fault.context);
            EXPECT_EQ(e.status, plat::status::kNoMemory);
            EXPECT_EQ(e.errorText, platformText(plat::status::kNoMemory));
        }
        // A failed write does not invalidate the document; it stays open for further use.
        EXPECT_FALSE(doc.invalid);
    }
}

TEST(NotesDocumentWriting, CreationSaveAndDeleteFailures) {
    FixtureServer server(kOwn);
    auto db = std::make_shared<BaseNotesDatabase>("", "quorvel.nsf");

    // No note has been created since the server started, so the first noteCreate is the one made
    // by the constructor below.
    sim::faults().add("noteCreate", 1, plat::status::kNoMemory);
    try {
        std::make_shared<BaseNotesDocument>(db->dbHandleCell);
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::createNewNote");
        EXPECT_EQ(e.status, plat::status::kNoMemory);
    }

    // A new note that cannot be saved names note ID 0.
    NotesDocument fresh(db);
    ASSERT_FALSE(fresh.invalid);
    sim::faults().add("noteUpdate", sim::faults().calls("noteUpdate") + 1, plat::status::kIoError);
    try {
        fresh.save();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::save 0");
        EXPECT_EQ(e.status, plat::status::kIoError);
        EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
    }

    NotesDocument existing(0x20E, db);
    ASSERT_FALSE(existing.invalid);
    sim::faults().add("noteDelete", sim::faults().calls("noteDelete") + 1, plat::status::kIoError);
    try {
        existing.document->remove();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::remove 20E");
        EXPECT_EQ(e.status, plat::status::kIoError);
    }
    // Unlike a failed closeNote, a failed remove still closes the object. The note itself
    // survives, so another attempt needs a newly opened document.
    EXPECT_TRUE(existing.document->invalid);
    EXPECT_FALSE(existing.document->isOpen);
    EXPECT_FALSE(NotesDocument(0x20E, db).invalid) << "the note was deleted after all";
}

}  // namespace
