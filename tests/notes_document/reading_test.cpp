/*
 * Opens notes from a simulated server and checks what the readers report about their headers,
 * items and failures. A JSON fixture supplies the data; a test opens the database, fetches a note
 * by its hexadecimal ID and compares the answers with the fixture. Two layers are exercised:
 * BaseNotesDocument throws NotesException with a context text when a platform call fails, while
 * NotesDocument holds it through a shared pointer and turns a failed open into an invalid object.
 * Injected faults live in the shared sim::faults() and are addressed by operation name and call
 * number, so a test either clears them first or counts on from the current number.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/BaseNotesDocument.h"
#include "notes/ItemTypes.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "plat/memory.h"
#include "plat/time.h"
#include "runtime.h"

using testing_support::FixtureServer;
using testing_support::platformText;
using testing_support::sameTime;
using testing_support::timestampOf;

namespace {

using Texts = std::vector<std::string>;

// Note 20E carries one item per value kind, and the later notes each differ from a plain Memo in
// one respect, so a changed result points to one cause. The long text is patched in afterwards
// because a raw string literal cannot hold a computed value. In the patch path, ~1 is the JSON
// Pointer escape for a slash, so mail~1jdoe.nsf addresses the key mail/jdoe.nsf, and documents/0
// is note 20E.
nlohmann::json fixture() {
    // The length must stay above the 0x8800 (34816) byte read buffer, or the truncation checks on
    // Big would no longer cut anything.
    const std::string big(40000, 'b');
    return nlohmann::json::parse(R"({
      "server": "CN=Mail01/O=Acme", "timezone": "UTC", "clock": "2026-12-21T07:00:00Z",
      "databases": {
        "mail/jdoe.nsf": {
          "profiles": {"CalendarProfile": {"Owner": "CN=John Doe/O=Acme"}},
          "documents": [
            {"noteId": "20E", "created": "2019-05-01T10:00:00Z", "addedToFile": "2019-05-01T10:00:05Z",
             "items": {
               "Form": "Memo",
               "Names": ["ab", "c"],
               "Count": 3,
               "Numbers": {"numbers": [1, 2]},
               "When": {"time": "2020-02-03T04:05:06Z"},
               "Times": {"times": ["2021-01-01T00:00:00Z", "2022-01-01T00:00:00Z"]},
               "NoTimes": {"times": []},
               "Posted": {"rfc822": "Wed, 01 May 2019 10:00:00 +0000"},
               "Junk822": {"rfc822": "not a date at all"},
               "Body": {"richtext": "hello"},
               "Empty": ""
             }},
            {"noteId": "212", "items": {}},
            {"noteId": "216", "items": {"Form": "Memo"}, "attachments": [1048576, 300]},
            {"noteId": "21A", "items": {"Form": "Memo"}},
            {"noteId": "21E", "items": {"Form": "Memo"}, "objects": [{"type": 5, "size": 4096}]},
            {"noteId": "222", "items": {"Form": "Memo"}, "encrypted": true}
          ]
        }
      }
    })")
        .patch(nlohmann::json::array(
            {{{"op", "add"}, {"path", "/databases/mail~1jdoe.nsf/documents/0/items/Big"}, {"value", big}}}));
}

class MailDocuments : public ::testing::Test {
protected:
    MailDocuments() { db.open("", "mail/jdoe.nsf"); }
    // Member order matters: the server is constructed before db and destroyed after it, so it is
    // up when the constructor body opens the database and still there when db lets go.
    FixtureServer server{fixture()};
    NotesDatabase db;
};

TEST_F(MailDocuments, OpeningReadsTheHeaderFacts) {
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    // A failed open leaves document null, so this has to stop the test before the next line
    // dereferences it.
    ASSERT_FALSE(doc.invalid);
    const BaseNotesDocument& base = *doc.document;
    EXPECT_TRUE(base.isOpen);
    EXPECT_FALSE(base.invalid);
    EXPECT_NE(base.noteHandle, 0u);
    EXPECT_EQ(base.noteID, 0x20Eu);
    EXPECT_EQ(doc.getNoteID(), "20E");
    EXPECT_TRUE(sameTime(base.created, timestampOf("2019-05-01T10:00:00Z")));
    EXPECT_TRUE(sameTime(base.addedToFile, timestampOf("2019-05-01T10:00:05Z")));
    // Big alone brings 40000 bytes, so the other items push the sum above that.
    EXPECT_GT(base.size, 40000u);
    EXPECT_FALSE(base.hasObjects);
    EXPECT_TRUE(base.attachmentSizes.empty());
    EXPECT_FALSE(base.encrypted);
    // Note 222 is a Memo with the encrypted flag set. It still opens as a valid document;
    // encryption is reported as a fact, not as a failure.
    NotesDocument sealed = db.getDocumentByNoteID(0x222);
    ASSERT_FALSE(sealed.invalid);
    EXPECT_TRUE(sealed.document->encrypted);
}

// Sum of the item value lengths of an open note, walked through the platform directly.
std::uint32_t valueLengths(plat::NoteHandle note) {
    std::uint32_t total = 0;
    plat::ItemLocation item{};
    plat::ValueLocation value{};
    std::uint32_t length = 0;
    // An empty name of length 0 lets the walk visit items of any name. The item just visited is
    // passed in and the same variable receives the next one. The loop ends at the first nonzero
    // status, so an error ends it just as the end of the note does and gives a partial sum.
    for (plat::Status s = plat::itemInfo(note, "", 0, &item, nullptr, &value, &length); s == 0;
         s = plat::itemInfoNext(note, item, "", 0, &item, nullptr, &value, &length))
        total += length;
    return total;
}

TEST_F(MailDocuments, SizeCountsItemValuesAndFileAttachments) {
    // A note without items opens normally and has size 0, so size 0 alone does not mean that the
    // open failed.
    NotesDocument empty = db.getDocumentByNoteID(0x212);
    ASSERT_FALSE(empty.invalid);
    EXPECT_EQ(empty.document->size, 0u);
    EXPECT_TRUE(empty.document->attachmentSizes.empty());

    NotesDocument attached = db.getDocumentByNoteID(0x216);
    NotesDocument plain = db.getDocumentByNoteID(0x21A);
    NotesDocument object = db.getDocumentByNoteID(0x21E);
    ASSERT_FALSE(attached.invalid);
    ASSERT_FALSE(plain.invalid);
    ASSERT_FALSE(object.invalid);
    EXPECT_EQ(attached.document->attachmentSizes, (std::vector<std::uint32_t>{1048576, 300}));
    EXPECT_TRUE(attached.document->hasObjects);
    // The files add 1048576 + 300 = 1048876 bytes to the item values.
    EXPECT_EQ(attached.document->size, valueLengths(attached.document->noteHandle) + 1048576 + 300);
    // Both notes have the same Form item, so the strict comparison shows that the attachment
    // items' own values are counted on top of the 1048876 file bytes.
    EXPECT_GT(attached.document->size, plain.document->size + 1048576 + 300);

    // Another kind of object counts only its descriptor, not the object.
    EXPECT_TRUE(object.document->hasObjects);
    EXPECT_TRUE(object.document->attachmentSizes.empty());
    EXPECT_EQ(object.document->size, valueLengths(object.document->noteHandle));
    // The two bounds enclose the result: the object's 4096 bytes are not added, but the item that
    // describes it makes the note larger than the plain one.
    EXPECT_LT(object.document->size, plain.document->size + 4096);
    EXPECT_GT(object.document->size, plain.document->size);
}

// Checks the type names twice, first through items of an open note and then through the code table
// alone, which also reaches codes that the fixture does not contain. The lower-case "form" finds
// the item "Form", so the lookup ignores case.
TEST(NotesDocument, ItemTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"Form", "TEXT"},         {"Names", "TEXT_LIST"},       {"Count", "NUMBER"},
        {"Numbers", "NUMBER_LIST"}, {"When", "DATE_TIME"},       {"Times", "DATE_TIME_LIST"},
        {"Posted", "RFC822_TEXT"}, {"Body", "RICH_TEXT"},         {"Missing", "UNKNOWN"},
        {"form", "TEXT"},
    };
    FixtureServer server(fixture());
    NotesDatabase db;
    db.open("", "mail/jdoe.nsf");
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    for (const auto& [item, type] : cases) {
        SCOPED_TRACE(item);
        EXPECT_EQ(doc.getItemType(item), type);
    }
    // For numbers, times and texts the list code is the single code plus one, such as 0x0300 and
    // 0x0301. The value 0x0503 shares its high byte with the text codes and must still be unknown,
    // so the whole code has to match.
    const std::pair<std::uint16_t, const char*> table[] = {
        {0x0001, "RICH_TEXT"}, {0x0300, "NUMBER"}, {0x0301, "NUMBER_LIST"}, {0x0400, "DATE_TIME"},
        {0x0401, "DATE_TIME_LIST"}, {0x0500, "TEXT"}, {0x0501, "TEXT_LIST"}, {0x0502, "RFC822_TEXT"},
        {0x0003, "UNKNOWN"}, {0x0502 + 1, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (const auto& [code, name] : table) EXPECT_EQ(itemTypeName(code), name) << code;
}

// Expected answers of both text readers for one item: asString is the first text, asList holds
// each of them.
struct TextCase {
    const char* item;
    std::string asString;
    Texts asList;
};

TEST(NotesDocument, TextReaders) {
    // The list reader separates two cases that look alike in the string reader. An empty text
    // gives a list with one empty string, while a number, a time or a missing item gives a list
    // with no elements.
    const TextCase cases[] = {
        {"Form", "Memo", {"Memo"}},
        {"Names", "ab", {"ab", "c"}},
        {"Empty", "", {""}},
        {"Count", "", {}},
        {"When", "", {}},
        {"Missing", "", {}},
    };
    FixtureServer server(fixture());
    NotesDatabase db;
    db.open("", "mail/jdoe.nsf");
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(doc.getItemValueString(c.item), c.asString);
        EXPECT_EQ(doc.getItemValue(c.item), c.asList);
    }
    // A text longer than the read buffer keeps what fits in it.
    EXPECT_EQ(doc.getItemValueString("Big"), std::string(0x8800 - 1, 'b'));
    // The list reader cuts at the same place: 34815 of the 40000 bytes stay, and the other 5185
    // are dropped rather than continued in a second element.
    EXPECT_EQ(doc.getItemValue("Big"), Texts{std::string(0x8800 - 1, 'b')});
}

TEST_F(MailDocuments, TimeReaders) {
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    plat::Timestamp none{};
    // The single reader has no separate way to say that there is no time, so it returns this
    // platform minimum. The list reader returns an empty list instead.
    plat::timeConstant(plat::kTimeConstantMinimum, &none);

    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("When"), timestampOf("2020-02-03T04:05:06Z")));
    // A single time reads as a list of one, so a caller of the list reader need not check first
    // which of the two types was stored.
    ASSERT_EQ(doc.getItemValueTimeDateList("When").size(), 1u);
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDateList("When")[0], timestampOf("2020-02-03T04:05:06Z")));

    // For a list the single reader returns the first element, 2021, and ignores the 2022 entry.
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("Times"), timestampOf("2021-01-01T00:00:00Z")));
    const auto times = doc.getItemValueTimeDateList("Times");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_TRUE(sameTime(times[1], timestampOf("2022-01-01T00:00:00Z")));

    // An item can be a time list and still hold no times. Both readers then answer as they do for
    // a missing item.
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("NoTimes"), none));
    EXPECT_TRUE(doc.getItemValueTimeDateList("NoTimes").empty());

    for (const char* other : {"Form", "Count", "Missing"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(sameTime(doc.getItemValueTimeDate(other), none));
        EXPECT_TRUE(doc.getItemValueTimeDateList(other).empty());
    }

    // The list reader leaves an RFC822 date alone; the single reader converts it.
    EXPECT_TRUE(doc.getItemValueTimeDateList("Posted").empty());
    EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("Posted"), timestampOf("2019-05-01T10:00:00Z")));
}

TEST_F(MailDocuments, AMissingItemThroughEveryReader) {
    plat::Timestamp none{};
    plat::timeConstant(plat::kTimeConstantMinimum, &none);
    const NotesDocument empty;
    // The three documents are an open note that lacks the item, a note ID that the database does
    // not have, and an object that never had a note. The readers must give the same empty answers
    // for each, so callers can read without testing invalid first.
    for (const NotesDocument& doc : {db.getDocumentByNoteID(0x20E), db.getDocumentByNoteID(0x999), empty}) {
        SCOPED_TRACE(doc.invalid);
        EXPECT_TRUE(doc.getItemValue("Nothing").empty());
        EXPECT_EQ(doc.getItemValueString("Nothing"), "");
        EXPECT_TRUE(sameTime(doc.getItemValueTimeDate("Nothing"), none));
        EXPECT_TRUE(doc.getItemValueTimeDateList("Nothing").empty());
        EXPECT_EQ(doc.getItemType("Nothing"), "UNKNOWN");
        EXPECT_FALSE(doc.hasItem("Nothing"));
    }
    NotesDocument doc = db.getDocumentByNoteID(0x20E);
    EXPECT_TRUE(doc.hasItem("Form"));
    EXPECT_TRUE(doc.hasItem("FORM"));
    EXPECT_FALSE(db.getDocumentByNoteID(0x999).hasItem("Form"));
    // Without a note the ID reads as the text "0", not as an empty string.
    EXPECT_EQ(empty.getNoteID(), "0");
}

// A profile is opened by name instead of by ID. The note ID is filled in afterwards, but the
// dates, size and flags keep their zero values.
TEST_F(MailDocuments, AProfileHasItsNoteIdAndNoHeaderFacts) {
    NotesDocument profile = db.getProfileDocument("CalendarProfile");
    ASSERT_FALSE(profile.invalid);
    const BaseNotesDocument& base = *profile.document;
    EXPECT_NE(base.noteID, 0u);
    EXPECT_NE(profile.getNoteID(), "0");
    // The OR of both words is zero just when each word is zero.
    EXPECT_EQ(base.created.words[0] | base.created.words[1], 0u);
    EXPECT_EQ(base.addedToFile.words[0] | base.addedToFile.words[1], 0u);
    // Size 0 means here that nothing was measured, because the Owner item can be read further
    // down.
    EXPECT_EQ(base.size, 0u);
    EXPECT_FALSE(base.hasObjects);
    EXPECT_TRUE(base.attachmentSizes.empty());
    EXPECT_FALSE(base.encrypted);
    EXPECT_EQ(profile.getItemValueString("Owner"), "CN=John Doe/O=Acme");
}

// One platform call to break while a note is being opened, and the context text that the exception
// must then carry.
struct OpenFault {
    const char* operation;
    std::uint64_t call;  // counted from the open of note 216
    std::string context;
};

TEST(NotesDocument, OpeningFailuresCloseTheNoteAndCarryTheirContext) {
    // The entries follow the steps of an open. Note 216 has two attachments, so objectSize is
    // called twice, and failing the second call shows that an open that is almost complete is
    // still undone.
    const OpenFault faults[] = {
        {"noteOpen", 1, "BaseNotesDocument::openNote 216"},
        {"noteHeaderById", 1, "BaseNotesDocument::setCreated"},
        {"itemInfo", 2, "BaseNotesDocument::setSize"},  // after the $SealData test
        {"itemInfoNext", 1, "BaseNotesDocument::setSize"},
        {"objectSize", 1, "BaseNotesDocument::appendObjectInfo 216"},
        {"objectSize", 2, "BaseNotesDocument::appendObjectInfo 216"},
    };
    FixtureServer server(fixture());
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.operation + std::string(" ") + std::to_string(fault.call));
        // Clearing also restarts the call counts. Opening the database and the earlier passes have
        // made calls of their own, and without the restart the call numbers and the noteClose
        // count below would be off.
        sim::faults().clear();
        sim::faults().add(fault.operation, fault.call, plat::status::kIoError);
        try {
            std::make_shared<BaseNotesDocument>(0x216, db->dbHandleCell);
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, fault.context);
            EXPECT_EQ(e.status, plat::status::kIoError);
            EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
        }
        // When noteOpen itself fails there is no handle to close. After each later failure the
        // handle exists and must be closed exactly once.
        EXPECT_EQ(sim::faults().calls("noteClose"), fault.call == 1 && fault.operation == std::string("noteOpen") ? 0u : 1u);
        // This has to come after the count above, because opening and dropping note 21A closes a
        // note too. It succeeds because a fault strikes a single call number that has already
        // passed.
        EXPECT_FALSE(NotesDocument(0x21A, db).invalid) << "the database no longer serves";
        // The calls so far have moved the counters beyond fault.call, so the same fault is armed
        // again from zero for the wrapper.
        sim::faults().clear();
        sim::faults().add(fault.operation, fault.call, plat::status::kIoError);
        // The wrapper meets the same failure but throws nothing: it becomes invalid and keeps no
        // half-opened note.
        NotesDocument swallowed(0x216, db);
        EXPECT_TRUE(swallowed.invalid);
        EXPECT_FALSE(swallowed.document);
    }
    sim::faults().clear();
}

TEST(NotesDocument, TheFailedOpenOfANoteClearsItsId) {
    FixtureServer server(fixture());
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    auto doc = std::make_shared<BaseNotesDocument>(0x21A, db->dbHandleCell);
    doc->closeNote();
    EXPECT_TRUE(doc->invalid);
    EXPECT_FALSE(doc->isOpen);
    EXPECT_EQ(doc->noteHandle, 0u);
    EXPECT_EQ(doc->noteID, 0u);
    // The fixture has no note 999, so reopening under this ID must fail.
    doc->noteID = 0x999;
    try {
        doc->openNote();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        // The message names 999 although the ID is 0 afterwards, so the text has to be formed from
        // the ID before it is reset.
        EXPECT_EQ(e.context, "BaseNotesDocument::openNote 999");
    }
    EXPECT_EQ(doc->noteID, 0u);
    EXPECT_TRUE(doc->invalid);
}

TEST(NotesDocument, ReaderAndCloseFailures) {
    FixtureServer server(fixture());
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    auto doc = std::make_shared<BaseNotesDocument>(0x20E, db->dbHandleCell);

    sim::faults().add("convertRfc822Item", 1, plat::status::kTimeText);
    try {
        doc->getItemValueTimeDate("Posted");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::getItemValueTimeDate::MIMEConvertRFC822TextItem");
        EXPECT_EQ(e.status, plat::status::kTimeText);
        EXPECT_EQ(e.errorText, platformText(plat::status::kTimeText));
    }
    // A text that is no date fails in the platform itself.
    EXPECT_THROW(doc->getItemValueTimeDate("Junk822"), NotesException);

    // Existence, then the type for RFC822_TEXT, DATE_TIME and DATE_TIME_LIST, then the value.
    for (const char* reader : {"single", "list"}) {
        SCOPED_TRACE(reader);
        const bool single = std::string(reader) == "single";
        // Call numbers are absolute, so the current count is added. The single reader makes one
        // existence call and three type calls, and its fifth call reads the value. The list reader
        // does not ask for RFC822_TEXT, so its value call is the fourth. Times is a
        // DATE_TIME_LIST, the last type asked for, so no type test ends the sequence early. Adding
        // or dropping a lookup in either reader changes these numbers.
        sim::faults().add("itemInfo", sim::faults().calls("itemInfo") + (single ? 5 : 4), plat::status::kIoError);
        try {
            if (single)
                doc->getItemValueTimeDate("Times");
            else
                doc->getItemValueTimeDateList("Times");
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, "BaseNotesDocument::getItemValueTimeDate");
            EXPECT_EQ(e.status, plat::status::kIoError);
        }
    }

    sim::faults().add("noteClose", sim::faults().calls("noteClose") + 1, plat::status::kInvalidHandle);
    try {
        doc->closeNote();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::closeNote 20E");
        EXPECT_EQ(e.status, plat::status::kInvalidHandle);
        EXPECT_EQ(e.errorText, platformText(plat::status::kInvalidHandle));
    }
    // After a failed close the object still describes an open note, ID included, so the caller can
    // try again. The next close gets through because the fault covered one call.
    EXPECT_TRUE(doc->isOpen) << "a failed close changes the fields";
    EXPECT_EQ(doc->noteID, 0x20Eu);
    doc->closeNote();
    EXPECT_FALSE(doc->isOpen);

    // The constructor that takes a profile name throws from its own open step, and its context
    // text holds no note ID.
    sim::faults().add("profileOpen", sim::faults().calls("profileOpen") + 1, plat::status::kIoError);
    try {
        std::make_shared<BaseNotesDocument>("CalendarProfile", "", db->dbHandleCell);
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDocument::getProfileNote");
        EXPECT_EQ(e.status, plat::status::kIoError);
    }
}

TEST_F(MailDocuments, CopiesShareOneNote) {
    NotesDocument first = db.getDocumentByNoteID(0x20E);
    NotesDocument copy = first;
    EXPECT_EQ(copy.document, first.document);
    // A weak pointer watches the shared object without owning it, so it shows when the last copy
    // has let go.
    std::weak_ptr<BaseNotesDocument> base = first.document;
    // The other copy still holds the object, so replacing the first must not end its life.
    first = NotesDocument();
    EXPECT_FALSE(base.expired());
    copy = NotesDocument();
    EXPECT_TRUE(base.expired());
}

}  // namespace
