// A task killed in the middle of writing (at a crash point) leaves quorvel.nsf readable with
// whole documents, and the next run brings it to what one uninterrupted run makes.
#include <signal.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "e2e_server.h"

namespace quorvel_e2e {
namespace {

constexpr int kMailFiles = 6;

std::string repOf(int i, char kind = 'A') {
    char text[17];
    std::snprintf(text, sizeof text, "C1257F3A0035%c%03d", kind, i);
    return text;
}

json manyMailFiles() {
    std::vector<json> persons;
    json databases = json::object();
    for (int i = 1; i <= kMailFiles; ++i) {
        const std::string owner = "CN=User " + std::to_string(i) + "/O=Acme";
        const std::string path = "mail/user" + std::to_string(i) + ".nsf";
        persons.push_back(person(owner, path));
        std::vector<json> docs;
        for (int d = 0; d < 120; ++d) {
            char when[32];
            std::snprintf(when, sizeof when, "%d-%02d-10T10:00:00Z", 2015 + d % 6, 1 + d % 12);
            docs.push_back(mailDocument(d % 3 == 0 ? "Appointment" : "Memo", when));
        }
        databases[path] = mailFile(owner, repOf(i), docs);
    }
    // Stale entries of mail files that are gone: the clean-up removes them one by one.
    std::vector<json> quorvel;
    for (int g = 1; g <= 3; ++g) {
        quorvel.push_back({{"items", {{"Form", "Main"}, {"RepID", repOf(g, 'G')}, {"mfType", "0"}, {"mfServer", kServer}}}});
        for (int y = 0; y < 40; ++y)
            quorvel.push_back({{"items", {{"Form", y % 2 ? "calStats" : "mailStats"}, {"RepID", repOf(g, 'G')},
                                          {"InfoDate", 1980 + y}}}});
    }
    return serverFixture(persons, databases, quorvel);
}

// Items as an unordered map: an update moves replaced list items to the end of a document,
// so only names and values are compared.
std::multiset<std::string> contents(const Server& server) {
    std::multiset<std::string> all;
    for (const auto& d : server.documents()) all.insert(json(d["items"]).dump());
    return all;
}

// How often the clean run called each platform operation (SimCallCounts).
std::map<std::string, std::uint64_t> callCounts(const Server& server) {
    std::map<std::string, std::uint64_t> counts;
    std::istringstream in(testing_support::readFile(server.dir() / "calls.txt"));
    std::string operation;
    std::uint64_t calls = 0;
    while (in >> operation >> calls) counts[operation] = calls;
    return counts;
}

// Every document the killed run left is whole: a summary has all its items, a statistics
// document all 32.
void expectWholeDocuments(const Server& server) {
    for (const auto& d : server.documents()) {
        const auto& items = d["items"];
        const std::string form = items.value("Form", "");
        SCOPED_TRACE(form + " " + items.value("RepID", "") + " " + d["noteId"].get<std::string>());
        if (items.contains("ItemStatsDate") && form == "Main") {
            EXPECT_EQ(items.size(), 55u);
            EXPECT_TRUE(items.contains("Orphan") && items.contains("excludedCount"));
        } else if (items.contains("ItemStatsDate")) {
            EXPECT_EQ(items.size(), 32u);
            EXPECT_TRUE(items.contains("attTot11"));
        }
    }
}

TEST(Durability, KilledRunLeavesWholeDocumentsAndTheNextRunConverges) {
    Server reference(manyMailFiles(), {"SimCallCounts=calls.txt"});
    const auto referenceLines = reference.run();
    ASSERT_EQ(referenceLines.back(), kShutdown);
    const auto expected = contents(reference);
    // Memos fall in four years, appointments in two (2015 and 2018).
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kMailFiles) * 7) << "a summary and six years each";
    const auto counts = callCounts(reference);
    const std::uint64_t saves = counts.at("noteUpdate"), deletes = counts.at("noteDelete");
    ASSERT_GT(saves, 6u);
    ASSERT_GT(deletes, 2u);

    // Crash points from the first save to the clean-up's deletes: the kill lands there whatever
    // the machine's speed.
    const std::string first = "noteUpdate:1";
    const std::string points[] = {first,
                                  "noteUpdate:" + std::to_string(saves / 3) + ":after",
                                  "noteUpdate:" + std::to_string(saves - 1),
                                  "noteDelete:" + std::to_string(deletes / 2)};
    for (const auto& point : points) {
        SCOPED_TRACE(point);
        Server victim(manyMailFiles(), {"SimCrash=" + point});
        const auto initial = contents(victim);
        auto killed = domsim({"load", victim.dir().string(), "quorvel"});
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
        victim.setSetting("SimCrash", "");
        const auto afterKill = contents(victim);
        EXPECT_NE(afterKill, expected) << "the task was killed before its last write";
        // A kill before the first save leaves nothing of it; later kills leave the earlier mail
        // files' documents.
        if (point == first) EXPECT_EQ(afterKill, initial);
        else EXPECT_NE(afterKill, initial) << "the earlier mail files were written";
        expectWholeDocuments(victim);

        const auto lines = victim.run();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kShutdown);
        EXPECT_EQ(linesWith(lines, "Quorvel: Error"), std::vector<std::string>{});
        EXPECT_EQ(contents(victim), expected);
    }
}

}  // namespace
}  // namespace quorvel_e2e
