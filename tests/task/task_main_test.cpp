/*
 * Runs the task's entry point inside the test process against a simulated server folder and
 * compares the whole console output with an expected list, line by line. Each test puts up a
 * server, with a fault rule in its ini text where a platform call is to fail, starts the task
 * through one helper and then looks at the console and at what the run left behind. The message
 * queue MQ$QUORVEL acts as the single-instance claim, so tests create or open it by hand to see
 * who holds it. The server must be up before the task starts. The task returns 0 even when it
 * stops on an error, so the console lines tell the outcomes apart.
 */
#include <gtest/gtest.h>

#include "plat/codes.h"
#include "plat/task.h"
#include "runtime.h"
#include "server.h"
#include "task/taskctl.h"

namespace {

const std::string kBanner = "Quorvel: --- Quorvel v2.0.1 an Ostramere Project ---";
const std::string kShutdown = "Quorvel: Shutdown";
// A server folder without quorvel.nsf: the run ends before the stages.
const std::string kNoQuorvel = "Quorvel: Error, Unable to open Quorvel database (quorvel.nsf)";
const std::string kTerminating = "Quorvel: Terminating...";

// Builds a C argument vector: run({"-d"}) gives argc 2 and argv {"quorvel", "-d", nullptr}. args
// is a copy owned by this call, so its strings stay writable and alive until taskMain returns.
plat::Status run(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    // The pointers are taken after the insert above, because inserting moves the strings and would
    // leave earlier pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    // The terminator is not counted: argc comes from args.size(), not argv.size().
    argv.push_back(nullptr);
    return taskMain(sim::task::kModule, static_cast<int>(args.size()), argv.data());
}

TEST(TaskMain, DebugRun) {
    TestServer server;
    sim::task::beginTask("quorvel");
    EXPECT_EQ(run({"-d"}), 0);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{
                                  kBanner,
                                  "Quorvel: Debug, Database processing enabled",
                                  "Quorvel: Debug, Document processing enabled",
                                  "Quorvel: Debug, Add access information disabled",
                                  "Quorvel: Debug, Archive database document scan disabled",
                                  "Quorvel: Debug, Archive database scan disabled",
                                  "Quorvel: Debug, Old document threshold is 18 months",
                                  kNoQuorvel,
                                  kTerminating,
                                  kShutdown,
                              }));
    // The row outlives the run and keeps its first text, since the run ended before a stage could
    // replace it.
    auto list = sim::task::statusRows(server.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].task, "Quorvel");
    EXPECT_EQ(list[0].text, "Initializing");
    // The queue was closed at the end.
    EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 10, 0), 0);
    plat::QueueHandle q = 0;
    // queueCreate hands back no handle, so the test's own queue is opened by name to get one that
    // can be closed.
    ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &q), 0);
    plat::queueClose(q, 0);
}

TEST(TaskMain, QuietRunWritesBannerAndShutdown) {
    TestServer server;
    // None of these switches is -d, so the six Debug lines of the run above are missing while the
    // error line still appears.
    EXPECT_EQ(run({"-S", "-R", "-a"}), 0);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{kBanner, kNoQuorvel, kTerminating, kShutdown}));
}

TEST(TaskMain, SecondInstanceIsRefused) {
    TestServer server;
    // The test takes the queue name first and so plays the instance that is already running.
    ASSERT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), 0);
    EXPECT_EQ(run({"-d"}), 0);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{
                                  kBanner,
                                  "Quorvel: Error, Instance already running - Message queue already exists",
                                  kShutdown,
                              }));
    // No status line was made, and the holder keeps its claim.
    EXPECT_TRUE(sim::task::statusRows(server.path()).empty());
    // A second create has to fail here; success would mean that the refused run had closed a queue
    // it did not own.
    EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), plat::status::kQueueExists);
    plat::QueueHandle q = 0;
    ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &q), 0);
    plat::queueClose(q, 0);
}

struct FailureCase {
    const char* ini;
    std::vector<std::string> lines;
};

TEST(TaskMain, PlatformFailuresEndTheRunWithShutdown) {
    // A rule gives the platform function, which of its calls fails, and the status returned.
    // 0xC384 is 900 (0x384) with the two top bits set, and both cases expect the same text, so
    // bits above the code must not change the message.
    const FailureCase cases[] = {
        {"SimFault=getServerName:1:900\n",
         {kBanner, "Quorvel: Error, Configuration::setFullServerName - Server name is not configured", kShutdown}},
        {"SimFault=getServerName:1:0xC384\n",
         {kBanner, "Quorvel: Error, Configuration::setFullServerName - Server name is not configured", kShutdown}},
        {"SimFault=abbreviateName:1:901\n",
         {kBanner, "Quorvel: Error, Configuration::setServerName - Distinguished name is malformed", kShutdown}},
        {"SimFault=queueCreate:1:258\n",
         {kBanner, "Quorvel: Error, Unable create add-in messgae queue - Insufficient memory", kShutdown}},
        {"SimFault=timeNow:1:5\n",  // a clock that fails gives the minimum, and the run goes on
         {kBanner, "Quorvel: Debug, Database processing enabled", "Quorvel: Debug, Document processing enabled",
          "Quorvel: Debug, Add access information disabled", "Quorvel: Debug, Archive database document scan disabled",
          "Quorvel: Debug, Archive database scan disabled", "Quorvel: Debug, Old document threshold is 18 months", kNoQuorvel,
          kTerminating, kShutdown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        TestServer server(c.ini);
        EXPECT_EQ(run({"-d"}), 0);
        EXPECT_EQ(server.lines(), c.lines);
    }
}

TEST(TaskMain, FailedQueueOpenLeavesTheClaim) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\nSimFault=queueOpen:1:1122\n");
    sim::setConsoleEcho(false);
    sim::clearConsole();
    ASSERT_EQ(sim::Runtime::start(dir.path()), 0);
    // The run creates the queue before opening it. When the open fails it has no handle to close,
    // so the queue stays and the audit below must name it as the one leak.
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(sim::consoleLines(), (std::vector<std::string>{
                                       kBanner, "Quorvel: Error, Unable open add-in messgae queue - Message queue does not exist",
                                       kShutdown}));
    // Taken while the runtime is still up, before stop() ends it.
    auto leaks = sim::audit();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("MQ$QUORVEL"), std::string::npos);
    sim::Runtime::stop();
    sim::setConsoleEcho(true);
}

}  // namespace
