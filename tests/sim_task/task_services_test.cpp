/*
 * Tests the simulated server's task services by calling the plat functions as a task would and
 * checking the results. Each test writes a notes.ini into a temporary folder, starts the runtime
 * on that folder, then compares returned codes with what the sim helpers report and with files on
 * disk. The folder outlives a stop of the runtime, so a test can start again on the same folder
 * and see what the earlier run left. Where a second live process matters, a forked child or the
 * domsim command plays it, and a pipe tells the parent when the child is ready.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "plat/codes.h"
#include "plat/env.h"
#include "plat/task.h"
#include "runtime.h"
#include "task/console.h"
#include "task/taskctl.h"
#include "testing.h"

namespace {

using testing_support::readFile;
using testing_support::RuntimeSession;
using testing_support::TempDir;
using testing_support::writeFile;

// Keeps the folder and the running session apart, so that stop() followed by start() acts as a
// server restart on the same files.
class Server {
public:
    // The extra text goes behind the two fixed settings and must end its own lines. It is written
    // before start(), so the runtime finds it when it comes up.
    explicit Server(const std::string& extra = "") {
        writeFile(dir_.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\nTimezone=Europe/Berlin\n" + extra);
        sim::setConsoleEcho(false);
        sim::clearConsole();
        start();
    }
    ~Server() {
        stop();
        sim::setConsoleEcho(true);
    }
    // Calling this while a session is running ends the old session first, because emplace destroys
    // the held value before it builds the new one.
    void start() { session_.emplace(dir_.path()); }
    void stop() { session_.reset(); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    // Declared before the session, so it is destroyed after it: the folder is still there while
    // the runtime shuts down.
    TempDir dir_;
    std::optional<RuntimeSession> session_;
};

// A second process that holds a message queue name on a server folder until it is killed.
class QueueHolder {
public:
    // Returns only after the child has reported over the pipe, so a test may rely on the claim as
    // soon as ok() is true. The child must be forked while no runtime is running here, or it would
    // start with a copy of that state.
    QueueHolder(const std::filesystem::path& serverDir, const char* name) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            char answer = 'F';
            // The answer is 'R' only when both the runtime start and the claim succeed; either
            // failure sends 'F', and the parent then reports ok() as false.
            if (sim::Runtime::start(serverDir) == 0 && plat::queueCreate(name, 10, 0) == 0) answer = 'R';
            ssize_t ignored = write(ready[1], &answer, 1);
            (void)ignored;
            // The child must never leave this constructor. If it did, it would go on to run the
            // rest of the tests as a second copy of the test program.
            for (;;) pause();
        }
        // With the parent's copy of the write end closed, read returns 0 when the child dies
        // without answering. Left open, that copy would keep the read waiting forever.
        close(ready[1]);
        char answer = 0;
        ssize_t n = read(ready[0], &answer, 1);
        close(ready[0]);
        ok_ = n == 1 && answer == 'R';
    }
    ~QueueHolder() { kill(); }
    bool ok() const { return ok_; }
    // SIGKILL gives the child no chance to clean up, which is the case the queue test needs.
    // Waiting for it means the process is truly gone on return, and clearing the ID makes a second
    // call, such as the destructor's, do nothing.
    void kill() {
        // Covers a failed fork too: passing its -1 on to the system call would signal every
        // process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    bool ok_ = false;
};

// A second process that runs as the task "quorvel" and yields until it is asked to stop.
// Exit code 0: it saw the request; 3: it gave up after two minutes.
class YieldingTask {
public:
    explicit YieldingTask(const std::filesystem::path& serverDir) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // Exit code 4 means the runtime did not start. As no answer was written, the parent
            // reads end of file and ready() stays false.
            if (sim::Runtime::start(serverDir) != 0) _exit(4);
            sim::setConsoleEcho(false);
            sim::task::beginTask("quorvel");
            sim::task::installStopSignals();
            // Reported only after the task is registered and the signal handlers are in place. A
            // SIGTERM sent earlier would end the process by default action, and wait() would
            // return 143 instead of 0.
            char answer = 'R';
            ssize_t ignored = write(ready[1], &answer, 1);
            (void)ignored;
            // The request comes for certain; the bound only ends a process that never sees it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < until) {
                // Exit code 5 means the yield asked for an end although no stop request is
                // recorded. _exit skips the exit handlers and buffered output that the child
                // inherited from the test program.
                if (plat::yieldToServer()) _exit(plat::isStopRequested() ? 0 : 5);
                usleep(1000);
            }
            _exit(3);
        }
        close(ready[1]);
        char answer = 0;
        ready_ = read(ready[0], &answer, 1) == 1 && answer == 'R';
        close(ready[0]);
    }
    // Matters when a failed assertion leaves the test before wait(); after wait() the ID is 0 and
    // no signal is sent.
    ~YieldingTask() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Blocks until the child ends and gives its exit code, or 128 plus the signal number if a
    // signal ended it: SIGKILL, number 9, gives 137. The ID is cleared because the system may hand
    // it to another process once the child is reaped.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

// Asks a separate process to stop in three ways, by the tell command, SIGTERM and SIGINT, and
// expects the same orderly exit code 0 from each.
TEST(StopRequests, ARunningTaskProcessStopsWhenAsked) {
    enum class How { Tell, Term, Int };
    for (How how : {How::Tell, How::Term, How::Int}) {
        SCOPED_TRACE(static_cast<int>(how));
        TempDir dir;
        writeFile(dir.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\n");
        YieldingTask task(dir.path());
        ASSERT_TRUE(task.ready());
        if (how == How::Tell) {
            auto told = testing_support::runCommand({testing_support::binPath("domsim").string(), "tell", dir.path().string(), "quorvel", "quit"});
            EXPECT_EQ(told.exitCode, 0) << told.err;
            EXPECT_EQ(told.out, "Asked quorvel (process " + std::to_string(task.pid()) + ") to stop\n");
        } else {
            ASSERT_EQ(::kill(task.pid(), how == How::Term ? SIGTERM : SIGINT), 0);
        }
        EXPECT_EQ(task.wait(), 0);
    }
}

TEST(Console, LinesAsWrittenAndLoggedBehindTheLocalTime) {
    // Berlin is one hour ahead of UTC in December, so 07:00 on this clock must appear as 08:00 in
    // the log.
    Server server("SimClock=2026-12-21T07:00:00Z\n");
    // The %s has to come out unchanged, which shows that the text is not treated as a format
    // string.
    plat::logLine("Quorvel: first %s line", 0);
    plat::logLine("", 0);
    plat::logLine("with status", plat::status::kFileMissing);
    EXPECT_EQ(sim::consoleLines(), (std::vector<std::string>{"Quorvel: first %s line", "", "with status: File does not exist"}));
    EXPECT_EQ(readFile(server.path() / "console.log"),
              "12/21/2026 08:00:00  Quorvel: first %s line\n"
              "12/21/2026 08:00:00  \n"
              "12/21/2026 08:00:00  with status: File does not exist\n");
}

TEST(Console, AFaultLosesTheLine) {
    // A fault rule reads as function, number of the call, code: here the second logLine call fails
    // with 5, so "two" is missing while "three" is written again.
    Server server("SimFault=logLine:2:5\n");
    plat::logLine("one", 0);
    plat::logLine("two", 0);
    plat::logLine("three", 0);
    EXPECT_EQ(sim::consoleLines(), (std::vector<std::string>{"one", "three"}));
}

TEST(StatusList, RowsOutliveTheProcessUntilReplaced) {
    Server server;
    plat::StatusLineHandle a = plat::createStatusLine("Quorvel");
    plat::StatusLineHandle b = plat::createStatusLine("Router");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    // setStatusText takes no handle; it writes to whichever line was made the default last, so the
    // two rows are filled by switching the default.
    plat::setDefaultStatusLine(sim::task::kModule, a);
    plat::setStatusText("Processing mail/a.nsf");
    plat::setDefaultStatusLine(sim::task::kModule, b);
    plat::setStatusText("Idle\nnext");
    plat::setDefaultStatusLine(sim::task::kModule + 1, a);  // not our module: ignored
    // Lands in the Router row, which shows that the call for the other module left the default on
    // b. It also replaces the text set there before.
    plat::setStatusText("Routing");

    auto rows = sim::task::statusRows(server.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].task, "Quorvel");
    EXPECT_EQ(rows[0].text, "Processing mail/a.nsf");
    EXPECT_EQ(rows[1].task, "Router");
    EXPECT_EQ(rows[1].text, "Routing");
    EXPECT_TRUE(rows[0].live);

    server.stop();
    // The rows are still read from the folder, but no longer count as live, even though the
    // process that wrote them is this one and still runs. Liveness follows the runtime session.
    rows = sim::task::statusRows(server.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].live);

    // A new line of the same task replaces the one an ended process left; others stay.
    server.start();
    // Differs from the old row only in case, yet replaces it. The new row is listed behind Router
    // and not in the old row's place.
    plat::createStatusLine("QUORVEL");
    rows = sim::task::statusRows(server.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].task, "Router");
    EXPECT_EQ(rows[1].task, "QUORVEL");
    EXPECT_TRUE(rows[1].live);

    plat::ModuleHandle module = 0;
    // Starts at 99 so that the 0 expected below can only come from the call. It also shows that
    // creating a line does not make it the default.
    plat::StatusLineHandle line = 99;
    plat::queryTaskDefaults(&module, &line);
    EXPECT_EQ(module, sim::task::kModule);
    EXPECT_EQ(line, 0u);
}

// Every file of the status folder, hidden ones included.
std::vector<std::string> statusFiles(const std::filesystem::path& server) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sim::task::statusDir(server)))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified. After sorting, a name with a leading dot comes before one
    // that starts with a letter or digit, which is why the test below finds the spare at index 0
    // and the row at index 1.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StatusList, EachRowReadsBackWholeAndLeavesNoFileBehind) {
    Server server;
    plat::StatusLineHandle a = plat::createStatusLine("Quorvel");
    ASSERT_NE(a, 0u);
    plat::setDefaultStatusLine(sim::task::kModule, a);
    // Long and short texts alternate, with an empty one and one of 255 characters among them. If a
    // shorter text were written over a longer one in place, the old tail would show up in the row.
    const std::string texts[] = {"Processing mail/a-rather-long-name-of-a-mail-file.nsf...", "Idle", "",
                                 "Processing mail/b.nsf...", "x", std::string(255, 'y'), "Terminating..."};
    for (const std::string& text : texts) {
        plat::setStatusText(text.c_str());
        auto rows = sim::task::statusRows(server.path());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, text);
    }
    const auto files = statusFiles(server.path());
    ASSERT_EQ(files.size(), 2u) << "the row and the file the next row is written into";
    const std::string row = files[1];
    EXPECT_EQ(files[0], "." + row + ".spare");

    // The spare goes with the process; the row stays.
    server.stop();
    EXPECT_EQ(statusFiles(server.path()), std::vector<std::string>{row});
    // A killed process leaves its spare: a new line of the same task takes both away.
    writeFile(sim::task::statusDir(server.path()) / ("." + row + ".spare"), "Quorvel\nold");
    server.start();
    plat::StatusLineHandle b = plat::createStatusLine("Quorvel");
    ASSERT_NE(b, 0u);
    for (const std::string& name : statusFiles(server.path())) {
        EXPECT_NE(name, row);
        EXPECT_NE(name, "." + row + ".spare");
    }
    plat::setDefaultStatusLine(sim::task::kModule, b);
    plat::setStatusText("Idle");
    // A second text makes the line replace a row it has already written, so the empty folder
    // expected after the delete covers both the row and the spare.
    plat::setStatusText("Idle again");
    plat::deleteStatusLine(b);
    EXPECT_EQ(statusFiles(server.path()), std::vector<std::string>{});
}

TEST(StatusList, DeletedLinesLeaveTheList) {
    Server server;
    // beginTask creates a status line and makes it the default, as the nonzero handle below shows.
    sim::task::beginTask("quorvel");
    plat::ModuleHandle module = 0;
    plat::StatusLineHandle line = 0;
    plat::queryTaskDefaults(&module, &line);
    ASSERT_NE(line, 0u);
    // Zero and an unknown handle are ignored, so the one row stays. Deleting the real default line
    // later also resets the default to 0.
    plat::deleteStatusLine(0);
    plat::deleteStatusLine(line + 100);
    EXPECT_EQ(sim::task::statusRows(server.path()).size(), 1u);
    plat::deleteStatusLine(line);
    EXPECT_TRUE(sim::task::statusRows(server.path()).empty());
    plat::queryTaskDefaults(&module, &line);
    EXPECT_EQ(line, 0u);
    plat::setStatusText("nowhere");  // no default line: nothing happens
    EXPECT_TRUE(sim::task::statusRows(server.path()).empty());
}

TEST(MessageQueues, ClaimAcrossProcessesAndFreedWhenTheHolderDies) {
    TempDir dir;
    writeFile(dir.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\n");
    std::filesystem::create_directories(dir.path() / "run");
    // Forked before this process opens its own session, so the child starts its runtime from a
    // clean state.
    QueueHolder holder(dir.path(), "MQ$QUORVEL");
    ASSERT_TRUE(holder.ok());
    {
        RuntimeSession session(dir.path());
        EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), plat::status::kQueueExists);
        // Queue names are compared without regard to case.
        EXPECT_EQ(plat::queueCreate("mq$quorvel", 0xFFFF, 0), plat::status::kQueueExists);
        // Another live process's queue can be opened, though not claimed.
        plat::QueueHandle foreign = 0;
        ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &foreign), 0);
        EXPECT_EQ(plat::queueClose(foreign, 0), 0);
        EXPECT_EQ(plat::queueOpen("MQ$NOBODY", 0, &foreign), plat::status::kQueueMissing);

        // Returns only when the holder is reaped, so the claim on the next line cannot race with
        // its death.
        holder.kill();
        ASSERT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), 0);
        EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), plat::status::kQueueExists);
        plat::QueueHandle q = 0;
        ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &q), 0);
        EXPECT_EQ(plat::queueClose(q, 0), 0);
        EXPECT_EQ(plat::queueClose(q, 0), plat::status::kInvalidHandle);
        // Succeeds because closing the opened handle also gave up this process's claim; before the
        // close, the same call reported that the queue exists.
        EXPECT_EQ(plat::queueCreate("MQ$QUORVEL", 0xFFFF, 0), 0);
        ASSERT_EQ(plat::queueOpen("MQ$QUORVEL", 0, &q), 0);
        EXPECT_EQ(plat::queueClose(q, 0), 0);
    }
}

TEST(MessageQueues, BadNamesAndOpenHandlesInTheAudit) {
    testing_support::TempDir dir;
    writeFile(dir.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\n");
    // Started and stopped by hand instead of through a session, because the test leaves a handle
    // open on purpose, reads the audit itself and stops in the middle.
    ASSERT_EQ(sim::Runtime::start(dir.path()), 0);
    EXPECT_EQ(plat::queueCreate(nullptr, 1, 0), plat::status::kBadArgument);
    EXPECT_EQ(plat::queueCreate("", 1, 0), plat::status::kBadArgument);
    EXPECT_EQ(plat::queueCreate(std::string(256, 'Q').c_str(), 1, 0), plat::status::kBadArgument);
    ASSERT_EQ(plat::queueCreate("MQ$A/../B", 1, 0), 0);
    plat::QueueHandle q = 0;
    ASSERT_EQ(plat::queueOpen("MQ$A/../B", 0, &q), 0);
    // The file name encodes $ as %24 and / as %2F and keeps the dots, so a queue name containing
    // /../ stays one file inside the queue folder.
    EXPECT_TRUE(std::filesystem::exists(sim::task::queueDir(dir.path()) / "MQ%24A%2F..%2FB"));
    // A claimed queue with an open handle gives a single audit entry, which carries the name as
    // the caller wrote it and not the encoded one.
    auto leaks = sim::audit();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("MQ$A/../B"), std::string::npos);
    sim::Runtime::stop();
    // Stopping the runtime released the claim.
    ASSERT_EQ(sim::Runtime::start(dir.path()), 0);
    EXPECT_EQ(plat::queueCreate("MQ$A/../B", 1, 0), 0);
    sim::resetAll();
    sim::Runtime::stop();
}

TEST(StopRequests, TellReachesTheRunningTask) {
    Server server;
    // This time the test process is itself the task, and domsim runs as the other process that
    // asks it to stop.
    sim::task::beginTask("quorvel");
    EXPECT_EQ(plat::isStopRequested(), 0);
    EXPECT_EQ(plat::yieldToServer(), 0);

    auto other = testing_support::runCommand({testing_support::binPath("domsim").string(), "tell", server.path().string(), "router", "quit"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find("router is not running"), std::string::npos) << other.err;
    // A known task with an unknown command must fail and leave the task running, as the check
    // after it shows.
    auto unknown = testing_support::runCommand({testing_support::binPath("domsim").string(), "tell", server.path().string(), "quorvel", "restart"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(plat::isStopRequested(), 0);

    // Task name and command both match in a different case, while the reply repeats the name as
    // typed. The request also stays set once seen: the check and the yield after it both report
    // it.
    auto told = testing_support::runCommand({testing_support::binPath("domsim").string(), "tell", server.path().string(), "Quorvel", "QUIT"});
    EXPECT_EQ(told.exitCode, 0) << told.err;
    EXPECT_EQ(told.out, "Asked Quorvel (process " + std::to_string(getpid()) + ") to stop\n");
    EXPECT_NE(plat::isStopRequested(), 0);
    EXPECT_NE(plat::yieldToServer(), 0);
}

TEST(StopRequests, ARequestLeftFromAnEarlierRunDoesNotStopANewOne) {
    Server server;
    sim::task::beginTask("quorvel");
    ASSERT_EQ(sim::task::requestStop(server.path(), "quorvel").size(), 1u);
    EXPECT_NE(plat::isStopRequested(), 0);
    server.stop();
    // A request for a process of the same ID that died before reading it.
    writeFile(sim::task::procDir(server.path()) / (std::to_string(getpid()) + "-00000000deadbeef.quit"), "quit\n");
    writeFile(sim::task::procDir(server.path()) / (std::to_string(getpid()) + "-00000000deadbeef"), "quorvel");

    server.start();
    sim::task::beginTask("quorvel");
    EXPECT_EQ(plat::isStopRequested(), 0);
    EXPECT_EQ(plat::yieldToServer(), 0);
    EXPECT_FALSE(std::filesystem::exists(sim::task::procDir(server.path()) / (std::to_string(getpid()) + "-00000000deadbeef.quit")));
    // Only the live task is asked.
    EXPECT_EQ(sim::task::requestStop(server.path(), "quorvel"), (std::vector<long>{static_cast<long>(getpid())}));
}

TEST(StopRequests, SignalsBecomeStopRequests) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Server server;
        sim::task::beginTask("quorvel");
        sim::task::installStopSignals();
        EXPECT_EQ(plat::isStopRequested(), 0);
        // raise returns after the handler has run, so the request can be checked at once without
        // waiting.
        ASSERT_EQ(raise(signal), 0);
        EXPECT_NE(plat::isStopRequested(), 0);
        EXPECT_NE(plat::yieldToServer(), 0);
    }
    // A new session starts without the request that the last signal left behind.
    Server fresh;
    EXPECT_EQ(plat::isStopRequested(), 0);
    // The handlers belong to the whole process, so without the reset they would stay in place for
    // later tests, and Ctrl+C would no longer end the test program.
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &restore, nullptr);
    sigaction(SIGINT, &restore, nullptr);
}

TEST(StopRequests, StopAfterYields) {
    // The second yield is the first to report a stop, and later ones keep reporting it. The
    // isStopRequested call before them does not count as a yield.
    Server server("SimStopAfterYields=2\n");
    EXPECT_EQ(plat::isStopRequested(), 0);
    EXPECT_EQ(plat::yieldToServer(), 0);
    EXPECT_NE(plat::yieldToServer(), 0);
    EXPECT_NE(plat::yieldToServer(), 0);
    EXPECT_NE(plat::isStopRequested(), 0);
    server.stop();
    // The count starts again with the next run.
    server.start();
    EXPECT_EQ(plat::yieldToServer(), 0);
}

TEST(Environment, ServerNames) {
    Server server;
    char name[plat::kMaxNameLength];
    ASSERT_EQ(plat::getServerName(name), 0);
    EXPECT_STREQ(name, "CN=Mail01/O=Acme");

    // Labels are dropped when every part has one, and a name without any passes unchanged; mixing
    // both or leaving a part empty is a syntax error. The size includes the terminator: 5 leaves
    // room for "Mail", which still counts as success with length 4, while 0 is refused.
    const struct {
        const char* full;
        std::uint16_t size;
        plat::Status status;
        const char* abbreviated;
    } cases[] = {
        {"CN=Mail01/O=Acme", 256, 0, "Mail01/Acme"},
        {"CN=John Doe/OU=Sales/OU=East/O=Acme/C=DE", 256, 0, "John Doe/Sales/East/Acme/DE"},
        {"Mail01", 256, 0, "Mail01"},
        {"Mail01/Acme", 256, 0, "Mail01/Acme"},
        {"CN=Mail01/O=Acme", 5, 0, "Mail"},
        {"CN=/O=Acme", 256, plat::status::kNameSyntax, ""},
        {"CN=Mail01/Acme", 256, plat::status::kNameSyntax, ""},
        {"CN=Mail01/O=Acme", 0, plat::status::kBufferTooSmall, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        char out[256] = "";
        // Starts at a value no case expects, so a success that failed to set the length would be
        // noticed.
        std::uint16_t length = 999;
        EXPECT_EQ(plat::abbreviateName(0, nullptr, c.full, out, c.size, &length), c.status);
        if (c.status == 0) {
            EXPECT_STREQ(out, c.abbreviated);
            EXPECT_EQ(length, std::strlen(c.abbreviated));
        }
    }
}

TEST(Environment, MissingOrOverlongServerName) {
    const std::pair<std::string, plat::Status> cases[] = {
        {"Timezone=UTC\n", plat::status::kNoServerName},
        {"ServerName=CN=" + std::string(300, 'x') + "/O=Acme\n", plat::status::kNameSyntax},
    };
    for (const auto& [ini, status] : cases) {
        TempDir dir;
        writeFile(dir.path() / "notes.ini", ini);
        RuntimeSession session(dir.path());
        // Filled beforehand to show that a failing call empties the buffer instead of leaving the
        // old text in it.
        char name[plat::kMaxNameLength] = "x";
        EXPECT_EQ(plat::getServerName(name), status);
        EXPECT_STREQ(name, "");
    }
    // Each session ended with its pass through the loop, so no runtime is running here.
    char name[plat::kMaxNameLength];
    EXPECT_EQ(plat::getServerName(name), plat::status::kNotInitialized);
}

TEST(Environment, NetPaths) {
    Server server;
    char out[plat::kMaxNameLength];
    // An empty or null server means the local one, and the path comes back alone; a named server
    // is put in front, joined by two exclamation marks.
    ASSERT_EQ(plat::buildNetPath(nullptr, "", "mail/jdoe.nsf", out), 0);
    EXPECT_STREQ(out, "mail/jdoe.nsf");
    ASSERT_EQ(plat::buildNetPath(nullptr, nullptr, "names.nsf", out), 0);
    EXPECT_STREQ(out, "names.nsf");
    ASSERT_EQ(plat::buildNetPath(nullptr, "CN=Mail02/O=Acme", "mail/jdoe.nsf", out), 0);
    EXPECT_STREQ(out, "CN=Mail02/O=Acme!!mail/jdoe.nsf");
    EXPECT_EQ(plat::buildNetPath(nullptr, "", std::string(256, 'p').c_str(), out), plat::status::kBadPath);
}

TEST(Faults, EveryTaskOperationPassesTheFaultPoint) {
    // Rules are separated by semicolons and may be spread over SimFault and SimFault2. Each one
    // here hits the first call of its function.
    Server server(
        "SimFault=queueCreate:1:0x0201;queueOpen:1:0x0202;queueClose:1:0x0203;getServerName:1:0x0204;"
        "abbreviateName:1:0x0205;buildNetPath:1:0x0206\n"
        "SimFault2=createStatusLine:1:7;isStopRequested:1:7;yieldToServer:1:7\n");
    char buffer[plat::kMaxNameLength];
    plat::QueueHandle q = 0;
    EXPECT_EQ(plat::queueCreate("MQ$X", 1, 0), 0x0201);
    EXPECT_EQ(plat::queueOpen("MQ$X", 0, &q), 0x0202);
    // No queue was claimed or opened, yet the ruled code comes back and not an invalid handle: the
    // fault is decided before the arguments are looked at.
    EXPECT_EQ(plat::queueClose(1, 0), 0x0203);
    EXPECT_EQ(plat::getServerName(buffer), 0x0204);
    EXPECT_EQ(plat::abbreviateName(0, nullptr, "CN=A/O=B", buffer, sizeof buffer, nullptr), 0x0205);
    EXPECT_EQ(plat::buildNetPath(nullptr, "", "a.nsf", buffer), 0x0206);
    // Functions that return no status show a fault in their own way: no line handle here, and a
    // stop reported by the two calls below.
    EXPECT_EQ(plat::createStatusLine("Quorvel"), 0u);
    EXPECT_NE(plat::isStopRequested(), 0);
    EXPECT_NE(plat::yieldToServer(), 0);
    // Only the first calls were ruled.
    EXPECT_NE(plat::createStatusLine("Quorvel"), 0u);
    // The stop forced by the fault was only that call's answer. Unlike a real request it does not
    // stay set.
    EXPECT_EQ(plat::isStopRequested(), 0);
    EXPECT_EQ(plat::yieldToServer(), 0);
    EXPECT_EQ(plat::getServerName(buffer), 0);
}

}  // namespace
