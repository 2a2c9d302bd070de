/*
 * Checks three things the task does with the server: showing a status line, claiming a queue name
 * so that only one instance runs, and noticing a stop request when it yields. The tests act
 * through StatusLine, TaskQueue and yieldToServer, then look from the runtime's side, through the
 * status rows of the folder or the audit of what was left open.
 */
#include <gtest/gtest.h>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/task.h"
#include "runtime.h"
#include "server.h"
#include "task/StatusLine.h"
#include "task/TaskQueue.h"
#include "task/taskctl.h"

namespace {

// Joins name and text with a bar, so that a whole status list compares as plain strings.
std::vector<std::string> rows(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& r : sim::task::statusRows(dir)) out.push_back(r.task + "|" + r.text);
    return out;
}

TEST(StatusLineTest, CreateReplacesTheDefaultLine) {
    TestServer server;
    sim::task::beginTask("quorvel");
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"quorvel|"}));

    StatusLine line;
    // Before create there is no line to write to, so both setters do nothing and the default row
    // stays.
    line.setText("before create");
    line.setTextFormat("before %s", "create");
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"quorvel|"}));

    line.create("Quorvel", "Initializing");
    EXPECT_FALSE(line.notCreated);
    // The handle of the default line is kept, although its row has been replaced.
    EXPECT_NE(line.previousLine, 0u);
    EXPECT_NE(line.line, 0u);
    EXPECT_EQ(line.module, sim::task::kModule);
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"Quorvel|Initializing"}));

    plat::StatusLineHandle first = line.line;
    // A second create is ignored: handle, name and text stay those of the first.
    line.create("Other", "Again");
    EXPECT_EQ(line.line, first);
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"Quorvel|Initializing"}));

    // setText shows percent signs as they are, while setTextFormat expands them.
    line.setText("Processing mail/%s.nsf 100%");
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"Quorvel|Processing mail/%s.nsf 100%"}));
    line.setTextFormat("Processing %d of %d", 3, 10);
    EXPECT_EQ(rows(server.path()), (std::vector<std::string>{"Quorvel|Processing 3 of 10"}));
}

TEST(StatusLineTest, EmptyTextAndLengths) {
    TestServer server;
    StatusLine line;
    line.create(std::string(300, 'N'), "");
    auto list = sim::task::statusRows(server.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].task, std::string(254, 'N'));
    EXPECT_EQ(list[0].text, "");
    EXPECT_TRUE(list[0].live);

    line.setText(std::string(300, 't'));
    EXPECT_EQ(sim::task::statusRows(server.path())[0].text, std::string(254, 't'));
    // Formatted text is cut at 255 characters, one more than the 254 for the name and for setText.
    line.setTextFormat("%s", std::string(300, 'f').c_str());
    EXPECT_EQ(sim::task::statusRows(server.path())[0].text, std::string(255, 'f'));
}

TEST(TaskQueueTest, ClaimsTheNameOnce) {
    TestServer server;
    {
        TaskQueue first;
        first.open("MQ$QUORVEL");
        EXPECT_FALSE(first.notOpen);
        EXPECT_NE(first.handle, 0u);

        TaskQueue second;
        try {
            second.open("MQ$QUORVEL");
            ADD_FAILURE() << "second claim accepted";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, "Instance already running");
            EXPECT_EQ(e.status, 1121);
            EXPECT_EQ(e.errorText, "Message queue already exists");
        }
        EXPECT_TRUE(second.notOpen);
        second.close();  // nothing to close
        // Neither the refused claim nor the close of the second queue touches the first one's
        // hold.
        EXPECT_FALSE(first.notOpen);
    }
    // The first queue's destructor closed it: the name is free again.
    TaskQueue again;
    again.open("MQ$QUORVEL");
    again.close();
    EXPECT_TRUE(again.notOpen);
    // A closed queue can be opened again. This one is left open for its destructor, which runs
    // before that of the server.
    again.open("MQ$QUORVEL");
}

struct QueueFailure {
    const char* rule;
    const char* context;
    plat::Status status;
};

TEST(TaskQueueTest, FailuresCarryTheirContext) {
    // Status 1121 from the create step means the name is taken and gets its own context, while
    // another code there gets the general one.
    const QueueFailure cases[] = {
        {"queueCreate:1:0x8105", "Unable create add-in messgae queue", 0x8105},
        {"queueCreate:1:1121", "Instance already running", 1121},
        {"queueOpen:1:1122", "Unable open add-in messgae queue", 1122},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        testing_support::TempDir dir;
        testing_support::writeFile(dir.path() / "notes.ini", std::string("ServerName=CN=Mail01/O=Acme\nSimFault=") + c.rule + "\n");
        ASSERT_EQ(sim::Runtime::start(dir.path()), 0);
        TaskQueue queue;
        try {
            queue.open("MQ$QUORVEL");
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, c.context);
            EXPECT_EQ(e.status, c.status);
        }
        EXPECT_TRUE(queue.notOpen);
        // A claim whose open failed stays made, and the audit says so.
        auto leaks = sim::audit();
        // Only with the queueOpen fault was the queue already created, so one entry is left over.
        // When the create itself fails there is nothing to leak.
        bool created = std::string(c.rule).rfind("queueOpen", 0) == 0;
        EXPECT_EQ(leaks.size(), created ? 1u : 0u);
        // Each pass starts its own runtime, so this one has to stop before the next start, and
        // only after the audit was read.
        sim::Runtime::stop();
    }
}

// With 3 configured, the third yield is the first to report the stop, and later ones keep
// reporting it. Asking isTerminationRequested does not count as a yield.
TEST(StopTests, AfterTheConfiguredYields) {
    TestServer server("SimStopAfterYields=3\n");
    EXPECT_FALSE(isTerminationRequested());
    EXPECT_FALSE(yieldToServer());
    EXPECT_FALSE(yieldToServer());
    EXPECT_FALSE(isTerminationRequested());
    EXPECT_TRUE(yieldToServer());
    EXPECT_TRUE(yieldToServer());
    EXPECT_TRUE(isTerminationRequested());
}

TEST(StopTests, NoRequestNoStop) {
    TestServer server;
    // ASSERT ends the loop at the first wrong answer and names the yield, instead of failing up to
    // 200 times.
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(yieldToServer()) << i;
    EXPECT_FALSE(isTerminationRequested());
}

}  // namespace
