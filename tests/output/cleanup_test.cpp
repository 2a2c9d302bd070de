/*
 * Checks which summary documents and yearly statistics leave the Quorvel database when a clean-up
 * pass does not find their mail file among the surveyed entries. The tests build a simulated
 * server from JSON, open quorvel.nsf, run a pass and compare the remaining note IDs and the
 * console lines. Later ones make a single store call fail through sim::faults() and then run
 * removeStatisticsWithoutSummary, the sweep for statistics that a broken pass leaves behind. The
 * stop flag is process-wide and cleared when a QuorvelServer is built, so it is set only after
 * that.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "plat/codes.h"
#include "quorvel_fixture.h"
#include "runtime.h"

namespace quorvel_test {
namespace {

const std::string kGone = "000000AB00000001";
const std::string kKept = "000000AB00000002";

// An empty rep stands for a file that could not be opened in this run.
MailFileEntry surveyed(const std::string& rep) {
    MailFileEntry e;
    e.mailFile = "mail/x.nsf";
    e.replicaId = rep;
    return e;
}

// Every entry with its statistics documents; the note IDs tell a test what was removed.
std::vector<json> entryWithStats(const std::string& base, const std::string& rep, const std::string& type,
                                 const std::string& server = kServer) {
    // Base "100" gives 100 for the summary and 104, 108 and 10C for the statistics; %X prints
    // capitals, as the expected lists do.
    const unsigned id = std::stoul(base, nullptr, 16);
    auto hex = [](unsigned v) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", v);
        return std::string(text);
    };
    return {summaryDoc(hex(id), rep, type, server), statsDoc(hex(id + 4), "mailStats", rep, 2019),
            statsDoc(hex(id + 8), "mailStats", rep, 2020), statsDoc(hex(id + 12), "calStats", rep, 2019)};
}

std::vector<json> concat(std::initializer_list<std::vector<json>> parts) {
    std::vector<json> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Sorting as text keeps the comparison independent of the dump order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct CleanCase {
    const char* label;
    std::vector<json> documents;
    std::vector<MailFileEntry> entries;
    std::string serverName;
    std::vector<std::string> left;  // note IDs after the mail file clean-up
};

TEST(Cleanup, MailFileEntriesNotSurveyedThisRunGo) {
    // A mail file summary of serverName stays only if its RepID is not empty and equals an entry's
    // replicaId, letter case included; its statistics share its fate. In the first case only kKept
    // was surveyed, so 100 to 10C go and 200 to 20C stay. The server name, by contrast, is matched
    // without regard to case.
    const CleanCase cases[] = {
        {"gone from the directory: summary and both kinds of statistics",
         concat({entryWithStats("100", kGone, "0"), entryWithStats("200", kKept, "1")}),
         {surveyed(kKept)},
         kServer,
         {"200", "204", "208", "20C"}},
        {"failed to open this run: its entry has no replica ID",
         concat({entryWithStats("100", kGone, "0"), entryWithStats("200", kKept, "0")}),
         {surveyed(""), surveyed(kKept)},
         kServer,
         {"200", "204", "208", "20C"}},
        {"another server's entries stay",
         concat({entryWithStats("100", kGone, "0", "CN=Mail02/O=Acme")}),
         {},
         kServer,
         {"100", "104", "108", "10C"}},
        {"archive and orphan entries are not mail file entries",
         concat({entryWithStats("100", kGone, "2"), entryWithStats("200", kKept, "3")}),
         {},
         kServer,
         {"100", "104", "108", "10C", "200", "204", "208", "20C"}},
        {"a server name in other letter case is examined",
         concat({entryWithStats("100", kGone, "0", "cn=MAIL01/o=acme")}),
         {},
         kServer,
         {}},
        {"replica IDs differing in letter case are not equal",
         concat({entryWithStats("100", "000000ab00000001", "0")}),
         {surveyed(kGone)},
         kServer,
         {}},
        {"an empty RepID protects nothing and takes the statistics of the empty key along",
         concat({entryWithStats("100", "", "0"), entryWithStats("200", kKept, "0")}),
         {surveyed(""), surveyed(kKept)},
         kServer,
         {"200", "204", "208", "20C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuorvelServer server(quorvelFixture(c.documents));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        quorvel.cleanMailEntries(c.entries, c.serverName);
        EXPECT_EQ(sorted(server.noteIds()), sorted(c.left));
        EXPECT_TRUE(server.console.lines().empty());
    }
}

// The note IDs starting with 1, 2 and 3 are the mail, archive and orphan group. The empty entry
// list protects nothing, so each method must empty its own group and no other.
TEST(Cleanup, EachKindUsesItsOwnView) {
    const std::vector<json> documents =
        concat({entryWithStats("100", "000000AB00000001", "0"), entryWithStats("200", "000000AB00000002", "2"),
                entryWithStats("300", "000000AB00000003", "3")});
    struct Kind {
        const char* label;
        void (QuorvelDatabase::*clean)(const std::vector<MailFileEntry>&, const std::string&);
        std::string removed;
    };
    const Kind kinds[] = {{"mail", &QuorvelDatabase::cleanMailEntries, "1"},
                          {"archive", &QuorvelDatabase::cleanArchiveEntries, "2"},
                          {"orphan", &QuorvelDatabase::cleanOrphanEntries, "3"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.label);
        QuorvelServer server(quorvelFixture(documents));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        (quorvel.*k.clean)({}, kServer);
        // left is built from the IDs that remain, so the comparison only shows that none begins
        // with the removed digit. The count of 8 out of 12 adds that the other two groups are
        // whole.
        std::vector<std::string> left;
        for (const auto& id : server.noteIds())
            if (id[0] != k.removed[0]) left.push_back(id);
        EXPECT_EQ(server.noteIds().size(), 8u);
        EXPECT_EQ(server.noteIds(), left);
    }
}

TEST(Cleanup, StopRequestedRemovesNothing) {
    QuorvelServer server(quorvelFixture(entryWithStats("100", kGone, "0")));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // Set after open, and after the server is built, because its constructor clears the flag.
    stopRequested = true;
    quorvel.cleanMailEntries({}, kServer);
    // The pass may stop before it gets to removeByKey; this direct call shows that the key removal
    // heeds the flag by itself.
    quorvel.removeByKey(kGone, QuorvelDatabase::kMailStatsView);
    EXPECT_EQ(server.noteIds().size(), 4u);
}

TEST(Cleanup, MissingByServerViewIsLoggedAndRemovesNothing) {
    // The two views named here are the ones open needs, so the missing by-server view comes up
    // only in the pass, which logs it and does not throw.
    QuorvelServer server(quorvelWithViews(entryWithStats("100", kGone, "0"), {"$AllMain", "$AllMainNonOrphan"}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    quorvel.cleanMailEntries({}, kServer);
    EXPECT_EQ(server.noteIds().size(), 4u);
    EXPECT_EQ(server.console.lines(),
              std::vector<std::string>{
                  "Quorvel: Error, Unable to open view $AllMainMailByServer - Entry not found in index"});
}

struct FaultCase {
    const char* label;
    const char* operation;
    int callOffset;
    std::vector<std::string> lines;
    std::vector<std::string> left;
};

// Two entries to remove, 100 and then 200 (in view order, both under this server).
TEST(Cleanup, FailuresThroughFaultRules) {
    // For entry 100 noteDelete is called for the three statistics documents first and for the
    // summary last, so offset 4 hits the summary. With offset 1, 104 fails and 108 is not tried,
    // while 10C, 100 and all of entry 200 go.
    const FaultCase cases[] = {
        // The first statistics removal fails: the rest of that view's documents stay, the
        // calendar statistics and the summary document still go, and the pass goes on.
        {"inside removeByKey", "noteDelete", 1,
         {"Quorvel: Error, BaseNotesDocument::remove 104 - Database file could not be read or written"},
         {"104", "108"}},
        // The summary document's own removal fails: it stays, and the pass ends there.
        {"summary removal", "noteDelete", 4,
         {"Quorvel: Error, BaseNotesDocument::remove 100 - Database file could not be read or written"},
         {"100", "200", "204", "208", "20C"}},
        // A summary document that cannot be opened is passed over, not taken for an empty key.
        {"unreadable summary", "noteOpen", 1,
         {"Quorvel: Error, QuorvelDatabase::cleanEntries 100 - Unable to open summary document"},
         {"100", "104", "108", "10C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuorvelServer server(quorvelFixture(concat({entryWithStats("100", kGone, "0"),
                                                    entryWithStats("200", "000000AB00000003", "0")})));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        // calls() counts what open has already used, so the sum is an absolute call number: after
        // 2 calls, offset 1 fails the third. Add the rule after open, or the offset would hit a
        // call made by open.
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + c.callOffset, plat::status::kIoError);
        quorvel.cleanMailEntries({}, kServer);
        EXPECT_EQ(server.console.lines(), c.lines);
        EXPECT_EQ(sorted(server.noteIds()), sorted(c.left));
    }
}

const std::string kOtherServer = "CN=Mail02/O=Acme";

// Statistics of this server without a summary, next to statistics that a summary of any kind
// or server protects, and others' statistics: 104 is the one the failed removal leaves.
std::vector<json> statisticsAround() {
    // 704 is protected only by this summary, whose RepID has to be read from the opened document.
    json large = summaryDoc("700", "000000AB00000007", "0");
    // Before RepID, so that the summary buffer has no room left for it.
    large["items"] = {{"Form", "Main"}, {"Padding", std::string(65500, 'x')}, {"RepID", "000000AB00000007"},
                      {"mfType", "0"}, {"mfServer", kOtherServer}};
    // 300 and 304 have no summary and must go; 304 spells this server in small letters. 310 has
    // none either but belongs to the other server. 500 and 504 differ in the letter case of RepID,
    // yet 504 stays: the sweep ignores case there, unlike cleanMailEntries.
    return {summaryDoc("100", kGone, "0"),
            statsDoc("104", "mailStats", kGone, 2019, kServer),
            statsDoc("108", "calStats", kGone, 2019, kServer),
            statsDoc("300", "mailStats", "000000AB00000003", 2019, kServer),
            statsDoc("304", "calStats", "000000AB00000003", 2019, "cn=mail01/o=acme"),
            statsDoc("310", "mailStats", "000000AB00000004", 2019, kOtherServer),
            summaryDoc("400", "000000AB00000005", "3"),
            statsDoc("404", "mailStats", "000000AB00000005", 2019, kServer),
            summaryDoc("500", "000000ab00000006", "2"),
            statsDoc("504", "mailStats", "000000AB00000006", 2019, kServer),
            summaryDoc("600", "000000AB00000008", "0", kOtherServer),
            statsDoc("604", "calStats", "000000AB00000008", 2019, kServer),
            large,
            statsDoc("704", "mailStats", "000000AB00000007", 2019, kServer)};
}

// In text order, since it is compared with sorted IDs.
const std::vector<std::string> kProtected{"310", "400", "404", "500", "504", "600", "604", "700", "704"};

// Whichever step of the removal of 100's statistics fails, the summary goes, and what it
// leaves goes after the pass, with this server's statistics that no summary holds.
TEST(Cleanup, StatisticsWithoutASummaryGoAfterThePasses) {
    // left names what must survive the pass itself. A failure in the mail statistics leaves 104,
    // one in the calendar statistics leaves 108, and with summary 100 gone a later pass has
    // nothing to find them by.
    const FaultCase cases[] = {
        {"removal", "noteDelete", 1,
         {"Quorvel: Error, BaseNotesDocument::remove 104 - Database file could not be read or written"},
         {"104"}},
        {"key lookup", "collectionFindByKey", 2,
         {"Quorvel: Error, NotesView::getAllDocsByKey - Database file could not be read or written"},
         {"104"}},
        {"view read", "collectionRead", 3,
         {"Quorvel: Error, NotesView::getAllDocsByKey - Database file could not be read or written"},
         {"108"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuorvelServer server(quorvelFixture(statisticsAround()));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + c.callOffset, plat::status::kIoError);
        quorvel.cleanMailEntries({}, kServer);
        EXPECT_EQ(server.console.lines(), c.lines);
        const auto ids = server.noteIds();
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "100"), 0) << "the summary goes all the same";
        for (const auto& id : c.left) EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
        quorvel.removeStatisticsWithoutSummary(kServer);
        // The lines are unchanged, so the sweep reports nothing when it works.
        EXPECT_EQ(server.console.lines(), c.lines);
        EXPECT_EQ(sorted(server.noteIds()), kProtected);
    }
}

// A sweep that cannot tell every summary's replica ID removes nothing; nor does one after no
// pass at all (a stop request skips the passes).
TEST(Cleanup, StatisticsWithoutASummaryStayWhenTheSweepCannotBeSure) {
    // If 700 cannot be opened, its replica ID is unknown and 704 would look like statistics
    // without a summary. The sweep therefore removes nothing at all, not even 300 and 304.
    const FaultCase cases[] = {
        {"search", "dbSearch", 1,
         {"Quorvel: Error, BaseNotesDatabase::searchSummaries - Database file could not be read or written"},
         {}},
        {"large summary", "noteOpen", 1,
         {"Quorvel: Error, QuorvelDatabase::removeStatisticsWithoutSummary 700 - Unable to open summary document"},
         {}},
    };
    std::vector<std::string> all;
    for (const auto& doc : statisticsAround()) all.push_back(doc["noteId"]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuorvelServer server(quorvelFixture(statisticsAround()));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        // Set by hand in place of a pass, so that the fault, not a missing pass, is what holds the
        // sweep back.
        quorvel.cleanedUp = true;
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + c.callOffset, plat::status::kIoError);
        quorvel.removeStatisticsWithoutSummary(kServer);
        EXPECT_EQ(server.console.lines(), c.lines);
        EXPECT_EQ(sorted(server.noteIds()), sorted(all));
    }
    QuorvelServer server(quorvelFixture(statisticsAround()));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // The flag is cleared before the sweep, so what holds the sweep back is the pass that did not
    // happen, not the stop request.
    stopRequested = true;
    quorvel.cleanMailEntries({}, kServer);
    stopRequested = false;
    quorvel.removeStatisticsWithoutSummary(kServer);
    EXPECT_EQ(sorted(server.noteIds()), sorted(all));
}

}  // namespace
}  // namespace quorvel_test
