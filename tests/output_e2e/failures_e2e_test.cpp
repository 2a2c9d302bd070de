#include <algorithm>
#include <fstream>

#include "e2e_server.h"

namespace quorvel_e2e {
namespace {

const std::string kRepA = "C1257F3A0035A001";
const std::string kRepB = "C1257F3A0035A002";

json twoMailFiles() {
    return serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf"), person("CN=Bob B/O=Acme", "mail/b.nsf")},
                         {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, {mailDocument("Memo", "2019-05-01T10:00:00Z")})},
                          {"mail/b.nsf", mailFile("CN=Bob B/O=Acme", kRepB, {mailDocument("Memo", "2020-05-01T10:00:00Z")})}});
}

// The first save of the run (mail/a.nsf's summary, with "-s") fails: that document is not
// stored, and mail/b.nsf is surveyed and written as usual.
TEST(FailureRuns, FailingSaveLeavesTheDocumentUnsavedAndTheRunGoesOn) {
    Server server(twoMailFiles(), {"SimFault=noteUpdate:1:264"});
    EXPECT_EQ(server.run({"-s"}),
              (std::vector<std::string>{kBanner, "Quorvel: Processing[1of2] mail/a.nsf",
                                        "Quorvel: Error, BaseNotesDocument::save 0 - Database file could not be read "
                                        "or written",
                                        "Quorvel: Processing[2of2] mail/b.nsf",
                                        "Quorvel: Cleaning up Quorvel database - mail file entries...", kShutdown}));
    EXPECT_TRUE(server.documents("Main", kRepA).empty());
    EXPECT_EQ(server.documents("Main", kRepB).size(), 1u);
}

// A failure while a statistics year is saved ends that call; the summary still follows.
TEST(FailureRuns, FailingStatisticsSaveStillWritesTheSummary) {
    Server server(twoMailFiles(), {"SimFault=noteUpdate:1:264"});
    const auto lines = server.run();
    EXPECT_EQ(lines.at(2), "Quorvel: Error, BaseNotesDocument::save 0 - Database file could not be read or written");
    EXPECT_TRUE(server.documents("mailStats", kRepA).empty());
    EXPECT_EQ(server.documents("Main", kRepA).size(), 1u);
    EXPECT_EQ(server.years("mailStats", kRepB).count(2020), 1u);
}

const std::vector<std::string> kDemoSwitches{"-d", "-R", "-O", "-a"};

// The demo server after its first survey, with an archive, the orphan and a directory mail
// file deleted since, so that the next run updates and cleans up.
std::unique_ptr<Server> demoAfterDeletes() {
    std::ifstream in(testing_support::sourcePath("examples/demo.json"));
    auto server = std::make_unique<Server>(json::parse(in));
    server->run(kDemoSwitches);
    for (const char* file : {"archive/a_former.nsf", "mail/oldstaff.nsf", "mail/jroe.nsf"})
        fs::remove(server->dir() / "data" / file);
    return server;
}

// Every document of quorvel.nsf without its note ID, in one order.
std::vector<std::string> contents(const Server& server) {
    std::vector<std::string> docs;
    for (ordered_json doc : server.documents()) {
        doc.erase("noteId");
        docs.push_back(json(doc).dump());  // json sorts the items by name
    }
    std::sort(docs.begin(), docs.end());
    return docs;
}

struct HealCase {
    const char* rule;
    const char* line;  // a line of the failed run that shows the failure hit
};

// One failed run, then one clean run: quorvel.nsf holds what two clean runs leave. Neither
// statistics whose removal failed, nor a second year or summary document for a lookup or
// read that failed, stay behind.
TEST(FailureRuns, OneCleanRunAfterAFailedOneLeavesWhatCleanRunsLeave) {
    const HealCase cases[] = {
        {"noteDelete:1:264", "Quorvel: Error, BaseNotesDocument::remove"},
        {"collectionFindByKey:10:264", "Quorvel: Error, NotesView::getAllDocsByKey"},
        {"collectionRead:14:264", "Quorvel: Error, NotesView::getAllDocsByKey"},
        {"memSize:23:264", "Quorvel: Error, NotesView::getAllDocsByKey - The view read buffer holds 0 of 3"},
        {"memSize:15:264", "Quorvel: Error, NotesView::getAllDocsByKey - The view read buffer holds 0 of 14"},
        {"memLock:17:264", "Quorvel: Error, NotesView::getDocByKey - Unable to lock the view read buffer"},
        {"itemGetNumber:11:264", "Quorvel: Warning, mailStats 2026 of C1257F3A0035A001 not written"},
    };
    const auto reference = demoAfterDeletes();
    reference->run(kDemoSwitches);
    reference->run(kDemoSwitches);
    const std::vector<std::string> expected = contents(*reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto server = demoAfterDeletes();
        server->setSetting("SimFault", c.rule);
        const auto failed = server->run(kDemoSwitches);
        EXPECT_FALSE(linesWith(failed, c.line).empty()) << "the rule no longer hits the failure it stands for";
        EXPECT_EQ(failed.back(), kShutdown);
        server->setSetting("SimFault", "");
        server->run(kDemoSwitches);
        EXPECT_EQ(contents(*server), expected);
    }
}

}  // namespace
}  // namespace quorvel_e2e
