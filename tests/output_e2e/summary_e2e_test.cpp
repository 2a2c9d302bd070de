/*
 * Checks the summary document (Form "Main") of a mail file, above all which items a run rewrites
 * and which it leaves alone. The counters and their age threshold come from the document scan: a
 * run without it keeps those of the last full survey, or starts from zero if there was none, while
 * the other items are brought up to date. Most tests therefore run the task several times on one
 * server and compare the items between runs. The rest cover a file without an out-of-office
 * profile and one that lies on two servers.
 */
#include "e2e_server.h"

namespace quorvel_e2e {
namespace {

const std::string kRep = "C1257F3A0035A001";
const std::string kOwner = "CN=Ann A/O=Acme";

// One mail file with three documents, one of them older than the run's threshold.
json oneMailFile() {
    // At the fixture's clock of 2026-12-21 and "-old 6", only the 2019 Memo is past the limit,
    // which gives a TotItem of 3 and an oldCount of 1.
    return serverFixture({person(kOwner, "mail/a.nsf")},
                         {{"mail/a.nsf", mailFile(kOwner, kRep,
                                                  {mailDocument("Memo", "2019-05-01T10:00:00Z"),
                                                   mailDocument("Memo", "2026-11-01T10:00:00Z"),
                                                   mailDocument("Appointment", "2026-12-01T10:00:00Z")})}});
}

ordered_json summaryItems(const Server& server) {
    const auto docs = server.documents("Main", kRep);
    EXPECT_EQ(docs.size(), 1u);
    // A function that returns a value cannot use ASSERT_EQ, so a missing summary is reported above
    // and docs[0] is not touched.
    return docs.empty() ? ordered_json::object() : docs[0]["items"];
}

TEST(SummaryRuns, FirstSurveyWithoutDocumentScanHasZeroCountersAndTheThreshold) {
    Server server(oneMailFile());
    server.run({"-s", "-old", "6"});
    const auto items = summaryItems(server);
    for (const char* counter : {"TotItem", "TotOldSize", "oldCount", "TotalAtt", "mfEncryptedTotal", "excludedCount"})
        EXPECT_EQ(items[counter], 0) << counter;
    // The threshold is stored even though nothing was counted with it, as there is no earlier one
    // to keep.
    EXPECT_EQ(items["oldMonth"], 6);
    EXPECT_EQ(items["mfDocCount"], 3);
}

TEST(SummaryRuns, SecondSurveyWithoutDocumentScanKeepsTheFirstCounters) {
    Server server(oneMailFile());
    server.run({"-old", "6"});
    const auto first = summaryItems(server);
    EXPECT_EQ(first["TotItem"], 3);
    EXPECT_EQ(first["oldCount"], 1);

    server.setSetting("SimClock", "2026-12-22T07:00:00Z");
    // Another threshold on purpose: oldMonth must stay 6, because the kept oldCount of 1 was
    // counted with 6 months and would not belong to a stored 12.
    server.run({"-s", "-old", "12"});
    const auto second = summaryItems(server);
    for (const char* counter :
         {"TotItem", "TotOldSize", "oldCount", "TotalAtt", "oldMonth", "mfEncryptedTotal", "excludedCount"})
        EXPECT_EQ(second[counter], first[counter]) << counter;
    EXPECT_EQ(second["ItemStatsDate"], json({{"time", "2026-12-22T07:00:00Z"}})) << "the other items are current";
    EXPECT_EQ(first["ItemStatsDate"], json({{"time", kClock}}));
}

// "-s" keeps the mail files' documents from being accounted, so their counters stay those of
// the last full survey; "-R" accounts the archives' documents, whose counters are written.
TEST(SummaryRuns, ArchiveDocumentScanWithDashSWritesOnlyTheArchivesCounters) {
    const std::string archiveRep = "C1257F3A0035A101";
    json fixture = oneMailFile();
    // No person names this file as a mail file; it is reached only through the archive switches.
    json archive = mailFile(kOwner, archiveRep, {mailDocument("Memo", "2014-04-01T10:00:00Z")});
    archive["profiles"]["archive database profile"] = {{"ArchiveDatabase", "1"}};
    fixture["databases"]["archive/a_a.nsf"] = archive;
    Server server(fixture);
    server.run({"-r", "-old", "6"});
    const auto first = summaryItems(server);
    EXPECT_EQ(first["TotItem"], 3);
    // The Memos of 2019 and 2026; the Appointment counts under calStats.
    EXPECT_EQ(server.years("mailStats", kRep).size(), 2u);
    ASSERT_EQ(server.documents("Main", archiveRep).size(), 1u);
    EXPECT_EQ(server.documents("Main", archiveRep)[0]["items"]["TotItem"], 0) << "archives were not accounted";

    // The 9 must reach the archive's summary alone. The mail file keeps the 6 that its counters
    // were made with.
    server.run({"-s", "-R", "-old", "9"});
    const auto items = summaryItems(server);
    for (const char* counter :
         {"TotItem", "TotOldSize", "oldCount", "TotalAtt", "oldMonth", "mfEncryptedTotal", "excludedCount"})
        EXPECT_EQ(items[counter], first[counter]) << counter;
    EXPECT_EQ(server.years("mailStats", kRep).size(), 2u) << "statistics are left as they were";
    const auto archiveItems = server.documents("Main", archiveRep).at(0)["items"];
    // The archive's one Memo is from 2014, far beyond nine months, so it is both the total and the
    // old count.
    EXPECT_EQ(archiveItems["TotItem"], 1);
    EXPECT_EQ(archiveItems["oldCount"], 1);
    EXPECT_EQ(archiveItems["oldMonth"], 9);
}

TEST(SummaryRuns, MissingOutOfOfficeProfile) {
    Server server(oneMailFile());
    server.run();
    // The items are written even without a profile, each with an empty value of its own kind: ""
    // for texts, an empty list for lists and the minimum time for dates.
    const auto items = summaryItems(server);
    EXPECT_EQ(items["OooState"], "2");
    EXPECT_EQ(items["InetIgnore"], "2");
    for (const char* text : {"OooSub", "OooBody", "AltSubject", "AltBody", "AltAddText"}) EXPECT_EQ(items[text], "") << text;
    for (const char* list : {"AltTo", "IgnoreList", "IgnoreSubjectList"}) EXPECT_EQ(items[list], json::array()) << list;
    EXPECT_EQ(items["OooLeave"], json({{"time", "minimum"}}));
    EXPECT_EQ(items["OooReturn"], json({{"time", "minimum"}}));
}

// The same mail file, replicated: both servers' runs update one summary document.
TEST(SummaryRuns, TwoServersUpdateOneSummaryDocument) {
    // Two directory entries name the same file on different servers. One folder plays both servers
    // in turn by changing ServerName, so both runs find the same replica ID and the same
    // quorvel.nsf.
    Server server(serverFixture({person(kOwner, "mail/a.nsf"), person(kOwner, "mail/a.nsf", "CN=Mail02/O=Acme")},
                                {{"mail/a.nsf", mailFile(kOwner, kRep, {})}}));
    server.run();
    EXPECT_EQ(summaryItems(server)["mfServer"], kServer);
    server.setSetting("ServerName", "CN=Mail02/O=Acme");
    server.run();
    // summaryItems() also checks that there is just one document; a second one for the other
    // server would fail there.
    EXPECT_EQ(summaryItems(server)["mfServer"], "CN=Mail02/O=Acme");
    server.setSetting("ServerName", kServer);
    // A third run shows that the update works in both directions, not only from the first server
    // to the second.
    server.run();
    EXPECT_EQ(summaryItems(server)["mfServer"], kServer);
}

}  // namespace
}  // namespace quorvel_e2e
