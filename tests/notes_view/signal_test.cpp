// The signal word of index reads: only the exact index-changed word brings the collection up
// to date, and reading goes on while "more" is set, whatever else the word holds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture_server.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "notes/NotesView.h"
#include "plat/codes.h"
#include "runtime.h"
#include "store/signals.h"
#include "task/console.h"

using testing_support::FixtureServer;
using testing_support::platformText;

namespace {

using Ids = std::vector<plat::NoteId>;

// Subjects j, six times k, l, m: nine entries, four to a 16-byte buffer, so the index takes
// three reads (more, more, end) and "k" two.
nlohmann::json subjects() {
    nlohmann::json docs = nlohmann::json::array();
    const std::pair<const char*, const char*> notes[] = {{"1000", "j"}, {"2000", "k"}, {"2004", "k"}, {"2008", "k"},
                                                         {"200C", "k"}, {"2010", "k"}, {"2014", "k"}, {"3000", "l"},
                                                         {"3004", "m"}};
    for (const auto& [id, subject] : notes)
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Memo"}, {"Subject", subject}}}});
    // Brace lists of pairs that start with a string become JSON objects and other lists become
    // arrays, so the extra braces around the view make "views" an array of one object.
    return {{"server", "CN=Mail01/O=Acme"},
            {"databases",
             {{"signals.nsf",
               {{"views", {{{"name", "BySubject"}, {"selection", "SELECT Form = \"Memo\""}, {"key", "Subject"}}}},
                {"documents", docs}}}}}};
}

// Index order: by subject, and by ID among the equal k subjects.
const Ids kIndex{0x1000, 0x2000, 0x2004, 0x2008, 0x200C, 0x2010, 0x2014, 0x3000, 0x3004};
const Ids kUnderK{0x2000, 0x2004, 0x2008, 0x200C, 0x2010, 0x2014};
const std::vector<std::string> kSmallBuffer = {"SimReadBufferBytes=16"};

enum class Operation { Index, AllByKey, DocByKey };

// Forced bits for the reads of the next operation, numbered from 1 for its first read.
using Forced = std::vector<std::pair<std::uint64_t, std::uint16_t>>;

// The rules go by the total count of reads so far, so this has to run right before the operation
// it is meant for. With 5 reads already made, {{3, 0x0004}} becomes "8:4;", the third read from
// now.
void forceSignals(const Forced& forced) {
    const std::uint64_t before = sim::faults().calls("collectionRead");
    std::string rules;
    for (const auto& [read, bits] : forced) rules += std::to_string(before + read) + ":" + std::to_string(bits) + ";";
    sim::store::setCollectionSignals(rules);
}

// The reads and updates are what one operation adds to the counters, not totals.
struct SignalCase {
    const char* name;
    Operation operation;
    const char* key;
    Forced forced;
    Ids expected;
    std::uint64_t reads;
    std::uint64_t updates;
};

// Bit 0x0004 says that the index changed and 0x0020 that more entries follow; forced bits are
// added to those the read sets itself. An update is expected only where 0x0004 ends up alone. On
// read 3 of the index it does, while on read 1 the natural more bit makes it 0x0024.
TEST(NotesViewSignals, OnlyTheExactIndexChangedWordAsksForAnUpdate) {
    // More forced on read 3 costs a fourth read that adds no IDs. The lookup of k stops after read
    // 2 even with more forced, since that buffer already holds l behind the last k. A single
    // lookup of k has the natural more bit on its one read, so no update follows; l and m are the
    // last entries, so there the changed bit stands alone.
    const SignalCase cases[] = {
        {"index, nothing forced", Operation::Index, "", {}, kIndex, 3, 0},
        {"index, changed with more on the first read", Operation::Index, "", {{1, 0x0024}}, kIndex, 3, 0},
        {"index, changed on the first read (more set too)", Operation::Index, "", {{1, 0x0004}}, kIndex, 3, 0},
        {"index, changed with more on the last read", Operation::Index, "", {{3, 0x0024}}, kIndex, 4, 0},
        {"index, changed alone on the last read", Operation::Index, "", {{3, 0x0004}}, kIndex, 3, 1},
        {"index, changed on a middle and the last read", Operation::Index, "", {{2, 0x0004}, {3, 0x0004}}, kIndex, 3, 1},
        {"index, more forced past the end", Operation::Index, "", {{3, 0x0020}, {4, 0x0020}}, kIndex, 4, 0},
        {"index, changed alone on the read past the end", Operation::Index, "", {{3, 0x0020}, {4, 0x0004}}, kIndex, 4, 1},
        {"index, other bits are no index change", Operation::Index, "", {{3, 0x0104}}, kIndex, 3, 0},
        {"key, changed with more", Operation::AllByKey, "k", {{1, 0x0024}}, kUnderK, 2, 0},
        {"key, changed alone on the last read", Operation::AllByKey, "k", {{2, 0x0004}}, kUnderK, 2, 1},
        {"key, more forced after the last match", Operation::AllByKey, "k", {{2, 0x0020}}, kUnderK, 2, 0},
        {"key, changed alone on its only read", Operation::AllByKey, "l", {{1, 0x0004}}, {0x3000}, 1, 1},
        {"first, changed with more", Operation::DocByKey, "k", {{1, 0x0004}}, {0x2000}, 1, 0},
        {"first, changed with more forced", Operation::DocByKey, "l", {{1, 0x0024}}, {0x3000}, 1, 0},
        {"first, changed alone", Operation::DocByKey, "l", {{1, 0x0004}}, {0x3000}, 1, 1},
    };
    FixtureServer server(subjects(), kSmallBuffer);
    NotesDatabase db;
    db.open("", "signals.nsf");
    // Opened before any bits are forced and shared by the key lookups; the index cases open a view
    // of their own.
    NotesView view = db.getView("BySubject");
    ASSERT_EQ(view.noteIDs, kIndex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forceSignals(c.forced);
        const auto reads = sim::faults().calls("collectionRead");
        const auto updates = sim::faults().calls("collectionUpdate");
        Ids got;
        if (c.operation == Operation::Index) {
            NotesView fresh = db.getView("BySubject");
            EXPECT_FALSE(fresh.invalid);
            EXPECT_EQ(fresh.count, kIndex.size());
            got = fresh.noteIDs;
        } else if (c.operation == Operation::AllByKey) {
            got = view.view->getAllDocsByKey(c.key);
        } else {
            got = {view.view->getDocByKey(c.key)};
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(sim::faults().calls("collectionRead") - reads, c.reads);
        EXPECT_EQ(sim::faults().calls("collectionUpdate") - updates, c.updates);
        EXPECT_EQ(view.view->collection, 0);
        EXPECT_EQ(view.view->entryBuffer, 0u);
    }
    // The rules are set through a free function and not on this server object, so the test takes
    // them away itself.
    sim::store::setCollectionSignals("");
}

TEST(NotesViewSignals, AFailedUpdateFailsTheReadThatAskedForIt) {
    FixtureServer server(subjects(), kSmallBuffer);
    NotesDatabase db;
    db.open("", "signals.nsf");
    NotesView view = db.getView("BySubject");

    // Faults also go by the absolute call number, so calls + 1 means the next update. The changed
    // bit alone on read 3 is what makes that update happen.
    sim::faults().add("collectionUpdate", sim::faults().calls("collectionUpdate") + 1, plat::status::kIoError);
    forceSignals({{3, 0x0004}});
    sim::clearConsole();
    // getView does not throw here: it prints the failure and returns an invalid view. The ninth ID
    // belongs to the read whose update failed, so only the 8 IDs of the first two reads remain.
    NotesView failed = db.getView("BySubject");
    EXPECT_EQ(sim::consoleLines(), (std::vector<std::string>{"Quorvel: Error, NotesView::fetchIndex - " +
                                                             platformText(plat::status::kIoError)}));
    EXPECT_TRUE(failed.invalid);
    EXPECT_EQ(failed.noteIDs, (Ids(kIndex.begin(), kIndex.begin() + 8))) << "what the earlier reads gave is kept";
    EXPECT_EQ(failed.view->collection, 0);

    // Lookups by key throw instead. From l on, one read reaches the end of the index, so 0x0004 on
    // read 1 stands alone and asks for the update.
    const std::pair<bool, const char*> lookups[] = {{false, "NotesView::getAllDocsByKey"}, {true, "NotesView::getDocByKey"}};
    for (const auto& [first, context] : lookups) {
        SCOPED_TRACE(context);
        sim::faults().add("collectionUpdate", sim::faults().calls("collectionUpdate") + 1, plat::status::kIoError);
        forceSignals({{1, 0x0004}});
        try {
            if (first)
                view.view->getDocByKey("l");
            else
                view.view->getAllDocsByKey("l");
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, context);
            EXPECT_EQ(e.status, plat::status::kIoError);
        }
        // The second lookup runs on the view that the first one left invalid, and must still get
        // as far as its own fault.
        EXPECT_TRUE(view.view->invalid);
        EXPECT_EQ(view.view->collection, 0);
        EXPECT_EQ(view.view->entryBuffer, 0u);
    }
    sim::store::setCollectionSignals("");
}

}  // namespace
