// domsim report: the surveyed mailboxes of quorvel.nsf as a table, and the demo server run the
// way the README shows it.
#include <gtest/gtest.h>

#include "survey_server.h"

namespace survey_e2e {
namespace {

// Runs domsim report on a server folder and returns its output lines. A failed run is recorded
// with EXPECT, since ASSERT needs a function that returns void; the caller then still gets
// whatever was printed. For a call that should fail, use runCommand directly.
std::vector<std::string> report(const std::filesystem::path& dir, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{testing_support::binPath("domsim").string(), "report", dir.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto run = testing_support::runCommand(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.lines();
}

TEST(Report, OneLinePerSummaryDocumentSortedByPath) {
    json jdoe = mailFile("0000000000000001", "CN=John Doe/O=Acme", memos(3));
    // Usage is used space over file size, not over the quota: 384 of 512 KB gives 75.0, and 1024
    // of 2048 KB below gives 50.0.
    jdoe["quota"] = {{"warningKB", 900}, {"limitKB", 1000}, {"sizeKB", 512}, {"usedKB", 384}};
    // This profile is what turns the column to "on"; the surveyed files without it show "not set".
    jdoe["profiles"]["outofofficeprofile"] = {{"TaskState", "1"}};
    json sales = mailFile("0000000000000002", "", memos(1));
    // A limit of 0 means no quota and is printed as "none", while a warning threshold of 0 stays a
    // plain 0.
    sales["quota"] = {{"warningKB", 0}, {"limitKB", 0}, {"sizeKB", 2048}, {"usedKB", 1024}};
    // Two documents are planted in quorvel.nsf: a summary for another server, which carries no
    // figures and must show dashes, and a statistic document, which must not become a row of its
    // own.
    SurveyServer server(serverFixture(
        {{"mail/jdoe.nsf", jdoe},
         {"mail/sales.nsf", sales},
         {"archive/a_nobody.nsf", archiveFile("0000000000000003", "", memos(2))},
         {"quorvel.nsf", {{"design", "quorvel"},
                          {"documents", {summaryDocument("0000000000000009", "0", "mail/elsewhere.nsf", json::object(), kOtherServer),
                                         {{"items", {{"Form", "mailStats"}, {"RepID", "0000000000000001"}}}}}}}}},
        {person("CN=John Doe/O=Acme", "mail/jdoe.nsf"), mailInDatabase("Sales", "mail/sales.nsf")}));
    server.load({"-R"});
    // The columns are as wide as their longest entry: 20 characters for archive\a_nobody.nsf and
    // 18 for John Doe's name. The archive has no quota data, so its size is 0 and its usage prints
    // as 0.0 rather than failing on the division. Its path has a backslash because it comes from
    // the folder scan.
    const std::vector<std::string> all = {
        "Path                  Owner               Kind     Size KB  Quota KB  Warn KB  Usage %  Docs  Out of office  Orphan",
        "--------------------  ------------------  -------  -------  --------  -------  -------  ----  -------------  ------",
        "archive\\a_nobody.nsf                      archive        0      none        0      0.0     2  not set        yes",
        "mail/elsewhere.nsf                        person         -         -        -        -     -  -              no",
        "mail/jdoe.nsf         CN=John Doe/O=Acme  person       512      1000      900     75.0     3  on             no",
        "mail/sales.nsf        Sales               mail-in     2048      none        0     50.0     1  not set        no",
    };
    EXPECT_EQ(report(server.dir()), all);
    auto mine = report(server.dir(), {"--server", kServer});
    // Header, rule and the three rows of this server. The row that must be gone is all[3],
    // mail/elsewhere.nsf; dropping it changes no column width.
    ASSERT_EQ(mine.size(), 5u);
    EXPECT_EQ(countOf(mine, all[3]), 0);
}

TEST(Report, AnEmptyQuorvelDatabaseAndAFolderThatIsNoServer) {
    SurveyServer server(serverFixture(json::object()));
    // Without summaries the report is this one sentence, with no header or rule, and still exits
    // with 0.
    EXPECT_EQ(report(server.dir()), (std::vector<std::string>{"No surveyed mailboxes in quorvel.nsf"}));
    testing_support::TempDir notAServer;
    // The helper above expects exit code 0, so the failing call is made directly. An ordinary
    // empty folder must give exit code 1 and a message on the error output.
    auto run = testing_support::runCommand({testing_support::binPath("domsim").string(), "report", notAServer.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("domsim: "), std::string::npos) << run.err;
}

// The demo server shows every kind of mailbox and every reason to skip a database.
TEST(Report, TheDemoServer) {
    testing_support::TempDir temp;
    const auto dir = temp.path() / "demo";
    auto created = testing_support::runCommand({testing_support::binPath("domsim").string(), "create", dir.string(),
                                                testing_support::sourcePath("examples/demo.json").string()});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    auto run = testing_support::runCommand(
        {testing_support::binPath("domsim").string(), "load", dir.string(), "quorvel", "-d", "-R", "-O", "-a"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto lines = run.lines();
    EXPECT_TRUE(inOrder(lines, {
        "Quorvel: Warning, No mail file set for CN=Eve Empty/O=Acme - skipping",
        "Quorvel: Processing[1of6] mail/jdoe",
        "Quorvel: Warning, Mail file owner does not match person/mail-in database documemt - MAIL\\JRoe",
        "Quorvel: Error, Unable to open mail/ggone.nsf - missing or corrupt",
        "Quorvel: Info, No further processing required due to invalid template - mail/wwrong.nsf",
        "Quorvel: Cleaning up Quorvel database - mail file entries...",
        "Quorvel: Scanning data folder...",
        "Quorvel: Warning, Archive owner (CN=Fred Former/O=Acme) not listed in Dominio directory - archive\\a_former.nsf",
        "Quorvel: Warning, Archive owner has not be configured - archive\\a_noowner.nsf",
        "Quorvel: Warning, Orphan mail file located - mail\\oldstaff.nsf",
        "Quorvel: Cleaning up Quorvel database - archive entries...",
        "Quorvel: Cleaning up Quorvel database - orphan entries...",
        "Quorvel: Gathering additional information...",
        "Quorvel: Shutdown",
    }));
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Warning, Orphan").size(), 1u);

    struct Row {
        std::string path, kind, orphan;
    };
    // Rows sort by byte value: the capital M comes before the small letters, and the slash before
    // the backslash, so mail/sales.nsf stands ahead of mail\oldstaff.nsf. The file that could not
    // be opened and the one with the wrong template have no row.
    const std::vector<Row> rows = {{"MAIL\\JRoe", "person", "no"},         {"archive\\a_former.nsf", "archive", "yes"},
                                   {"archive\\a_jdoe.nsf", "archive", "no"}, {"archive\\a_noowner.nsf", "archive", "yes"},
                                   {"mail/jdoe", "person", "no"},           {"mail/sales.nsf", "mail-in", "no"},
                                   {"mail\\oldstaff.nsf", "orphan", "yes"}};
    auto table = report(dir);
    // Header and rule make the extra 2. This has to be an ASSERT, because the loop indexes the
    // table by the number of rows.
    ASSERT_EQ(table.size(), rows.size() + 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& line = table[i + 2];
        SCOPED_TRACE(line);
        // The blank after the path makes the match exact, so that mail/jdoe would not be satisfied
        // by a row for mail/jdoe.nsf.
        EXPECT_EQ(line.rfind(rows[i].path + " ", 0), 0u);
        EXPECT_NE(line.find("  " + rows[i].kind + " "), std::string::npos);
        // The orphan flag is the last column, so the line is compared from its end.
        EXPECT_EQ(line.substr(line.size() - rows[i].orphan.size()), rows[i].orphan);
    }
}

}  // namespace
}  // namespace survey_e2e
