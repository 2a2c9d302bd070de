/*
 * Runs domsim against throwaway server folders and checks exit codes, both output streams and the
 * files left on disk. The Server helper makes a folder through domsim create, so the load, tell
 * and show tests also depend on create working. Expected console output is built from the inside
 * out: the lines of a case go into withoutQuorvel or straight into withBanner, and the result is
 * compared with the whole run, so an extra or reordered line fails. The small fixtures have no
 * quorvel.nsf, which is why a normal run here ends early with an error yet exits with 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "plat/codes.h"
#include "plat/task.h"
#include "runtime.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::binPath;
using testing_support::CommandResult;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kBanner = "Quorvel: --- Quorvel v2.0.1 an Ostramere Project ---";
const std::string kShutdown = "Quorvel: Shutdown";
// What -d prints with no other switches, in this order. The 18 months are the default that "-old
// 6" replaces in SwitchesReachTheTaskUnchanged.
const std::vector<std::string> kDebugLines = {
    "Quorvel: Debug, Database processing enabled",
    "Quorvel: Debug, Document processing enabled",
    "Quorvel: Debug, Add access information disabled",
    "Quorvel: Debug, Archive database document scan disabled",
    "Quorvel: Debug, Archive database scan disabled",
    "Quorvel: Debug, Old document threshold is 18 months",
};

using testing_support::domsim;

// A server made by domsim create from a small fixture; extraIni lines are appended to notes.ini.
class Server {
public:
    // The default fixture fixes both zone and clock so that log times can be predicted. A failed
    // create is only recorded here, as a constructor cannot use ASSERT, so the test goes on and
    // its later checks may fail as a consequence.
    explicit Server(const std::string& extraIni = "",
                    const std::string& fixture = R"({"server": "CN=Mail01/O=Acme", "timezone": "Europe/Berlin",
                                                     "clock": "2026-12-21T07:00:00Z"})") {
        writeFile(work_.path() / "fixture.json", fixture);
        auto made = domsim({"create", dir().string(), (work_.path() / "fixture.json").string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        // The extra lines go straight behind the present text, which relies on notes.ini ending in
        // a newline. Each extra line must bring its own newline too.
        if (!extraIni.empty()) writeFile(dir() / "notes.ini", readFile(dir() / "notes.ini") + extraIni);
    }
    // A folder below the temporary one, so that it does not exist before create runs and the
    // fixture file stays outside the server.
    fs::path dir() const { return work_.path() / "server"; }

private:
    TempDir work_;
};

// Takes its list by value because it changes it. An empty list gives just the banner and the
// shutdown line.
std::vector<std::string> withBanner(std::vector<std::string> middle) {
    middle.insert(middle.begin(), kBanner);
    middle.push_back(kShutdown);
    return middle;
}

// A run on a server folder without quorvel.nsf ends before the stages with these two lines.
std::vector<std::string> withoutQuorvel(std::vector<std::string> middle) {
    // These two go in before withBanner adds the shutdown line, so they land between the lines of
    // the case and the end. withoutQuorvel({}) is therefore four lines: banner, error,
    // terminating, shutdown.
    middle.push_back("Quorvel: Error, Unable to open Quorvel database (quorvel.nsf)");
    middle.push_back("Quorvel: Terminating...");
    return withBanner(middle);
}

TEST(DomsimCreate, WritesTheServerFolder) {
    Server server;
    // The whole file is compared, so a new setting written by create must be added here as well.
    // The fixture's "clock" comes out as SimClock.
    EXPECT_EQ(readFile(server.dir() / "notes.ini"),
              "ServerName=CN=Mail01/O=Acme\nTimezone=Europe/Berlin\nSimClock=2026-12-21T07:00:00Z\n");
    EXPECT_TRUE(fs::is_directory(server.dir() / "data"));
    EXPECT_TRUE(fs::is_directory(server.dir() / "run"));
}

TEST(DomsimCreate, DefaultsAndAbbreviatedServerName) {
    Server server("", R"({"server": "Mail02/Sales/Acme", "databases": {}})");
    // The three parts of the short name become CN, OU and O. A missing timezone gives UTC, while a
    // missing clock gives no SimClock line at all.
    EXPECT_EQ(readFile(server.dir() / "notes.ini"), "ServerName=CN=Mail02/OU=Sales/O=Acme\nTimezone=UTC\n");
}

// The message is only a piece to be found in stderr, so the text around it may change freely.
struct Refusal {
    const char* fixture;
    const char* message;
};

TEST(DomsimCreate, RefusesBadFixturesAndLeavesNothing) {
    // The second case puts a good database before the bad one, and both unknown keys of the first
    // case must be named in one message. The nested cases also pin the dotted path that leads the
    // user to the faulty key.
    const Refusal cases[] = {
        {R"({"server": "CN=Mail01/O=Acme", "colour": 1, "size": 2})", "unknown key(s): colour, size"},
        {R"({"server": "CN=Mail01/O=Acme", "databases": {"mail/a.nsf": {}, "names.nsf": {"design": "nosuch"}}})",
         "databases.names.nsf.design: unknown design 'nosuch'"},
        {R"({"server": "CN=Mail01/O=Acme", "databases": []})", "databases: must be an object"},
        {R"({"timezone": "UTC"})", "server: missing"},
        {R"({"server": 5})", "server: must be a string"},
        {R"({"server": ""})", "is no server name"},
        {R"({"server": "CN=Mail01/O=Acme", "timezone": "Mars/Olympus"})", "timezone: unknown time zone 'Mars/Olympus'"},
        {R"({"server": "CN=Mail01/O=Acme", "clock": "yesterday"})", "clock: 'yesterday' is no ISO 8601 time"},
        {R"({"server": "CN=Mail01/O=Acme", "clock": "minimum"})", "clock: 'minimum'"},
        {R"(["server"])", "the fixture must be a JSON object"},
        {R"({"server": )", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // A new folder for each case, so that a server left by one case cannot make the next one
        // fail for another reason.
        TempDir work;
        writeFile(work.path() / "f.json", c.fixture);
        auto result = domsim({"create", (work.path() / "new").string(), (work.path() / "f.json").string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The target folder did not exist before, so a refused create must not leave even an empty
        // one.
        EXPECT_FALSE(fs::exists(work.path() / "new"));
    }
}

TEST(DomsimCreate, KeepsWhatAFolderHeldBefore) {
    TempDir work;
    writeFile(work.path() / "dir" / "keep.txt", "mine");
    // The server name is fine and the fault sits inside a database entry, so the refusal has to
    // come from checking the nested part.
    writeFile(work.path() / "bad.json", R"({"server": "CN=Mail01/O=Acme", "databases": {"names.nsf": {"colour": 1}}})");
    auto refused = domsim({"create", (work.path() / "dir").string(), (work.path() / "bad.json").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(readFile(work.path() / "dir" / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(work.path() / "dir" / "notes.ini"));
    EXPECT_FALSE(fs::exists(work.path() / "dir" / "data"));

    writeFile(work.path() / "good.json", R"({"server": "CN=Mail01/O=Acme"})");
    // The same folder is now accepted: a foreign file in it is no obstacle, only an existing
    // server is.
    EXPECT_EQ(domsim({"create", (work.path() / "dir").string(), (work.path() / "good.json").string()}).exitCode, 0);
    EXPECT_EQ(readFile(work.path() / "dir" / "keep.txt"), "mine");
    // A folder that already holds a server is refused and left as it is.
    writeFile(work.path() / "other.json", R"({"server": "CN=Other/O=Acme"})");
    auto again = domsim({"create", (work.path() / "dir").string(), (work.path() / "other.json").string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already holds a server"), std::string::npos) << again.err;
    // The old name Mail01 shows that the refused fixture, which names Other, did not overwrite the
    // settings.
    EXPECT_EQ(readFile(work.path() / "dir" / "notes.ini"), "ServerName=CN=Mail01/O=Acme\nTimezone=UTC\n");
}

TEST(DomsimLoad, DebugRunAndTheTaskList) {
    // With the audit switched on, exit code 0 and an empty stderr also mean that the run left no
    // queue claim behind; FaultRulesFromNotesIni shows the opposite result.
    Server server("SimAuditOnExit=1\n");
    auto run = domsim({"load", server.dir().string(), "quorvel", "-d"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.lines(), withoutQuorvel(kDebugLines));
    // console.log keeps the same lines behind the server's local time.
    std::string log = readFile(server.dir() / "console.log");
    std::string expected;
    // 07:00 UTC is 08:00 in Berlin in December, one hour ahead without summer time. One stamp
    // serves for all lines because the clock comes from SimClock.
    for (const auto& line : withoutQuorvel(kDebugLines)) expected += "12/21/2026 08:00:00  " + line + "\n";
    EXPECT_EQ(log, expected);

    auto show = domsim({"show", server.dir().string(), "tasks"});
    EXPECT_EQ(show.exitCode, 0);
    // The run stopped at the missing database, so the task list still shows the first state.
    EXPECT_EQ(show.out, "Quorvel  Initializing\n");
    // A second run replaces the line the first one left.
    EXPECT_EQ(domsim({"load", server.dir().string(), "quorvel"}).lines(), withoutQuorvel({}));
    EXPECT_EQ(domsim({"show", server.dir().string(), "tasks"}).out, "Quorvel  Initializing\n");
}

TEST(DomsimLoad, SwitchesReachTheTaskUnchanged) {
    Server server;
    // domsim must pass on --help, -h and -- instead of acting on them: the run goes through to its
    // usual end. Compared with kDebugLines, database processing is disabled, the document
    // processing line is gone and the threshold is 6.
    auto run = domsim({"load", server.dir().string(), "quorvel", "--help", "-old", "6", "-d", "-h", "--", "-S"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.lines(), withoutQuorvel({"Quorvel: Debug, Database processing disabled",
                                       "Quorvel: Debug, Add access information disabled",
                                       "Quorvel: Debug, Archive database document scan disabled",
                                       "Quorvel: Debug, Archive database scan disabled",
                                       "Quorvel: Debug, Old document threshold is 6 months"}));
}

TEST(DomsimLoad, SecondInstanceIsRefusedWhileTheFirstHoldsTheQueue) {
    Server server;
    // The test process itself plays the first instance, holding the queue through the platform
    // calls while domsim starts the second one.
    testing_support::RuntimeSession first(server.dir());
    ASSERT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), 0);
    plat::QueueHandle queue = 0;
    ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &queue), 0);

    auto second = domsim({"load", server.dir().string(), "quorvel", "-d"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // withBanner and not withoutQuorvel: the run ends at the refused claim, before the debug lines
    // and before quorvel.nsf is looked for. The refusal still counts as an orderly end with exit
    // code 0.
    EXPECT_EQ(second.lines(), withBanner({"Quorvel: Error, Instance already running - Message queue already exists"}));

    // The first instance keeps its claim and closes it as usual.
    EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), plat::status::kQueueExists);
    // Closing the queue frees the name, so the next load gets past the claim and reaches the
    // missing database again.
    EXPECT_EQ(plat::queueClose(queue, 0), 0);
    EXPECT_EQ(domsim({"load", server.dir().string(), "quorvel", "-d"}).lines(), withoutQuorvel(kDebugLines));
}

// The middle holds the lines between banner and shutdown, and the rule is appended to notes.ini as
// it stands, newline included.
struct FaultRun {
    const char* rule;
    std::vector<std::string> middle;
    int exitCode;
};

TEST(DomsimLoad, FaultRulesFromNotesIni) {
    // A rule names a call, which occurrence of it fails, and the status it returns. Status 1121 on
    // queueCreate gives the same console line as a real second instance in the test above.
    const FaultRun cases[] = {
        {"SimFault=getServerName:1:900\n", {"Quorvel: Error, Configuration::setFullServerName - Server name is not configured"}, 0},
        {"SimFault=queueCreate:1:1121\n", {"Quorvel: Error, Instance already running - Message queue already exists"}, 0},
        // A claim whose open failed is left made: the audit on exit reports it.
        {"SimFault=queueOpen:1:1122\nSimAuditOnExit=1\n", {"Quorvel: Error, Unable open add-in messgae queue - Message queue does not exist"}, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Server server(c.rule);
        auto run = domsim({"load", server.dir().string(), "quorvel", "-d"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.lines(), withBanner(c.middle));
        // Exit code 70 comes from the audit, after the task has printed its normal ending, so the
        // reason is looked for in stderr and must name the queue.
        if (c.exitCode == 70) {
            EXPECT_NE(run.err.find("MQ$QUORVEL"), std::string::npos) << run.err;
        }
    }
}

// A claim that nobody holds but that cannot be written is no second instance. Made real on
// disk, since root ignores file modes: the run folder or the claim's own name is in the way.
TEST(DomsimLoad, UnwritableRunFolderIsNoSecondInstance) {
    // Each function spoils a freshly made server before the load. On disk the queue name has its
    // dollar sign written as %24, so these paths must follow that spelling to be in the way.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"run/ is a file",
         [](const fs::path& dir) {
             // create has made run/ a folder, which must go before a file can take its name.
             fs::remove_all(dir / "run");
             writeFile(dir / "run", "");
         }},
        {"the claim's name is a folder",
         [](const fs::path& dir) { fs::create_directories(dir / "run" / "queues" / "MQ%24QUORVEL"); }},
        {"the claim's name is a dangling link",
         [](const fs::path& dir) {
             fs::create_directories(dir / "run" / "queues");
             // The target's folder is never made, so the link points nowhere. A check that follows
             // links would call the name free although creating it fails.
             fs::create_symlink(dir / "gone" / "claim", dir / "run" / "queues" / "MQ%24QUORVEL");
         }},
    };
    for (const auto& [what, spoil] : cases) {
        SCOPED_TRACE(what);
        Server server;
        spoil(server.dir());
        auto run = domsim({"load", server.dir().string(), "quorvel", "-d"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The message must differ from "Instance already running", which would send an
        // administrator looking for a task that does not exist.
        EXPECT_EQ(run.lines(), withBanner({"Quorvel: Error, Unable create add-in messgae queue - Message queue could "
                                           "not be created: the server's run folder cannot be written"}));
    }
}

TEST(DomsimLoad, StartFailuresAreClear) {
    TempDir work;
    auto notServer = domsim({"load", work.path().string(), "quorvel"});
    EXPECT_EQ(notServer.exitCode, 1);
    EXPECT_NE(notServer.err.find("not a server folder"), std::string::npos) << notServer.err;

    Server server;
    auto noTask = domsim({"load", server.dir().string(), "router"});
    EXPECT_EQ(noTask.exitCode, 1);
    EXPECT_NE(noTask.err.find("no task program 'router'"), std::string::npos) << noTask.err;
    // A task name that holds a path is refused too, even though its last part names a real task.
    EXPECT_EQ(domsim({"load", server.dir().string(), "../quorvel"}).exitCode, 1);

    // The first two cases add a second Timezone or SimClock line behind the one create wrote, so
    // the later line has to be read for the error to appear.
    const std::pair<const char*, const char*> badSettings[] = {
        {"Timezone=Mars/Olympus\n", "unknown time zone 'Mars/Olympus'"},
        {"SimClock=soon\n", "SimClock 'soon'"},
        {"SimFault=broken\n", "fault rule 'broken'"},
        {"SimCollectionSignal=2\n", "SimCollectionSignal '2'"},
    };
    for (const auto& [ini, message] : badSettings) {
        Server bad(ini);
        auto run = domsim({"load", bad.dir().string(), "quorvel"});
        EXPECT_EQ(run.exitCode, 1) << ini;
        // Not even the banner may be printed: a bad setting stops the run before the task says
        // anything.
        EXPECT_EQ(run.out, "") << ini;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }

    // Started directly, the task program has no server folder to work on; it must refuse and point
    // to domsim load.
    auto direct = runCommand({binPath("quorvel").string(), "-d"});
    EXPECT_EQ(direct.exitCode, 1);
    EXPECT_NE(direct.err.find("domsim load"), std::string::npos) << direct.err;
}

TEST(DomsimTellShow, WithoutARunningTask) {
    Server server;
    auto tell = domsim({"tell", server.dir().string(), "quorvel", "quit"});
    EXPECT_EQ(tell.exitCode, 1);
    EXPECT_NE(tell.err.find("task quorvel is not running"), std::string::npos) << tell.err;
    auto show = domsim({"show", server.dir().string(), "tasks"});
    EXPECT_EQ(show.exitCode, 0);
    // A server on which nothing has run yet has an empty task list, which is a success and no
    // error.
    EXPECT_EQ(show.out, "");
    // For wrong usage only a nonzero code is required, so its exact value stays open.
    EXPECT_NE(domsim({"show", server.dir().string(), "users"}).exitCode, 0);
    EXPECT_NE(domsim({}).exitCode, 0);
}

}  // namespace

namespace {

// One damaged byte of the demo's userlicenses.nsf, the cell count of the note table's root
// page: SQLite then answers notes of ID 0 for the notes after any ID. The dump ends with a
// message instead of reading the same rows again (`timeout` only bounds a dump that loops).
TEST(DomsimDump, EndsWithAMessageOnADamagedNoteTable) {
    TempDir work;
    const fs::path dir = work.path() / "demo";
    ASSERT_EQ(domsim({"create", dir.string(), testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
    const fs::path file = dir / "data" / "userlicenses.nsf";
    std::string bytes = readFile(file);
    // Guards the index used below: a file of 12292 bytes would end just before it.
    ASSERT_GT(bytes.size(), 12292u);
    // With 4096-byte pages, 3 * 4096 + 4 is the low byte of the cell count in the fourth page's
    // header. XOR with a nonzero value changes the byte whatever it held. A change to the demo or
    // the table layout may move the root page and calls for a new offset.
    bytes[12292] = static_cast<char>(bytes[12292] ^ 65);
    writeFile(file, bytes);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
        std::vector<std::string> args{"/usr/bin/timeout", "60", binPath("domsim").string(), "dump", dir.string(), "userlicenses.nsf"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult dumped = runCommand(args);
        // timeout passes on the exit code of the dump but answers 124 when time runs out, so 1
        // proves that the dump ended by itself.
        EXPECT_EQ(dumped.exitCode, 1) << dumped.err;
        // Nothing may be printed for the notes read before the damage was met, or a reader could
        // take a partial dump for a whole one.
        EXPECT_EQ(dumped.out, "");
        EXPECT_NE(dumped.err.find("userlicenses.nsf: cannot read (status 260: the note table is damaged"), std::string::npos)
            << dumped.err;
    }
}

}  // namespace
