// SimCollectionSignal: chosen collection reads answer extra signal bits, counted as the fault
// table counts calls, from notes.ini or set while the runtime runs.
#include <stdexcept>

#include "plat/codes.h"
#include "runtime.h"
#include "store/signals.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Server;
using Ids = std::vector<plat::NoteId>;
using Signals = std::vector<std::uint16_t>;

// Five documents in one view, read two entries a buffer (SimReadBufferBytes=8): three reads
// hold them all, and a fourth from the end returns nothing.
json fiveDocuments() {
    json docs = json::array();
    // Each ID serves as the Subject too, and so as the view's key, which makes the key order the
    // same as the ID order that kAll expects.
    for (const char* id : {"104", "108", "10C", "110", "114"})
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Memo"}, {"Subject", id}}}});
    return {{"databases",
             {{"five.nsf",
               {{"views", {{{"name", "Subjects"}, {"selection", "SELECT Form = \"Memo\""}, {"key", "Subject"}}}},
                {"documents", docs}}}}}};
}

// The IDs are written in hexadecimal, as the fixture's strings are: "10C" becomes 0x10C.
const Ids kAll{0x104, 0x108, 0x10C, 0x110, 0x114};
// Five entries at two a buffer come as 2, 2, 1 and 0: entries still follow the first two reads,
// while the third takes the last one and the fourth finds none.
const Signals kNatural{plat::kSignalMore, plat::kSignalMore, 0, 0};

// Signals and statuses hold one element per read, failed reads included; ids runs on across the
// reads without marking where one ended.
struct Reads {
    Ids ids;
    Signals signals;
    std::vector<plat::Status> statuses;
};

// A fixed number of reads from the start of the view, whatever their signals say.
Reads readTimes(int times) {
    Reads r;
    Db db("five.nsf");
    plat::NoteId view = 0;
    plat::CollectionHandle coll = 0;
    EXPECT_EQ(plat::designFind(db.handle, "Subjects", plat::noteclass::kView, "-G40n^", 0, &view), 0);
    EXPECT_EQ(plat::collectionOpen(db.handle, db.handle, view, 0, 0, &coll), 0);
    // A zeroed position stands at the start of the view. Each read moves it on, so it has to live
    // outside the loop.
    plat::CollectionPosition pos{};
    for (int i = 0; i < times; ++i) {
        plat::MemHandle buffer = 0;
        std::uint32_t count = 0;
        // Preset to a value no test expects, so a successful read that left the signal unwritten
        // would show in the comparison.
        std::uint16_t signal = 0xFFFF;
        r.statuses.push_back(plat::collectionRead(coll, &pos, plat::kNavNext, 1, plat::kNavNext, 0xFFFFFFFF,
                                                  plat::kReturnNoteId, &buffer, nullptr, nullptr, &count, &signal));
        // A failed or empty read may leave no buffer. One that is given belongs to the caller and
        // must be unlocked and freed, or the server's session fails the test at its end.
        if (buffer) {
            auto* p = static_cast<const plat::NoteId*>(plat::memLock(buffer));
            r.ids.insert(r.ids.end(), p, p + count);
            plat::memUnlock(buffer);
            plat::memFree(buffer);
        }
        r.signals.push_back(signal);
    }
    // Closed by hand while the database is still open, since db closes its handle only when the
    // function returns.
    if (coll) plat::collectionClose(coll);
    return r;
}

struct SignalCase {
    const char* setting;
    Signals signals;
};

TEST(CollectionSignal, NotesIniRulesAddBitsToTheChosenReadsOnly) {
    // Bits are ORed into the read's own signal: 0x0020 with rule 2:0x4 gives 0x0024. Blanks, a
    // trailing semicolon, decimal or hexadecimal bits and two rules for one call are accepted. A
    // bit may be forced where nothing follows, as in 4:0x20, and 5:4 is never reached by four
    // reads.
    const SignalCase cases[] = {
        {"", kNatural},
        {"2:0x4", {0x0020, 0x0024, 0, 0}},
        {"1:4;3:0x0024", {0x0024, 0x0020, 0x0024, 0}},
        {" 2 : 4 ; 2:0x0020 ;", {0x0020, 0x0024, 0, 0}},
        {"4:0x20", {0x0020, 0x0020, 0, 0x0020}},
        {"3:0X8000", {0x0020, 0x0020, 0x8000, 0}},
        {"5:4", kNatural},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new server for each case starts the call count again, so the numbers in a rule mean
        // this case's reads.
        Server server(fiveDocuments(), std::string("SimReadBufferBytes=8\nSimCollectionSignal=") + c.setting + "\n");
        Reads r = readTimes(4);
        // The parentheses matter: they make four zeros, where braces would make the two elements 4
        // and 0.
        EXPECT_EQ(r.statuses, (std::vector<plat::Status>(4, 0)));
        EXPECT_EQ(r.signals, c.signals);
        EXPECT_EQ(r.ids, kAll) << "forced bits change no entry";
    }
}

TEST(CollectionSignal, ReadsAreCountedLikeFaultsAndRulesCanBeSetWhileRunning) {
    Server server(fiveDocuments(), "SimReadBufferBytes=8\nSimFault=collectionRead:1:0x0103\nSimCollectionSignal=2:4\n");
    Reads first = readTimes(2);
    EXPECT_EQ(first.statuses, (std::vector<plat::Status>{0x0103, 0}));
    ASSERT_EQ(first.signals.size(), 2u);
    EXPECT_EQ(first.signals[1], 0x0024) << "the failed read counts as the first";
    // The failed read left the position at the start, so the second read returns the first two
    // entries.
    EXPECT_EQ(first.ids, (Ids{0x104, 0x108}));
    EXPECT_EQ(sim::faults().calls("collectionRead"), 2u);

    sim::store::setCollectionSignals("4:0x4");
    EXPECT_EQ(sim::Runtime::get().settings().get("SimCollectionSignal"), "4:0x4");
    // The count runs on over a newly opened collection: these are calls 3, 4 and 5, so the rule
    // for call 4 meets the second of them.
    EXPECT_EQ(readTimes(3).signals, (Signals{0x0020, 0x0024, 0}));

    // Five reads are done, so call 6 is the next one. The name in lower case reaches the same
    // setting.
    sim::Runtime::get().settings().set("simcollectionsignal", "6:0x0004");
    EXPECT_EQ(readTimes(1).signals, (Signals{0x0024})) << "a setting changed directly applies too";

    sim::store::setCollectionSignals("");
    EXPECT_EQ(readTimes(4).signals, kNatural);
}

TEST(CollectionSignal, MalformedRulesAreRefusedWithThePartNamed) {
    // Call numbers are decimal only, so 0x2 is refused before the colon though bits may be
    // hexadecimal after it. In a list, the message names just the part at fault.
    const std::pair<const char*, const char*> bad[] = {
        {"2", "'2': expected call:bits"},
        {"0:4", "'0:4': calls start at 1"},
        {"x:4", "'x:4': bad number 'x'"},
        {"0x2:4", "'0x2:4': bad number '0x2'"},
        {"2:", "'2:': bad number ''"},
        {"2:0", "'2:0': bits must be 1 to 0xFFFF"},
        {"2:0x10000", "'2:0x10000': bits must be 1 to 0xFFFF"},
        {"1:4;2:4z", "'2:4z': bad number '4z'"},
        {"-1:4", "'-1:4': bad number '-1'"},
    };
    // Starts with a valid rule, so that a refused text can be seen to leave the earlier setting in
    // place.
    Server server(fiveDocuments(), "SimReadBufferBytes=8\nSimCollectionSignal=1:0x4\n");
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        try {
            sim::store::parseSignalRules(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("SimCollectionSignal ") + message), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(sim::store::setCollectionSignals(text), std::invalid_argument);
        EXPECT_EQ(sim::Runtime::get().settings().get("SimCollectionSignal"), "1:0x4") << "a refused text is kept out";
    }
    // A mistyped notes.ini value fails every read rather than forcing nothing.
    sim::Runtime::get().settings().set("SimCollectionSignal", "2:four");
    // Setting the value directly skips the check that setCollectionSignals makes, so the error
    // appears at the reads; finding and opening the view still succeed.
    Reads r = readTimes(2);
    EXPECT_EQ(r.statuses, (std::vector<plat::Status>(2, plat::status::kBadArgument)));
    EXPECT_TRUE(r.ids.empty());
}

}  // namespace
