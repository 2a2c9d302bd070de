// notes.ini settings the emulator cannot use: named once on standard error at start, and a
// test-only setting (or the clock or zone) keeps the task from starting.
#include <gtest/gtest.h>

#include <string>

#include "testing.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// A server directory inside its own temporary directory, with a notes.ini the test controls. The
// server is made by the create verb first, and its notes.ini is then replaced, so the settings
// under test cannot affect the creation.
class IniServer {
public:
    explicit IniServer(const std::string& extraIni) {
        ts::writeFile(work_.path() / "fixture.json", R"({"server": "CN=Mail01/O=Acme"})");
        // The check on this run is non-fatal because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        auto made = run({"create", dir().string(), (work_.path() / "fixture.json").string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        // The lines under test start on line 2.
        ts::writeFile(dir() / "notes.ini", "ServerName=CN=Mail01/O=Acme\n" + extraIni);
    }
    fs::path dir() const { return work_.path() / "server"; }
    // Static, so that a test can run another verb or use another directory without building this
    // fixture. The arguments are taken by value, so putting the program's path in front leaves the
    // caller's list unchanged.
    static ts::CommandResult run(std::vector<std::string> args) {
        args.insert(args.begin(), ts::binPath("domsim").string());
        return ts::runCommand(args);
    }
    ts::CommandResult load() const { return run({"load", dir().string(), "quorvel"}); }

private:
    ts::TempDir work_;
};

// Counts matches that may overlap, as the search resumes one character after each hit: "aa" occurs
// twice in "aaa". The tests use it where a message must appear exactly once, which a plain find
// would not show.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Settings, UnusableValuesRefuseTheRun) {
    // 102400 bytes, well over the limit of 65536 that the messages name.
    const std::string longValue(100 * 1024, '7');
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"SimReadBufferBytes=0", "line 2: SimReadBufferBytes '0' is too small: at least 4"},
        {"SimReadBufferBytes=-5", "SimReadBufferBytes '-5' is no whole number"},
        {"SimReadBufferBytes=abc", "SimReadBufferBytes 'abc' is no whole number"},
        {"SimReadBufferBytes=1", "SimReadBufferBytes '1' is too small: at least 4"},
        {"SimReadBufferBytes=3", "SimReadBufferBytes '3' is too small: at least 4"},
        {"SimReadBufferBytes=0x40", "SimReadBufferBytes '0x40' is no whole number"},
        {"SimReadBufferBytes=67108865", "SimReadBufferBytes '67108865' is too large: at most 67108864"},
        {"SimStopAfterYields=abc", "SimStopAfterYields 'abc' is no whole number"},
        {"SimStopAfterYields=0", "SimStopAfterYields '0' is too small: at least 1"},
        {"SimStopAfterYields=99999999999999999999999", "SimStopAfterYields '99999999999999999999999' is no whole number"},
        {"SimAuditOnExit=yes", "SimAuditOnExit 'yes' must be 1 (on) or 0 (off)"},
        {"SimAuditOnExit=2", "SimAuditOnExit '2' must be 1 (on) or 0 (off)"},
        {"SimAuditOnExit", "line 2: 'SimAuditOnExit' has no '=' (KEY=VALUE)"},
        {"just some words", "line 2: 'just some words' has no '='"},
        {"SimFault=" + longValue, "line 2: 'SimFault=777"},
        {"Comment=" + longValue, "is longer than 65536 bytes"},
        {"SimFault=dbOpen:1", "SimFault 'dbOpen:1': fault rule 'dbOpen:1'"},
        {"SimFaultX=dbOpen:1:259", "unknown emulator setting SimFaultX (value 'dbOpen:1:259')"},
        {"SimReadBuferBytes=16", "unknown emulator setting SimReadBuferBytes"},
        {"SimFault=dbOpen:1:259\nsimfault=dbOpen:2:259", "line 3: simfault 'dbOpen:2:259' is set again (first on line 2, 'dbOpen:1:259')"},
        {"SimClock=soon", "SimClock 'soon' is no ISO 8601 time"},
        {"Timezone=Mars/Olympus", "Timezone: unknown time zone 'Mars/Olympus'"},
        {"SimCollectionSignal=2", "SimCollectionSignal '2': expected call:bits"},
        {"SimCrash=dbOpen", "SimCrash 'dbOpen' is not OP:N[:before|after]"},
        {"SimCrash=dbOpen:0", "SimCrash 'dbOpen:0' is not OP:N"},
        {"SimCrash=dbOpen:2:later", "SimCrash 'dbOpen:2:later' is not OP:N"},
        {"SimCrash=:2", "SimCrash ':2' is not OP:N"},
        {"SimCrashWrite=0", "SimCrashWrite '0' is not N[:torn]"},
        {"SimCrashWrite=3:half", "SimCrashWrite '3:half' is not N[:torn]"},
        {"SimCrashWrite=-3", "SimCrashWrite '-3' is not N[:torn]"},
        {"SimHold=noteUpdate", "SimHold 'noteUpdate' is not OP:N"},
        {"SimHold=noteUpdate:3:after", "SimHold 'noteUpdate:3:after' is not OP:N"},
    };
    for (const auto& c : cases) {
        IniServer server(c.line + "\n");
        auto run = server.load();
        // Keeps the 100 KB rows from flooding the failure output.
        const std::string shown = c.line.substr(0, 80);
        EXPECT_EQ(run.exitCode, 1) << shown;
        EXPECT_EQ(run.out, "") << shown;
        EXPECT_EQ(occurrences(run.err, c.message), 1u) << shown << "\n" << run.err;
        EXPECT_EQ(occurrences(run.err, "\n"), 2u) << "one line for the setting, one for the refusal:\n" << run.err;
        // With the 102400-byte values this holds only if the message shortens the value it quotes.
        EXPECT_LT(run.err.size(), 400u) << shown;
        // The refusal has to come before a console log is created in the server directory.
        EXPECT_FALSE(fs::exists(server.dir() / "console.log")) << shown;
    }
}

// Two bad settings in one file must both be reported by a single run, so reading may not stop at
// the first. The dump verb, given the same notes.ini, must refuse as well.
TEST(Settings, EveryProblemIsNamedAndTheOtherToolsRefuseToo) {
    IniServer server("SimAuditOnExit=yes\nSimStopAfterYields=x\n");
    auto run = server.load();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(occurrences(run.err, "SimAuditOnExit 'yes'"), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "SimStopAfterYields 'x'"), 1u) << run.err;

    auto dump = IniServer::run({"dump", server.dir().string(), "names.nsf"});
    EXPECT_EQ(dump.exitCode, 1);
    EXPECT_NE(dump.err.find("SimAuditOnExit 'yes'"), std::string::npos) << dump.err;
}

TEST(Settings, UsableValuesStillWork) {
    // The accepted side of the rules: both limits of SimReadBufferBytes, spaces around a number,
    // empty values, comment lines, a section header and a name without the Sim prefix. The last
    // row sets SimAuditOnExit twice to the same value, which passes, whereas a repeat with a
    // different value is refused for SimFault.
    const char* const cases[] = {
        "SimReadBufferBytes=4",
        "SimReadBufferBytes=67108864",
        "SimReadBufferBytes= 16 ",
        "SimStopAfterYields=1000000",
        "SimAuditOnExit=1",
        "SimAuditOnExit=0",
        "SimAuditOnExit=",
        "SimClock=",
        "SimCollectionSignal=",
        "SimCollectionSignal=2:0x4",
        "SimFault=noSuchCall:1:259",
        "SimFault2=noSuchCall:1+:0x103;otherCall:*:7",
        "SimCallCounts=calls.txt",
        "SimCrash=noSuchCall:5",
        "SimCrash=noSuchCall:5:after",
        "SimCrashWrite=100000000",
        "SimHold=noSuchCall:5",
        "SimCrashWrite=100000000:torn",
        "; SimAuditOnExit=yes",
        "# a comment",
        "[Notes]",
        "SomeServerSetting=anything at all",
        "SimAuditOnExit=1\nSimAuditOnExit=1",
    };
    for (const char* line : cases) {
        IniServer server(std::string(line) + "\n");
        auto run = server.load();
        EXPECT_EQ(run.exitCode, 0) << line << "\n" << run.err;
        // An accepted setting must not cause even a warning, so standard error has to be empty and
        // not just the exit code 0.
        EXPECT_EQ(run.err, "") << line;
        EXPECT_NE(run.out.find("Quorvel: Shutdown"), std::string::npos) << line << "\n" << run.out;
    }
}

TEST(Settings, TheSettingsTakeEffect) {
    // On the demo server: the smallest buffer (one entry) reads every view as the default
    // does, in many more reads; a stop after the first yield ends the survey early.
    auto demo = [](const std::string& ini) {
        ts::TempDir work;
        const fs::path dir = work.path() / "server";
        EXPECT_EQ(IniServer::run({"create", dir.string(), testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
        // Appends to the notes.ini that create wrote, unlike IniServer, which replaces it. The
        // call counts written to calls.txt are what the comparison of reads below rests on.
        ts::writeFile(dir / "notes.ini", ts::readFile(dir / "notes.ini") + "SimCallCounts=calls.txt\nSimAuditOnExit=1\n" + ini);
        auto run = IniServer::run({"load", dir.string(), "quorvel"});
        EXPECT_EQ(run.exitCode, 0) << ini << "\n" << run.err;
        std::string calls = ts::readFile(dir / "calls.txt");
        const auto at = calls.find("collectionRead ");
        EXPECT_NE(at, std::string::npos);
        // The 15 is the length of "collectionRead " with its space, so the conversion starts at
        // the count and stops at the first character that is no digit. The pair is the run's
        // output lines and that count.
        return std::make_pair(run.lines(), std::stoull(calls.substr(at + 15)));
    };
    // The run without extra settings is the baseline for the two below. The comparisons are
    // relative, so no count is fixed here and the demo data can change without breaking them.
    const auto [lines, reads] = demo("");
    const auto [smallLines, smallReads] = demo("SimReadBufferBytes=4\n");
    EXPECT_EQ(smallLines, lines);
    EXPECT_GT(smallReads, reads);
    const auto [stoppedLines, stoppedReads] = demo("SimStopAfterYields=1\n");
    EXPECT_LT(stoppedLines.size(), lines.size());
    EXPECT_LT(stoppedReads, reads);
    // Stopping early must still be an orderly end: fewer lines than the baseline, but the same
    // shutdown line last.
    EXPECT_EQ(stoppedLines.back(), "Quorvel: Shutdown");
}

TEST(Settings, ServerSettingsAreToldButTheServerStarts) {
    // The server's own settings are the platform's to answer for: the task meets a name that
    // is too long as it would on a server, so the run goes ahead after the line on stderr.
    IniServer longName("ServerName=CN=" + std::string(300, 'x') + "\n");
    auto run = longName.load();
    EXPECT_EQ(occurrences(run.err, "line 2: ServerName 'CN=" + std::string(57, 'x') + "...' (303 bytes) is longer than 255 bytes"), 1u)
        << run.err;
    // Output of any kind shows that the task was started; its exit code is left open here.
    EXPECT_NE(run.out, "");

    IniServer twice("Timezone=Europe/Berlin\nTimezone=UTC\n");
    auto utc = twice.load();
    EXPECT_EQ(utc.exitCode, 0);
    EXPECT_EQ(occurrences(utc.err, "line 3: Timezone 'UTC' is set again (first on line 2, 'Europe/Berlin'); this line's value is used"), 1u)
        << utc.err;
}

}  // namespace
