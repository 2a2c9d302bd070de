/*
 * Runs QuorvelDatabase::writeSummary against a simulated server and reads the stored documents and
 * the console back. The tests build a server from a fixture, open quorvel.nsf, take a sample
 * record for a configuration and write it once or more. The replica ID is the key: a first write
 * creates a Main document with all its items, and a later write with the same ID updates that
 * document. Faults are injected by call number, so they are added after the open and just before
 * the write they are meant for.
 */
#include <gtest/gtest.h>

#include "plat/codes.h"
#include "quorvel_fixture.h"
#include "runtime.h"

namespace quorvel_test {
namespace {

const std::string kRep = "000000AB00000001";

// Compared as a sequence, so a new fact needs its entry at the position where it is written. These
// 48 names and the 7 counters make the 55 items of a new document.
const std::vector<std::string> kFactItems = {
    "Form", "mfTitle", "mfOwner", "mfPath", "mfServer", "mfTemplateName", "mfOwnerCheck", "mfArchCheck",
    "mfReplication", "mfType", "mfFTIndex", "FTSize", "OooState", "OooSub", "OooBody", "OooLeave", "OooReturn",
    "InetIgnore", "AltSubject", "AltBody", "AltAddText", "AltTo", "IgnoreList", "IgnoreSubjectList", "mfSize",
    "mfQuota", "mfWarning", "RepID", "ItemStatsDate", "mfIconFlags", "mfDocCount", "mfPhysicalSize",
    "mfCurrentUsage", "mfFreeSpace", "mfDAOSSize", "mfDAOSCount", "DAOSState", "SoftDeleteExpire",
    "TransLogState", "docsArchived", "docsReduced", "docsDeleted", "archLastRun", "arcLocation", "aProfileName",
    "aProfileLocation", "aProfileState", "Orphan"};
// A new document holds 0 in these until a run that accounted the documents fills them, except
// oldMonth, which has the configured threshold from the start.
const std::vector<std::string> kCounterItems = {"TotItem", "TotOldSize", "oldCount", "TotalAtt",
                                                "oldMonth", "mfEncryptedTotal", "excludedCount"};

// A new document: Form and the counters first, then the facts in write order (Form keeps its
// place when it is replaced).
std::vector<std::string> newDocumentOrder() {
    std::vector<std::string> order{"Form"};
    order.insert(order.end(), kCounterItems.begin(), kCounterItems.end());
    // Skips the facts' own Form, which already stands first: 1 + 7 + 47 = 55 names.
    order.insert(order.end(), kFactItems.begin() + 1, kFactItems.end());
    return order;
}

TEST(SummaryWriter, FirstSurveyWritesEveryItemInOrder) {
    QuorvelServer server(quorvelFixture({}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    const Configuration configuration = runConfiguration();
    quorvel.writeSummary(sampleInfo(kRep, configuration), configuration);

    const auto docs = server.documents("Main", kRep);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(itemNames(docs[0]), newDocumentOrder());
    // Types count as well as values: state flags are text, sizes are numbers, times are objects
    // and a single profile is still a list. The empty IgnoreSubjectList has to be stored as an
    // item, not left out.
    const ordered_json expected = ordered_json::parse(R"J({
        "Form": "Main", "TotItem": 4, "TotOldSize": 11, "oldCount": 2, "TotalAtt": 21, "oldMonth": 6,
        "mfEncryptedTotal": 1, "excludedCount": 1, "mfTitle": "John Doe", "mfOwner": "CN=John Doe/O=Acme",
        "mfPath": "mail/jdoe.nsf", "mfServer": "CN=Mail01/O=Acme", "mfTemplateName": "StdR9Mail",
        "mfOwnerCheck": "0", "mfArchCheck": "0", "mfReplication": "1", "mfType": "0", "mfFTIndex": "1",
        "FTSize": 2, "OooState": "1", "OooSub": "Away", "OooBody": "Back soon",
        "OooLeave": {"time": "2026-12-24T00:00:00Z"}, "OooReturn": {"time": "2027-01-04T00:00:00Z"},
        "InetIgnore": "1", "AltSubject": "Away (external)", "AltBody": "Back in January",
        "AltAddText": "Urgent: call", "AltTo": ["CN=Jane Roe/O=Acme"],
        "IgnoreList": ["a@example.com", "b@example.com"], "IgnoreSubjectList": [], "mfSize": 512,
        "mfQuota": 1000, "mfWarning": 900, "RepID": "000000AB00000001",
        "ItemStatsDate": {"time": "2026-12-21T07:00:00Z"}, "mfIconFlags": "7Z", "mfDocCount": 5,
        "mfPhysicalSize": 480, "mfCurrentUsage": 78.125, "mfFreeSpace": 1.5, "mfDAOSSize": 32,
        "mfDAOSCount": 3, "DAOSState": "1", "SoftDeleteExpire": 48, "TransLogState": "1",
        "docsArchived": 7, "docsReduced": 8, "docsDeleted": 9, "archLastRun": {"time": "2026-11-30T22:00:00Z"},
        "arcLocation": "Server", "aProfileName": ["Default"], "aProfileLocation": ["archive/a_jdoe.nsf"],
        "aProfileState": ["1"], "Orphan": "0"})J");
    EXPECT_EQ(docs[0]["items"], expected);
    EXPECT_TRUE(server.console.lines().empty());
}

struct CounterCase {
    const char* label;
    bool documentsOff, archiveDocs, orphanDocs;
    bool accounted;  // the record's documents were accounted in this run
    // False means that the counters are expected to be 0, not absent, because a new document gets
    // them as initial items.
    bool countersWritten;
};

// The document counters are written when the record's documents were accounted in this run,
// whatever the switches; a new document has them all the same.
TEST(SummaryWriter, DocumentCountersOnlyWhenTheDocumentsWereAccounted) {
    // The first and last rows have the same switches and differ only in accounted, as do the two
    // -s -R rows, so code that decided by the switches would fail one row of each pair.
    const CounterCase cases[] = {
        {"no switch", false, false, false, true, true},
        {"-s", true, false, false, false, false},
        {"-s -R, a mail file", true, true, false, false, false},
        {"-s -R, an archive", true, true, false, true, true},
        {"-s -O, an orphan", true, false, true, true, true},
        {"-r, an archive", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh server makes each row's write a creation. On a shared one the later rows would
        // update the first row's document and find its counts of 4, 11 and 2 still there.
        QuorvelServer server(quorvelFixture({}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        const Configuration configuration = runConfiguration(c.documentsOff, c.archiveDocs, c.orphanDocs, 6);
        QuorvelInfo info = sampleInfo(kRep, configuration);
        // Replaces what sampleInfo set, so that the accounting varies independently of the
        // switches.
        info.documentsAccounted = c.accounted;
        quorvel.writeSummary(info, configuration);
        const auto docs = server.documents("Main", kRep);
        ASSERT_EQ(docs.size(), 1u);
        const auto& items = docs[0]["items"];
        EXPECT_EQ(itemNames(docs[0]), newDocumentOrder());
        EXPECT_EQ(items["oldMonth"], 6);
        EXPECT_EQ(items["TotItem"], c.countersWritten ? 4 : 0);
        EXPECT_EQ(items["TotOldSize"], c.countersWritten ? 11 : 0);
        EXPECT_EQ(items["oldCount"], c.countersWritten ? 2 : 0);
        EXPECT_EQ(items["TotalAtt"], c.countersWritten ? 21 : 0);
        EXPECT_EQ(items["mfEncryptedTotal"], c.countersWritten ? 1 : 0);
        EXPECT_EQ(items["excludedCount"], c.countersWritten ? 1 : 0);
        EXPECT_EQ(items["mfDocCount"], 5) << "a fact, written in every case";
    }
}

// The first survey stores the counts 4 and 2 with threshold 6. The second has the documents
// switched off but carries 40, 20 and 12, so a counter written by mistake would show, while the
// facts next to them must change.
TEST(SummaryWriter, SecondSurveyWithoutDocumentScanKeepsTheCounters) {
    QuorvelServer server(quorvelFixture({}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    const Configuration first = runConfiguration(false, false, false, 6);
    quorvel.writeSummary(sampleInfo(kRep, first), first);
    // Taken before the second write, so that the check below can tell an update from a deletion
    // followed by a new document.
    const std::string noteId = server.documents("Main", kRep).at(0)["noteId"];

    Configuration second = runConfiguration(true, false, false, 12);
    second.startTime = testing_support::timestampOf("2026-12-21T09:30:00Z");
    QuorvelInfo info = sampleInfo(kRep, second);
    info.mfTitle = "John Doe (renamed)";
    info.mfSize = 2048;
    info.TotItem = 40;
    info.oldCount = 20;
    quorvel.writeSummary(info, second);

    const auto docs = server.documents("Main", kRep);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["noteId"], noteId) << "updated in place";
    const auto& items = docs[0]["items"];
    EXPECT_EQ(items["mfTitle"], "John Doe (renamed)");
    EXPECT_EQ(items["mfSize"], 2048);
    EXPECT_EQ(items["ItemStatsDate"], json({{"time", "2026-12-21T09:30:00Z"}}));
    EXPECT_EQ(items["TotItem"], 4);
    EXPECT_EQ(items["oldCount"], 2);
    EXPECT_EQ(items["oldMonth"], 6) << "the threshold of the survey that counted";
    EXPECT_EQ(items.size(), newDocumentOrder().size()) << "replaced, none added";
}

TEST(SummaryWriter, UpdateKeepsItemsOfOtherWritersAndTheirPlaces) {
    json existing = summaryDoc("20E", kRep, "0");
    // This item is in neither list above, so it stands for one that another program wrote. It
    // survives only if the update replaces single items instead of rebuilding the document.
    existing["items"]["clientBuild"] = "Release 9.0.1FP10";
    existing["items"]["TotItem"] = 77;
    QuorvelServer server(quorvelFixture({existing}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // The documents are switched off, so this run has no counts of its own to store over the 77.
    const Configuration configuration = runConfiguration(true);
    quorvel.writeSummary(sampleInfo(kRep, configuration), configuration);
    const auto docs = server.documents("Main", kRep);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["noteId"], "20E");
    const auto& items = docs[0]["items"];
    EXPECT_EQ(items["clientBuild"], "Release 9.0.1FP10");
    EXPECT_EQ(items["TotItem"], 77);
    EXPECT_FALSE(items.contains("oldMonth")) << "an existing document gets no initial items";
    EXPECT_EQ(items["mfTitle"], "John Doe");
}

// Both records have the same replica ID, so the second write finds the document of the first and
// replaces mfServer and mfPath in it instead of adding a document per server.
TEST(SummaryWriter, TwoServersShareOneDocumentAndTheLastWriterIsNamed) {
    QuorvelServer server(quorvelFixture({}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    Configuration mail01 = runConfiguration();
    quorvel.writeSummary(sampleInfo(kRep, mail01), mail01);
    Configuration mail02 = runConfiguration();
    mail02.fullServerName = "CN=Mail02/O=Acme";
    QuorvelInfo info = sampleInfo(kRep, mail02);
    info.mfPath = "mail/jdoe2.nsf";
    quorvel.writeSummary(info, mail02);

    const auto docs = server.documents("Main", kRep);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["items"]["mfServer"], "CN=Mail02/O=Acme");
    EXPECT_EQ(docs[0]["items"]["mfPath"], "mail/jdoe2.nsf");
}

// Covers both ways of writing: the first ID has document 20E, which would be updated, and the
// second has none, so one would be created. A requested stop must suppress both, without a console
// line.
TEST(SummaryWriter, StopRequestedWritesNothing) {
    QuorvelServer server(quorvelFixture({summaryDoc("20E", kRep, "0")}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    const auto before = server.documents();
    // Set after the open, so that it is writeSummary that has to notice the stop.
    stopRequested = true;
    const Configuration configuration = runConfiguration();
    quorvel.writeSummary(sampleInfo(kRep, configuration), configuration);
    quorvel.writeSummary(sampleInfo("000000AB00000002", configuration), configuration);
    EXPECT_EQ(server.documents(), before);
    EXPECT_TRUE(server.console.lines().empty());
}

// The simulated call named by operation fails with status, and line is the complete console output
// expected from the write.
struct FaultCase {
    const char* operation;
    plat::Status status;
    std::string line;
};

// Each failure ends the call after one error line; nothing of that call reaches the database.
TEST(SummaryWriter, FailuresAreLoggedAndLeaveTheDocumentUnsaved) {
    // The 0 in the save and item lines is the note ID of a document that has not been saved yet; a
    // stored one shows its own, such as 20E further down. In the last row the lookup itself fails,
    // which must not be taken for an ID without a document, or a summary would be created after
    // all.
    const FaultCase cases[] = {
        {"noteUpdate", plat::status::kIoError,
         "Quorvel: Error, BaseNotesDocument::save 0 - Database file could not be read or written"},
        {"itemSetText", plat::status::kIoError,
         "Quorvel: Error, BaseNotesDocument::replaceItemValueText 0 - Database file could not be read or written"},
        {"itemAppend", plat::status::kNoMemory,
         "Quorvel: Error, BaseNotesDocument::replaceItemValueTextList 0 - Insufficient memory"},
        {"noteCreate", plat::status::kNoMemory,
         "Quorvel: Error, QuorvelDatabase::writeSummary - Unable to create summary document"},
        {"collectionFindByKey", plat::status::kCollectionInvalid,
         "Quorvel: Error, NotesView::getDocByKey - View collection is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        QuorvelServer server(quorvelFixture({}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        // Aims at the next call of this operation: if 3 were made so far, the 4th fails. Reading
        // the count after the open keeps the calls made there from using up the fault.
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + 1, c.status);
        const Configuration configuration = runConfiguration();
        quorvel.writeSummary(sampleInfo(kRep, configuration), configuration);
        EXPECT_TRUE(server.documents().empty());
        EXPECT_EQ(server.console.lines(), std::vector<std::string>{c.line});

        // The next database's summary is written as usual.
        sim::clearConsole();
        // Uses the same open database object with another replica ID, so a failed summary must
        // leave the object fit for further writes.
        quorvel.writeSummary(sampleInfo("000000AB00000002", configuration), configuration);
        EXPECT_EQ(server.documents("Main", "000000AB00000002").size(), 1u);
        EXPECT_TRUE(server.console.lines().empty());
    }
}

// A found document whose save fails stays as stored; one that the view names but that cannot be
// opened is reported, not doubled by a new document.
TEST(SummaryWriter, FailuresOnAFoundDocumentLeaveItAsStored) {
    const FaultCase cases[] = {
        {"noteUpdate", plat::status::kIoError,
         "Quorvel: Error, BaseNotesDocument::save 20E - Database file could not be read or written"},
        {"noteOpen", plat::status::kIoError,
         "Quorvel: Error, QuorvelDatabase::writeSummary 20E - Unable to open summary document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        json existing = summaryDoc("20E", kRep, "0");
        // The sample record's title is John Doe, so a save that got through would change this
        // value.
        existing["items"]["mfTitle"] = "Old title";
        QuorvelServer server(quorvelFixture({existing}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        const auto before = server.documents();
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + 1, c.status);
        const Configuration configuration = runConfiguration();
        quorvel.writeSummary(sampleInfo(kRep, configuration), configuration);
        // Compares the whole set of documents, which in the noteOpen row also rules out a second
        // document for the same replica ID.
        EXPECT_EQ(server.documents(), before);
        EXPECT_EQ(server.console.lines(), std::vector<std::string>{c.line});
    }
}

}  // namespace
}  // namespace quorvel_test
