// The platform calls each reader makes, by item type: the existence test, one type test per
// type it tries in turn, then the value. The sequence is part of the design (fault rules count
// on it), so a reader that remembers a type or skips a test shows here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "fixture_server.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"
#include "runtime.h"

using testing_support::FixtureServer;

namespace {

using Calls = std::map<std::string, std::uint64_t>;

// The calls being compared. One that is not named here goes unnoticed by the test, so a platform
// call added to a reader must be added here as well.
const char* const kOperations[] = {"itemInfo",          "itemGetText",  "itemTextListCount", "itemTextListEntry",
                                   "itemGetTime",       "convertRfc822Item", "memLock"};

// Operations without calls are entered with 0, so two snapshots have the same keys and the at() in
// made() finds each one.
Calls counts() {
    Calls c;
    for (const char* op : kOperations) c[op] = sim::faults().calls(op);
    return c;
}

// Runs the reader between two snapshots and keeps the operations whose count moved. A call that
// was not expected thus adds a key and breaks the comparison, just as a missing one does.
Calls made(const std::function<void()>& read) {
    const Calls before = counts();
    read();
    Calls delta;
    for (const auto& [op, n] : counts())
        if (n != before.at(op)) delta[op] = n - before.at(op);
    return delta;
}

TEST(ReaderCalls, OneTypeTestPerTypeTriedThenTheValue) {
    FixtureServer server(nlohmann::json::parse(R"({
      "server": "CN=Mail01/O=Acme", "timezone": "UTC", "clock": "2026-12-21T07:00:00Z",
      "databases": {"mail/d.nsf": {"documents": [
        {"noteId": "10", "created": "2019-05-01T10:00:00Z", "items": {
          "Form": "Memo", "Names": ["ab", "c"], "Count": 3, "When": {"time": "2020-02-03T04:05:06Z"},
          "Times": {"times": ["2021-01-01T00:00:00Z"]}, "Posted": {"rfc822": "Wed, 01 May 2019 10:00:00 +0000"}}}
      ]}}})"));
    NotesDatabase db;
    db.open("", "mail/d.nsf");
    NotesDocument doc = db.getDocumentByNoteID(0x10);
    ASSERT_FALSE(doc.invalid);
    // For "string" on Names, itemInfo is called 3 times: existence, text, text list; one entry is
    // then read. Count also takes 3 but, being a number, matches neither type and no value is
    // read. As a "list", Names reads its count and then both entries.
    const struct {
        const char* reader;
        const char* item;
        Calls calls;
    } cases[] = {
        {"string", "Form", {{"itemInfo", 2}, {"itemGetText", 1}}},
        {"string", "Names", {{"itemInfo", 3}, {"itemTextListEntry", 1}}},
        {"string", "Count", {{"itemInfo", 3}}},
        {"string", "Missing", {{"itemInfo", 1}}},
        {"list", "Form", {{"itemInfo", 2}, {"itemGetText", 1}}},
        {"list", "Names", {{"itemInfo", 3}, {"itemTextListCount", 1}, {"itemTextListEntry", 2}}},
        {"time", "Posted", {{"itemInfo", 2}, {"convertRfc822Item", 1}, {"itemGetTime", 1}}},
        {"time", "When", {{"itemInfo", 3}, {"itemGetTime", 1}}},
        {"time", "Times", {{"itemInfo", 5}, {"memLock", 1}}},
        {"time", "Form", {{"itemInfo", 4}}},
        {"time", "Missing", {{"itemInfo", 1}}},
        {"times", "When", {{"itemInfo", 2}, {"itemGetTime", 1}}},
        {"times", "Times", {{"itemInfo", 4}, {"memLock", 1}}},
        {"type", "Names", {{"itemInfo", 1}}},
        {"has", "$SealData", {{"itemInfo", 1}}},
    };
    // The rows share one document. Form is read as a string and then as a list, and the second
    // read must still take 2 itemInfo calls; a remembered type would lower that.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + " " + c.item);
        const std::string reader = c.reader, item = c.item;
        // The values read are dropped, as the calls alone are compared. A reader name not listed
        // in the chain would end up at hasItem.
        const Calls got = made([&] {
            if (reader == "string") doc.getItemValueString(item);
            else if (reader == "list") doc.getItemValue(item);
            else if (reader == "time") doc.getItemValueTimeDate(item);
            else if (reader == "times") doc.getItemValueTimeDateList(item);
            else if (reader == "type") doc.getItemType(item);
            else doc.hasItem(item);
        });
        EXPECT_EQ(got, c.calls);
    }
}

}  // namespace
