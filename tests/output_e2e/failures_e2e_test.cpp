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

}  // namespace
}  // namespace quorvel_e2e
