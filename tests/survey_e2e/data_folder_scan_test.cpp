// The data folder scan: archives, orphaned mail files, what is never an orphan, the document
// switches, the clean-ups and the stop and failure paths.
#include <algorithm>

#include <gtest/gtest.h>

#include "survey_server.h"

namespace survey_e2e {
namespace {

// The owner written into the archives below. The tests that use it give him a person document
// whose mail file is on the other server, and no fixture here holds that mail file.
const std::string kJohn = "CN=John Doe/O=Acme";

// Both files carry the replica ID ending in A1, and "archive" sorts before "backup". Summaries are
// looked up by that ID, so mfPath shows which of the two copies was surveyed.
TEST(DataFolderScan, OfTwoCopiesOfAnArchiveOnlyTheFirstInKeyOrderIsSurveyed) {
    SurveyServer server(serverFixture({{"archive/a_jdoe.nsf", archiveFile("00000000000000A1", kJohn, memos(1))},
                                       {"backup/a_jdoe.nsf", archiveFile("00000000000000A1", kJohn, memos(1))}},
                                      {person(kJohn, "mail/jdoe.nsf", kOtherServer)}));
    auto lines = server.load({"-S", "-r"});
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing"),
              (std::vector<std::string>{"Quorvel: Processing archive\\a_jdoe.nsf..."}));
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Scanning data folder...", "Quorvel: Processing archive\\a_jdoe.nsf...",
                                "Quorvel: Cleaning up Quorvel database - archive entries...", "Quorvel: Shutdown"}));
    // The second copy is passed over without a word, and the owner has a person document, so there
    // is nothing to warn about.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Warning").size(), 0u);
    auto summary = server.summary("00000000000000A1");
    // A fatal check, because the lines after it dereference the optional.
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value("mfPath", ""), "archive\\a_jdoe.nsf");
    // These tests expect type "2" for an archive and "3" for an orphaned mail file. Orphan is a
    // separate item, "0" here because the directory knows the owner.
    EXPECT_EQ(summary->value("mfType", ""), "2");
    EXPECT_EQ(summary->value("mfOwner", ""), kJohn);
    EXPECT_EQ(summary->value("Orphan", ""), "0");
}

TEST(DataFolderScan, OfTwoCopiesOfAnOrphanOnlyTheFirstInKeyOrderIsSurveyed) {
    // No directory documents are given, so nothing names these files. "mail" sorts before "old",
    // and the copies hold one and two memos under the same replica ID.
    SurveyServer server(serverFixture({{"mail/gone.nsf", mailFile("00000000000000D1", "CN=Gone/O=Acme", memos(1))},
                                       {"old/gone.nsf", mailFile("00000000000000D1", "CN=Gone/O=Acme", memos(2))}}));
    auto lines = server.load({"-S", "-o"});
    // The whole list is compared, so a second warning for the copy in old would fail as well.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Warning"),
              (std::vector<std::string>{"Quorvel: Warning, Orphan mail file located - mail\\gone.nsf"}));
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing"),
              (std::vector<std::string>{"Quorvel: Processing mail\\gone.nsf..."}));
    auto summary = server.summary("00000000000000D1");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value("mfPath", ""), "mail\\gone.nsf");
    EXPECT_EQ(summary->value("mfType", ""), "3");
}

// Only the last two databases are orphans; each of the others is not, for its own reason.
TEST(DataFolderScan, OrphansAreMailDatabasesNoDirectoryDocumentOrSummaryNames) {
    json journal = mailFile("00000000000000C3", "CN=Journal/O=Acme", memos(1));
    // The file sits in the mail folder and has an owner like a real mail file; only the name of
    // its design template sets it apart.
    journal["inheritsFrom"] = "StdMailJournaling";
    json mailTemplate = mailFile("00000000000000C5", "", memos(1));
    mailTemplate["title"] = "Mail (R9)";
    // C1 is named by an existing summary, C2 by a person document and C7 by a mail-in document.
    // The directory writes these paths in other letter case, with backslashes and for C2 without
    // ".nsf", so a plain text comparison would miss them. C4 has a discussion design and C5 is a
    // template file. C8 is log.nsf at the top of the data folder, while C6 has the same file name
    // below mail and does count as an orphan.
    SurveyServer server(
        serverFixture({{"mail/known.nsf", mailFile("00000000000000C1", "CN=Known/O=Acme", memos(1))},
                       {"mail/elsewhere.nsf", mailFile("00000000000000C2", "CN=Else/O=Acme", memos(1))},
                       {"mail/mailin.nsf", mailFile("00000000000000C7", "", memos(1))},
                       {"mail/journal.nsf", journal},
                       {"apps/discussion.nsf", mailFile("00000000000000C4", "", memos(1), "StdR9Disc")},
                       {"mail9.ntf", mailTemplate},
                       {"log.nsf", mailFile("00000000000000C8", "", memos(1))},
                       {"mail/log.nsf", mailFile("00000000000000C6", "CN=Logan/O=Acme", memos(1))},
                       {"mail/orphan.nsf", mailFile("00000000000000C9", "CN=Gone/O=Acme", memos(1))},
                       {"quorvel.nsf", {{"design", "quorvel"},
                                        {"documents", {summaryDocument("00000000000000C1", "0", "mail/known.nsf", json::object(),
                                                                       kOtherServer)}}}}},
                      {person("CN=Else/O=Acme", "MAIL\\ELSEWHERE", kOtherServer),
                       mailInDatabase("Mail-in", "mail\\MailIn.NSF", kOtherServer)}));
    auto lines = server.load({"-S", "-o"});
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Warning"),
              (std::vector<std::string>{"Quorvel: Warning, Orphan mail file located - mail\\log.nsf",
                                        "Quorvel: Warning, Orphan mail file located - mail\\orphan.nsf"}));
    // Each warning comes directly before the survey of its own file, and the clean-up waits until
    // the last orphan is done.
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Warning, Orphan mail file located - mail\\log.nsf",
                                "Quorvel: Processing mail\\log.nsf...",
                                "Quorvel: Warning, Orphan mail file located - mail\\orphan.nsf",
                                "Quorvel: Processing mail\\orphan.nsf...",
                                "Quorvel: Cleaning up Quorvel database - orphan entries..."}));
    // Only -o was given, so the archive clean-up must not run.
    EXPECT_EQ(countOf(lines, "Quorvel: Cleaning up Quorvel database - archive entries..."), 0);
    // These six must not gain a summary. C1 is left out because the fixture gives it one, which is
    // checked next.
    for (const char* rep : {"00000000000000C2", "00000000000000C3", "00000000000000C4", "00000000000000C5",
                            "00000000000000C7", "00000000000000C8"})
        EXPECT_FALSE(server.summary(rep)) << rep;
    auto known = server.summary("00000000000000C1");
    ASSERT_TRUE(known);
    // The summary of the other server's mail file has to outlast the orphan clean-up, still with
    // that server's name.
    EXPECT_EQ(known->value("mfServer", ""), kOtherServer);
    auto orphan = server.summary("00000000000000C9");
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->value("mfType", ""), "3");
    EXPECT_EQ(orphan->value("Orphan", ""), "1");
    EXPECT_EQ(orphan->value("mfOwner", ""), "CN=Gone/O=Acme");
    EXPECT_EQ(orphan->value("mfPath", ""), "mail\\orphan.nsf");
}

// A path over 255 characters cannot be opened whole: each such archive or orphan gets one
// warning that names it (its beginning and its file name, the line within 255 characters),
// and the walk and its clean-ups go on. The archive's path cut to 255 names its folder. A
// template at such a path gets no warning, also when the cut key has lost its ".ntf".
TEST(DataFolderScan, DatabasesAtPathsOver255CharactersAreNamedAndSkipped) {
    // "archive/" has 8 characters and the folder name 247. With "/a_long.nsf" the path comes to
    // 266, so a cut at 255 drops exactly the slash and the file name.
    const std::string deep = "archive/" + std::string(247, 'd');  // 255 characters
    struct Long {
        std::string path;
        json database;
        std::string fileName;
    };
    // The second path has 5 + 200 + 1 + 100 + 11 = 317 characters, so its cut falls inside the run
    // of "o" and loses the file name too.
    const std::vector<Long> longOnes = {
        {deep + "/a_long.nsf", archiveFile("00000000000000E1", kJohn, memos(1)), "a_long.nsf"},
        {"mail/" + std::string(200, 'm') + "/" + std::string(100, 'o') + "_orphan.nsf",
         mailFile("00000000000000E2", "CN=Gone/O=Acme", memos(1)), "_orphan.nsf"},
    };
    // a_short.nsf is an ordinary archive that must still be surveyed. The summary ending in EE
    // names a file that is not there, so its removal later proves that the clean-up ran.
    json databases = {{"archive/a_short.nsf", archiveFile("00000000000000E3", kJohn, memos(1))},
                      {"quorvel.nsf", {{"design", "quorvel"},
                                       {"documents", {summaryDocument("00000000000000EE", "2", "archive/gone.nsf")}}}}};
    for (const auto& l : longOnes) databases[l.path] = l.database;
    json mailTemplate = mailFile("00000000000000E4", "", memos(1));
    // These paths have 266 and 271 characters. Cut at 255 they end in "u" and "t", within the
    // folder name, so the extension has to be judged before the cut. One of them is in capitals to
    // cover letter case.
    for (const std::string& path : {"tpl/" + std::string(252, 'u') + "/mail9.ntf", "templates/" + std::string(250, 't') + "/Mail10.NTF"})
        databases[path] = mailTemplate;
    SurveyServer server(serverFixture(databases, {person(kJohn, "mail/jdoe.nsf", kOtherServer)}));
    auto lines = server.load({"-S", "-R", "-O"});

    const std::string prefix = "Quorvel: Warning, Path longer than 255 characters, not surveyed - ";
    auto warnings = linesStartingWith(lines, prefix);
    // The count is exact, so a warning for one of the two templates would fail here.
    ASSERT_EQ(warnings.size(), longOnes.size()) << testing::PrintToString(warnings);
    for (const auto& l : longOnes) {
        std::string windows = l.path;
        // The fixture writes paths with slashes and the console shows backslashes, so the expected
        // path is converted before the comparison.
        std::replace(windows.begin(), windows.end(), '/', '\\');
        SCOPED_TRACE(l.fileName);
        int named = 0;
        for (const auto& w : warnings) {
            // The prefix alone takes 66 characters, which leaves 189 for the path; both paths
            // therefore have to be shortened to fit.
            EXPECT_LE(w.size(), 255u);
            const std::string shown = w.substr(prefix.size());
            // The shown text must end in the file name and have something before it, and its first
            // 40 characters must be those of the real path. What lies between, where the
            // shortening happens, is left open.
            if (shown.size() > l.fileName.size() && shown.compare(shown.size() - l.fileName.size(), std::string::npos, l.fileName) == 0 &&
                windows.compare(0, 40, shown, 0, 40) == 0)
                ++named;
        }
        // One warning per path: none would mean a silent skip, and two that a database was
        // reported twice.
        EXPECT_EQ(named, 1) << testing::PrintToString(warnings);
        EXPECT_FALSE(server.summary(l.database["replicaId"].get<std::string>()));
    }
    // A path that is too long is a warning and must not also surface as a failed open.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Error").size(), 0u);
    EXPECT_TRUE(server.summary("00000000000000E3"));
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Cleaning up Quorvel database - archive entries...",
                                "Quorvel: Cleaning up Quorvel database - orphan entries...", "Quorvel: Shutdown"}));
    // Both clean-ups ran although two databases had been skipped, and the stale archive summary is
    // gone.
    EXPECT_FALSE(server.summary("00000000000000EE"));
}

TEST(DataFolderScan, ArchivesWithoutAKnownOwnerAreMarkedAndStillKept) {
    // The three archives differ in their owner: one in the directory, one absent from it and one
    // empty. A3 already has a summary and its file exists; AF has a summary but no file. The
    // clean-up has to tell these two apart.
    SurveyServer server(
        serverFixture({{"archive/a_jdoe.nsf", archiveFile("00000000000000A1", kJohn)},
                       {"archive/a_former.nsf", archiveFile("00000000000000A2", "CN=Fred Former/O=Acme")},
                       {"archive/a_noowner.nsf", archiveFile("00000000000000A3", "")},
                       {"quorvel.nsf", {{"design", "quorvel"},
                                        {"documents", {summaryDocument("00000000000000A3", "2", "archive\\a_noowner.nsf"),
                                                       summaryDocument("00000000000000AF", "2", "archive\\gone.nsf")}}}}},
                      {person(kJohn, "mail/jdoe.nsf", kOtherServer)}));
    auto lines = server.load({"-S", "-r"});
    // The known owner causes no warning, and the other two each get their own text, in the order
    // of the file names.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Warning"),
              (std::vector<std::string>{
                  "Quorvel: Warning, Archive owner (CN=Fred Former/O=Acme) not listed in Dominio directory - archive\\a_former.nsf",
                  "Quorvel: Warning, Archive owner has not be configured - archive\\a_noowner.nsf"}));
    struct Expected {
        const char* rep;
        const char* owner;
        const char* orphan;
    };
    // The mark for an unknown or missing owner is Orphan "1". The type stays "2", so such an
    // archive is not turned into an orphaned mail file.
    for (const Expected& e : std::vector<Expected>{{"00000000000000A1", "CN=John Doe/O=Acme", "0"},
                                                   {"00000000000000A2", "CN=Fred Former/O=Acme", "1"},
                                                   {"00000000000000A3", "", "1"}}) {
        SCOPED_TRACE(e.rep);
        auto summary = server.summary(e.rep);
        ASSERT_TRUE(summary);
        // The default "?" separates a missing mfOwner from one stored as empty, which A3 must
        // have.
        EXPECT_EQ(summary->value("mfOwner", "?"), e.owner);
        EXPECT_EQ(summary->value("Orphan", ""), e.orphan);
        EXPECT_EQ(summary->value("mfType", ""), "2");
    }
    // Removed because no file with this replica ID was found, while A3 kept its summary with the
    // same clean-up.
    EXPECT_FALSE(server.summary("00000000000000AF"));
}

// Either document switch counts the documents of archives and orphans alike; the scan switches
// decide which kinds are looked for and cleaned up.
TEST(DataFolderScan, SwitchesDecideWhatIsFoundCountedAndCleanedUp) {
    struct Case {
        std::vector<std::string> switches;
        bool archiveFound, orphanFound, counted;
    };
    // A capital letter asks for the documents to be counted. In the case of -r with -O only the
    // orphan switch is a capital, yet the archive's documents are expected to be counted too.
    const std::vector<Case> cases = {
        {{"-o"}, false, true, false}, {{"-O"}, false, true, true},        {{"-r"}, true, false, false},
        {{"-R"}, true, false, true},  {{"-r", "-O"}, true, true, true},  {{"-r", "-o"}, true, true, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& s : c.switches) name += s + " ";
        // The switches go into the trace, so a failure names the case it belongs to.
        SCOPED_TRACE(name);
        // The archive has 3 memos of 2014 and the orphan 4 of 2016, so neither can pass for the
        // other in the console lines or the statistics. AF and CF are stale summaries, one of each
        // type, for the two clean-ups.
        SurveyServer server(serverFixture(
            {{"archive/a_jdoe.nsf", archiveFile("00000000000000A1", kJohn, memos(3, "2014-04-01T10:00:00Z"))},
             {"mail/orphan.nsf", mailFile("00000000000000C9", "CN=Gone/O=Acme", memos(4, "2016-01-15T09:00:00Z"))},
             {"quorvel.nsf", {{"design", "quorvel"},
                              {"documents", {summaryDocument("00000000000000AF", "2", "archive\\gone.nsf"),
                                             summaryDocument("00000000000000CF", "3", "mail\\gone.nsf")}}}}},
            {person(kJohn, "mail/jdoe.nsf", kOtherServer)}));
        // -d is added because the "Processed" lines looked for below are debug output.
        std::vector<std::string> switches{"-d", "-S"};
        switches.insert(switches.end(), c.switches.begin(), c.switches.end());
        auto lines = server.load(switches);

        // One line is expected only when the kind was both found and counted. For -O alone the
        // archive gives 0 and the orphan 1.
        EXPECT_EQ(countOf(lines, "Quorvel: Debug, Processed 3 of 3 documents in archive\\a_jdoe.nsf"),
                  c.archiveFound && c.counted ? 1 : 0);
        EXPECT_EQ(countOf(lines, "Quorvel: Debug, Processed 4 of 4 documents in mail\\orphan.nsf"),
                  c.orphanFound && c.counted ? 1 : 0);
        auto archive = server.summary("00000000000000A1");
        auto orphan = server.summary("00000000000000C9");
        // Fatal, so a wrong result here ends the whole test and the remaining cases do not run.
        ASSERT_EQ(archive.has_value(), c.archiveFound);
        ASSERT_EQ(orphan.has_value(), c.orphanFound);
        if (archive) {
            // The number of documents is recorded even when they are not counted one by one;
            // TotItem is then 0. Its default of -1 makes a missing item fail instead of passing
            // for zero.
            EXPECT_EQ(archive->value("mfDocCount", 0.0), 3.0);
            EXPECT_EQ(archive->value("TotItem", -1.0), c.counted ? 3.0 : 0.0);
            // Without counting there must be no yearly statistics at all, so the expected list is
            // empty rather than a year with zeros.
            EXPECT_EQ(server.statisticYears("mailStats", "00000000000000A1"),
                      c.counted ? std::vector<int>{2014} : std::vector<int>{});
        }
        if (orphan) {
            EXPECT_EQ(orphan->value("mfDocCount", 0.0), 4.0);
            EXPECT_EQ(orphan->value("TotItem", -1.0), c.counted ? 4.0 : 0.0);
            EXPECT_EQ(server.statisticYears("mailStats", "00000000000000C9"),
                      c.counted ? std::vector<int>{2016} : std::vector<int>{});
        }
        // Each clean-up runs only when its kind was looked for.
        EXPECT_EQ(server.summary("00000000000000AF").has_value(), !c.archiveFound);
        EXPECT_EQ(server.summary("00000000000000CF").has_value(), !c.orphanFound);
    }
}

// With -S the scan's yield before each folder entry is the only one; a stop seen there ends the
// walk without clean-ups, and the final test reports it once.
TEST(DataFolderScan, AStopDuringTheWalkSkipsTheCleanUpsAndLaterStages) {
    // The first yield comes before a1, which is then surveyed; the second comes before a2, where
    // the stop is seen. a2 and a3 are never opened.
    SurveyServer server(
        serverFixture({{"archive/a1.nsf", archiveFile("00000000000000A1", kJohn)},
                       {"archive/a2.nsf", archiveFile("00000000000000A2", kJohn)},
                       {"archive/a3.nsf", archiveFile("00000000000000A3", kJohn)},
                       {"quorvel.nsf", {{"design", "quorvel"},
                                        {"documents", {summaryDocument("00000000000000AF", "2", "archive\\gone.nsf")}}}}},
                      {person(kJohn, "mail/jdoe.nsf", kOtherServer)}),
        {"SimStopAfterYields=2"});
    // -a asks for the later stage, so the missing "Gathering" line below is due to the stop and
    // not to the switches.
    auto lines = server.load({"-S", "-r", "-a"});
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing"),
              (std::vector<std::string>{"Quorvel: Processing archive\\a1.nsf..."}));
    // Counted rather than searched for, since both the walk and the final test notice the stop and
    // only one line may result.
    EXPECT_EQ(countOf(lines, "Quorvel: Terminating..."), 1);
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Cleaning up").size(), 0u);
    EXPECT_EQ(countOf(lines, "Quorvel: Gathering additional information..."), 0);
    EXPECT_EQ(server.statusText(), "Terminating...");
    // A walk that was cut short cannot tell which files are gone, so even this stale summary has
    // to stay.
    EXPECT_TRUE(server.summary("00000000000000AF"));
}

TEST(DataFolderScan, AFailureOnOneEntryIsReportedWithItsPathAndTheWalkGoesOn) {
    json damaged = archiveFile("00000000000000A0", kJohn);
    // Makes opening this database fail with status 260, whose text appears in the error line
    // below. a0 sorts before a1, so the failure comes before the healthy archive.
    damaged["openStatus"] = 260;
    SurveyServer server(serverFixture({{"archive/a0.nsf", damaged}, {"archive/a1.nsf", archiveFile("00000000000000A1", kJohn)}},
                                      {person(kJohn, "mail/jdoe.nsf", kOtherServer)}));
    auto lines = server.load({"-S", "-r"});
    // The path stands in the message and again in brackets at its end. The clean-up still runs, as
    // one unreadable database does not count as a broken walk.
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Error, Unable to open database archive\\a0.nsf - Database is damaged and cannot be "
                                "opened (archive\\a0.nsf)",
                                "Quorvel: Processing archive\\a1.nsf...",
                                "Quorvel: Cleaning up Quorvel database - archive entries..."}));
    EXPECT_TRUE(server.summary("00000000000000A1"));
}

// The directory search is the second search of the run with -S (the first lists the data
// folder); its failure ends the scan without clean-ups, and the next stage still runs.
TEST(DataFolderScan, AFailedDirectorySearchEndsTheScanButNotTheRun) {
    // The fault reads operation, call number and status: the second dbSearch fails with 264, and
    // the first, which lists the folder, succeeds.
    SurveyServer server(serverFixture({{"archive/a1.nsf", archiveFile("00000000000000A1", kJohn)},
                                       {"quorvel.nsf", {{"design", "quorvel"},
                                                        {"documents", {summaryDocument("00000000000000AF", "2", "archive\\gone.nsf")}}}}},
                                      {person(kJohn, "mail/jdoe.nsf", kOtherServer)}),
                        {"SimFault=dbSearch:2:264"});
    auto lines = server.load({"-S", "-r", "-a"});
    // The scan has announced itself before the search fails, and the error is followed by the
    // stage that -a asks for and a normal shutdown.
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Scanning data folder...",
                                "Quorvel: Error, BaseNotesDatabase::search - Database file could not be read or written",
                                "Quorvel: Gathering additional information...", "Quorvel: Shutdown"}));
    // Without the directory no archive owner can be checked, so the test expects not a single
    // database to be surveyed.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Processing").size(), 0u);
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Cleaning up").size(), 0u);
    // The stale summary stays, in contrast to the completed scans above that remove it.
    EXPECT_TRUE(server.summary("00000000000000AF"));
}

}  // namespace
}  // namespace survey_e2e
