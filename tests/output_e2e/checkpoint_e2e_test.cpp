// A server whose files were left by a checkpoint cut short (quorvel.nsf by a killed run, a mail
// file by another process): SQLite opens each with its -wal, so the run surveys them as usual.
#include "e2e_server.h"
#include "wal_states.h"

namespace quorvel_e2e {
namespace {

const std::string kRepA = "C1257F3A0035B001";
const std::string kRepB = "C1257F3A0035B002";

TEST(CheckpointCutShort, QuorvelAndMailFilesWithTheirTailInTheLogAreSurveyed) {
    std::vector<json> documents;
    for (int i = 0; i < 30; ++i) documents.push_back(mailDocument("Memo", "2019-05-01T10:00:00Z"));
    const std::vector<std::string> clean{kBanner, "Quorvel: Processing[1of2] mail/a.nsf",
                                         "Quorvel: Processing[2of2] mail/b.nsf",
                                         "Quorvel: Cleaning up Quorvel database - mail file entries...", kShutdown};
    for (const char* cut : {"quorvel.nsf", "mail/b.nsf"}) {
        Server server(serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf"), person("CN=Bob B/O=Acme", "mail/b.nsf")},
                                    {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA, documents)},
                                     {"mail/b.nsf", mailFile("CN=Bob B/O=Acme", kRepB, documents)}}));
        EXPECT_EQ(server.run(), clean) << cut;
        ASSERT_EQ(testing_support::interruptCheckpoint(server.dir() / "data" / cut), "") << cut;
        EXPECT_EQ(server.run(), clean) << cut;
        for (const auto& rep : {kRepA, kRepB}) {
            ASSERT_EQ(server.documents("Main", rep).size(), 1u) << cut << " " << rep;
            EXPECT_EQ(server.documents("Main", rep)[0]["items"].value("mfDocCount", -1.0), 30.0) << cut << " " << rep;
        }
    }
}

}  // namespace
}  // namespace quorvel_e2e
