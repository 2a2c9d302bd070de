// The processing loop over the work queue, seen from the console and quorvel.nsf.
#include <cstdio>

#include <gtest/gtest.h>

#include "survey_server.h"

namespace survey_e2e {
namespace {

TEST(ProcessingLoop, AnEmptyQueueWritesNoLoopLinesAndCleansNothing) {
    // The only person is on another server, so the queue stays empty; an entry that an earlier
    // run left for this server survives because no clean-up runs.
    SurveyServer server(serverFixture({{"quorvel.nsf", {{"design", "quorvel"},
                                                        {"documents", {summaryDocument("00000000000000AA", "0", "mail/old.nsf")}}}}},
                                      {person("CN=Max Muster/O=Acme", "mail/max.nsf", kOtherServer)}));
    auto lines = server.load();
    // The whole output is compared, not searched, so one extra line of any kind fails the test.
    EXPECT_EQ(lines, (std::vector<std::string>{kBanner, "Quorvel: Shutdown"}));
    EXPECT_TRUE(server.summary("00000000000000AA"));
}

TEST(ProcessingLoop, ProgressLinesCountTheWholeQueue) {
    // The directory names B's mail file without the extension although the database is mail/b.nsf.
    // The run has to open it all the same, and it prints and stores the path as the directory
    // spells it. C comes from a mail-in database document and shares the queue and its numbering
    // with the two persons.
    SurveyServer server(serverFixture({{"mail/a.nsf", mailFile("000000000000000A", "CN=A/O=Acme")},
                                       {"mail/b.nsf", mailFile("000000000000000B", "CN=B/O=Acme")},
                                       {"mail/c.nsf", mailFile("000000000000000C", "CN=C/O=Acme")}},
                                      {person("CN=A/O=Acme", "mail/a.nsf"), person("CN=B/O=Acme", "mail/b"),
                                       mailInDatabase("CN=C/O=Acme", "mail/c.nsf")}));
    auto lines = server.load();
    // The total is already 3 on the first line, so the queue has to be complete before its first
    // entry is worked on. A total counted along the way would print 1of1, 2of2, 3of3.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing"),
              (std::vector<std::string>{"Quorvel: Processing[1of3] mail/a.nsf", "Quorvel: Processing[2of3] mail/b",
                                        "Quorvel: Processing[3of3] mail/c.nsf"}));
    // The clean-up drops entries this run did not survey, so it may start only after the last
    // queue entry. Run earlier, it would take waiting mail files for stale ones.
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Processing[3of3] mail/c.nsf",
                                "Quorvel: Cleaning up Quorvel database - mail file entries...", "Quorvel: Shutdown"}));
    // Shutdown sets no status text of its own, so the text of the last stage that ran is what
    // remains.
    EXPECT_EQ(server.statusText(), "Database cleanup - mail file entries...");
    for (const char* rep : {"000000000000000A", "000000000000000B", "000000000000000C"}) {
        auto summary = server.summary(rep);
        // The checks after the loop dereference summaries directly. ASSERT leaves the test here
        // before an empty optional could be read.
        ASSERT_TRUE(summary) << rep;
    }
    EXPECT_EQ(server.summary("000000000000000B")->value("mfPath", ""), "mail/b");
    // An entry from a mail-in database document gets type 1. A person's mail file gets 0, as the
    // archive test further down shows.
    EXPECT_EQ(server.summary("000000000000000C")->value("mfType", ""), "1");
}

// Gives every index its own replica ID of 16 upper-case hex digits: 0 becomes 0000000000000100 and
// 9 becomes 0000000000000109.
std::string replicaOf(std::size_t i) {
    // 16 digits and the terminating zero. The width in the format is a minimum, but a 64-bit value
    // has no more than 16 hex digits.
    char text[17];
    std::snprintf(text, sizeof text, "%016zX", 0x100 + i);
    return text;
}

TEST(ProcessingLoop, OnlyMailTemplatesAreSurveyed) {
    struct Case {
        const char* buildName;
        bool surveyed;
    };
    // The accepted names begin with stdr and end with mail in any mix of case, and nothing needs
    // to stand between the two (stdrmail). StdR9Mail2 fails by its end, StdMail by its start, stdr
    // lacks the second part, and an empty name is rejected like the others.
    const std::vector<Case> cases = {
        {"StdR9Mail", true},   {"STDR9MAIL", true},  {"stdrmail", true},    {"sTdR85mAiL", true},
        {"StdR9Mail2", false}, {"StdR9Names", false}, {"StdMail", false},   {"mail", false},
        {"stdr", false},       {"", false},
    };
    json databases = json::object();
    std::vector<json> people;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Path and owner are built from the index alone. The checking loop below rebuilds path and
        // replica ID the same way, so both places must change together.
        std::string path = "mail/t" + std::to_string(i) + ".nsf";
        std::string owner = "CN=T" + std::to_string(i) + "/O=Acme";
        databases[path] = mailFile(replicaOf(i), owner, memos(1), cases[i].buildName);
        people.push_back(person(owner, path));
    }
    // All ten files go through one load. The Info lines of the later rejected files therefore also
    // show that a rejected template does not end the loop.
    SurveyServer server(serverFixture(databases, people));
    auto lines = server.load();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The quotes keep the empty build name visible in a failure message.
        SCOPED_TRACE(std::string("build name '") + cases[i].buildName + "'");
        std::string path = "mail/t" + std::to_string(i) + ".nsf";
        std::string rep = replicaOf(i);
        EXPECT_EQ(countOf(lines, "Quorvel: Info, No further processing required due to invalid template - " + path),
                  cases[i].surveyed ? 0 : 1);
        EXPECT_EQ(server.summary(rep).has_value(), cases[i].surveyed);
        // The single memo falls into one year, so a surveyed file has one statistic document. A
        // rejected file has neither summary nor statistics.
        EXPECT_EQ(server.statisticYears("mailStats", rep).size(), cases[i].surveyed ? 1u : 0u);
    }
}

// A directory view that cannot be read leaves mail files out of the queue that still exist:
// the clean-up is then skipped, and their documents and those of a mail file that left the
// directory stay. Without the fault the one that left goes.
TEST(ProcessingLoop, AnIncompleteDirectoryReadSkipsTheMailFileCleanUp) {
    struct Case {
        const char* name;
        // Extra settings for the simulated server; an empty list means a run without a fault.
        std::vector<std::string> settings;
        // Paths expected in the Processing lines, in queue order.
        std::vector<std::string> surveyed;
        bool cleaned;
    };
    const std::string repA = "000000000000000A";
    const std::string repB = "000000000000000B";
    const std::string repC = "000000000000000C";
    const std::string repGone = "00000000000000AA";
    // The two faults differ in the number after the call's name. With 1 the lookup of the persons
    // fails and both of their files drop out of the queue; with 2 the mail-in lookup fails and
    // only mail/c.nsf drops out. The part that could be read is still surveyed.
    const std::vector<Case> cases = {
        {"complete directory", {}, {"mail/a.nsf", "mail/b.nsf", "mail/c.nsf"}, true},
        {"Mail Users lookup fails", {"SimFault=collectionFindByKey:1:264"}, {"mail/c.nsf"}, false},
        {"Mail-In Databases lookup fails", {"SimFault=collectionFindByKey:2:264"}, {"mail/a.nsf", "mail/b.nsf"}, false},
    };
    const std::string warning =
        "Quorvel: Warning, Directory could not be read completely - mail file entries are not cleaned up";
    const std::string cleaning = "Quorvel: Cleaning up Quorvel database - mail file entries...";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four mail files start with a summary and a 2017 statistic from an earlier run. A
        // file the faulty directory hides thus has something to lose, and the clean-up can be
        // checked on both kinds of document.
        std::vector<json> earlier;
        for (const auto& [rep, path] : std::vector<std::pair<std::string, std::string>>{
                 {repA, "mail/a.nsf"}, {repB, "mail/b.nsf"}, {repC, "mail/c.nsf"}, {repGone, "mail/gone.nsf"}}) {
            earlier.push_back(summaryDocument(rep, "0", path));
            earlier.push_back(json{{"items", {{"Form", "mailStats"}, {"RepID", rep}, {"InfoDate", 2017}}}});
        }
        SurveyServer server(serverFixture({{"mail/a.nsf", mailFile(repA, "CN=A/O=Acme", memos(1))},
                                           {"mail/b.nsf", mailFile(repB, "CN=B/O=Acme", memos(1))},
                                           {"mail/c.nsf", mailFile(repC, "CN=C/O=Acme", memos(1))},
                                           {"quorvel.nsf", {{"design", "quorvel"}, {"documents", earlier}}}},
                                          {person("CN=A/O=Acme", "mail/a.nsf"), person("CN=B/O=Acme", "mail/b.nsf"),
                                           mailInDatabase("CN=C/O=Acme", "mail/c.nsf")}),
                            c.settings);
        auto lines = server.load();
        std::vector<std::string> processed;
        // The search for the blank starts at the bracket, which skips the blank after "Quorvel:".
        // From "Quorvel: Processing[1of3] mail/a.nsf" this leaves mail/a.nsf.
        for (const auto& line : linesStartingWith(lines, "Quorvel: Processing["))
            processed.push_back(line.substr(line.find(' ', line.find('[')) + 1));
        EXPECT_EQ(processed, c.surveyed);
        EXPECT_EQ(countOf(lines, cleaning), c.cleaned ? 1 : 0);
        EXPECT_EQ(countOf(lines, warning), c.cleaned ? 0 : 1);
        if (!c.cleaned) {
            // One failed lookup gives one error line, and the run carries on after it.
            EXPECT_EQ(linesStartingWith(lines, "Quorvel: Error, NotesView::getAllDocsByKey - ").size(), 1u);
            // The total counts the entries that could be read, not those the directory holds: with
            // the persons missing, the last line is Processing[1of1] mail/c.nsf. The warning then
            // stands where the clean-up would have started.
            EXPECT_TRUE(inOrder(lines, {"Quorvel: Processing[" + std::to_string(c.surveyed.size()) + "of" +
                                            std::to_string(c.surveyed.size()) + "] " + c.surveyed.back(),
                                        warning, "Quorvel: Shutdown"}));
        }
        // These three must keep their documents in every case. Where a fault kept a file out of
        // the queue, it is the entries from the earlier run that have to be there still.
        for (const std::string& rep : {repA, repB, repC}) {
            EXPECT_TRUE(server.summary(rep)) << rep << " still exists and keeps its summary";
            EXPECT_FALSE(server.statisticYears("mailStats", rep).empty()) << rep;
        }
        // The summary and the statistic of the vanished mail file share one fate: both go with the
        // clean-up or both stay without it.
        EXPECT_EQ(server.summary(repGone).has_value(), !c.cleaned);
        EXPECT_EQ(server.statisticYears("mailStats", repGone).size(), c.cleaned ? 0u : 1u);
    }
}

TEST(ProcessingLoop, DocumentSwitchDecidesOverStatistics) {
    struct Case {
        std::vector<std::string> switches;
        bool counted;
    };
    // Both cases use -d, because the line that counts processed documents is a debug line. The
    // added -s is what turns the document loop off.
    const std::vector<Case> cases = {{{"-d"}, true}, {{"-d", "-s"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.back());
        // Two documents from 2019 and three from 2024 give a total of 5 and two statistic years,
        // so a wrong split by year shows up as well as a wrong sum.
        std::vector<json> docs = memos(2, "2019-05-01T10:00:00Z");
        for (const auto& d : memos(3, "2024-05-01T10:00:00Z")) docs.push_back(d);
        SurveyServer server(serverFixture({{"mail/a.nsf", mailFile("000000000000000A", "CN=A/O=Acme", docs)}},
                                          {person("CN=A/O=Acme", "mail/a.nsf")}));
        auto lines = server.load(c.switches);
        EXPECT_EQ(countOf(lines, "Quorvel: Debug, Processed 5 of 5 documents in mail/a.nsf"), c.counted ? 1 : 0);
        auto summary = server.summary("000000000000000A");
        ASSERT_TRUE(summary);
        // The document count is 5 even with -s, so it does not depend on the document loop. The
        // default of -1 separates a missing item from a stored 0, which is what TotItem must hold
        // when nothing was counted.
        EXPECT_EQ(summary->value("mfDocCount", -1.0), 5.0);
        EXPECT_EQ(summary->value("TotItem", -1.0), c.counted ? 5.0 : 0.0);
        EXPECT_EQ(server.statisticYears("mailStats", "000000000000000A"),
                  c.counted ? (std::vector<int>{2019, 2024}) : std::vector<int>{});
    }
}

TEST(ProcessingLoop, AMailFileThatIsAnArchiveIsSurveyedAfterTheWarning) {
    SurveyServer server(serverFixture({{"mail/a.nsf", archiveFile("000000000000000A", "CN=A/O=Acme", memos(2))}},
                                      {person("CN=A/O=Acme", "mail/a.nsf")}));
    auto lines = server.load();
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Processing[1of1] mail/a.nsf", "Quorvel: Warning, Mail file is an archive - mail/a.nsf",
                                "Quorvel: Cleaning up Quorvel database - mail file entries..."}));
    auto summary = server.summary("000000000000000A");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value("mfArchCheck", ""), "1");
    // The type follows the directory entry, here a person, and not the nature of the file. That
    // the file is an archive shows in mfArchCheck alone, and both of its documents are still
    // counted.
    EXPECT_EQ(summary->value("mfType", ""), "0");
    EXPECT_EQ(summary->value("TotItem", 0.0), 2.0);
}

// Five mail files without documents: the stop test after each mail file is the only yield, so
// the second yield is the one after the second mail file.
TEST(ProcessingLoop, AStopAfterTheSecondOfFiveEndsTheRun) {
    // This entry belongs to no mail file in the directory, so a clean-up would remove it. Its
    // survival at the end shows that none ran.
    json databases = {{"quorvel.nsf", {{"design", "quorvel"},
                                       {"documents", {summaryDocument("00000000000000AA", "0", "mail/gone.nsf")}}}}};
    std::vector<json> people;
    for (int i = 1; i <= 5; ++i) {
        std::string path = "mail/m" + std::to_string(i) + ".nsf";
        // Fifteen zeros and one digit make the 16-digit replica ID, so the loop must not go beyond
        // 9.
        databases[path] = mailFile("000000000000000" + std::to_string(i), "CN=M" + std::to_string(i) + "/O=Acme");
        people.push_back(person("CN=M" + std::to_string(i) + "/O=Acme", path));
    }
    SurveyServer server(serverFixture(databases, people), {"SimStopAfterYields=2"});
    // The switches ask for the folder scan and the additional information too. Without them the
    // missing lines of those stages would prove nothing about the stop.
    auto lines = server.load({"-r", "-o", "-a"});
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing"),
              (std::vector<std::string>{"Quorvel: Processing[1of5] mail/m1.nsf", "Quorvel: Processing[2of5] mail/m2.nsf"}));
    EXPECT_EQ(countOf(lines, "Quorvel: Terminating..."), 1);
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Cleaning up").size(), 0u);
    EXPECT_EQ(countOf(lines, "Quorvel: Scanning data folder..."), 0);
    EXPECT_EQ(countOf(lines, "Quorvel: Gathering additional information..."), 0);
    EXPECT_EQ(lines.back(), "Quorvel: Shutdown");
    EXPECT_EQ(server.statusText(), "Terminating...");
    // The two mail files finished before the stop keep what was written for them; a stop does not
    // undo earlier work.
    EXPECT_TRUE(server.summary("0000000000000001"));
    EXPECT_TRUE(server.summary("0000000000000002"));
    for (const char* rep : {"0000000000000003", "0000000000000004", "0000000000000005"})
        EXPECT_FALSE(server.summary(rep)) << rep;
    EXPECT_TRUE(server.summary("00000000000000AA"));
}

// A mail file of 250 documents yields after the 100th and the 200th; the stop test after the
// mail file is the third yield. A stop seen inside the document loop leaves nothing written for
// that mail file and surveys no later one.
TEST(ProcessingLoop, StopsInsideTheDocumentLoopAreSeenWithinHundredDocuments) {
    struct Case {
        int stopAfterYields;  // 0: no stop
        bool bigWritten;
        bool secondProcessed;
    };
    // Yields 1 and 2 fall at documents 100 and 200, inside the big file, so nothing is written for
    // it. Yield 3 comes once the file is complete: its summary is stored, but the small file is
    // not started. With 0 both files are surveyed and the clean-up runs.
    for (const Case& c : std::vector<Case>{{1, false, false}, {2, false, false}, {3, true, false}, {0, true, true}}) {
        SCOPED_TRACE("stop after yield " + std::to_string(c.stopAfterYields));
        SurveyServer server(serverFixture({{"mail/big.nsf", mailFile("00000000000000B1", "CN=Big/O=Acme", memos(250))},
                                           {"mail/small.nsf", mailFile("00000000000000B2", "CN=Small/O=Acme", memos(1))}},
                                          {person("CN=Big/O=Acme", "mail/big.nsf"), person("CN=Small/O=Acme", "mail/small.nsf")}),
                            c.stopAfterYields ? std::vector<std::string>{"SimStopAfterYields=" + std::to_string(c.stopAfterYields)}
                                              : std::vector<std::string>{});
        auto lines = server.load({"-d"});
        // This line is expected in all four cases, also when the stop was seen at document 100. It
        // therefore cannot tell whether the file was written, which is checked through the summary
        // and the statistics below.
        EXPECT_EQ(countOf(lines, "Quorvel: Debug, Processed 250 of 250 documents in mail/big.nsf"), 1);
        EXPECT_EQ(countOf(lines, "Quorvel: Processing[2of2] mail/small.nsf"), c.secondProcessed ? 1 : 0);
        EXPECT_EQ(countOf(lines, "Quorvel: Terminating..."), c.stopAfterYields ? 1 : 0);
        EXPECT_EQ(countOf(lines, "Quorvel: Cleaning up Quorvel database - mail file entries..."), c.stopAfterYields ? 0 : 1);
        auto big = server.summary("00000000000000B1");
        ASSERT_EQ(big.has_value(), c.bigWritten);
        if (big) {
            EXPECT_EQ(big->value("TotItem", 0.0), 250.0);
        }
        EXPECT_EQ(server.statisticYears("mailStats", "00000000000000B1").size(), c.bigWritten ? 1u : 0u);
        EXPECT_EQ(server.summary("00000000000000B2").has_value(), c.secondProcessed);
    }
}

// The yield inside the first mail file's document loop says "stop" once and the stop test after
// that mail file says no: the loop goes on silently. Later entries are opened and reported as
// usual but not surveyed; nothing is written, nothing cleaned up, no later stage runs.
TEST(ProcessingLoop, AStopSeenOnlyInsideTheDocumentLoopGoesOnSilently) {
    json missing = mailFile("00000000000000C4", "CN=Gone/O=Acme");
    // With this status the open fails with the same message as for a file that does not exist.
    missing["openStatus"] = 259;
    // After the big file each entry takes another path: small.nsf could be surveyed, odd.nsf has
    // the wrong template and missing.nsf cannot be opened. The fault answers a single yield, so
    // the later stop test does not confirm it and no Terminating line appears.
    SurveyServer server(
        serverFixture({{"mail/big.nsf", mailFile("00000000000000C1", "CN=Big/O=Acme", memos(250))},
                       {"mail/small.nsf", mailFile("00000000000000C2", "CN=Small/O=Acme", memos(1))},
                       {"mail/odd.nsf", mailFile("00000000000000C3", "CN=Odd/O=Acme", memos(1), "StdR9Names")},
                       {"mail/missing.nsf", missing},
                       {"quorvel.nsf", {{"design", "quorvel"},
                                        {"documents", {summaryDocument("00000000000000AA", "0", "mail/old.nsf")}}}}},
                      {person("CN=Big/O=Acme", "mail/big.nsf"), person("CN=Small/O=Acme", "mail/small.nsf"),
                       person("CN=Odd/O=Acme", "mail/odd.nsf"), person("CN=Gone/O=Acme", "mail/missing.nsf")}),
        {"SimFault=yieldToServer:1:1"});
    auto lines = server.load({"-d", "-R", "-O", "-a"});
    std::vector<std::string> seen;
    bool started = false;
    // Start-up lines before the first Processing line are skipped. Of the debug lines only those
    // with "Processed" are kept, so the exact comparison does not hang on other debug output.
    for (const auto& line : lines) {
        started = started || line.rfind("Quorvel: Processing[", 0) == 0;
        if (started && (line.rfind("Quorvel: Debug, ", 0) != 0 || line.find("Processed") != std::string::npos))
            seen.push_back(line);
    }
    // There is one Processed line, for the big file. Its absence for small.nsf shows that the
    // document loop is not reported there, though the database was opened without an error.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Quorvel: Processing[1of4] mail/big.nsf",
                        "Quorvel: Debug, Processed 250 of 250 documents in mail/big.nsf",
                        "Quorvel: Processing[2of4] mail/small.nsf",
                        "Quorvel: Processing[3of4] mail/odd.nsf",
                        "Quorvel: Info, No further processing required due to invalid template - mail/odd.nsf",
                        "Quorvel: Processing[4of4] mail/missing.nsf",
                        "Quorvel: Error, Unable to open mail/missing.nsf - missing or corrupt",
                        "Quorvel: Shutdown",
                    }));
    // No clean-up, scan or termination follows, so the status text of the last queue entry
    // remains.
    EXPECT_EQ(server.statusText(), "Processing[4of4] mail/missing.nsf");
    for (const char* rep : {"00000000000000C1", "00000000000000C2", "00000000000000C3"}) {
        EXPECT_FALSE(server.summary(rep)) << rep;
        EXPECT_TRUE(server.statisticYears("mailStats", rep).empty()) << rep;
    }
    EXPECT_TRUE(server.summary("00000000000000AA"));
}

TEST(ProcessingLoop, MissingAndDamagedMailFilesAreReportedAndTheLoopGoesOn) {
    json damaged = mailFile("00000000000000D1", "CN=D/O=Acme");
    // The file exists but reports another open status, which selects the message about a damaged
    // database instead of the one for a missing file.
    damaged["openStatus"] = 260;
    SurveyServer server(serverFixture({{"mail/damaged.nsf", damaged},
                                       {"mail/good.nsf", mailFile("00000000000000D2", "CN=G/O=Acme")},
                                       {"quorvel.nsf", {{"design", "quorvel"},
                                                        {"documents", {summaryDocument("00000000000000D1", "0", "mail/damaged.nsf")}}}}},
                                      {person("CN=M/O=Acme", "mail/missing.nsf"), person("CN=D/O=Acme", "mail/damaged.nsf"),
                                       person("CN=G/O=Acme", "mail/good.nsf")}));
    auto lines = server.load();
    // The directory itself was read completely, so the clean-up runs although two of the three
    // files could not be opened. That sets this case apart from a failed directory lookup, where
    // the clean-up is skipped.
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Processing[1of3] mail/missing.nsf",
                                "Quorvel: Error, Unable to open mail/missing.nsf - missing or corrupt",
                                "Quorvel: Processing[2of3] mail/damaged.nsf",
                                "Quorvel: Error, Unable to open database mail/damaged.nsf - Database is damaged and cannot be opened",
                                "Quorvel: Processing[3of3] mail/good.nsf",
                                "Quorvel: Cleaning up Quorvel database - mail file entries..."}));
    EXPECT_TRUE(server.summary("00000000000000D2"));
    // Not surveyed this run, so its entry is stale.
    EXPECT_FALSE(server.summary("00000000000000D1"));
}

}  // namespace
}  // namespace survey_e2e
