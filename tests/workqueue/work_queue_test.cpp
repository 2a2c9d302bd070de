// The work queue read from the server directory: which directory documents become entries,
// in which order, with which messages, and what a failing view read leaves behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture_server.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "runtime.h"
#include "survey/DirectoryDatabase.h"
#include "task/Configuration.h"
#include "task/StatusLine.h"
#include "task/TaskGlobals.h"
#include "task/console.h"
#include "task/taskctl.h"

namespace {

using nlohmann::json;
using testing_support::FixtureServer;

// mailFile null: the document has no MailFile item.
json person(const std::string& id, const std::string& fullName, const std::string& mailServer,
            const std::string& mailSystem, const json& mailFile) {
    // FullName is a list; the queue is expected to carry its first value, so "short" must not turn
    // up in an entry.
    json items = {{"Form", "Person"}, {"Type", "Person"}, {"FullName", json::array({fullName, "short"})},
                  {"MailServer", mailServer}, {"MailSystem", mailSystem}};
    // Null leaves the item out, while "" stores an empty one. Nat has the first form and Eve the
    // second, and both must give the same warning.
    if (!mailFile.is_null()) items["MailFile"] = mailFile;
    return {{"noteId", id}, {"items", items}};
}

json mailIn(const std::string& id, const std::string& fullName, const std::string& mailServer,
            const std::string& mailFile, const std::string& mailSystem) {
    json items = {{"Form", "Database"}, {"FullName", fullName}, {"MailServer", mailServer}, {"MailFile", mailFile}};
    // An empty mailSystem leaves the item out. The mail system does not decide for mail-in
    // databases: the one without the item and the one with "2" are both expected in the queue,
    // while a person with "2" is not.
    if (!mailSystem.empty()) items["MailSystem"] = mailSystem;
    return {{"noteId", id}, {"items", items}};
}

// Note IDs are given against the order of the list, so that view order and creation order
// differ: the view sorts equal keys by note ID.
json directoryDocuments() {
    // Six of the twelve documents belong in the queue. Ivan drops out for his mail system, Eve and
    // Nat for the mail file, Otto and Remote Sales for being on Mail02, and Typed Short because
    // his server name is stored in abbreviated form. Ann's server name differs from the configured
    // one only in case and still counts. Sam and Sue share one mail file and both stay, so entries
    // are not merged by file.
    return json::array({
        person("900", "CN=Zoe Last/O=Acme", "CN=Mail01/O=Acme", "1", "mail/zoe.nsf"),
        person("100", "CN=Ann First/O=Acme", "cn=mail01/o=ACME", "1", "mail\\ann"),
        person("200", "CN=Ivan Internet/O=Acme", "CN=Mail01/O=Acme", "2", "mail/ivan.nsf"),
        person("300", "CN=Eve Empty/O=Acme", "CN=Mail01/O=Acme", "1", ""),
        person("C00", "CN=Nat Noitem/O=Acme", "CN=Mail01/O=Acme", "1", nullptr),
        person("400", "CN=Typed Short/O=Acme", "Mail01/Acme", "1", "mail/typed.nsf"),
        person("500", "CN=Sam Shared/O=Acme", "CN=Mail01/O=Acme", "1", "mail/shared.nsf"),
        person("600", "CN=Sue Shared/O=Acme", "CN=Mail01/O=Acme", "1", "mail/shared.nsf"),
        person("700", "CN=Otto Other/O=Acme", "CN=Mail02/O=Acme", "1", "mail/otto.nsf"),
        mailIn("A00", "Help Desk", "CN=Mail01/O=Acme", "mail/helpdesk.nsf", "2"),
        mailIn("800", "", "CN=Mail01/O=Acme", "mail/noowner.nsf", ""),
        mailIn("B00", "Remote Sales", "CN=Mail02/O=Acme", "mail/rsales.nsf", "1"),
    });
}

json server(const json& names) {
    // names.nsf is the one database on this server, so a test shapes its whole surroundings
    // through the argument.
    return {{"server", "CN=Mail01/O=Acme"}, {"timezone", "UTC"}, {"databases", {{"names.nsf", names}}}};
}

// The views come from the named design; a test that needs a view to be absent lists its views
// itself.
json directory() { return {{"design", "directory"}, {"documents", directoryDocuments()}}; }

// The replica ID is left out because expectQueue requires it to be empty in each entry.
struct Expected {
    MailFileKind kind;
    std::string fullName;
    std::string mailFile;
};

// Ordered by note ID: 100, 500, 600, 900. Ann's path keeps its backslash and its missing
// extension, so the queue holds mail file names as the documents store them.
const std::vector<Expected> kPersons = {
    {MailFileKind::Person, "CN=Ann First/O=Acme", "mail\\ann"},
    {MailFileKind::Person, "CN=Sam Shared/O=Acme", "mail/shared.nsf"},
    {MailFileKind::Person, "CN=Sue Shared/O=Acme", "mail/shared.nsf"},
    {MailFileKind::Person, "CN=Zoe Last/O=Acme", "mail/zoe.nsf"},
};
// Note IDs are hexadecimal, so 800 comes before A00. A database without an owner name is kept,
// with an empty fullName and no warning.
const std::vector<Expected> kMailIns = {
    {MailFileKind::MailInDatabase, "", "mail/noowner.nsf"},
    {MailFileKind::MailInDatabase, "Help Desk", "mail/helpdesk.nsf"},
};

// The first list is taken by value, so appending leaves the shared constants as they were.
std::vector<Expected> join(std::vector<Expected> a, const std::vector<Expected>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void expectQueue(const WorkQueue& queue, const std::vector<Expected>& expected) {
    // A wrong size ends only this helper, which keeps the loop from indexing past the end; the
    // calling test goes on.
    ASSERT_EQ(queue.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(queue[i].kind, expected[i].kind);
        EXPECT_EQ(queue[i].fullName, expected[i].fullName);
        EXPECT_EQ(queue[i].mailFile, expected[i].mailFile);
        EXPECT_TRUE(queue[i].replicaId.empty());
    }
}

class WorkQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::setConsoleEcho(false);
        // The console is emptied first so that lines() holds the output of the current test alone.
        sim::clearConsole();
    }
    void TearDown() override {
        // globalDebug is shared by the whole process; left at 1 it would add Debug lines to the
        // tests that follow.
        globalDebug = 0;
        sim::setConsoleEcho(true);
    }

    // The run's names, as the task reads them from the platform.
    static Configuration configuration() {
        // The full name has to be fetched first, since setServerName abbreviates it. Both calls
        // ask the platform, so a fixture server must be running by then.
        Configuration c;
        c.setFullServerName();
        c.setServerName();
        return c;
    }

    // For tests that don't look at the status line: create() is never called on this one, and
    // building the queue has to work all the same.
    static WorkQueue build(DirectoryDatabase& directory) {
        StatusLine statusLine;
        return build(directory, statusLine);
    }
    static WorkQueue build(DirectoryDatabase& directory, StatusLine& statusLine) {
        Configuration c = configuration();
        WorkQueue queue;
        // Must come before buildWorkQueue, because a directory that is not open adds no entries.
        // The directory belongs to the caller, who can check its flags and failure count
        // afterwards.
        directory.open(c.fullServerName);
        buildWorkQueue(directory, c, queue, statusLine);
        return queue;
    }

    static std::vector<std::string> lines() { return sim::consoleLines(); }
};

TEST_F(WorkQueueTest, PersonsOfThisServerThenMailInDatabasesWithTheirMessages) {
    FixtureServer fixture(server(directory()));
    globalDebug = 1;
    {
        // The inner block ends the status line and the directory before the console is compared,
        // so a message written while they close would be noticed too.
        StatusLine statusLine;
        statusLine.create("Quorvel", "Initializing");
        DirectoryDatabase names;
        WorkQueue queue = build(names, statusLine);
        // Read while statusLine is still alive. The text checked below shows that building the
        // queue replaced "Initializing".
        const auto rows = sim::task::statusRows(fixture.dir());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text, "Building work queue...");
        EXPECT_FALSE(names.notReady);
        EXPECT_EQ(names.fullServerName, "CN=Mail01/O=Acme");
        EXPECT_FALSE(names.usersView.invalid);
        EXPECT_EQ(names.viewReadFailures, 0);
        expectQueue(queue, join(kPersons, kMailIns));
    }
    // The 6 is four persons plus two mail-in databases; skipped persons are not counted. Eve (300)
    // is warned about before Nat (C00), again in note ID order.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Quorvel: Debug, Building work queue...",
                           "Quorvel: Warning, No mail file set for CN=Eve Empty/O=Acme - skipping",
                           "Quorvel: Warning, No mail file set for CN=Nat Noitem/O=Acme - skipping",
                           "Quorvel: Debug, Number of databases to process is: 6",
                       }));
}

TEST_F(WorkQueueTest, DebugLinesOnlyWithTheDebugSwitch) {
    FixtureServer fixture(server(directory()));
    {
        DirectoryDatabase names;
        // globalDebug is 0 here. The entries are the same as with debugging on, and the warnings
        // are written either way.
        EXPECT_EQ(build(names).size(), 6u);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"Quorvel: Warning, No mail file set for CN=Eve Empty/O=Acme - skipping",
                                                 "Quorvel: Warning, No mail file set for CN=Nat Noitem/O=Acme - skipping"}));
}

TEST_F(WorkQueueTest, AMissingDirectoryLeavesTheQueueEmptyWithoutAMessage) {
    FixtureServer fixture(json{{"server", "CN=Mail01/O=Acme"}, {"databases", json::object()}});
    {
        DirectoryDatabase names;
        // With no names.nsf on the server, open() returns normally and only leaves notReady set.
        // Other open failures raise, as DirectoryOpenTest checks.
        WorkQueue queue = build(names);
        EXPECT_TRUE(names.notReady);
        EXPECT_FALSE(names.isOpen);
        EXPECT_TRUE(queue.empty());
    }
    EXPECT_TRUE(lines().empty());
}

struct OpenFailure {
    const char* name;
    // The names.nsf entry of the server fixture, built so that opening it fails.
    json names;
    std::string context;
    plat::Status status;
};

class DirectoryOpenTest : public WorkQueueTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DirectoryOpenTest, RaisesAndStaysNotReady) {
    const OpenFailure& c = GetParam();
    FixtureServer fixture(server(c.names));
    DirectoryDatabase directory;
    try {
        directory.open("CN=Mail01/O=Acme");
        ADD_FAILURE() << "open did not raise";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, c.context);
        // Only the error code within the status is compared.
        EXPECT_EQ(plat::errorCode(e.status), c.status);
    }
    // The flag must still say not ready after the exception, so a caller that catches it cannot
    // take the directory for open.
    EXPECT_TRUE(directory.notReady);
}

// The first database cannot be opened at all. The second opens but has no $Users view, which
// open() needs. The name of each case becomes part of the test name, so it must be unique and hold
// no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Failures, DirectoryOpenTest,
    ::testing::Values(OpenFailure{"Damaged", {{"openStatus", plat::status::kDatabaseDamaged}},
                                  "Unable to open database names.nsf", plat::status::kDatabaseDamaged},
                      OpenFailure{"WithoutUsersView",
                                  {{"views", json::array({json{{"name", "Mail Users"}, {"selection", "SELECT @All"},
                                                               {"key", "MailServer"}}})}},
                                  "Unable to open view $Users", plat::status::kEntryNotFound}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(WorkQueueTest, AddEntriesDoesNothingBeforeOpen) {
    FixtureServer fixture(server(directory()));
    DirectoryDatabase names;
    WorkQueue queue;
    // The server does have this view with matching documents, so the empty queue comes from the
    // missing open() alone.
    names.addEntries("Mail-In Databases", "Databases", MailFileKind::MailInDatabase, queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(lines().empty());
}

TEST_F(WorkQueueTest, AddEntriesAppendsToWhatTheQueueHolds) {
    FixtureServer fixture(server(directory()));
    DirectoryDatabase names;
    names.open("CN=Mail01/O=Acme");
    // The held entry has another kind and a replica ID, so it can't be mistaken for one that
    // addEntries made.
    WorkQueue queue = {MailFileEntry{MailFileKind::Orphan, "x", "held.nsf", "0000000000000001"}};
    names.addEntries("Mail-In Databases", "databases", MailFileKind::MailInDatabase, queue);
    // One held entry plus two new ones; Remote Sales is left out because it is on Mail02.
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].mailFile, "held.nsf");
    EXPECT_EQ(queue[1].mailFile, "mail/noowner.nsf");
    EXPECT_EQ(queue[2].mailFile, "mail/helpdesk.nsf");
}

// A directory of another design that lacks the mail-in view still gives its persons.
TEST_F(WorkQueueTest, AMissingViewIsReportedAndTheOtherViewStillRead) {
    // No design is named, so the database has just these two views. $Users must be among them or
    // open() would raise. Mail Users is keyed by the abbreviated server name, which is what the
    // look-up passes.
    json names = {{"documents", directoryDocuments()},
                  {"views", json::array({json{{"name", "Mail Users"},
                                              {"selection", "SELECT Type = \"Person\" & MailServer != \"\""},
                                              {"key", "@Name([Abbreviate]; MailServer)"}},
                                         json{{"name", "$Users"}, {"selection", "SELECT Type = \"Person\""},
                                              {"key", "FullName"}}})}};
    FixtureServer fixture(server(names));
    {
        DirectoryDatabase directory;
        WorkQueue queue = build(directory);
        expectQueue(queue, kPersons);
        // A missing view is counted and reported but not raised, so the persons already queued are
        // kept.
        EXPECT_EQ(directory.viewReadFailures, 1);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Quorvel: Warning, No mail file set for CN=Eve Empty/O=Acme - skipping",
                           "Quorvel: Warning, No mail file set for CN=Nat Noitem/O=Acme - skipping",
                           "Quorvel: Error, Unable to open view Mail-In Databases - " +
                               testing_support::platformText(plat::status::kEntryNotFound),
                       }));
}

// Read buffers of two note IDs make every look-up take several reads; the rule fails the
// chosen call of the chosen view's key look-up.
struct ViewFault {
    const char* name;
    const char* operation;
    // Counted from the start of the key look-up itself, leaving out calls made earlier for other
    // work.
    std::uint64_t callOfLookup;  // 1 = the look-up's first call of the operation
    // 0 is Mail Users, which is read first; 1 is Mail-In Databases.
    int failingView;             // position in the table of mail views
    std::vector<Expected> expected;
    std::vector<std::string> lines;
};

class WorkQueueFaultTest : public WorkQueueTest, public ::testing::WithParamInterface<ViewFault> {};

TEST_P(WorkQueueFaultTest, KeepsWhatWasReadAndReadsTheNextView) {
    const ViewFault& c = GetParam();
    // A note ID takes 4 bytes, so 8 bytes hold two and the persons need several reads.
    FixtureServer fixture(server(directory()), {"SimReadBufferBytes=8"});
    Configuration config = configuration();
    DirectoryDatabase names;
    names.open(config.fullServerName);

    // The calls that come before the failing look-up: the views read before it, and making
    // the failing view's NotesView, which reads its whole index.
    auto calls = [&] { return sim::faults().calls(c.operation); };
    // Taken after open(), so the calls made by opening don't enter the count.
    std::uint64_t mark = calls();
    // For the second view, the persons are read once as a rehearsal to count the calls this costs;
    // the scratch queue is thrown away.
    if (c.failingView == 1) {
        WorkQueue scratch;
        names.addEntries("Mail Users", config.serverName, MailFileKind::Person, scratch);
    }
    { NotesView probe = names.getView(c.failingView == 0 ? "Mail Users" : "Mail-In Databases"); }
    // The number of calls the real run will make again before it reaches the failing look-up.
    const std::uint64_t before = calls() - mark;
    // The rehearsal may have written the warnings for Eve and Nat, which would otherwise show up
    // twice.
    sim::clearConsole();

    // Call numbers run on through the whole test. If the count stood at 10 at the mark and the
    // rehearsal made 4 calls, it is now 14; the real run repeats those as 15 to 18, so the second
    // call of the look-up is 14 + 4 + 2 = 20.
    sim::faults().add(c.operation, calls() + before + c.callOfLookup, plat::status::kIoError);
    WorkQueue queue;
    StatusLine statusLine;
    buildWorkQueue(names, config, queue, statusLine);

    expectQueue(queue, c.expected);
    // One failure only: the other view has to be read without trouble.
    EXPECT_EQ(names.viewReadFailures, 1);
    EXPECT_EQ(lines(), c.lines);
}

// The text names the look-up method, not the view, so it is the same for both views and both
// operations.
const std::string kReadError =
    "Quorvel: Error, NotesView::getAllDocsByKey - " + testing_support::platformText(plat::status::kIoError);
const std::string kEveWarning = "Quorvel: Warning, No mail file set for CN=Eve Empty/O=Acme - skipping";
const std::string kNatWarning = "Quorvel: Warning, No mail file set for CN=Nat Noitem/O=Acme - skipping";

// When the persons' look-up fails, no warnings are expected, since neither Eve nor Nat was in a
// buffer that was read. When the mail-in look-up fails, the persons have been read in full, so
// both warnings come before the error.
INSTANTIATE_TEST_SUITE_P(
    Reads, WorkQueueFaultTest,
    ::testing::Values(
        ViewFault{"PersonsKeyFindFails", "collectionFindByKey", 1, 0, kMailIns, {kReadError}},
        // The first buffer held Ann and Ivan (another mail system); Ann stays queued.
        ViewFault{"PersonsSecondBufferFails", "collectionRead", 2, 0, join({kPersons[0]}, kMailIns), {kReadError}},
        ViewFault{"MailInKeyFindFails", "collectionFindByKey", 1, 1, kPersons, {kEveWarning, kNatWarning, kReadError}},
        ViewFault{"MailInFirstBufferFails", "collectionRead", 1, 1, kPersons, {kEveWarning, kNatWarning, kReadError}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
