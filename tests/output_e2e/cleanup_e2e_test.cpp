/*
 * Runs the whole task against a simulated server and checks which entries of quorvel.nsf its
 * closing clean-up removes. Six replicas start with a summary, a mail and a calendar statistics
 * document each, and only one of them can be surveyed. Entries of this server's mail files that
 * were not surveyed must go, while archives and other servers' entries stay. The second test
 * repeats this with one view absent, to see that the remaining steps still happen.
 */
#include <algorithm>

#include "e2e_server.h"

namespace quorvel_e2e {
namespace {

// The last digits rise in declaration order, so the sorted result of reps can be compared with a
// list written in the order A, B, G, O, R, X.
const std::string kRepA = "C1257F3A0035A001";  // surveyed
const std::string kRepB = "C1257F3A0035A002";  // in the directory, fails to open
const std::string kRepG = "C1257F3A0035A003";  // gone from the directory
const std::string kRepO = "C1257F3A0035A004";  // another server's
const std::string kRepR = "C1257F3A0035A005";  // an archive of this server
const std::string kRepX = "C1257F3A0035A006";  // gone, its server name in other letter case

// Carries just the items that the views in the last test select by or use as their key.
json summary(const std::string& rep, const std::string& type, const std::string& server = kServer) {
    return json{{"items", {{"Form", "Main"}, {"RepID", rep}, {"mfType", type}, {"mfServer", server}}}};
}
json stats(const std::string& form, const std::string& rep, double year) {
    return json{{"items", {{"Form", form}, {"RepID", rep}, {"InfoDate", year}}}};
}

// The replica IDs of the documents of a form, sorted.
std::vector<std::string> reps(const Server& server, const std::string& form) {
    std::vector<std::string> found;
    for (const auto& d : server.documents())
        if (d["items"].value("Form", "") == form) found.push_back(d["items"].value("RepID", ""));
    std::sort(found.begin(), found.end());
    return found;
}

json cleanupFixture() {
    json damaged = mailFile("CN=Bob B/O=Acme", kRepB, {});
    // Makes the open of mail/b.nsf fail, so B is processed but never surveyed, and its old entries
    // have to go.
    damaged["openStatus"] = 260;
    std::vector<json> quorvel;
    // G has type 1 and is removed like type 0, while R has type 2 and stays. X is removed only if
    // the server name is matched without regard to letter case. O stays because it belongs to
    // another server.
    for (const auto& [rep, type, server] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{kRepA, "0", kServer},
                                                                       {kRepB, "0", kServer},
                                                                       {kRepG, "1", kServer},
                                                                       {kRepO, "0", "CN=Mail02/O=Acme"},
                                                                       {kRepR, "2", kServer},
                                                                       {kRepX, "0", "cn=MAIL01/o=ACME"}}) {
        quorvel.push_back(summary(rep, type, server));
        quorvel.push_back(stats("mailStats", rep, 2017));
        quorvel.push_back(stats("calStats", rep, 2017));
    }
    return serverFixture({person("CN=Ann A/O=Acme", "mail/a.nsf"), person("CN=Bob B/O=Acme", "mail/b.nsf")},
                         {{"mail/a.nsf", mailFile("CN=Ann A/O=Acme", kRepA,
                                                  {mailDocument("Memo", "2019-05-01T10:00:00Z")})},
                          {"mail/b.nsf", damaged}},
                         quorvel);
}

TEST(CleanupRuns, MailFileEntriesNotSurveyedGoWithTheirStatistics) {
    Server server(cleanupFixture());
    EXPECT_EQ(server.run(), (std::vector<std::string>{
                                kBanner, "Quorvel: Processing[1of2] mail/a.nsf", "Quorvel: Processing[2of2] mail/b.nsf",
                                "Quorvel: Error, Unable to open database mail/b.nsf - Database is damaged and cannot "
                                "be opened",
                                "Quorvel: Cleaning up Quorvel database - mail file entries...", kShutdown}));
    EXPECT_EQ(reps(server, "Main"), (std::vector<std::string>{kRepA, kRepO, kRepR}));
    EXPECT_EQ(reps(server, "mailStats"), (std::vector<std::string>{kRepA, kRepO, kRepR}));
    // A is absent although it was surveyed: its mail file holds just a memo, so the old calendar
    // year 2017 was cleared and nothing took its place. In mailStats its single document is the
    // new 2019 one.
    EXPECT_EQ(reps(server, "calStats"), (std::vector<std::string>{kRepO, kRepR}));
    EXPECT_EQ(server.years("mailStats", kRepA).count(2019), 1u);
}

// Without $AllMailStats: every mail file logs the missing view and gets no calendar years; the
// clean-up logs it inside removeByKey and still removes the summary documents.
TEST(CleanupRuns, MissingMailStatisticsView) {
    json fixture = cleanupFixture();
    json views = json::array();
    for (const auto& [name, selection, key] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"$AllMain", "SELECT Form = \"Main\"", "RepID"},
             {"$AllMainNonOrphan", "SELECT Form = \"Main\" & mfType = \"0\" : \"1\" : \"2\"", "RepID"},
             {"$AllMainMailByServer", "SELECT Form = \"Main\" & mfType = \"0\" : \"1\"", "mfServer"},
             {"$AllCalStats", "SELECT Form = \"calStats\"", "RepID"}})
        views.push_back({{"name", name}, {"selection", selection}, {"key", key}});
    fixture["databases"]["quorvel.nsf"].erase("design");
    fixture["databases"]["quorvel.nsf"]["templateBuild"] = {{"name", "Quorvel"}, {"build", "2.0.1"}};
    fixture["databases"]["quorvel.nsf"]["views"] = views;
    // This would give A a calendar year 2019 if calendar statistics were written, so finding just
    // the old 2017 at the end shows that they were not.
    fixture["databases"]["mail/a.nsf"]["documents"].push_back(mailDocument("Appointment", "2019-06-01T10:00:00Z"));
    Server server(fixture);
    const auto lines = server.run();
    const std::string missing = "Quorvel: Error, Unable to open view $AllMailStats - Entry not found in index";
    // B adds no line during the survey, because its database never opened; its one line comes from
    // the clean-up, as for G and X.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), 1 + 3) << "mail/a.nsf, then B, G and X";
    EXPECT_EQ(reps(server, "Main"), (std::vector<std::string>{kRepA, kRepO, kRepR}));
    EXPECT_EQ(reps(server, "calStats"), (std::vector<std::string>{kRepA, kRepO, kRepR}))
        << "the removed entries' calendar years went";
    auto calendarA = server.years("calStats", kRepA);
    ASSERT_EQ(calendarA.size(), 1u);
    EXPECT_EQ(calendarA.begin()->first, 2017) << "A's calendar category was neither written nor cleaned";
}

}  // namespace
}  // namespace quorvel_e2e
