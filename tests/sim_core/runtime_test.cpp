/*
 * Checks the settings a simulated runtime starts from, the rules that make a named operation fail
 * on a chosen call, and the text given for a status code. Rule text is parsed into records, a
 * fault table counts calls by operation name and answers 0 or the rule's status, and starting the
 * runtime on a directory's notes.ini puts such rules where sim::faultPoint meets them. The
 * FaultTable tests work on tables of their own, while the Runtime tests share one process-wide
 * runtime, so each must leave it stopped for the next.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"
#include "plat/codes.h"
#include "plat/env.h"
#include "runtime.h"
#include "testing.h"

namespace {

TEST(Settings, KeysIgnoreCaseAndKeepFileOrder) {
    // The last line repeats the first key in another case: its value wins, but the entry keeps its
    // first place and spelling, so two entries remain. The values hold '=' themselves, so only the
    // first '=' splits a line.
    auto s = sim::Settings::parse("; comment\nServerName = CN=Mail01/O=Acme\n\nTimezone=Europe/Berlin\nservername=CN=Other/O=Acme\n");
    EXPECT_EQ(s.get("SERVERNAME", ""), "CN=Other/O=Acme");
    EXPECT_EQ(s.get("timezone", ""), "Europe/Berlin");
    EXPECT_FALSE(s.get("Missing").has_value());
    ASSERT_EQ(s.entries().size(), 2u);
    EXPECT_EQ(s.entries()[0].first, "ServerName");
}

TEST(FaultRules, ParseForms) {
    // "2" means that call alone, "*" every call and "3+" the third and all later ones. Blanks
    // around a rule are dropped, and a status may be decimal or hexadecimal.
    auto rules = sim::parseFaultRules("dbOpen:2:259; noteUpdate:*:0x8123 ;itemSetText:3+:548");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].operation, "dbOpen");
    EXPECT_EQ(rules[0].call, 2u);
    EXPECT_FALSE(rules[0].fromThenOn);
    EXPECT_EQ(rules[0].status, 259);
    EXPECT_TRUE(rules[1].fromThenOn);
    EXPECT_EQ(rules[1].status, 0x8123);
    EXPECT_EQ(rules[2].call, 3u);
    EXPECT_TRUE(rules[2].fromThenOn);
}

TEST(FaultRules, BadRulesNameThePart) {
    // In turn: missing fields, a call that is no number, status 0 (which would mean success), call
    // 0 (counting starts at 1), an empty operation, and a status one above what 16 bits hold.
    for (const char* bad : {"dbOpen", "dbOpen:x:5", "dbOpen:1:0", "dbOpen:0:5", ":1:5", "dbOpen:1:0x10000"}) {
        try {
            sim::parseFaultRules(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("fault rule"), std::string::npos) << e.what();
        }
    }
}

TEST(FaultTable, NthCallAndLaterCalls) {
    sim::FaultTable t;
    // Without the last argument a rule hits one call only, so "op" answers 0, 77, 0; with true it
    // holds from that call on.
    t.add("op", 2, 77);
    t.add("later", 2, 88, true);
    EXPECT_EQ(t.check("op"), 0);
    EXPECT_EQ(t.check("op"), 77);
    EXPECT_EQ(t.check("op"), 0);
    EXPECT_EQ(t.check("later"), 0);
    EXPECT_EQ(t.check("later"), 88);
    EXPECT_EQ(t.check("later"), 88);
    EXPECT_EQ(t.calls("op"), 3u);
}

// Calls are counted by name, whether they come by call site or by name, and a call site seen
// before still meets rules added, and counts cleared, after it was first seen.
TEST(FaultTable, CallSitesAndNamesShareOneCount) {
    sim::FaultTable t;
    EXPECT_EQ(t.checkSite("noteOpen"), 0);
    // A copy in its own storage has another address than the literal, so the shared count must go
    // by the text.
    std::string name = "noteOpen";
    EXPECT_EQ(t.check(name), 0);
    EXPECT_EQ(t.checkSite("noteOpen"), 0);
    EXPECT_EQ(t.calls("noteOpen"), 3u);

    // Three calls are already counted, and a rule's number runs from the first of them: the fourth
    // call passes and the fifth gets 99.
    t.add("noteOpen", 5, 99);
    EXPECT_EQ(t.checkSite("noteOpen"), 0);
    EXPECT_EQ(t.checkSite("noteOpen"), 99);
    EXPECT_EQ(t.checkSite("noteOpen"), 0);
    EXPECT_EQ(t.checkSite("noteClose"), 0);
    EXPECT_EQ(t.calls("noteClose"), 1u);
    EXPECT_EQ(t.calls("noteOpen"), 6u);

    t.clear();
    EXPECT_EQ(t.calls("noteOpen"), 0u);
    EXPECT_EQ(t.checkSite("noteOpen"), 0);
    EXPECT_EQ(t.calls("noteOpen"), 1u);
    t.add("noteOpen", 2, 42, true);
    EXPECT_EQ(t.checkSite("noteOpen"), 42);
    EXPECT_EQ(t.check("noteOpen"), 42);
    EXPECT_EQ(t.calls("unknown"), 0u);
}

// Many call sites fill the cache of call sites beyond its size; each keeps its own count.
TEST(FaultTable, ManyCallSitesKeepTheirCounts) {
    sim::FaultTable t;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("op" + std::to_string(i));
    // Due only in the second round; a count mixed up with another name's would fire it too early
    // or not at all.
    t.add("op1234", 2, 55);
    for (int round = 0; round < 2; ++round)
        for (const auto& n : names) {
            plat::Status s = t.checkSite(n.c_str());
            EXPECT_EQ(s, (n == "op1234" && round == 1) ? 55 : 0) << n;
        }
    for (const auto& n : names) ASSERT_EQ(t.calls(n), 2u) << n;
}

TEST(Runtime, InstallsRulesFromNotesIni) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\nSimFault=someOp:1:300\nSimFault2=otherOp:2:301\n");
    {
        // The session ends with this block, so the checks after it see a stopped runtime, in which
        // a fault point answers 0.
        testing_support::RuntimeSession session(dir.path());
        EXPECT_EQ(sim::faultPoint("someOp"), 300);
        EXPECT_EQ(sim::faultPoint("otherOp"), 0);
        EXPECT_EQ(sim::faultPoint("otherOp"), 301);
        EXPECT_EQ(sim::Runtime::get().settings().get("servername", ""), "CN=Mail01/O=Acme");
    }
    EXPECT_FALSE(sim::Runtime::running());
    EXPECT_EQ(sim::faultPoint("someOp"), 0);
}

TEST(Runtime, BadFaultRuleRefusesToStart) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir.path() / "notes.ini", "SimFault=broken\n");
    std::string message;
    EXPECT_NE(sim::Runtime::start(dir.path(), &message), 0);
    EXPECT_NE(message.find("notes.ini"), std::string::npos);
    EXPECT_FALSE(sim::Runtime::running());
}

// A crash point or hold that does not parse refuses the start with the setting and its value.
TEST(Runtime, BadCrashPointsRefuseToStartNamingSettingAndValue) {
    const std::vector<std::string> bad = {
        "SimCrash=noteUpdate",        "SimCrash=noteUpdate:0",       "SimCrash=:3",
        "SimCrash=noteUpdate:x",      "SimCrash=noteUpdate:2:later", "SimCrash=noteUpdate:2:",
        "SimCrashWrite=0",            "SimCrashWrite=5:half",        "SimCrashWrite=-1",
        "SimCrashWrite=99999999999",  "SimHold=noteUpdate",          "SimHold=noteUpdate:1:after",
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        testing_support::TempDir dir;
        testing_support::writeFile(dir.path() / "notes.ini", line + "\n");
        std::string message;
        EXPECT_NE(sim::Runtime::start(dir.path(), &message), 0);
        // Only the first '=' separates setting and value, so "SimCrash=:3" must be reported as
        // SimCrash ':3'.
        const auto eq = line.find('=');
        EXPECT_NE(message.find(line.substr(0, eq) + " '" + line.substr(eq + 1) + "'"), std::string::npos) << message;
        EXPECT_FALSE(sim::Runtime::running());
    }
    for (const std::string good : {"SimCrash=noteUpdate:3", "SimCrash=noteUpdate:3:before", "SimCrash=noteUpdate:3:after",
                                   "SimCrashWrite=7", "SimCrashWrite=7:torn", "SimHold=yieldToServer:2"}) {
        SCOPED_TRACE(good);
        testing_support::TempDir dir;
        testing_support::writeFile(dir.path() / "notes.ini", good + "\n");
        std::string message;
        EXPECT_EQ(sim::Runtime::start(dir.path(), &message), 0) << message;
        // Without this the runtime would still be running when the next round starts one on
        // another directory.
        sim::Runtime::stop();
    }
}

TEST(ErrorText, FlagBitsDoNotChangeTheText) {
    char a[256], b[256];
    plat::errorText(nullptr, plat::status::kQueueExists, a, sizeof a);
    // 0xC000 sets the two top bits of the status, which the lookup must leave out.
    plat::errorText(nullptr, plat::status::kQueueExists | 0xC000, b, sizeof b);
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, "");
    plat::errorText(nullptr, plat::status::kEntryNotFound, a, sizeof a);
    EXPECT_STREQ(a, "Entry not found in index");
    // An unknown code gives length 0 and also empties the buffer, which still held the previous
    // text.
    EXPECT_EQ(plat::errorText(nullptr, 0x3FFE, a, sizeof a), 0);
    EXPECT_STREQ(a, "");
    char tiny[5];
    // Five bytes take four characters and the terminator; the length returned is that of the cut
    // text, 4, not the full 24.
    EXPECT_EQ(plat::errorText(nullptr, plat::status::kEntryNotFound, tiny, sizeof tiny), 4);
    EXPECT_STREQ(tiny, "Entr");
}

}  // namespace
