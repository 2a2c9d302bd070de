/*
 * Checks what QuorvelDatabase::open leaves behind for good, refused, missing and damaged
 * databases. The flags opened and designValid, the state of the views and the answer of
 * hasNonOrphanEntry tell the outcomes apart. These differ in kind: a wrong template build is
 * logged and the views still open, a missing database is silent, and a damaged database or a
 * missing view throws NotesException.
 */
#include <gtest/gtest.h>

#include "notes/NotesException.h"
#include "quorvel_fixture.h"

namespace quorvel_test {
namespace {

// Compared whole with the console line, so the spelling has to match the message letter for
// letter.
const std::string kRefused =
    "Quorvel: Error, Design version of quorvel.nsf is incompatable. Replace design with a correct template";

struct DesignCase {
    const char* name;
    const char* build;
    bool accepted;
};

TEST(QuorvelDatabaseDesign, TemplateNameAndBuildDecide) {
    // The template name is matched without regard to letter case, the build as exact text: 2.0.1a,
    // 2.0.2 and 2.0 are all refused.
    const DesignCase cases[] = {
        {"Quorvel", "2.0.1", true},
        {"QUORVEL", "2.0.1", true},
        {"quorvel", "2.0.1", true},
        {"Quorvel", "2.0.1a", false},
        {"Quorvel", "2.0.2", false},
        {"Quorvel", "2.0", false},
        {"Quorvel", "", false},
        {"", "2.0.1", false},
        {"Quorvel2", "2.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.build);
        QuorvelServer server(quorvelFixture(
            {summaryDoc("20E", "000000AB00000001", "0")},
            json{{"templateBuild", {{"name", c.name}, {"build", c.build}}}}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        EXPECT_TRUE(quorvel.opened);
        EXPECT_EQ(quorvel.designValid, c.accepted);
        EXPECT_EQ(server.console.lines(), c.accepted ? std::vector<std::string>{} : std::vector<std::string>{kRefused});
        // The views are there whatever the design check said.
        EXPECT_FALSE(quorvel.allMain.invalid);
        EXPECT_FALSE(quorvel.allMainNonOrphan.invalid);
        EXPECT_EQ(quorvel.allMain.count, 1u);
        EXPECT_TRUE(quorvel.hasNonOrphanEntry("000000AB00000001"));
    }
}

TEST(QuorvelDatabaseDesign, NoTemplateInformationIsRefused) {
    json fixture = quorvelWithViews({}, {"$AllMain", "$AllMainNonOrphan"});
    // The helper sets an accepted build; erasing it leaves a database whose views are in order but
    // whose template is unknown.
    fixture["databases"]["quorvel.nsf"].erase("templateBuild");
    QuorvelServer server(fixture);
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    EXPECT_TRUE(quorvel.opened);
    EXPECT_FALSE(quorvel.designValid);
    EXPECT_EQ(server.console.lines(), std::vector<std::string>{kRefused});
    EXPECT_FALSE(quorvel.allMain.invalid);
}

TEST(QuorvelDatabaseOpen, MissingDatabaseLeavesItClosedWithoutMessage) {
    QuorvelServer server(json{{"server", kServer}, {"databases", json::object()}});
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    EXPECT_FALSE(quorvel.opened);
    EXPECT_FALSE(quorvel.designValid);
    EXPECT_TRUE(quorvel.allMain.invalid);
    EXPECT_FALSE(quorvel.hasNonOrphanEntry("000000AB00000001"));
    EXPECT_TRUE(server.console.lines().empty());
}

TEST(QuorvelDatabaseOpen, DamagedDatabaseRaises) {
    QuorvelServer server(quorvelFixture({}, json{{"openStatus", 260}}));
    QuorvelDatabase quorvel;
    try {
        quorvel.open("quorvel.nsf");
        // FAIL returns from the test, so an open that does not throw cannot pass.
        FAIL() << "a damaged database must raise";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "Unable to open database quorvel.nsf");
        EXPECT_EQ(e.status, 260);
    }
    EXPECT_FALSE(quorvel.opened);
}

TEST(QuorvelDatabaseOpen, MissingViewRaisesAndLeavesNoLookup) {
    for (const char* missing : {"$AllMain", "$AllMainNonOrphan"}) {
        SCOPED_TRACE(missing);
        // Only the other view is in the database, so the one that fails is known and its name must
        // be in the context.
        const std::string other = std::string(missing) == "$AllMain" ? "$AllMainNonOrphan" : "$AllMain";
        const json fixture = quorvelWithViews({summaryDoc("20E", "000000AB00000001", "0")}, {other});
        QuorvelServer server(fixture);
        QuorvelDatabase quorvel;
        try {
            quorvel.open("quorvel.nsf");
            FAIL() << "a missing view must raise";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, std::string("Unable to open view ") + missing);
            EXPECT_EQ(e.errorText, "Entry not found in index");
        }
        // The database was opened and its design accepted before the view failed, so both flags
        // stay true. The lookup still answers false for a summary that exists, even when
        // $AllMainNonOrphan itself is there and only $AllMain is missing.
        EXPECT_TRUE(quorvel.opened);
        EXPECT_TRUE(quorvel.designValid);
        EXPECT_FALSE(quorvel.hasNonOrphanEntry("000000AB00000001"));
    }
}

// The four summaries have types 0 to 3; the lookup knows the first three. An unknown or empty
// replica ID and a call before open give false, not an exception.
TEST(QuorvelDatabaseOpen, NonOrphanLookup) {
    QuorvelServer server(quorvelFixture({summaryDoc("20E", "000000AB00000001", "0"),
                                         summaryDoc("212", "000000AB00000002", "1"),
                                         summaryDoc("216", "000000AB00000003", "2"),
                                         summaryDoc("21A", "000000AB00000004", "3")}));
    QuorvelDatabase quorvel;
    EXPECT_FALSE(quorvel.hasNonOrphanEntry("000000AB00000001")) << "before open";
    quorvel.open("quorvel.nsf");
    ASSERT_TRUE(quorvel.designValid);
    EXPECT_TRUE(quorvel.hasNonOrphanEntry("000000AB00000001"));
    EXPECT_TRUE(quorvel.hasNonOrphanEntry("000000AB00000002"));
    EXPECT_TRUE(quorvel.hasNonOrphanEntry("000000AB00000003"));
    EXPECT_FALSE(quorvel.hasNonOrphanEntry("000000AB00000004")) << "an orphan is no known mail file";
    EXPECT_FALSE(quorvel.hasNonOrphanEntry("000000AB0000000F"));
    EXPECT_FALSE(quorvel.hasNonOrphanEntry(""));
}

}  // namespace
}  // namespace quorvel_test
