/*
 * Drives views over small simulated databases: walking the IDs that getView collected, looking
 * documents up by key, and refreshing. The collected noteIDs are a snapshot, while a key lookup
 * opens the collection anew, reads it buffer by buffer and closes it again. Failures are provoked
 * by rules that name an operation and the number of the call to fail, so tests add to the calls
 * already made or clear the rules first. An index failure under getView gives an invalid view and
 * a console line, whereas failed lookups and refreshes throw NotesException.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "notes/NotesView.h"
#include "plat/codes.h"
#include "runtime.h"
#include "task/console.h"

using testing_support::FixtureServer;
using testing_support::platformText;

namespace {

using Ids = std::vector<plat::NoteId>;

// Category "a" lists 200 then 300, "b" lists 200 again, "c" lists 100: each document once, in
// the order of its first appearance, which is not the order of the IDs.
const char* const kViews = R"({
  "server": "CN=Mail01/O=Acme", "timezone": "UTC",
  "databases": {
    "views.nsf": {
      "views": [
        {"name": "ByCategory", "selection": "SELECT Form = \"Memo\"", "key": "Categories", "categorized": true},
        {"name": "BySubject", "selection": "SELECT Form = \"Memo\"", "key": "Subject"},
        {"name": "Empty", "selection": "SELECT Form = \"Nothing\"", "key": "Subject"}
      ],
      "documents": [
        {"noteId": "300", "items": {"Form": "Memo", "Subject": "Hello World", "Categories": ["a"]}},
        {"noteId": "200", "items": {"Form": "Memo", "Subject": "hello world", "Categories": ["b", "a"]}},
        {"noteId": "100", "items": {"Form": "Memo", "Subject": "Hello", "Categories": ["c"]}},
        {"noteId": "400", "items": {"Form": "Notice", "Subject": "Hello World"}}
      ]
    }
  }
})";

// Twelve documents under "k" between "j" and "l", read four entries at a time.
nlohmann::json manyKeys() {
    // Fourteen entries in all, so reads of four give 4 + 4 + 4 + 2. The IDs under k run from
    // 0x2000 to 0x202C in steps of 4 and are written as hexadecimal without a prefix, as in
    // kViews.
    nlohmann::json docs = nlohmann::json::array();
    docs.push_back({{"noteId", "1000"}, {"items", {{"Form", "Memo"}, {"Subject", "j"}}}});
    for (int i = 0; i < 12; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%X", 0x2000 + 4 * i);
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Memo"}, {"Subject", "k"}}}});
    }
    docs.push_back({{"noteId", "3000"}, {"items", {{"Form", "Memo"}, {"Subject", "l"}}}});
    return {{"server", "CN=Mail01/O=Acme"},
            {"databases",
             {{"many.nsf",
               {{"views", {{{"name", "BySubject"}, {"selection", "SELECT Form = \"Memo\""}, {"key", "Subject"}}}},
                {"documents", docs}}}}}};
}

Ids kIds() {
    Ids ids;
    for (int i = 0; i < 12; ++i) ids.push_back(0x2000 + 4 * i);
    return ids;
}

const std::vector<std::string> kSmallBuffer = {"SimReadBufferBytes=16"};

// The server is declared before the database, so it is up before open() runs in the constructor
// body and goes away only after the database. Keep the members in this order.
class ViewDatabase : public ::testing::Test {
protected:
    ViewDatabase() { db.open("", "views.nsf"); }
    FixtureServer server{kViews};
    NotesDatabase db;
};

// Four rows (200 and 300 under a, 200 under b, 100 under c) come down to three IDs, and count
// follows the list without repeats.
TEST_F(ViewDatabase, CategorizedMultiValueViewGivesEachDocumentOnceInFirstAppearanceOrder) {
    NotesView view = db.getView("ByCategory");
    EXPECT_FALSE(view.invalid);
    EXPECT_EQ(view.noteIDs, (Ids{0x200, 0x300, 0x100}));
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.database, db.base);
}

TEST(NotesView, TheIndexIsReadAcrossManyBuffers) {
    FixtureServer server(manyKeys(), kSmallBuffer);
    NotesDatabase db;
    db.open("", "many.nsf");
    NotesView view = db.getView("BySubject");
    Ids expected{0x1000};
    for (auto id : kIds()) expected.push_back(id);
    expected.push_back(0x3000);
    EXPECT_EQ(view.noteIDs, expected);
    // Fourteen entries at four a buffer take four reads. One large buffer would give the same IDs,
    // so only the count shows that several were used.
    EXPECT_GT(sim::faults().calls("collectionRead"), 3u) << "the small buffer setting did not apply";
}

// The end of a walk is an invalid document, not an exception. Further calls of getNextDocument
// stay there, and getFirstDocument starts over.
TEST_F(ViewDatabase, WalkingPastTheEndKeepsGivingInvalidDocuments) {
    NotesView view = db.getView("ByCategory");
    std::vector<std::string> walked;
    for (NotesDocument doc = view.getFirstDocument(); !doc.invalid; doc = view.getNextDocument())
        walked.push_back(doc.getNoteID());
    EXPECT_EQ(walked, (std::vector<std::string>{"200", "300", "100"}));
    EXPECT_TRUE(view.getNextDocument().invalid);
    EXPECT_TRUE(view.getNextDocument().invalid);
    EXPECT_EQ(view.getFirstDocument().getNoteID(), "200") << "the walk does not start over";

    // A view that selects nothing is valid and just has no documents, while a default-constructed
    // one is invalid; both answer a walk in the same way.
    NotesView empty = db.getView("Empty");
    EXPECT_FALSE(empty.invalid);
    EXPECT_TRUE(empty.getFirstDocument().invalid);
    EXPECT_TRUE(empty.getNextDocument().invalid);
    NotesView none;
    EXPECT_TRUE(none.invalid);
    EXPECT_TRUE(none.getFirstDocument().invalid);
    EXPECT_TRUE(none.getDocumentByKey("a").invalid);
}

struct KeyCase {
    const char* key;
    Ids all;
    plat::NoteId first;
};

// Case is ignored, but the key has to equal the whole subject: hello finds only 0x100 and not the
// two Hello World documents, and a key cut short or one character too long finds nothing. An empty
// key matches nothing either, and a single lookup then returns 0.
TEST(NotesView, KeyLookupsIgnoreCaseAndWantTheWholeKey) {
    const KeyCase cases[] = {
        {"Hello World", {0x200, 0x300}, 0x200},
        {"HELLO WORLD", {0x200, 0x300}, 0x200},
        {"hello", {0x100}, 0x100},
        {"Hello Wor", {}, 0},
        {"Hello World!", {}, 0},
        {"", {}, 0},
    };
    FixtureServer server(kViews);
    NotesDatabase db;
    db.open("", "views.nsf");
    NotesView view = db.getView("BySubject");
    // Asks the inner view.view object and the outer view alike. keyMatches is compared straight
    // after a lookup because the next lookup replaces it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(view.view->getAllDocsByKey(c.key), c.all);
        EXPECT_EQ(view.view->keyMatches, c.all);
        EXPECT_EQ(view.getAllDocsByKey(c.key), c.all);
        EXPECT_EQ(view.view->getDocByKey(c.key), c.first);
        NotesDocument doc = view.getDocumentByKey(c.key);
        EXPECT_EQ(doc.invalid, c.first == 0);
        if (c.first != 0 && doc.document) {
            EXPECT_EQ(doc.document->noteID, c.first);
        }
        EXPECT_EQ(view.view->collection, 0) << "a collection stays open between calls";
        EXPECT_EQ(view.view->entryBuffer, 0u);
    }
    // Three of the keys matched nothing, and that must not count as a failure of the view.
    EXPECT_FALSE(view.view->invalid);
}

TEST(NotesView, AKeyAcrossSeveralBuffersGivesAllMatchesAndNothingAfter) {
    FixtureServer server(manyKeys(), kSmallBuffer);
    NotesDatabase db;
    db.open("", "many.nsf");
    NotesView view = db.getView("BySubject");
    const auto readsBefore = sim::faults().calls("collectionRead");
    EXPECT_EQ(view.view->getAllDocsByKey("K"), kIds());
    EXPECT_EQ(view.view->entryCount, 12u);
    // Twelve matches need at least three reads; one more, to see that l comes next, is allowed.
    // The lookup of l further down shows that no k matches are left over.
    EXPECT_GE(sim::faults().calls("collectionRead") - readsBefore, 3u);
    EXPECT_EQ(view.view->getDocByKey("k"), 0x2000u);
    EXPECT_EQ(view.view->getAllDocsByKey("l"), (Ids{0x3000}));
}

// count and noteIDs stay as getView read them until refresh() is called, so the fourth memo is
// first seen by a key lookup. refresh() opens exactly one collection and takes over the new order,
// in which Aardvark sorts to the front.
TEST_F(ViewDatabase, RefreshSeesNewDocuments) {
    NotesView view = db.getView("BySubject");
    EXPECT_EQ(view.count, 3u);
    NotesDocument doc = db.newDocument();
    doc.replaceItemValueText("Form", "Memo");
    doc.replaceItemValueText("Subject", "Aardvark");
    doc.save();
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.getAllDocsByKey("aardvark").size(), 1u) << "key lookups read the current index";
    const auto opens = sim::faults().calls("collectionOpen");
    view.refresh();
    EXPECT_EQ(sim::faults().calls("collectionOpen"), opens + 1);
    EXPECT_EQ(view.count, 4u);
    EXPECT_EQ(view.noteIDs.size(), 4u);
    EXPECT_EQ(view.getFirstDocument().getItemValueString("Subject"), "Aardvark");
}

TEST_F(ViewDatabase, AMissingViewThrowsWithThePlatformText) {
    try {
        db.getView("$Users");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "Unable to open view $Users");
        EXPECT_EQ(e.errorText, "Entry not found in index");
        EXPECT_EQ(plat::errorCode(e.status), plat::status::kEntryNotFound);
    }
    // The view exists this time, so only the failing search can cause the exception, which must
    // carry the injected status and not be reported as a missing entry.
    sim::faults().add("designFind", sim::faults().calls("designFind") + 1, plat::status::kIoError);
    try {
        db.getView("BySubject");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "Unable to open view BySubject");
        EXPECT_EQ(e.status, plat::status::kIoError);
        EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
    }
}

// idsBefore counts the IDs from the reads that worked: a fault on read 3 leaves 2 * 4 = 8.
struct FetchFault {
    const char* operation;
    std::uint64_t call;
    std::uint32_t idsBefore;
};

TEST(NotesView, AnIndexThatCannotBeReadGivesAnInvalidViewWithWhatWasRead) {
    const FetchFault faults[] = {
        {"collectionOpen", 1, 0},
        {"collectionRead", 1, 0},
        {"collectionRead", 2, 4},
        {"collectionRead", 3, 8},
    };
    FixtureServer server(manyKeys(), kSmallBuffer);
    NotesDatabase db;
    db.open("", "many.nsf");
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::string(fault.operation) + " " + std::to_string(fault.call));
        // The call numbers in the table are absolute, so the test needs clear() to restart the
        // counts as well as drop the old fault. Otherwise call 2 would already be the first read
        // of the third case.
        sim::faults().clear();
        sim::faults().add(fault.operation, fault.call, plat::status::kCollectionInvalid);
        sim::clearConsole();
        NotesView view;
        EXPECT_NO_THROW(view = db.getView("BySubject"));
        EXPECT_EQ(sim::consoleLines(), (std::vector<std::string>{"Quorvel: Error, NotesView::fetchIndex - " +
                                                                 platformText(plat::status::kCollectionInvalid)}));
        EXPECT_TRUE(view.invalid);
        EXPECT_TRUE(view.view->invalid);
        EXPECT_EQ(view.count, fault.idsBefore);
        EXPECT_EQ(view.noteIDs.size(), fault.idsBefore);
        EXPECT_EQ(view.view->collection, 0);
        EXPECT_EQ(view.view->entryBuffer, 0u);
    }
    sim::faults().clear();
}

struct LookupFault {
    const char* operation;
    bool first;  // getDocByKey, else getAllDocsByKey
    const char* context;
};

// The lookups share one view, which is invalid from the first failure on. An invalid view must
// still open its collection again, or the faults in the later steps would not be reached.
TEST(NotesView, KeyLookupAndRefreshFailuresCloseTheViewAndPassOn) {
    const LookupFault faults[] = {
        {"collectionOpen", false, "NotesView::getAllDocsByKey"},
        {"collectionFindByKey", false, "NotesView::getAllDocsByKey"},
        {"collectionRead", false, "NotesView::getAllDocsByKey"},
        {"collectionOpen", true, "NotesView::getDocByKey"},
        {"collectionFindByKey", true, "NotesView::getDocByKey"},
        {"collectionRead", true, "NotesView::getDocByKey"},
    };
    FixtureServer server(kViews);
    NotesDatabase db;
    db.open("", "views.nsf");
    NotesView view = db.getView("BySubject");
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.context + std::string(" ") + fault.operation);
        sim::faults().add(fault.operation, sim::faults().calls(fault.operation) + 1, plat::status::kIoError);
        try {
            if (fault.first)
                view.view->getDocByKey("hello");
            else
                view.view->getAllDocsByKey("hello");
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, fault.context);
            EXPECT_EQ(e.status, plat::status::kIoError);
            EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
        }
        EXPECT_TRUE(view.view->invalid);
        EXPECT_EQ(view.view->collection, 0);
        EXPECT_EQ(view.view->entryBuffer, 0u);
    }
    // Unlike getView, refresh() passes an index failure on. The old IDs are gone even though
    // nothing new was read. The fault hits one call only, so a second refresh() brings the view
    // back.
    sim::faults().add("collectionRead", sim::faults().calls("collectionRead") + 1, plat::status::kIoError);
    try {
        view.refresh();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "NotesView::fetchIndex");
    }
    EXPECT_TRUE(view.invalid);
    EXPECT_EQ(view.count, 0u);
    view.refresh();
    EXPECT_FALSE(view.invalid);
    EXPECT_EQ(view.count, 3u);
}

class ManyKeysDatabase : public ::testing::Test {
protected:
    ManyKeysDatabase() { db.open("", "many.nsf"); }
    FixtureServer server{manyKeys(), kSmallBuffer};
    NotesDatabase db;
};

// getViewForKeyLookups finds the view but leaves the index unread: the result is valid, has no IDs
// to walk and answers key lookups like a view from getView.
TEST_F(ManyKeysDatabase, AViewForKeyLookupsFindsWhatGetViewFindsWithoutReadingTheIndex) {
    NotesView full = db.getView("BySubject");
    const auto reads = sim::faults().calls("collectionRead");
    NotesView lookups = db.getViewForKeyLookups("BySubject");
    EXPECT_EQ(sim::faults().calls("collectionRead"), reads) << "the index was read";
    EXPECT_FALSE(lookups.invalid);
    EXPECT_TRUE(lookups.noteIDs.empty());
    EXPECT_EQ(lookups.count, 0u);
    EXPECT_TRUE(lookups.getFirstDocument().invalid);
    EXPECT_EQ(lookups.database, db.base);

    // The lookup costs the reads of the same lookup through getView, nothing for the index.
    const auto before = sim::faults().calls("collectionRead");
    EXPECT_EQ(lookups.getAllDocsByKey("K"), kIds());
    // The cost for the lookup-only view. Taking it off the total leaves the cost for the full
    // view: with 4 reads each, 8 - 4 gives 4 again.
    const auto keyReads = sim::faults().calls("collectionRead") - before;
    EXPECT_EQ(full.getAllDocsByKey("K"), kIds());
    EXPECT_EQ(sim::faults().calls("collectionRead") - before - keyReads, keyReads)
        << "the lookup costs more reads than the same lookup through getView";
    // Nothing is filed under m or the empty key, so the two views are compared on misses too.
    for (const char* key : {"k", "j", "l", "m", ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(lookups.getAllDocsByKey(key), full.getAllDocsByKey(key));
        EXPECT_EQ(lookups.getDocByKey(key), full.getDocByKey(key));
        EXPECT_EQ(lookups.getDocumentByKey(key).getNoteID(), full.getDocumentByKey(key).getNoteID());
    }
    EXPECT_EQ(lookups.view->collection, 0);
    EXPECT_EQ(lookups.view->entryBuffer, 0u);
}

struct DecodeFault {
    const char* operation;
    const char* text;
};

// A read whose buffer cannot be locked or measured fails like a read the platform refused:
// never fewer entries, as a lookup answering "not found" for a key that is there would make
// a second document for it. Each read here returns four entries.
TEST_F(ManyKeysDatabase, AReadBufferThatCannotBeDecodedFailsTheRead) {
    // These failures carry a text of their own and not the platform's text for the injected
    // status.
    const DecodeFault faults[] = {
        {"memLock", "Unable to lock the view read buffer"},
        {"memSize", "The view read buffer holds 0 of 4 entries"},
    };
    // An offset of 1 means the next call and 2 the one after it. The expected counts rely on one
    // lock and one size query per read, so the offset also picks the read.
    auto failNext = [](const char* operation, std::uint64_t offset) {
        sim::faults().add(operation, sim::faults().calls(operation) + offset, plat::status::kIoError);
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.operation);
        failNext(fault.operation, 2);
        sim::clearConsole();
        NotesView view = db.getView("BySubject");
        EXPECT_TRUE(view.invalid);
        EXPECT_EQ(view.count, 4u) << "the IDs of the buffer before";
        EXPECT_EQ(sim::consoleLines(),
                  std::vector<std::string>{std::string("Quorvel: Error, NotesView::fetchIndex - ") + fault.text});

        for (const bool first : {false, true}) {
            // getDocByKey needs a single read, so the first has to fail. getAllDocsByKey fails on
            // its second, with four matches already in hand, and must throw rather than return a
            // short list.
            failNext(fault.operation, first ? 1 : 2);
            try {
                if (first)
                    view.view->getDocByKey("k");
                else
                    view.view->getAllDocsByKey("k");
                ADD_FAILURE() << "no exception";
            } catch (const NotesException& e) {
                EXPECT_EQ(e.context, first ? "NotesView::getDocByKey" : "NotesView::getAllDocsByKey");
                EXPECT_EQ(e.errorText, fault.text);
            }
            EXPECT_TRUE(view.view->invalid);
            EXPECT_EQ(view.view->collection, 0);
            EXPECT_EQ(view.view->entryBuffer, 0u);
        }
        EXPECT_EQ(view.view->getAllDocsByKey("k"), kIds()) << "the next lookup reads again";
    }
}

TEST_F(ViewDatabase, AViewForKeyLookupsFailsAsGetViewDoes) {
    const char* const names[] = {"$Users", "BySubject"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        if (std::string(name) == "BySubject")
            sim::faults().add("designFind", sim::faults().calls("designFind") + 1, plat::status::kIoError, true);
        // Both strings stay empty when nothing is thrown. Two silent successes would compare
        // equal, so the prefix check at the end is needed to catch them.
        std::string viaGetView;
        std::string viaLookups;
        plat::Status statusGetView = 0;
        plat::Status statusLookups = 0;
        try {
            db.getView(name);
        } catch (const NotesException& e) {
            viaGetView = e.context + " - " + e.errorText;
            statusGetView = e.status;
        }
        try {
            db.getViewForKeyLookups(name);
        } catch (const NotesException& e) {
            viaLookups = e.context + " - " + e.errorText;
            statusLookups = e.status;
        }
        EXPECT_EQ(viaLookups, viaGetView);
        EXPECT_EQ(statusLookups, statusGetView);
        EXPECT_EQ(viaLookups.rfind("Unable to open view " + std::string(name), 0), 0u) << viaLookups;
    }
    sim::faults().clear();
    // This database was never opened. The error names getView as its context even though the call
    // was getViewForKeyLookups.
    NotesDatabase closed;
    try {
        closed.getViewForKeyLookups("BySubject");
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "NotesDatabase::getView");
        EXPECT_EQ(e.errorText, "Database is not open");
    }
}

// The NotesDatabase object is destroyed at the end of the inner block, yet view.database still
// holds the open database, so key lookups and document reads must go on working.
TEST(NotesView, AViewKeepsItsDatabaseOpen) {
    FixtureServer server(kViews);
    NotesView view;
    {
        NotesDatabase db;
        db.open("", "views.nsf");
        view = db.getView("BySubject");
    }
    ASSERT_TRUE(view.database);
    EXPECT_TRUE(view.database->isOpen);
    EXPECT_EQ(view.getAllDocsByKey("hello"), (Ids{0x100}));
    EXPECT_EQ(view.getFirstDocument().getItemValueString("Subject"), "Hello");
}

}  // namespace
