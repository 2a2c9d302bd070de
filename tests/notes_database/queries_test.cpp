/*
 * Checks listing, formula search and document access on a simulated mail database, including what
 * callers get when the platform refuses a call. Listings and searches go through the
 * BaseNotesDatabase behind db.base and throw a NotesException on failure, while the document
 * getters of NotesDatabase turn failures into a document marked invalid. Search results live in a
 * member that the next search overwrites, so a caller that wants to keep them must copy them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/BaseNotesDatabase.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "runtime.h"

using testing_support::FixtureServer;
using testing_support::platformText;

namespace {

// Note ids are hexadecimal text, so "20E" is 0x20E in the tests. The profile is there to be opened
// by name and must not turn up in the listings, which expect the three documents.
const char* const kMail = R"({
  "server": "CN=Mail01/O=Acme", "timezone": "UTC", "clock": "2026-12-21T07:00:00Z",
  "databases": {
    "mail/jdoe.nsf": {
      "profiles": {"CalendarProfile": {"Owner": "CN=John Doe/O=Acme"}},
      "documents": [
        {"noteId": "20E", "items": {"Form": "Memo", "Subject": "one"}},
        {"noteId": "212", "items": {"Form": "Appointment"}},
        {"noteId": "216", "items": {"Form": "Memo", "Subject": "three"}}
      ]
    },
    "empty.nsf": {}
  }
})";

using Ids = std::vector<plat::NoteId>;

// The order of the members matters: server is constructed before db and destroyed after it, so the
// database is closed while its server still exists. The constructor's body opens the file once
// both are ready.
class MailDatabase : public ::testing::Test {
protected:
    MailDatabase() { db.open("", "mail/jdoe.nsf"); }
    FixtureServer server{kMail};
    NotesDatabase db;
};

TEST_F(MailDatabase, AllDocumentsListsDocumentsOnly) {
    ASSERT_TRUE(db.isOpen);
    EXPECT_EQ(db.base->getAllDocuments(), (Ids{0x20E, 0x212, 0x216}));
    EXPECT_EQ(db.base->getAllDocuments(), (Ids{0x20E, 0x212, 0x216})) << "a second listing does not start empty";

    NotesDatabase empty;
    empty.open("", "empty.nsf");
    EXPECT_TRUE(empty.base->getAllDocuments().empty());
}

// A closed database answers with empty lists and does not throw. The count of 0 shows that the
// closed state is noticed before the platform is asked.
TEST(Queries, ListingsOfAClosedDatabaseAreEmpty) {
    FixtureServer server(kMail);
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    db->close();
    EXPECT_TRUE(db->getAllDocuments().empty());
    EXPECT_TRUE(db->search("SELECT Form = \"Memo\"").empty());
    EXPECT_EQ(sim::faults().calls("dbSearch"), 0u);
}

TEST_F(MailDatabase, SearchResultsReplaceEachOtherAndCopiesKeepTheirContent) {
    // Taken by value, so it still holds 0x20E and 0x216 after the next search. The second result
    // is bound by reference and is the searchResults member itself.
    const Ids memos = db.base->search("SELECT Form = \"Memo\"");
    EXPECT_EQ(memos, (Ids{0x20E, 0x216}));
    const Ids& second = db.base->search("SELECT Form = \"Appointment\"");
    EXPECT_EQ(second, (Ids{0x212}));
    EXPECT_EQ(memos, (Ids{0x20E, 0x216}));
    EXPECT_EQ(&second, &db.base->searchResults);
}

TEST_F(MailDatabase, AFormulaWithASyntaxErrorThrowsTheCompilerStatus) {
    // Fills searchResults first; otherwise the final check for an empty list would prove nothing
    // about the failed search.
    db.base->search("SELECT Form = \"Memo\"");
    try {
        db.base->search("SELECT Form = (");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "BaseNotesDatabase::search");
        EXPECT_EQ(plat::errorCode(e.status), plat::status::kFormulaSyntax);
        EXPECT_EQ(e.errorText, platformText(e.status));
    }
    EXPECT_TRUE(db.base->searchResults.empty());
}

// The call to fail, the context expected, and whether to reach it by a formula search or by the
// plain listing.
struct SearchFault {
    const char* operation;
    const char* context;
    bool useFormula;
};

TEST(Queries, SearchFailuresCarryTheirContextAndFreeTheFormula) {
    const SearchFault faults[] = {
        {"dbSearch", "BaseNotesDatabase::getAllDocuments", false},
        {"dbSearch", "BaseNotesDatabase::search", true},
        {"formulaCompile", "BaseNotesDatabase::search", true},
    };
    FixtureServer server(kMail);
    NotesDatabase db;
    db.open("", "mail/jdoe.nsf");
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(fault.operation) + " " + fault.context);
        // The number moves on with each round: the first dbSearch row sets its rule for call 1,
        // the second for call 2. Rules already used stay behind on call numbers that have passed.
        sim::faults().add(fault.operation, sim::faults().calls(fault.operation) + 1, plat::status::kIoError);
        try {
            if (fault.useFormula)
                db.base->search("SELECT Form = \"Memo\"");
            else
                db.base->getAllDocuments();
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, fault.context);
            EXPECT_EQ(e.status, plat::status::kIoError);
            EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
        }
    }
}

// The id is read low byte first, so 78 56 34 12 becomes 0x12345678. The list starts with a 7 and
// gets the same record twice, which shows that ids are appended and duplicates kept.
TEST(Queries, CollectNoteIdReadsBytes16To19) {
    std::uint8_t match[plat::kMatchRecordSize] = {0};
    match[16] = 0x78;
    match[17] = 0x56;
    match[18] = 0x34;
    match[19] = 0x12;
    match[20] = 0xFF;  // the class and flags are not looked at
    Ids list{7};
    EXPECT_EQ(BaseNotesDatabase::collectNoteID(&list, match, nullptr, 0), 0);
    EXPECT_EQ(BaseNotesDatabase::collectNoteID(&list, match, nullptr, 0), 0);
    EXPECT_EQ(list, (Ids{7, 0x12345678, 0x12345678}));
}

TEST_F(MailDatabase, DocumentsByNoteIdProfileAndNew) {

    NotesDocument memo = db.getDocumentByNoteID(0x20E);
    ASSERT_FALSE(memo.invalid);
    EXPECT_EQ(memo.getItemValueString("Subject"), "one");
    EXPECT_EQ(memo.database, db.base);
    // An id that is not in the database gives an invalid document, not an exception.
    EXPECT_TRUE(db.getDocumentByNoteID(0x999).invalid);

    NotesDocument profile = db.getProfileDocument("CalendarProfile");
    ASSERT_FALSE(profile.invalid);
    EXPECT_EQ(profile.getItemValueString("Owner"), "CN=John Doe/O=Acme");
    EXPECT_TRUE(db.getProfileDocument("NoSuchProfile").invalid);

    NotesDocument fresh = db.newDocument();
    ASSERT_FALSE(fresh.invalid);
    // The new document has not been saved, and its id reads as 0.
    EXPECT_EQ(fresh.getNoteID(), "0");
}

TEST_F(MailDatabase, ADeletedNoteGivesAnInvalidDocument) {
    NotesDocument doc = db.getDocumentByNoteID(0x212);
    ASSERT_FALSE(doc.invalid);
    doc.remove();
    NotesDocument again;
    EXPECT_NO_THROW(again = db.getDocumentByNoteID(0x212));
    EXPECT_TRUE(again.invalid);
    EXPECT_FALSE(again.document);
    EXPECT_EQ(db.base->getAllDocuments(), (Ids{0x20E, 0x216}));
}

// Failures in creating a note or opening a profile do not reach the caller as exceptions, so
// callers have to test invalid before using the document.
TEST_F(MailDatabase, NewDocumentFailureGivesAnInvalidDocument) {
    sim::faults().add("noteCreate", 1, plat::status::kNoMemory);
    NotesDocument doc = db.newDocument();
    EXPECT_TRUE(doc.invalid);
    EXPECT_FALSE(doc.document);
    sim::faults().add("profileOpen", sim::faults().calls("profileOpen") + 1, plat::status::kIoError);
    EXPECT_TRUE(db.getProfileDocument("CalendarProfile").invalid);
}

struct ArchiveCase {
    const char* file;
    bool archive;
};

// The text must be exactly "1": "1 " with a trailing space does not count. For a list the first
// entry decides, so ["1", "0"] is an archive. A missing item or profile means false and does not
// throw.
TEST(Queries, IsArchiveDatabaseWantsExactlyOne) {
    FixtureServer server(R"({"server": "CN=Mail01/O=Acme", "databases": {
        "one.nsf": {"profiles": {"archive database profile": {"ArchiveDatabase": "1"}}},
        "zero.nsf": {"profiles": {"archive database profile": {"ArchiveDatabase": "0"}}},
        "spaced.nsf": {"profiles": {"archive database profile": {"ArchiveDatabase": "1 "}}},
        "blank.nsf": {"profiles": {"archive database profile": {"ArchiveDatabase": ""}}},
        "list.nsf": {"profiles": {"archive database profile": {"ArchiveDatabase": ["1", "0"]}}},
        "noitem.nsf": {"profiles": {"archive database profile": {"Other": "1"}}},
        "noprofile.nsf": {}}})");
    const ArchiveCase cases[] = {{"one.nsf", true},    {"zero.nsf", false},   {"spaced.nsf", false},
                                 {"blank.nsf", false}, {"list.nsf", true},    {"noitem.nsf", false},
                                 {"noprofile.nsf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        NotesDatabase db;
        db.open("", c.file);
        ASSERT_TRUE(db.isOpen);
        EXPECT_EQ(db.isArchiveDatabase(), c.archive);
    }
}

}  // namespace
