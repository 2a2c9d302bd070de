// Whole runs: which stages the switches select, a second instance, a stop asked for from the
// console, paths that look like formats or are too long for a line, and the demo server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <cstdio>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "survey_server.h"

namespace survey_e2e {
namespace {

const std::string kJohn = "CN=John Doe/O=Acme";

TEST(Run, SwitchesSelectTheStages) {
    struct Case {
        std::vector<std::string> switches;
        bool loop, scan, archive, additional;
        std::string status;  // the status text the run leaves
    };
    // Case matters for S: -S drops the loop, while -s leaves it running. For R it does not, as -r
    // and -R both bring in the archives. With -o the folder is scanned but the archive gets no
    // summary. The status is the text of the last stage that ran, or Initializing if none did.
    const std::vector<Case> cases = {
        {{}, true, false, false, false, "Database cleanup - mail file entries..."},
        {{"-a"}, true, false, false, true, "Adding additional info..."},
        {{"-o"}, true, true, false, false, "Database cleanup - orphan entries..."},
        {{"-S", "-r", "-a"}, false, true, true, true, "Adding additional info..."},
        {{"-S"}, false, false, false, false, "Initializing"},
        {{"-s", "-R"}, true, true, true, false, "Database cleanup - archive entries..."},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& s : c.switches) name += s + " ";
        SCOPED_TRACE("switches: " + name);
        // Each case gets a fresh server, so a summary written by an earlier case cannot satisfy a
        // later one.
        SurveyServer server(serverFixture({{"mail/jdoe.nsf", mailFile("0000000000000001", kJohn)},
                                           {"archive/a_jdoe.nsf", archiveFile("0000000000000002", kJohn)}},
                                          {person(kJohn, "mail/jdoe.nsf")}));
        auto lines = server.load(c.switches);
        // The lines are collected in the order of this list, not in the order they were printed.
        // This proves which stages ran; inOrder below checks their sequence.
        std::vector<std::string> stages;
        for (const char* line : {"Quorvel: Processing[1of1] mail/jdoe.nsf", "Quorvel: Cleaning up Quorvel database - mail file entries...",
                                 "Quorvel: Scanning data folder...", "Quorvel: Gathering additional information..."})
            if (countOf(lines, line)) stages.push_back(line);
        std::vector<std::string> expected;
        if (c.loop) {
            expected.push_back("Quorvel: Processing[1of1] mail/jdoe.nsf");
            expected.push_back("Quorvel: Cleaning up Quorvel database - mail file entries...");
        }
        if (c.scan) expected.push_back("Quorvel: Scanning data folder...");
        if (c.additional) expected.push_back("Quorvel: Gathering additional information...");
        EXPECT_EQ(stages, expected);
        EXPECT_TRUE(inOrder(lines, expected));
        EXPECT_EQ(lines.front(), kBanner);
        EXPECT_EQ(lines.back(), "Quorvel: Shutdown");
        EXPECT_EQ(server.summary("0000000000000001").has_value(), c.loop);
        EXPECT_EQ(server.summary("0000000000000002").has_value(), c.archive);
        EXPECT_EQ(server.statusText(), c.status);
    }
}

// domsim load in the background, in a process group of its own so that it can be held and let
// go as a whole; its output goes to a file.
class BackgroundLoad {
public:
    BackgroundLoad(const std::filesystem::path& serverDir, const std::vector<std::string>& switches,
                   const std::filesystem::path& output)
        : output_(output) {
        std::vector<std::string> args{testing_support::binPath("domsim").string(), "load", serverDir.string(), "quorvel"};
        args.insert(args.end(), switches.begin(), switches.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::close(fd);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
    }
    ~BackgroundLoad() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    // Waits until the task (domsim's child) has stopped itself at its hold point (SimHold): it
    // comes for certain; the bound only keeps a broken run from hanging the test.
    bool waitUntilHeld() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            if (heldChild()) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void release() const { ::kill(-pid_, SIGCONT); }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::vector<std::string> lines() const {
        testing_support::CommandResult r;
        r.out = testing_support::readFile(output_);
        return r.lines();
    }

private:
    // A stopped process whose parent is domsim.
    bool heldChild() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string stat = testing_support::readFile(e.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid_ && state == 'T')
                return true;
        }
        return false;
    }

    std::filesystem::path output_;
    pid_t pid_ = -1;
};

// The first run holds itself at its first save (the first mail file's summary): a second start
// is refused, and a quit told meanwhile ends the first run at its next stop test, before its
// clean-up.
TEST(Run, ASecondInstanceIsRefusedAndTellQuitStopsTheFirst) {
    json databases = {{"quorvel.nsf", {{"design", "quorvel"},
                                       {"documents", {summaryDocument("00000000000000AA", "0", "mail/gone.nsf")}}}}};
    std::vector<json> people;
    for (int i = 1; i <= 5; ++i) {
        std::string path = "mail/big" + std::to_string(i) + ".nsf";
        databases[path] = mailFile("000000000000000" + std::to_string(i), "CN=Big" + std::to_string(i) + "/O=Acme", memos(8000));
        people.push_back(person("CN=Big" + std::to_string(i) + "/O=Acme", path));
    }
    SurveyServer server(serverFixture(databases, people), {"SimHold=noteUpdate:1"});
    const std::string settings = testing_support::readFile(server.dir() / "notes.ini");
    testing_support::TempDir out;
    BackgroundLoad first(server.dir(), {"-r", "-a"}, out.path() / "first.txt");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitUntilHeld());
    // The held run read its settings at its start; the later ones run without the hold.
    std::string unheld = settings;
    unheld.erase(unheld.find("SimHold=noteUpdate:1\n"), std::string("SimHold=noteUpdate:1\n").size());
    testing_support::writeFile(server.dir() / "notes.ini", unheld);

    auto second = server.load({"-d"});
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], kBanner);
    EXPECT_EQ(second[1].rfind("Quorvel: Error, Instance already running - ", 0), 0u) << second[1];
    EXPECT_GT(second[1].size(), std::string("Quorvel: Error, Instance already running - ").size());
    EXPECT_EQ(second[2], "Quorvel: Shutdown");

    auto told = testing_support::runCommand({testing_support::binPath("domsim").string(), "tell", server.dir().string(), "quorvel", "quit"});
    EXPECT_EQ(told.exitCode, 0) << told.err;
    first.release();
    EXPECT_EQ(first.wait(), 0);

    auto lines = first.lines();
    EXPECT_EQ(countOf(lines, "Quorvel: Terminating..."), 1);
    EXPECT_EQ(countOf(lines, "Quorvel: Processing[5of5] mail/big5.nsf"), 0);
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Cleaning up").size(), 0u);
    EXPECT_EQ(countOf(lines, "Quorvel: Scanning data folder..."), 0);
    EXPECT_EQ(countOf(lines, "Quorvel: Gathering additional information..."), 0);
    EXPECT_EQ(lines.back(), "Quorvel: Shutdown");
    EXPECT_TRUE(server.summary("00000000000000AA"));
    EXPECT_FALSE(server.summary("0000000000000005"));

    // The claim is free again once the first run has ended.
    auto third = server.load({"-S"});
    EXPECT_EQ(third, (std::vector<std::string>{kBanner, "Quorvel: Shutdown"}));
}

// A shorter line comes back unchanged, because substr stops at the end of the string.
std::string cut(const std::string& line) { return line.substr(0, 255); }

// Paths reach every line as arguments, never as the format, and a line is cut at 255
// characters; the summary keeps the whole path. A path of 300 characters names no database the
// platform can open (its paths hold at most 255 characters), which its lines report.
TEST(Run, PathsPassThroughLinesUnformattedAndCut) {
    const std::string percent = "mail/100%s%n%d.nsf";
    const std::string missing = "mail/%s%s%s.nsf";
    const std::string tooLong = "mail/" + std::string(200, 'x') + "/" + std::string(90, 'y') + ".nsf";
    // At 240 characters the path can still be opened, yet the 45 characters in front of it in the
    // orphan warning bring that line to 285, so it must be cut.
    const std::string longOrphan = "orphans/" + std::string(200, 'o') + "/" + std::string(27, 'p') + ".nsf";
    ASSERT_EQ(tooLong.size(), 300u);
    ASSERT_EQ(longOrphan.size(), 240u);
    SurveyServer server(serverFixture({{percent, mailFile("0000000000000001", "CN=P/O=Acme")},
                                       {longOrphan, mailFile("0000000000000003", "CN=Gone/O=Acme")},
                                       {"orphans/%s%n.nsf", mailFile("0000000000000004", "")}},
                                      {person("CN=P/O=Acme", percent), person("CN=M/O=Acme", missing),
                                       person("CN=L/O=Acme", tooLong)}));
    auto lines = server.load({"-o"});
    // The folder scan writes paths with backslashes, while entries from the directory keep the
    // slashes they were given.
    std::string longOrphanKey = longOrphan;
    for (char& ch : longOrphanKey)
        if (ch == '/') ch = '\\';
    // In the cut error line for the 300-character path the reason at the end is lost, since the
    // path alone exceeds the limit.
    const std::vector<std::string> expected = {
        "Quorvel: Processing[1of3] " + percent,
        "Quorvel: Processing[2of3] " + missing,
        "Quorvel: Error, Unable to open " + missing + " - missing or corrupt",
        cut("Quorvel: Processing[3of3] " + tooLong),
        cut("Quorvel: Error, Unable to open " + tooLong + " - missing or corrupt"),
        "Quorvel: Warning, Orphan mail file located - orphans\\%s%n.nsf",
        "Quorvel: Processing orphans\\%s%n.nsf...",
        cut("Quorvel: Warning, Orphan mail file located - " + longOrphanKey),
        cut("Quorvel: Processing " + longOrphanKey + "..."),
        "Quorvel: Cleaning up Quorvel database - orphan entries...",
    };
    EXPECT_TRUE(inOrder(lines, expected));
    // Checks all lines, including those the expected list does not name.
    for (const auto& line : lines) EXPECT_LE(line.size(), 255u);
    auto p = server.summary("0000000000000001");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("mfPath", ""), percent);
    auto o = server.summary("0000000000000003");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value("mfPath", ""), longOrphanKey);
    auto q = server.summary("0000000000000004");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->value("mfPath", ""), "orphans\\%s%n.nsf");
}

}  // namespace
}  // namespace survey_e2e
