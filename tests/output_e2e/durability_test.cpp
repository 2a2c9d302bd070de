// A task killed in the middle of writing leaves quorvel.nsf readable with whole documents, and
// the next run brings it to what one uninterrupted run makes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "e2e_server.h"

namespace quorvel_e2e {
namespace {

constexpr int kMailFiles = 6;
constexpr int kAttempts = 5;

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

std::uint64_t stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size) * 1000003u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) +
           static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u;
}

// Starts the task as `domsim load` does; its console output goes to console.log only.
pid_t startTask(const fs::path& serverDir) {
    const std::string program = testing_support::binPath("quorvel").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DOMSIM_SERVER", serverDir.c_str(), 1);
        std::FILE* devnull = std::fopen("/dev/null", "w");
        if (devnull) {
            ::dup2(::fileno(devnull), 1);
            ::dup2(::fileno(devnull), 2);
        }
        char name[] = "quorvel";
        char* argv[] = {name, nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    return pid;
}

// Kills the task at the first change of quorvel.nsf's write-ahead log after the console shows
// marker; answers whether the kill met a running task.
bool killWhileWriting(const fs::path& serverDir, pid_t pid, const std::string& marker) {
    const fs::path log = serverDir / "console.log";
    const fs::path wal = serverDir / "data" / "quorvel.nsf-wal";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    std::uint64_t before = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        if (!seen && testing_support::readFile(log).find(marker) != std::string::npos) {
            seen = true;
            before = stamp(wal);
        }
        if (seen && stamp(wal) != before) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the task never reached " << marker;
    return false;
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
    Server reference(manyMailFiles());
    const auto referenceLines = reference.run();
    ASSERT_EQ(referenceLines.back(), kShutdown);
    const auto expected = contents(reference);
    // Memos fall in four years, appointments in two (2015 and 2018).
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kMailFiles) * 7) << "a summary and six years each";

    const std::string markers[] = {"Processing[1of6]", "Processing[3of6]", "Processing[6of6]",
                                   "Cleaning up Quorvel database - mail file entries..."};
    for (const auto& marker : markers) {
        SCOPED_TRACE(marker);
        // On a busy machine the task may finish its writes before this process sees the marker;
        // such a try shows nothing, so a fresh server is tried again, a few times at most.
        bool killedWhileWriting = false;
        for (int attempt = 1; attempt <= kAttempts && !killedWhileWriting; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            Server victim(manyMailFiles());
            const auto initial = contents(victim);
            const pid_t pid = startTask(victim.dir());
            ASSERT_GT(pid, 0);
            if (!killWhileWriting(victim.dir(), pid, marker)) continue;  // ended before the kill
            const auto afterKill = contents(victim);
            if (afterKill == expected) continue;  // killed after its last write
            killedWhileWriting = true;

            // A kill inside the first transaction leaves nothing of it; later kills leave the
            // earlier mail files' documents.
            if (marker != markers[0]) {
                EXPECT_NE(afterKill, initial) << "the earlier mail files were written";
            }
            expectWholeDocuments(victim);

            const auto lines = victim.run();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), kShutdown);
            EXPECT_EQ(linesWith(lines, "Quorvel: Error"), std::vector<std::string>{});
            EXPECT_EQ(contents(victim), expected);
        }
        EXPECT_TRUE(killedWhileWriting) << "no try met the task while it was still writing";
    }
}

}  // namespace
}  // namespace quorvel_e2e
