/*
 * Opens databases of a simulated server built from a JSON text and compares what comes back with
 * the facts in that text. BaseNotesDatabase opens and reads its facts in its constructor, while
 * NotesDatabase wraps one in its shared base pointer and answers through getters. The tests set up
 * the FixtureServer before opening anything, because the opens run against it. Failures are staged
 * through sim::faults(), where a rule names an operation, the number of the call to fail and the
 * status to return. That object also counts the calls, so a test can tell that a step was skipped
 * or a handle was closed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/BaseNotesDatabase.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "plat/env.h"
#include "runtime.h"

using testing_support::FixtureServer;
using testing_support::platformText;

namespace {

// One database with a value for the facts read at opening, one with zero or absent values, and one
// whose opening ends with status 260. The tests depend on these numbers: usedKB 400 of sizeKB 512,
// for instance, is what makes the expected usage 78.125 percent.
const char* const kFacts = R"({
  "server": "CN=Mail01/O=Acme", "timezone": "UTC", "clock": "2026-12-21T07:00:00Z",
  "databases": {
    "mail/jdoe.nsf": {
      "title": "John Doe", "inheritsFrom": "StdR9Mail",
      "templateBuild": {"name": "StdR9Mail", "build": "9.0.1"},
      "replicaId": "000000AB00000001", "replicationDisabled": false,
      "fullTextIndexBytes": 2048,
      "quota": {"warningKB": 900, "limitKB": 1000, "sizeKB": 512, "usedKB": 400},
      "freeBytes": 1536, "logged": true,
      "icon": {"$Flags": "7Z", "$SoftDeleteExpireHours": 48}
    },
    "mail/plain.nsf": {
      "replicaId": "1234ABCD0000FFFF", "replicationDisabled": true,
      "quota": {"warningKB": 0, "limitKB": 0, "sizeKB": 0, "usedKB": 0}
    },
    "mail/damaged.nsf": {"openStatus": 260}
  }
})";

// Takes the expected path from the platform's own path builder, so the tests need not spell out
// its form. The check is an EXPECT because the ASSERT macros return without a value and do not
// compile in a function that returns a string.
std::string netPath(const std::string& file) {
    char out[plat::kMaxNameLength] = {0};
    EXPECT_EQ(plat::buildNetPath(nullptr, "", file.c_str(), out), 0);
    return out;
}

// Compares the context, the whole status and the text of an exception. The last check is needed
// because two empty texts would compare equal, and an unknown status would then pass unnoticed.
void expectPlatformFailure(const NotesException& e, const std::string& context, plat::Status status) {
    EXPECT_EQ(e.context, context);
    EXPECT_EQ(e.status, status);
    EXPECT_EQ(e.errorText, platformText(status));
    EXPECT_FALSE(e.errorText.empty()) << "no platform text for status " << status;
}

TEST(BaseNotesDatabase, ReadsEveryFactAtOpening) {
    FixtureServer server(kFacts);
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    EXPECT_TRUE(db->isOpen);
    EXPECT_EQ(db->path, netPath("mail/jdoe.nsf"));
    EXPECT_EQ(db->title, "John Doe");
    EXPECT_EQ(db->templateName, "StdR9Mail");
    EXPECT_EQ(db->templateBuildName, "StdR9Mail");
    EXPECT_EQ(db->templateBuild, "9.0.1");
    // The words are stored low first: id[0] is 00000001 and id[1] is 000000AB, while the text form
    // puts id[1] in front.
    EXPECT_EQ(db->replicaRecord.id[0], 1u);
    EXPECT_EQ(db->replicaRecord.id[1], 0xABu);
    EXPECT_EQ(db->replicaID, "000000AB00000001");
    EXPECT_TRUE(db->replicationEnabled);
    EXPECT_TRUE(db->ftIndexed);
    // Byte counts are turned into units of 1024: 2048 / 1024 = 2.0 here, and 1536 / 1024 = 1.5 for
    // the free space.
    EXPECT_DOUBLE_EQ(db->ftSizeKB, 2.0);
    EXPECT_DOUBLE_EQ(db->freeSpaceKB, 1.5);
    EXPECT_EQ(db->quotaRecord.words[plat::kQuotaWarning], 900u);
    EXPECT_EQ(db->quotaRecord.words[plat::kQuotaLimit], 1000u);
    // The usage is measured against the size, not the quota limit: 400 / 512 = 78.125 percent,
    // where 400 / 1000 would give 40.
    EXPECT_DOUBLE_EQ(db->usagePercent, 78.125);
    EXPECT_TRUE(db->logged);
    EXPECT_FALSE(db->canonicalPath.empty());
    EXPECT_NE(db->handle(), 0u);
}

TEST(BaseNotesDatabase, FlagsAndAnEmptyQuotaRecord) {
    FixtureServer server(kFacts);
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/plain.nsf");
    EXPECT_EQ(db->replicaID, "1234ABCD0000FFFF");
    EXPECT_FALSE(db->replicationEnabled);
    EXPECT_FALSE(db->ftIndexed);
    EXPECT_DOUBLE_EQ(db->ftSizeKB, 0.0);
    EXPECT_EQ(sim::faults().calls("ftIndexSize"), 0u) << "the index size is asked for without an index";
    // Size word 0: the usage is 0, not the result of a division by zero.
    EXPECT_DOUBLE_EQ(db->usagePercent, 0.0);
    EXPECT_FALSE(db->logged);
    EXPECT_TRUE(db->templateBuildName.empty());
    EXPECT_TRUE(db->templateBuild.empty());
}

TEST(BaseNotesDatabase, TemplateTextsNeedTheBuildNameAndAreCut) {
    // Both texts are 201 characters long and differ in the last one. Cut to 127 characters they
    // lose that difference, so one expected string serves for both.
    const std::string longText(200, 'x');
    nlohmann::json fixture = {
        {"server", "CN=Mail01/O=Acme"},
        {"databases",
         {{"buildonly.nsf", {{"templateBuild", {{"build", "9.0.1"}}}}},
          {"long.nsf", {{"templateBuild", {{"name", longText + "n"}, {"build", longText + "b"}}}}}}}};
    FixtureServer server(fixture);
    auto buildOnly = std::make_shared<BaseNotesDatabase>("", "buildonly.nsf");
    EXPECT_EQ(buildOnly->templateBuildName, "");
    EXPECT_EQ(buildOnly->templateBuild, "") << "$TemplateBuild is read without $TemplateBuildName";

    auto cut = std::make_shared<BaseNotesDatabase>("", "long.nsf");
    const std::string expected(127, 'x');
    EXPECT_EQ(cut->templateBuildName, expected);
    EXPECT_EQ(cut->templateBuild, expected);
}

TEST(BaseNotesDatabase, CloseZeroesTheCellAndReportsAFailure) {
    FixtureServer server(kFacts);
    auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
    // The copy refers to the same handle value as the database's own cell, so the zero written by
    // close() can be seen through it.
    DbHandleCell cell = db->dbHandleCell;
    db->close();
    EXPECT_FALSE(db->isOpen);
    EXPECT_EQ(*cell, 0u);
    db->close();  // a second close has nothing to do

    auto failing = std::make_shared<BaseNotesDatabase>("", "mail/plain.nsf");
    // The number of closes so far plus one aims the rule at the next close, however many went
    // before.
    sim::faults().add("dbClose", sim::faults().calls("dbClose") + 1, plat::status::kIoError);
    try {
        failing->close();
        ADD_FAILURE() << "close did not throw";
    } catch (const NotesException& e) {
        expectPlatformFailure(e, "Unable to close database " + netPath("mail/plain.nsf"), plat::status::kIoError);
    }
    // A refused close still marks the database as not open, but unlike a successful one it leaves
    // the handle in the cell.
    EXPECT_FALSE(failing->isOpen);
    sim::faults().clear();
    EXPECT_EQ(plat::dbClose(*failing->dbHandleCell), 0);  // the handle the failed close left behind
}

// One row per platform call to fail while opening, with the context the exception must then carry.
struct OpenFault {
    const char* operation;
    std::uint64_t call;  // counted from the open
    const char* context;
};

// Fails one step of the opening per round. The handle is already open at that point, and C++ does
// not run the destructor of an object whose constructor did not complete, so the failing
// constructor has to see to the close itself. The count of one dbClose shows that it did so
// exactly once.
TEST(BaseNotesDatabase, EveryOpeningStepReportsItsFailureAndLeavesNothingOpen) {
    const OpenFault faults[] = {
        {"dbInfoGet", 1, "BaseNotesDatabase::setDbInfo"},
        {"dbPathGet", 1, "BaseNotesDatabase::setPath"},
        {"dbOptionsGet", 1, "BaseNotesDatabase::readDatabaseOptions"},
        {"noteOpen", 1, "BaseNotesDatabase::SetTemplateInfo"},
        {"noteClose", 1, "BaseNotesDatabase::SetTemplateInfo"},
        {"dbReplicaGet", 1, "BaseNotesDatabase::setReplicaID"},
        {"dbQuotaGet", 1, "BaseNotesDatabase::setQuotaInfo"},
        {"dbSpaceUsage", 1, "BaseNotesDatabase::setQuotaInfo"},
        {"ftIndexSize", 1, "BaseNotesDatabase::setFtSize"},
        {"dbLogInfo", 1, "BaseNotesDatabase::setLogged"},
    };
    FixtureServer server(kFacts);
    // With the extra bit set, the comparison fails if the status is masked down to its bare code
    // on the way into the exception.
    const plat::Status status = 0x8000 | plat::status::kIoError;  // flag bits stay in the status
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.operation);
        // Clearing also restarts the call counts. Call 1 is therefore the first one of this
        // round's opening, and the dbClose count below covers this round alone.
        sim::faults().clear();
        sim::faults().add(fault.operation, fault.call, status);
        try {
            auto db = std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
            ADD_FAILURE() << "opening did not fail";
        } catch (const NotesException& e) {
            expectPlatformFailure(e, fault.context, status);
        }
        EXPECT_EQ(sim::faults().calls("dbClose"), 1u) << "the handle is not closed after the failure";
        // The operation is a const char*, so one side must be a std::string for the text to be
        // compared and not the pointers. In this round the note stays open in the simulator;
        // resetAll drops it, so the check below and the later rounds start from an empty audit.
        if (fault.operation == std::string("noteClose")) {
            EXPECT_EQ(sim::audit().size(), 1u);  // the template note whose close was refused
            sim::resetAll();
        }
        EXPECT_TRUE(sim::audit().empty());
    }
    sim::faults().clear();
}

TEST(BaseNotesDatabase, OpenAndCloseFailuresNameThePath) {
    FixtureServer server(kFacts);
    sim::faults().add("dbOpen", 1, plat::status::kIoError);
    try {
        std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        expectPlatformFailure(e, "Unable to open database " + netPath("mail/jdoe.nsf"), plat::status::kIoError);
    }
    // A fact that cannot be read and then a close that fails: the close failure is reported.
    sim::faults().clear();
    sim::faults().add("dbQuotaGet", 1, plat::status::kIoError);
    // The two statuses differ on purpose: they show which of the two failures reached the caller.
    sim::faults().add("dbClose", 1, plat::status::kInvalidHandle);
    try {
        std::make_shared<BaseNotesDatabase>("", "mail/jdoe.nsf");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        expectPlatformFailure(e, "Unable to close database " + netPath("mail/jdoe.nsf"), plat::status::kInvalidHandle);
    }
    sim::faults().clear();
    sim::resetAll();  // the handle whose close was refused
}

TEST(NotesDatabase, OpenGivesTheFactsThroughTheGetters) {
    FixtureServer server(kFacts);
    NotesDatabase db;
    db.open("", "mail/jdoe.nsf");
    ASSERT_TRUE(db.isOpen);
    // The server and file path are kept as they were passed in, whereas the path of the base
    // object is the one built by the platform.
    EXPECT_EQ(db.server, "");
    EXPECT_EQ(db.filePath, "mail/jdoe.nsf");
    EXPECT_EQ(db.getTemplateBuildName(), "StdR9Mail");
    EXPECT_EQ(db.getTemplateBuild(), "9.0.1");
    EXPECT_TRUE(db.isReplication());
    EXPECT_TRUE(db.isFullTextIndexed());
    EXPECT_DOUBLE_EQ(db.getSize(), 512.0);
    EXPECT_EQ(db.getReplicaID(), "000000AB00000001");
    EXPECT_EQ(db.getTemplateName(), "StdR9Mail");
    EXPECT_EQ(db.getTitle(), "John Doe");
    EXPECT_EQ(db.getIconFlags(), "7Z");
    EXPECT_DOUBLE_EQ(db.softDeleteExpireHours, 48.0);
}

// A missing file leaves base empty without an exception. After that the members fall into two
// groups: the four getters checked first answer with an empty string, and the guarded ones throw.
TEST(NotesDatabase, AMissingFileIsQuietlyNotOpen) {
    FixtureServer server(kFacts);
    NotesDatabase db;
    EXPECT_NO_THROW(db.open("", "mail/nobody.nsf"));
    EXPECT_FALSE(db.isOpen);
    EXPECT_FALSE(db.base);
    EXPECT_EQ(db.getTitle(), "");
    EXPECT_EQ(db.getReplicaID(), "");
    EXPECT_EQ(db.getTemplateName(), "");
    EXPECT_EQ(db.getIconFlags(), "");

    // Each name is the one expected in the exception's context. The last entry calls
    // isArchiveDatabase but expects getProfileDocument, since the guard that stops it is the one
    // in that method.
    const std::vector<std::pair<std::string, std::function<void()>>> guarded = {
        {"getTemplateBuildName", [&] { db.getTemplateBuildName(); }},
        {"getTemplateBuild", [&] { db.getTemplateBuild(); }},
        {"isReplication", [&] { db.isReplication(); }},
        {"isFullTextIndexed", [&] { db.isFullTextIndexed(); }},
        {"getSize", [&] { db.getSize(); }},
        {"getView", [&] { db.getView("Mail Users"); }},
        {"getDocumentByNoteID", [&] { db.getDocumentByNoteID(0x20E); }},
        {"getProfileDocument", [&] { db.getProfileDocument("CalendarProfile"); }},
        {"newDocument", [&] { db.newDocument(); }},
        {"getProfileDocument", [&] { db.isArchiveDatabase(); }},
    };
    // Sums the calls that would look up a design note or open or create a note. An unchanged sum
    // shows that the guard threw before reaching any of them.
    auto openingCalls = [] {
        std::uint64_t calls = 0;
        for (const char* op : {"designFind", "noteOpen", "profileOpen", "noteCreate"}) calls += sim::faults().calls(op);
        return calls;
    };
    for (const auto& [name, call] : guarded) {
        SCOPED_TRACE(name);
        const auto platformCalls = openingCalls();
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, "NotesDatabase::" + name);
            EXPECT_EQ(e.errorText, "Database is not open");
            // The status is 0 because the platform was not asked, so expectPlatformFailure cannot
            // be used here: it looks up a platform text for the status.
            EXPECT_EQ(e.status, 0);
        }
        EXPECT_EQ(openingCalls(), platformCalls);
    }
}

TEST(NotesDatabase, OtherOpenFailuresPassOn) {
    FixtureServer server(kFacts);
    NotesDatabase db;
    try {
        db.open("", "mail/damaged.nsf");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        expectPlatformFailure(e, "Unable to open database " + netPath("mail/damaged.nsf"), 260);
    }
    EXPECT_FALSE(db.isOpen);
    EXPECT_FALSE(db.base);
    // 259 with its flag bits is not the missing-file status: only 259 exactly is.
    sim::faults().add("dbOpen", sim::faults().calls("dbOpen") + 1, 0x8000 | plat::status::kFileMissing);
    EXPECT_THROW(db.open("", "mail/jdoe.nsf"), NotesException);
    // The call number is worked out again because the opening that just threw was counted too.
    sim::faults().add("dbOpen", sim::faults().calls("dbOpen") + 1, plat::status::kFileMissing);
    EXPECT_NO_THROW(db.open("", "mail/jdoe.nsf"));
    EXPECT_FALSE(db.isOpen);
}

TEST(NotesDatabase, ReopeningClosesTheFirstDatabaseFirst) {
    FixtureServer server(kFacts);
    NotesDatabase db;
    db.open("", "mail/jdoe.nsf");
    // A weak pointer watches the first database without holding it; a shared one would keep it
    // alive and expired() could not become true. The cell copied next outlives the database and
    // shows that its handle was closed.
    std::weak_ptr<BaseNotesDatabase> first = db.base;
    DbHandleCell firstCell = db.base->dbHandleCell;
    db.open("", "mail/plain.nsf");
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(*firstCell, 0u);
    EXPECT_TRUE(db.isOpen);
    EXPECT_EQ(db.getTitle(), "");
    EXPECT_EQ(db.getIconFlags(), "") << "the icon flags of the first database survived";
    EXPECT_DOUBLE_EQ(db.softDeleteExpireHours, 0.0);

    // A refused close stops the reopening before the second database is opened.
    const auto opens = sim::faults().calls("dbOpen");
    sim::faults().add("dbClose", sim::faults().calls("dbClose") + 1, plat::status::kIoError);
    try {
        db.open("", "mail/jdoe.nsf");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        expectPlatformFailure(e, "Unable to close database " + netPath("mail/plain.nsf"), plat::status::kIoError);
    }
    EXPECT_EQ(sim::faults().calls("dbOpen"), opens);
    EXPECT_FALSE(db.isOpen);
    sim::faults().clear();
    sim::resetAll();
}

// A document shares ownership of its database. It must stay readable after the NotesDatabase moves
// on to b.nsf, and again after the NotesDatabase itself is destroyed at the end of the inner
// block.
TEST(NotesDatabase, DocumentsAndViewsKeepTheDatabaseOpen) {
    FixtureServer server(R"({"server": "CN=Mail01/O=Acme", "databases": {
        "a.nsf": {"documents": [{"noteId": "20E", "items": {"Form": "Memo"}}]},
        "b.nsf": {}}})");
    NotesDocument doc;
    {
        NotesDatabase db;
        db.open("", "a.nsf");
        doc = db.getDocumentByNoteID(0x20E);
        ASSERT_FALSE(doc.invalid);
        db.open("", "b.nsf");  // the document still holds a.nsf
        EXPECT_TRUE(doc.database->isOpen);
    }
    EXPECT_EQ(doc.getItemValueString("Form"), "Memo");
    EXPECT_EQ(doc.database->getAllDocuments().size(), 1u);
}

}  // namespace
