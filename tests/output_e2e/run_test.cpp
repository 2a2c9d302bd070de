/*
 * Runs the task on small fixtures and compares its console lines and the documents left in
 * quorvel.nsf. The RunStart tests vary or break what a run needs before its first mail file (the
 * design of quorvel.nsf, the database itself, a view, the directory) and show how each failure
 * ends the run. The ProcessingLoop tests follow the queue of mail files through refused files, a
 * switched-off document scan and stop requests. MailTemplateTest calls the program's function
 * directly; the others go through a Server of their own, so no test sees another's documents.
 */
#include "e2e_server.h"
#include "survey/ProcessingLoop.h"

namespace quorvel_e2e {
namespace {

// Given to mail/a.nsf, mail/b.nsf and mail/c.nsf as replica IDs. The task stores them as RepID, by
// which the tests find each file's documents.
const std::string kRepA = "C1257F3A0035A001";
const std::string kRepB = "C1257F3A0035A002";
const std::string kRepC = "C1257F3A0035A003";

// A template name and build for quorvel.nsf, and whether the run must go on with them.
struct DesignCase {
    const char* name;
    const char* build;
    bool accepted;
};

TEST(RunStart, QuorvelDatabaseDesignDecidesWhetherTheStagesRun) {
    // The name is compared without regard to case, as "QUORVEL" passes, but the build must match
    // as a whole: "2.0.1a" is refused although it begins with "2.0.1", and so is the later
    // "2.0.2". The right build does not make up for an empty name.
    const DesignCase cases[] = {
        {"QUORVEL", "2.0.1", true}, {"Quorvel", "2.0.1a", false}, {"Quorvel", "2.0.2", false}, {"", "2.0.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.build);
        json dbs = {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, {})},
                    {"quorvel.nsf", {{"design", "quorvel"}, {"templateBuild", {{"name", c.name}, {"build", c.build}}}}}};
        // A new server for each case, so that the summary written for the accepted design cannot
        // turn up in the refused ones.
        Server server(serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf")}, dbs));
        const auto lines = server.run();
        if (c.accepted) {
            EXPECT_EQ(lines, (std::vector<std::string>{kBanner, "Quorvel: Processing[1of1] mail/a.nsf",
                                                       "Quorvel: Cleaning up Quorvel database - mail file entries...",
                                                       kShutdown}));
            // The mail file holds no documents, yet it gets its summary.
            EXPECT_EQ(server.documents("Main", kRepA).size(), 1u);
        } else {
            // A refused design gives two errors, the reason and then the failed open. Neither a
            // mail file nor the clean-up follows.
            EXPECT_EQ(lines, (std::vector<std::string>{
                                 kBanner,
                                 "Quorvel: Error, Design version of quorvel.nsf is incompatable. Replace design "
                                 "with a correct template",
                                 "Quorvel: Error, Unable to open Quorvel database (quorvel.nsf)",
                                 "Quorvel: Terminating...", kShutdown}));
            EXPECT_TRUE(server.documents().empty());
        }
    }
}

TEST(RunStart, MissingQuorvelDatabaseEndsTheRunBeforeTheDirectory) {
    json fixture = serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf")},
                                 {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, {})}});
    // Erased afterwards because serverFixture() adds a quorvel.nsf whenever none is given.
    fixture["databases"].erase("quorvel.nsf");
    Server server(fixture);
    // With "-d" the options are listed before the database is opened, so they appear even in a run
    // that fails. Unlike a refused design, a missing database gives only the one error.
    EXPECT_EQ(server.run({"-d"}),
              (std::vector<std::string>{kBanner, "Quorvel: Debug, Database processing enabled",
                                        "Quorvel: Debug, Document processing enabled",
                                        "Quorvel: Debug, Add access information disabled",
                                        "Quorvel: Debug, Archive database document scan disabled",
                                        "Quorvel: Debug, Archive database scan disabled",
                                        "Quorvel: Debug, Old document threshold is 18 months",
                                        "Quorvel: Error, Unable to open Quorvel database (quorvel.nsf)",
                                        "Quorvel: Terminating...", kShutdown}));
}

TEST(RunStart, MissingViewReachesTheMainHandler) {
    // The template build is an accepted one, so the run gets past the design check. The views are
    // spelled out in place of a ready design so that $AllMainNonOrphan can be left out.
    json quorvel = {{"templateBuild", {{"name", "Quorvel"}, {"build", "2.0.1"}}},
                    {"views", {{{"name", "$AllMain"}, {"selection", "SELECT Form = \"Main\""}, {"key", "RepID"}}}}};
    Server server(serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf")},
                                {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, {})}, {"quorvel.nsf", quorvel}}));
    // No "Terminating..." line here: this failure goes from the error straight to the shutdown
    // line, unlike a quorvel.nsf that cannot be opened.
    EXPECT_EQ(server.run(), (std::vector<std::string>{
                                kBanner, "Quorvel: Error, Unable to open view $AllMainNonOrphan - Entry not found in index",
                                kShutdown}));
}

// The directory is opened also with "-S": a directory that fails to open ends the run then too.
TEST(RunStart, DirectoryIsOpenedEvenWithoutDatabaseProcessing) {
    // The rule makes the second dbOpen of the run fail, which the expected message shows to be
    // that of names.nsf. If the task came to open its databases in another order, the 2 would have
    // to change.
    Server server(serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf")},
                                {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, {})}}),
                  {"SimFault=dbOpen:2:260"});
    EXPECT_EQ(server.run({"-S"}),
              (std::vector<std::string>{
                  kBanner, "Quorvel: Error, Unable to open database names.nsf - Database is damaged and cannot be opened",
                  kShutdown}));
    // A count this run does not reach, so no open fails. The same switch then gives just the
    // banner and the shutdown line, which ties the error above to the directory.
    server.setSetting("SimFault", "dbOpen:99:260");
    EXPECT_EQ(server.run({"-S"}), (std::vector<std::string>{kBanner, kShutdown}));
    EXPECT_TRUE(server.documents().empty()) << "no mail file was processed";
}

// The accepted names begin with "stdr" and end with "mail" in any letter case, with or without
// something between: "stdrmail" passes. Text before or after spoils the match, even the one
// trailing blank of "StdRmail ".
TEST(ProcessingLoop, MailTemplateTest) {
    const std::pair<const char*, bool> cases[] = {
        {"StdR9Mail", true},  {"STDR85MAIL", true}, {"stdrmail", true},   {"StdR9Mail2", false},
        {"StdR9Names", false}, {"", false},         {"mail", false},      {"stdr", false},
        {"stdrail", false},   {"XStdR9Mail", false}, {"StdRmail ", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(isMailTemplate(name), expected) << name;
}

// Three mail files: a good one, a missing one and one of another template, in queue order.
json threeMailFiles() {
    // Only templateBuild is changed while inheritsFrom stays StdR9Mail, so the refusal of this
    // file shows that the build's name decides.
    json wrong = mailFile("CN=Cid C/O=Acme", kRepC, {});
    wrong["templateBuild"] = {{"name", "StdR9Names"}, {"build", "9.0.1"}};
    // Bob has a directory entry, but mail/b.nsf is not among the databases; that makes it the
    // missing file. It still takes its place in the queue, hence "2of3".
    return serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf"), person("CN=Bob B/O=Acme", "mail/b.nsf"),
                          person("CN=Cid C/O=Acme", "mail/c.nsf")},
                         {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA,
                                                  {mailDocument("Memo", "2019-05-01T10:00:00Z")})},
                          {"mail/c.nsf", wrong}});
}

TEST(ProcessingLoop, ProgressTemplateAndMissingFileLines) {
    Server server(threeMailFiles());
    EXPECT_EQ(server.run(), (std::vector<std::string>{
                                kBanner, "Quorvel: Processing[1of3] mail/a.nsf", "Quorvel: Processing[2of3] mail/b.nsf",
                                "Quorvel: Error, Unable to open mail/b.nsf - missing or corrupt",
                                "Quorvel: Processing[3of3] mail/c.nsf",
                                "Quorvel: Info, No further processing required due to invalid template - mail/c.nsf",
                                "Quorvel: Cleaning up Quorvel database - mail file entries...", kShutdown}));
    // The total is checked as well as the two documents of mail/a.nsf, since a document for either
    // of the other files would raise it.
    const auto docs = server.documents();
    ASSERT_EQ(docs.size(), 2u) << "mail/a.nsf's summary and its one year";
    EXPECT_EQ(server.documents("Main", kRepA).size(), 1u);
    EXPECT_EQ(server.years("mailStats", kRepA).count(2019), 1u);
    // The status text set last can still be read after the run has ended.
    auto show = domsim({"show", server.dir().string(), "tasks"});
    EXPECT_EQ(show.out, "Quorvel  Database cleanup - mail file entries...\n");
}

TEST(ProcessingLoop, DocumentScanOffWritesNoStatisticsAndNoDebugCount) {
    Server server(threeMailFiles());
    const auto lines = server.run({"-s", "-d"});
    // Needs "-d" to mean anything: without it the line would be absent whether or not the
    // documents were scanned.
    EXPECT_TRUE(linesWith(lines, "Quorvel: Debug, Processed").empty());
    EXPECT_TRUE(server.documents("mailStats", kRepA).empty());
    const auto summary = server.documents("Main", kRepA);
    ASSERT_EQ(summary.size(), 1u);
    // The count does not depend on the scan that "-s" turns off.
    EXPECT_EQ(summary[0]["items"]["mfDocCount"], 1) << "the documents are still counted";
}

TEST(ProcessingLoop, StopAfterAMailFileEndsTheLoopWithoutCleanup) {
    // A summary of a mail file that is gone: only the clean-up would remove it.
    json stale = {{"items", {{"Form", "Main"}, {"RepID", "C1257F3A0035A0FF"}, {"mfType", "0"}, {"mfServer", kServer}}}};
    json fixture = threeMailFiles();
    // Set here because threeMailFiles() builds its quorvel.nsf with an empty document list.
    fixture["databases"]["quorvel.nsf"]["documents"] = {stale};
    // The one document of mail/a.nsf is too few for a yield inside the document loop, so the first
    // yield comes after that file is finished.
    Server server(fixture, {"SimStopAfterYields=1"});
    EXPECT_EQ(server.run(), (std::vector<std::string>{kBanner, "Quorvel: Processing[1of3] mail/a.nsf",
                                                      "Quorvel: Terminating...", kShutdown}));
    // Still there because the stop skipped the clean-up. A stopped run must not remove entries on
    // the strength of a queue it has not worked through.
    EXPECT_EQ(server.documents("Main", "C1257F3A0035A0FF").size(), 1u);
    EXPECT_EQ(server.documents("Main", kRepA).size(), 1u) << "the file surveyed before the stop is written";
    EXPECT_EQ(domsim({"show", server.dir().string(), "tasks"}).out, "Quorvel  Terminating...\n");
}

// 250 documents: yields after the 100th and the 200th; a stop at the second leaves the loop
// early, and the writers then find the stop and write nothing for that mail file.
TEST(ProcessingLoop, StopInsideTheDocumentLoop) {
    std::vector<json> docs;
    for (int i = 0; i < 250; ++i) docs.push_back(mailDocument("Memo", "2019-05-01T10:00:00Z"));
    Server server(serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf"), person("CN=Bob B/O=Acme", "mail/b.nsf")},
                                {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, docs)},
                                 {"mail/b.nsf", mailFile("CN=Bob B/O=Acme", kRepB, {})}}),
                  {"SimStopAfterYields=2"});
    const auto lines = server.run({"-d"});
    // Skips the nine lines before the first mail file, among them the banner and the six option
    // lines spelled out in MissingQuorvelDatabaseEndsTheRunBeforeTheDirectory. An option line
    // added to the "-d" output changes the 9.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()),
              (std::vector<std::string>{"Quorvel: Processing[1of2] mail/a.nsf",
                                        "Quorvel: Debug, Processed 250 of 250 documents in mail/a.nsf",
                                        "Quorvel: Terminating...", kShutdown}));
    // In the test above, the stop came after mail/a.nsf and its summary was kept; here it falls
    // inside the file, whose counters would be incomplete. mail/b.nsf is not begun.
    EXPECT_TRUE(server.documents().empty());
}

}  // namespace
}  // namespace quorvel_e2e
