/*
 * Checks what Configuration::initialize makes of the task's arguments and the server's settings,
 * and what the name tables hold. Most tests start a TestServer, whose notes.ini lines set the
 * server name, the clock or a forced failure, then call initialized and compare the returned
 * fields or the console lines. The server has to be running before that call, since names and
 * start time come from its runtime. The last two tests need no server, as they only look at tables
 * and path matching.
 */
#include <gtest/gtest.h>

#include <set>

#include "errors.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "runtime.h"
#include "server.h"
#include "task/Configuration.h"
#include "task/NameTables.h"
#include "time/timecore.h"

namespace {

// Runs initialize on the arguments as the console gives them (the task name first).
Configuration initialized(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, because an insert moves the strings and would
    // leave earlier pointers dangling.
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The closing null follows the convention of main and is not counted: for -d alone the count
    // is 2 and argv holds three pointers.
    argv.push_back(nullptr);
    Configuration c;
    c.initialize(static_cast<int>(args.size()), argv.data());
    return c;
}

// One row of the table: the arguments, then the expected fields by position. The seven flags are
// easy to swap, so keep the order: -S sets the first two, docOff and dbOff, while -s sets only
// docOff.
struct SwitchCase {
    std::vector<std::string> args;
    int debug;
    bool docOff, dbOff, archive, archiveDocs, orphan, orphanDocs, access;
    int months;
};

// Each switch sets its own fields whatever its position, and unknown arguments are ignored without
// an error. -R does not imply -r, nor -O imply -o: each pair fills two separate fields.
TEST(ConfigurationSwitches, Table) {
    // The threshold holds from 1 to 99, and anything else leaves the default of 18. Leading
    // blanks, a plus sign and trailing letters are tolerated, so " +7" gives 7 and "12abc" gives
    // 12. Only the first -old counts, which is why 24 followed by 3 stays 24. In the last row the
    // second -d stands where the number belongs, so the threshold stays 18.
    const SwitchCase cases[] = {
        {{}, 0, false, false, false, false, false, false, false, 18},
        {{"-d"}, 1, false, false, false, false, false, false, false, 18},
        {{"-S"}, 0, true, true, false, false, false, false, false, 18},
        {{"-s"}, 0, true, false, false, false, false, false, false, 18},
        {{"-a"}, 0, false, false, false, false, false, false, true, 18},
        {{"-r"}, 0, false, false, true, false, false, false, false, 18},
        {{"-R"}, 0, false, false, false, true, false, false, false, 18},
        {{"-o"}, 0, false, false, false, false, true, false, false, 18},
        {{"-O"}, 0, false, false, false, false, false, true, false, 18},
        {{"-O", "-a", "-r", "-d", "-s"}, 1, true, false, true, false, false, true, true, 18},
        // Switches are whole arguments, with case.
        {{"-D", "-A", "-x", "d", "--d"}, 0, false, false, false, false, false, false, false, 18},
        // The old-document threshold.
        {{"-old", "6"}, 0, false, false, false, false, false, false, false, 6},
        {{"-old", "99"}, 0, false, false, false, false, false, false, false, 99},
        {{"-old", "100"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", "0"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", "months"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", "12abc"}, 0, false, false, false, false, false, false, false, 12},
        {{"-old", " +7"}, 0, false, false, false, false, false, false, false, 7},
        {{"-old", "1"}, 0, false, false, false, false, false, false, false, 1},
        {{"-old", "-6"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", "99999999999999999999"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", ""}, 0, false, false, false, false, false, false, false, 18},
        {{"-old"}, 0, false, false, false, false, false, false, false, 18},
        {{"-r", "5", "-old"}, 0, false, false, true, false, false, false, false, 18},
        {{"-old6"}, 0, false, false, false, false, false, false, false, 18},
        {{"-old", "24", "-old", "3"}, 0, false, false, false, false, false, false, false, 24},
        {{"-d", "-old", "-d"}, 1, false, false, false, false, false, false, false, 18},
    };
    for (const auto& c : cases) {
        std::string label;
        // Brackets make blanks and empty arguments visible in a failure message, as in [-old][
        // +7].
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        // A new server for each row, so that no console line or setting carries over from the row
        // before.
        TestServer server;
        Configuration conf = initialized(c.args);
        // The stored arguments leave out the task name that initialized puts in front.
        EXPECT_EQ(conf.arguments, c.args);
        EXPECT_EQ(conf.debug, c.debug);
        EXPECT_EQ(conf.documentProcessingDisabled, c.docOff);
        // Where an accessor exists, it is checked beside its field so that the two cannot drift
        // apart.
        EXPECT_EQ(conf.isDocumentProcessingDisabled(), c.docOff);
        EXPECT_EQ(conf.databaseProcessingDisabled, c.dbOff);
        EXPECT_EQ(conf.archiveScan, c.archive);
        EXPECT_EQ(conf.archiveDocumentScan, c.archiveDocs);
        EXPECT_EQ(conf.isArchiveDocumentScan(), c.archiveDocs);
        EXPECT_EQ(conf.orphanScan, c.orphan);
        EXPECT_EQ(conf.orphanDocumentScan, c.orphanDocs);
        EXPECT_EQ(conf.isOrphanDocumentScan(), c.orphanDocs);
        EXPECT_EQ(conf.addAccessInformation, c.access);
        EXPECT_EQ(conf.oldDocumentMonths, c.months);
        EXPECT_EQ(conf.getOldDocumentMonths(), c.months);
    }
}

struct DebugLinesCase {
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

// The lines come in a fixed order, not in that of the switches, and only after all arguments are
// read: with -d first and -r after it, the archive scan is still reported as enabled. The orphan
// switches have no line of their own, and without -d nothing is written, as the last row shows.
TEST(ConfigurationSwitches, DebugLinesInOrder) {
    const DebugLinesCase cases[] = {
        {{"-d"},
         {"Quorvel: Debug, Database processing enabled", "Quorvel: Debug, Document processing enabled",
          "Quorvel: Debug, Add access information disabled", "Quorvel: Debug, Archive database document scan disabled",
          "Quorvel: Debug, Archive database scan disabled", "Quorvel: Debug, Old document threshold is 18 months"}},
        // -S alone gives no document line.
        {{"-S", "-d"},
         {"Quorvel: Debug, Database processing disabled", "Quorvel: Debug, Add access information disabled",
          "Quorvel: Debug, Archive database document scan disabled", "Quorvel: Debug, Archive database scan disabled",
          "Quorvel: Debug, Old document threshold is 18 months"}},
        {{"-S", "-s", "-d"},
         {"Quorvel: Debug, Database processing disabled", "Quorvel: Debug, Document processing disabled",
          "Quorvel: Debug, Add access information disabled", "Quorvel: Debug, Archive database document scan disabled",
          "Quorvel: Debug, Archive database scan disabled", "Quorvel: Debug, Old document threshold is 18 months"}},
        // -r and -R together write the scan line twice.
        {{"-R", "-a", "-old", "6", "-r", "-d"},
         {"Quorvel: Debug, Database processing enabled", "Quorvel: Debug, Document processing enabled",
          "Quorvel: Debug, Add access information enabled", "Quorvel: Debug, Archive database scan enabled",
          "Quorvel: Debug, Archive database scan enabled", "Quorvel: Debug, Archive database document scan enabled",
          "Quorvel: Debug, Old document threshold is 6 months"}},
        {{"-d", "-r", "-o", "-O"},
         {"Quorvel: Debug, Database processing enabled", "Quorvel: Debug, Document processing enabled",
          "Quorvel: Debug, Add access information disabled", "Quorvel: Debug, Archive database scan enabled",
          "Quorvel: Debug, Archive database document scan disabled", "Quorvel: Debug, Old document threshold is 18 months"}},
        {{"-r", "-R", "-S", "-a", "-old", "3"}, {}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        TestServer server;
        // The returned configuration is dropped, as only the console output counts here.
        initialized(c.args);
        // Compares the whole list, so an extra line fails the test as much as a missing one.
        EXPECT_EQ(server.lines(), c.lines);
    }
}

// The abbreviated form drops the CN=, OU= and O= labels and keeps the parts and their slashes.
TEST(ConfigurationNames, FullAndAbbreviated) {
    TestServer server("", "CN=Mail01/OU=East/O=Acme");
    Configuration conf = initialized({});
    EXPECT_EQ(conf.fullServerName, "CN=Mail01/OU=East/O=Acme");
    EXPECT_EQ(conf.serverName, "Mail01/East/Acme");
}

// extraIni and serverName set up the failure, context and status are what the exception has to
// carry.
struct NameFailure {
    const char* extraIni;
    const char* serverName;
    const char* context;
    plat::Status status;
};

TEST(ConfigurationNames, FailuresRaiseWithTheirContext) {
    // Two rows force a failure with a SimFault line. The other two provoke a genuine one: an empty
    // serverName makes TestServer leave the ServerName line out, and "CN=/O=Acme" has no common
    // name to abbreviate.
    const NameFailure cases[] = {
        {"SimFault=getServerName:1:0x8384\n", "CN=Mail01/O=Acme", "Configuration::setFullServerName", 0x8384},
        {"", "", "Configuration::setFullServerName", plat::status::kNoServerName},
        {"SimFault=abbreviateName:1:901\n", "CN=Mail01/O=Acme", "Configuration::setServerName", 901},
        {"", "CN=/O=Acme", "Configuration::setServerName", plat::status::kNameSyntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.context);
        TestServer server(c.extraIni, c.serverName);
        try {
            // -d is passed on purpose: had the switches been parsed, debug lines would stand on
            // the console, so the empty console checked below proves the early stop.
            initialized({"-d"});
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, c.context);
            // The status is compared whole, so the high bit of 0x8384 has to survive.
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.errorText, sim::errorTextFor(c.status));
            EXPECT_FALSE(e.errorText.empty());
        }
        // initialize stops at the failure: no switch was parsed.
        EXPECT_TRUE(server.lines().empty());
    }
}

struct CutoffCase {
    const char* clock;
    std::vector<std::string> args;
    const char* cutoff;
};

// Counts back in calendar months and keeps the time of day. A day the target month lacks becomes
// its last day: 31 August less 6 months is 28 February 2026, and 31 March 2024 less 1 month is 29
// February. 99 months are 8 years and 3 months, which leads from May 2026 to February 2018.
TEST(ConfigurationTimes, CutoffIsCalendarMonthsBeforeTheStart) {
    const CutoffCase cases[] = {
        {"2026-12-21T07:00:00Z", {}, "2025-06-21T07:00:00Z"},
        {"2026-08-31T10:00:00Z", {"-old", "6"}, "2026-02-28T10:00:00Z"},
        {"2024-03-31T10:00:00Z", {"-old", "1"}, "2024-02-29T10:00:00Z"},
        {"2026-05-15T00:00:00Z", {"-old", "99"}, "2018-02-15T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        // SimClock fixes the time the runtime reports, without which the expected cutoff could not
        // be written down.
        TestServer server(std::string("SimClock=") + c.clock + "\n");
        Configuration conf = initialized(c.args);
        EXPECT_EQ(sim::timecore::formatFixtureTime(conf.startTime), c.clock);
        EXPECT_EQ(sim::timecore::formatFixtureTime(conf.oldDocumentCutoff), c.cutoff);
    }
}

TEST(ConfigurationCopies, CarryEveryField) {
    TestServer server("SimClock=2026-12-21T07:00:00Z\n");
    // 7 months and -R differ from the defaults, so a field the copy failed to carry would show.
    Configuration conf = initialized({"-R", "-old", "7"});
    // The lists are filled by hand, so that the copy has container contents to carry as well as
    // plain values.
    conf.systemDatabases = systemDatabaseNames;
    conf.formCategories.push_back({mailForms, 0});
    Configuration copy = conf;
    EXPECT_EQ(copy.fullServerName, conf.fullServerName);
    EXPECT_EQ(copy.arguments, conf.arguments);
    EXPECT_TRUE(copy.archiveDocumentScan);
    EXPECT_EQ(copy.oldDocumentMonths, 7);
    EXPECT_EQ(copy.formCategories.size(), 1u);
    EXPECT_TRUE(copy.isSystemDatabase("log.nsf"));
    EXPECT_EQ(sim::timecore::compare(copy.oldDocumentCutoff, conf.oldDocumentCutoff), 0);
}

// The path has to match from its first folder on: mail/log.nsf is no system database although
// log.nsf is, and help9_admin.nsf fails without its help folder. Case is ignored and a backslash
// equals a slash, but nothing is trimmed, so a trailing blank prevents a match.
TEST(SystemDatabases, WholePathsWithoutRegardToCase) {
    Configuration conf;
    EXPECT_FALSE(conf.isSystemDatabase("names.nsf"));  // no list installed
    conf.systemDatabases = systemDatabaseNames;
    const std::pair<const char*, bool> cases[] = {
        {"names.nsf", true},
        {"log.nsf", true},
        {"LOG.NSF", true},
        {"HELP\\HELP9_ADMIN.NSF", true},
        {"help/help9_admin.nsf", true},
        {"traveler\\map\\mapdir.nsf", true},
        {"traveler/map/custom/mapdir.nsf", true},
        {"mail/log.nsf", false},
        {"mail\\names.nsf", false},
        {"names.ns", false},
        {"names.nsf ", false},
        {"", false},
        {"help9_admin.nsf", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(conf.isSystemDatabase(path), expected) << path;
}

TEST(NameTables, Contents) {
    EXPECT_EQ(mailViewNames, (std::vector<std::string>{"Mail Users", "Mail-In Databases"}));
    EXPECT_EQ(mailForms, (std::vector<std::string>{"Memo", "Reply", "Task"}));
    EXPECT_EQ(calendarForms, (std::vector<std::string>{"Notice", "Appointment"}));
    // ASSERT, because the fixed positions read below would lie outside a shorter list.
    ASSERT_EQ(systemDatabaseNames.size(), 46u);
    EXPECT_EQ(systemDatabaseNames.front(), "names.nsf");
    // Two neighbours in the middle pin the order there, so an entry added or lost before them is
    // noticed even if the total still fits.
    EXPECT_EQ(systemDatabaseNames[22], "dfc/dfc100.nsf");
    EXPECT_EQ(systemDatabaseNames[23], "dpicfg.nsf");
    EXPECT_EQ(systemDatabaseNames.back(), "traveler/map/mapdir.nsf");
    std::set<std::string> seen;
    for (const auto& path : systemDatabaseNames) {
        // The length test comes first, because for a path under 4 characters the subtraction would
        // wrap around and compare would throw. It also rejects a bare ".nsf".
        EXPECT_TRUE(path.size() > 4 && path.compare(path.size() - 4, 4, ".nsf") == 0) << path;
        // Entries are kept with forward slashes, the spelling that paths with either kind of slash
        // are matched against.
        EXPECT_EQ(path.find('\\'), std::string::npos) << path;
        // insert reports false in second for a path already seen, which catches duplicates spelled
        // exactly alike.
        EXPECT_TRUE(seen.insert(path).second) << "twice: " << path;
    }
}

}  // namespace
