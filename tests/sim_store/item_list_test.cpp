// A loaded note's items as the item walk hands them out: locations after changes, items added
// to a loaded note and saved, notes larger than one block, names in another letter case, and
// the packed item list itself.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/platform.h"
#include "runtime.h"
#include "store/values.h"
#include "store/viewindex.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;
namespace values = sim::store::values;

// Puts the low byte first and reads byte by byte, so any address will do: the bytes 34 12 give
// 0x1234.
std::uint16_t word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The low word comes first, then the high one.
std::uint32_t dword(const std::uint8_t* p) { return word(p) | (static_cast<std::uint32_t>(word(p + 2)) << 16); }

struct Seen {
    std::string name;
    std::uint16_t type = 0;
    std::string value;  // stored value after its type word
    // Kept to tell which items lie in the same block; the block is no longer locked by the walk
    // when this is read.
    plat::MemHandle block = 0;

    bool operator==(const Seen&) const = default;
};

// Every item as the walk shows it, read back through its item and value locations; checks
// that the two locations and the lengths agree with each other and with the block.
std::vector<Seen> walk(plat::NoteHandle note) {
    std::vector<Seen> out;
    plat::ItemLocation item{};
    plat::ValueLocation value{};
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    // A null name with length 0 asks for items of any name. Any nonzero status ends the loop, an
    // error as well as the end of the list, so callers have to check the number or names of the
    // items they get.
    for (plat::Status s = plat::itemInfo(note, nullptr, 0, &item, &type, &value, &length); s == 0;
         s = plat::itemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length)) {
        EXPECT_EQ(item.memory, value.memory);
        auto* base = static_cast<const std::uint8_t*>(plat::memLock(item.memory));
        if (!base) {
            ADD_FAILURE() << "item block does not lock";
            break;
        }
        std::uint32_t blockSize = plat::memSize(item.memory);
        const std::uint8_t* at = base + item.offset;
        // An item is laid out as name length (2 bytes), flags (2), value length (4), the name, the
        // type word and the value. For "Form" holding "Memo" the value location is 8 + 4 = 12
        // bytes past the item, the text begins at 14 and the item takes 18 bytes.
        std::uint16_t nameLength = word(at);
        EXPECT_EQ(dword(at + 4), length);
        EXPECT_EQ(value.offset, item.offset + 8u + nameLength);
        EXPECT_LE(value.offset + std::size_t{length}, blockSize);
        EXPECT_EQ(word(base + value.offset), type);
        // The length counts the type word, so the value has two bytes less and begins two bytes
        // after the value location. The bytes are copied because the block is unlocked next.
        out.push_back({std::string(reinterpret_cast<const char*>(at + 8), nameLength), type,
                       std::string(reinterpret_cast<const char*>(base + value.offset + 2), length - 2), item.memory});
        plat::memUnlock(item.memory);
    }
    return out;
}

std::vector<std::string> names(const std::vector<Seen>& items) {
    std::vector<std::string> out;
    for (const auto& s : items) out.push_back(s.name);
    return out;
}

// The fixture's items come in the order of their names (the fixture is a sorted JSON object).
json oneDocument(json items) {
    // Holds a single note with ID 20E, which the tests open as 0x20E.
    return json{{"databases", {{"a.nsf", {{"documents", json::array({{{"noteId", "20E"}, {"items", std::move(items)}}})}}}}}};
}

// Sorted by name these become Body, Form, PostedDate and Subject, the positions 0 to 3 that the
// tests below index by.
json memoItems() {
    return json{{"Form", "Memo"}, {"Subject", "Hello"}, {"PostedDate", {{"rfc822", "Wed, 01 May 2019 12:00:00 +0200"}}},
                {"Body", {{"richtext", "body text"}}}};
}

TEST(ItemWalk, AChangeAfterTheWalkBeganVoidsItsLocations) {
    struct Case {
        const char* what;
        std::function<plat::Status(plat::NoteHandle)> change;
        // Shows where a change leaves its item: a replaced or converted one keeps its place, an
        // appended one goes last whatever its name.
        std::vector<std::string> namesAfter;
    };
    const std::vector<Case> cases = {
        {"set", [](plat::NoteHandle n) { return plat::itemSetText(n, "Subject", "Changed", 7); },
         {"Body", "Form", "PostedDate", "Subject"}},
        {"append",
         [](plat::NoteHandle n) { return plat::itemAppend(n, 0, "Extra", 5, plat::type::kText, "x", 1); },
         {"Body", "Form", "PostedDate", "Subject", "Extra"}},
        {"delete", [](plat::NoteHandle n) { return plat::itemDelete(n, "Subject", 7); }, {"Body", "Form", "PostedDate"}},
        {"convert",
         [](plat::NoteHandle n) {
             char name[] = "PostedDate";
             return plat::convertRfc822Item(n, name, 10);
         },
         {"Body", "Form", "PostedDate", "Subject"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so one change cannot affect the next.
        Server server(oneDocument(memoItems()));
        Db db("a.nsf");
        Note note(db.handle, 0x20E);
        ASSERT_EQ(note.status, 0);
        // These are the locations of Body and Form, which none of the changes touch. They must
        // become void all the same, since a change affects the whole walk and not just the changed
        // item.
        plat::ItemLocation first{}, second{};
        ASSERT_EQ(plat::itemInfo(note.handle, nullptr, 0, &first, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(plat::itemInfoNext(note.handle, first, nullptr, 0, &second, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(c.change(note.handle), 0);
        plat::ItemLocation next{};
        EXPECT_EQ(plat::itemInfoNext(note.handle, first, nullptr, 0, &next, nullptr, nullptr, nullptr),
                  plat::status::kBadArgument);
        EXPECT_EQ(plat::itemInfoNext(note.handle, second, nullptr, 0, &next, nullptr, nullptr, nullptr),
                  plat::status::kBadArgument);
        EXPECT_EQ(plat::memLock(first.memory), nullptr) << "the old block is gone";
        auto after = walk(note.handle);
        EXPECT_EQ(names(after), c.namesAfter);
        // The new blocks must not reuse the old handle, or an outdated location would seem to work
        // again.
        for (const auto& s : after) EXPECT_NE(s.block, first.memory);
    }
}

TEST(ItemWalk, ChangedValuesShowThroughTheNewLocations) {
    Server server(oneDocument(memoItems()));
    Db db("a.nsf");
    Note note(db.handle, 0x20E);
    // Walks once before the changes, so the walk after them has to show new values and not the
    // ones already handed out.
    ASSERT_EQ(walk(note.handle).size(), 4u);
    ASSERT_EQ(plat::itemSetText(note.handle, "Subject", "A longer subject than before", 28), 0);
    char name[] = "PostedDate";
    ASSERT_EQ(plat::convertRfc822Item(note.handle, name, 10), 0);
    auto items = walk(note.handle);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[3].value, "A longer subject than before");
    // The conversion turns the mail date text into a time of 8 bytes and leaves it third. The body
    // was not changed and has to read as before.
    EXPECT_EQ(items[2].type, plat::type::kTime);
    EXPECT_EQ(items[2].value.size(), 8u);
    EXPECT_EQ(items[0].type, plat::type::kRichText);
    EXPECT_EQ(items[0].value, "body text");
}

TEST(ItemWalk, AFailedChangeKeepsTheLocations) {
    Server server(oneDocument(memoItems()));
    Db db("a.nsf");
    Note note(db.handle, 0x20E);
    plat::ItemLocation first{}, next{};
    ASSERT_EQ(plat::itemInfo(note.handle, nullptr, 0, &first, nullptr, nullptr, nullptr), 0);
    // Applies to the first itemAppend alone; the second append below has to fail because of its
    // value.
    sim::faults().add("itemAppend", 1, plat::status::kNoMemory);
    EXPECT_EQ(plat::itemAppend(note.handle, 0, "Extra", 5, plat::type::kText, "x", 1), plat::status::kNoMemory);
    // As a text list this claims five entries, but after the count there is room for one length
    // word and no text.
    std::vector<std::uint8_t> broken = {5, 0, 1, 0};
    EXPECT_EQ(plat::itemAppend(note.handle, 0, "Bad", 3, plat::type::kTextList, broken.data(), 4),
              plat::status::kBadItemValue);
    EXPECT_EQ(plat::itemDelete(note.handle, "Missing", 7), plat::status::kItemNotFound);
    // After three failed changes the location taken before them still leads on, and the walk still
    // shows the four items.
    EXPECT_EQ(plat::itemInfoNext(note.handle, first, nullptr, 0, &next, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(walk(note.handle).size(), 4u);
}

TEST(ItemWalk, ItemsAddedToALoadedNoteAreSavedAndReadBack) {
    Server server(oneDocument(memoItems()));
    Db db("a.nsf");
    std::vector<Seen> saved;
    {
        Note note(db.handle, 0x20E);
        ASSERT_EQ(walk(note.handle).size(), 4u);
        // A count of 2, the lengths 1 and 2, then the texts "a" and "bc" run together: 6 + 3 = 9
        // bytes.
        std::vector<std::uint8_t> list = {2, 0, 1, 0, 2, 0, 'a', 'b', 'c'};
        ASSERT_EQ(plat::itemAppend(note.handle, plat::kItemSummary, "Tags", 4, plat::type::kTextList, list.data(),
                                   static_cast<std::uint32_t>(list.size())),
                  0);
        double n = 7;
        ASSERT_EQ(plat::itemSetNumber(note.handle, "Count", &n), 0);
        // Form exists, so it is replaced at its old place, whereas Tags and Count are new and go
        // to the end in the order they were added.
        ASSERT_EQ(plat::itemSetText(note.handle, "Form", "Reply", 5), 0);
        ASSERT_EQ(plat::noteUpdate(note.handle, 0), 0);
        // The open note still walks after the save, and what it shows is what was saved.
        saved = walk(note.handle);
        EXPECT_EQ(names(saved), (std::vector<std::string>{"Body", "Form", "PostedDate", "Subject", "Tags", "Count"}));
        // Changed after the save and dropped when the note closes; the reopened note has to say
        // "Hello".
        ASSERT_EQ(plat::itemSetText(note.handle, "Subject", "Not saved", 9), 0);
    }
    Note again(db.handle, 0x20E);
    ASSERT_EQ(again.status, 0);
    auto loaded = walk(again.handle);
    ASSERT_EQ(loaded.size(), saved.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // Compared field by field, because Seen's own comparison includes the block handle, which
        // belongs to one loading of the note.
        EXPECT_EQ(loaded[i].name, saved[i].name);
        EXPECT_EQ(loaded[i].type, saved[i].type);
        EXPECT_EQ(loaded[i].value, saved[i].value) << loaded[i].name;
    }
    EXPECT_EQ(loaded[1].value, "Reply");
    EXPECT_EQ(loaded[3].value, "Hello");
    // The length is given because the value has zero bytes, which would end a plain C string. The
    // literal is split so that "abc" is not taken as more digits of the hex escape before it.
    EXPECT_EQ(loaded[4].value, std::string("\x02\x00\x01\x00\x02\x00" "abc", 9));
    double count = 0;
    // This call answers 1 when it found a number, not a status where 0 means success.
    EXPECT_EQ(plat::itemGetNumber(again.handle, "Count", &count), 1);
    EXPECT_EQ(count, 7);
}

// The flags and type word of the first item of a name, as its item location shows them.
std::pair<std::uint16_t, std::uint16_t> flagsAndType(plat::NoteHandle note, const char* name) {
    plat::ItemLocation item{};
    std::uint16_t type = 0;
    if (plat::itemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), &item, &type, nullptr, nullptr) != 0)
        return {0xFFFF, 0xFFFF};
    auto* base = static_cast<const std::uint8_t*>(plat::memLock(item.memory));
    // The flags are the second word of the item, after the name length.
    const std::uint16_t flags = base ? word(base + item.offset + 2) : 0xFFFF;
    plat::memUnlock(item.memory);
    return {flags, type};
}

TEST(ItemWrites, AWriteOfTheBytesAnItemHoldsStillGivesItTheSummaryFlagAndTheNewType) {
    struct Case {
        const char* name;
        // The first item lacks the summary flag, the second has another type, and the third
        // already has both as a text write leaves them. The value written is "x" in all three, so
        // a write that stops at equal bytes would leave the first two wrong.
        std::uint16_t flags, type;  // of the item appended first, with the value "x"
    };
    const Case cases[] = {
        {"Plain", 0, plat::type::kText},
        {"Mail", plat::kItemSummary, plat::type::kRfc822Text},
        {"Same", plat::kItemSummary, plat::type::kText},
    };
    Server server(oneDocument(memoItems()));
    Db db("a.nsf");
    {
        Note note(db.handle, 0x20E);
        for (const Case& c : cases) {
            ASSERT_EQ(plat::itemAppend(note.handle, c.flags, c.name, static_cast<std::uint16_t>(std::strlen(c.name)),
                                       c.type, "x", 1),
                      0);
            ASSERT_EQ(plat::itemSetText(note.handle, c.name, "x", 1), 0) << c.name;
            EXPECT_EQ(flagsAndType(note.handle, c.name), std::make_pair(plat::kItemSummary, plat::type::kText)) << c.name;
        }
        ASSERT_EQ(plat::noteUpdate(note.handle, 0), 0);
    }
    // Reopening shows that flag and type reached the saved record and not only the open note.
    Note again(db.handle, 0x20E);
    ASSERT_EQ(again.status, 0);
    for (const Case& c : cases)
        EXPECT_EQ(flagsAndType(again.handle, c.name), std::make_pair(plat::kItemSummary, plat::type::kText)) << c.name;
}

TEST(ItemWalk, ANoteLargerThanOneBlockIsSplitAtItems) {
    // 200 items of 600 bytes: about 120 KiB, so at least two blocks.
    json items = json::object();
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        // Three digits with leading zeros make the name order the number order, as the fixture
        // sorts its items by name. Without them Item10 would come before Item2.
        std::snprintf(name, sizeof name, "Item%03d", i);
        items[name] = std::string(600, static_cast<char>('a' + i % 26));
        expected.push_back(name);
    }
    Server server(oneDocument(items));
    Db db("a.nsf");
    // An item larger than a block, then one more that must start a new block; both
    // through a loaded note, then read back from the saved record.
    std::string huge(70000, 'h');
    {
        Note loaded(db.handle, 0x20E);
        ASSERT_EQ(walk(loaded.handle).size(), 200u);
        // Added through a loaded note, so the oversized value has to pass through the open note's
        // blocks as well as the saved record.
        ASSERT_EQ(plat::itemAppend(loaded.handle, 0, "ZHuge", 5, plat::type::kRichText, huge.data(),
                                   static_cast<std::uint32_t>(huge.size())),
                  0);
        ASSERT_EQ(plat::itemSetText(loaded.handle, "ZTail", "tail", 4), 0);
        EXPECT_EQ(walk(loaded.handle).size(), 202u);
        ASSERT_EQ(plat::noteUpdate(loaded.handle, 0), 0);
    }
    expected.push_back("ZHuge");
    expected.push_back("ZTail");
    Note note(db.handle, 0x20E);
    auto seen = walk(note.handle);
    ASSERT_EQ(names(seen), expected);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].value, std::string(600, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(seen[200].value, huge);
    EXPECT_EQ(seen[201].value, "tail");
    // A block ends where the next item's value would begin past 64 KiB: the huge value still
    // begins inside the second block, the item after it needs a third.
    EXPECT_NE(seen[0].block, seen[199].block);
    EXPECT_EQ(seen[199].block, seen[200].block);
    EXPECT_NE(seen[200].block, seen[201].block);
    // Counts the places where the handle changes from one item to the next, starting at one for
    // the first block.
    std::size_t blocks = 1;
    for (std::size_t i = 1; i < seen.size(); ++i) blocks += seen[i].block != seen[i - 1].block;
    EXPECT_EQ(blocks, 3u);
    // The last block holds ZTail alone: header 8, name 5, type word 2 and text 4 make 19 bytes,
    // with nothing reserved after them.
    EXPECT_EQ(plat::memSize(seen[201].block), 8 + 5 + 2 + 4u);
    // Lookups by name answer the same locations as the walk.
    plat::ValueLocation value{};
    ASSERT_EQ(plat::itemInfo(note.handle, "ztail", 5, nullptr, nullptr, &value, nullptr), 0);
    EXPECT_EQ(value.memory, seen[201].block);
}

TEST(ItemNames, LetterCaseIsIgnoredAndTheStoredNameKept) {
    // Sorted by byte value the items are Subject, TAG, Tag and [x], so "tag" finds TAG with "b"
    // first and Tag with "a" second.
    Server server(oneDocument(json{{"Subject", "one"}, {"Tag", "a"}, {"TAG", "b"}, {"[x]", "bracket"}}));
    Db db("a.nsf");
    Note note(db.handle, 0x20E);
    char text[32];
    // The call answers the length of the text, here 3 for "one".
    EXPECT_EQ(plat::itemGetText(note.handle, "SUBJECT", text, sizeof text), 3);
    EXPECT_STREQ(text, "one");
    // The next item of a name is found whatever the case of either.
    plat::ItemLocation tag{}, next{};
    ASSERT_EQ(plat::itemInfo(note.handle, "tag", 3, &tag, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(plat::itemInfoNext(note.handle, tag, "Tag", 3, &next, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(next.offset, tag.offset);
    EXPECT_EQ(plat::itemInfoNext(note.handle, next, "tAG", 3, &next, nullptr, nullptr, nullptr),
              plat::status::kItemNotFound);
    // Only A to Z fold: '[' and '{' differ by the same bit as 'A' and 'a'.
    EXPECT_EQ(plat::itemInfo(note.handle, "{x}", 3, nullptr, nullptr, nullptr, nullptr), plat::status::kItemNotFound);
    EXPECT_EQ(plat::itemInfo(note.handle, "[X]", 3, nullptr, nullptr, nullptr, nullptr), 0);

    ASSERT_EQ(plat::itemSetText(note.handle, "subject", "two", 3), 0);
    // Setting a name that two items share rewrites the first and drops the other: TAG keeps its
    // spelling and gets "c", and Tag is gone.
    ASSERT_EQ(plat::itemSetText(note.handle, "tag", "c", 1), 0);
    auto items = walk(note.handle);
    EXPECT_EQ(names(items), (std::vector<std::string>{"Subject", "TAG", "[x]"})) << "the stored names stay";
    EXPECT_EQ(items[0].value, "two");
    EXPECT_EQ(items[1].value, "c");
    EXPECT_EQ(plat::itemDelete(note.handle, "SUBJECT", 7), 0);
    EXPECT_EQ(names(walk(note.handle)), (std::vector<std::string>{"TAG", "[x]"}));
}

TEST(ItemNames, SameNameFoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // The pairs of signs differ by the bit 0x20 alone, just as "Z" and "z" do, so simply ignoring
    // that bit would call them equal; the same goes for the bytes C9 and E9. In the 13 characters
    // of DeliveredDate the changed letters sit at index 5, 10 and 12: within the first eight, the
    // next four and the single last one.
    const Case cases[] = {
        {"Form", "FORM", true}, {"$Flags", "$flags", true}, {"Form", "Forms", false}, {"", "", true},
        {"@", "`", false},      {"[", "{", false},          {"^", "~", false},        {"Z", "z", true},
        {"\xC9", "\xE9", false}, {"a1", "A1", true},        {"a1", "a2", false},
        // Long names are compared eight and four bytes at a time: a difference in each part.
        {"DeliveredDate", "DELIVEREDDATE", true}, {"DeliveredDate", "DeliveredDatE", true},
        {"DeliveredDate", "DeliveredDatf", false}, {"DeliveredDate", "DelivXredDate", false},
        {"DeliveredDate", "DeliveredDXte", false}, {"$MessageSize1", "$MessageSize2", false},
        {"$Revisions@x", "$Revisions`x", false}, {"$Abcdefghijk", "$ABCDEFGHIJK", true},
        {"abcdefghijklmnopq", "abcdefghijklmnopQ", true}, {"abcdefghijklmnopq", "abcdefgh[jklmnopq", false},
    };
    for (const auto& c : cases) EXPECT_EQ(values::sameName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The value is given without its type word, which the type field carries separately.
values::Item raw(std::string name, std::uint16_t flags, std::uint16_t type, std::string value) {
    values::Item it;
    it.name = std::move(name);
    it.flags = flags;
    it.type = type;
    it.value.assign(value.begin(), value.end());
    return it;
}

// Later tests rely on these positions: 0 is a short summary text, 1 has an empty value, and 2 has
// 300 bytes, too many for a length of one byte.
std::vector<values::Item> sampleItems() {
    return {raw("Form", plat::kItemSummary, plat::type::kText, "Memo"), raw("Empty", 0, plat::type::kText, ""),
            raw("Body", 0, plat::type::kRichText, std::string(300, 'b'))};
}

void expectItems(const values::ItemList& list, const std::vector<values::Item>& expected) {
    // Fatal, since the loop indexes the list by the expected count. It ends this helper only; the
    // calling test goes on.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        values::Item got = list[i].toItem();
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.flags, expected[i].flags) << got.name;
        EXPECT_EQ(got.type, expected[i].type) << got.name;
        EXPECT_EQ(got.value, expected[i].value) << got.name;
    }
}

TEST(ItemList, DecodesWhatEncodeWroteAndRejectsDamage) {
    std::vector<values::Item> items = sampleItems();
    std::vector<std::uint8_t> record = values::encodeItems(items);
    auto list = values::decodeItems(record.data(), record.size());
    ASSERT_TRUE(list);
    expectItems(*list, items);
    // Encoding the decoded list must give the same bytes, so loading and saving an unchanged list
    // leaves its record as it was.
    EXPECT_EQ(values::encodeItems(*list), record);
    // The packed bytes hold each item in the walk's layout at its offset.
    const auto& packed = list->packed();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint8_t* p = packed.get() + list->offsetOf(i);
        EXPECT_EQ(word(p), items[i].name.size());
        EXPECT_EQ(word(p + 2), items[i].flags);
        // The packed length counts the two bytes of the type word; the item's own value does not.
        EXPECT_EQ(dword(p + 4), items[i].value.size() + 2);
        EXPECT_EQ(word(p + 8 + items[i].name.size()), items[i].type);
    }

    struct Damage {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    };
    // Each entry breaks one thing in a record of three items. Setting the first byte to 4 promises
    // a fourth item that is not there, two bytes of FF give the first name a length of 65,535, and
    // a single byte is not even a whole count. A byte left over at the end is refused like one
    // that is lacking.
    const std::vector<Damage> damages = {
        {"cut short", [](auto& r) { r.pop_back(); }},
        {"trailing byte", [](auto& r) { r.push_back(0); }},
        {"count too high", [](auto& r) { r[0] = 4; }},
        {"value length past the end", [](auto& r) { r[2 + 6 + 3] = 0x7F; }},
        {"name length past the end", [](auto& r) { r[2] = 0xFF, r[3] = 0xFF; }},
        {"only a count", [](auto& r) { r.resize(1); }},
    };
    // A look at the record in place (a view rebuild's) takes and refuses the same records.
    std::vector<values::ItemView> views;
    ASSERT_TRUE(values::viewItems(record.data(), record.size(), views));
    ASSERT_EQ(views.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const values::Item got = views[i].toItem();
        EXPECT_EQ(got.name, items[i].name);
        EXPECT_EQ(got.flags, items[i].flags) << got.name;
        EXPECT_EQ(got.type, items[i].type) << got.name;
        EXPECT_EQ(got.value, items[i].value) << got.name;
    }
    for (const auto& d : damages) {
        // Every damage gets a fresh copy, so faults do not add up and a refusal can be put down to
        // one cause.
        std::vector<std::uint8_t> broken = record;
        d.apply(broken);
        EXPECT_FALSE(values::decodeItems(broken.data(), broken.size())) << d.what;
        EXPECT_FALSE(values::viewItems(broken.data(), broken.size(), views)) << d.what;
        // At the first damage the vector still holds the three views of the good record, so a
        // refusal has to clear it and not merely add nothing.
        EXPECT_TRUE(views.empty()) << d.what;
    }
    // A count of zero and nothing else is a valid record, so the result has to be an empty list
    // and not a failure.
    std::vector<std::uint8_t> none = {0, 0};
    auto empty = values::decodeItems(none.data(), none.size());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(values::viewItems(none.data(), none.size(), views));
    EXPECT_TRUE(views.empty());
}

TEST(ItemList, ChangesAndCopiesStayApart) {
    std::vector<values::Item> items = sampleItems();
    std::vector<std::uint8_t> record = values::encodeItems(items);
    auto decoded = values::decodeItems(record.data(), record.size());
    ASSERT_TRUE(decoded);
    values::ItemList list = std::move(*decoded);
    values::ItemList before = list;  // shares the packed bytes

    std::string big(5000, 'z');
    // Assigning keeps the name and replaces the rest: Form loses its summary flag and grows from 4
    // to 5000 bytes, which its old place cannot hold.
    list.assign(0, 0, plat::type::kText, std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
    list.append(raw("Extra", plat::kItemSummary, plat::type::kNumber, std::string(8, '\0')));
    // Position 1 is Empty, and Body then goes by name in another letter case, which leaves Form
    // and Extra. The second eraseNamed finds nothing and answers 0.
    list.erase(1);
    EXPECT_EQ(list.eraseNamed("BODY"), 1u);
    EXPECT_EQ(list.eraseNamed("Body"), 0u);
    expectItems(before, items);
    std::vector<values::Item> expected = {raw("Form", 0, plat::type::kText, big),
                                          raw("Extra", plat::kItemSummary, plat::type::kNumber, std::string(8, '\0'))};
    expectItems(list, expected);
    values::ItemList copy = list;  // of a changed list
    // Emptying Extra in the original must not reach the copy, though both came from the same
    // changed list.
    list.assign(1, 0, plat::type::kText, {});
    expectItems(copy, expected);
    // Packing lays the changed list out anew, offsets included.
    const auto& packed = copy.packed();
    // Two headers with type words take 20 bytes, the names 4 and 5 and the values 5000 and 8: 5037
    // in all. The second item starts after the first one's 8 + 4 + 2 + 5000 = 5014 bytes.
    EXPECT_EQ(copy.packedSize(), 2 * (8 + 2) + 4 + 5000 + 5 + 8);
    EXPECT_EQ(copy.offsetOf(0), 0u);
    EXPECT_EQ(copy.offsetOf(1), 8 + 4 + 2 + 5000u);
    EXPECT_EQ(word(packed.get() + copy.offsetOf(1)), 5);
    // Packing must change the layout and nothing else, so the items are compared once more.
    expectItems(copy, expected);
    EXPECT_EQ(values::encodeItems(copy), values::encodeItems(expected));

    // Many changes of one item: the list still answers the last value.
    for (int i = 0; i < 2000; ++i) {
        std::string v = std::to_string(i);
        // The text v ends with each turn of the loop, so the list has to hold its own copy of the
        // bytes.
        list.assign(0, 0, plat::type::kText, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
    }
    EXPECT_EQ(list[0].toItem().value, (std::vector<std::uint8_t>{'1', '9', '9', '9'}));
    EXPECT_EQ(list[0].name, "Form");
}

// A value of the size of the one it replaces: the list, its packed bytes (type and flags in
// the item's header included) and its record say the new value, whether its bytes were the
// packed ones, shared with a copy or not, or the list's own changes; the copy keeps the old.
TEST(ItemList, AValueOfTheOldSizeChangesOnlyTheListItIsGivenTo) {
    const std::vector<values::Item> items = sampleItems();
    const std::vector<std::uint8_t> record = values::encodeItems(items);
    auto decoded = values::decodeItems(record.data(), record.size());
    ASSERT_TRUE(decoded);
    values::ItemList list = std::move(*decoded);
    std::vector<values::Item> expected = items;
    // Changes the list and the expectation together, so the two stay in step over a series of
    // calls. The name is carried over because assign does not touch it.
    auto give = [&](std::size_t i, std::uint16_t flags, std::uint16_t type, const std::string& value) {
        list.assign(i, flags, type, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
        expected[i] = raw(expected[i].name, flags, type, value);
    };
    // Looks at the raw packed bytes instead of the items: flags in the second word, type after the
    // 8-byte header and the name, value two bytes further on. A list that answers the new value
    // but leaves the old header fails here.
    auto expectPacked = [&] {
        const auto& packed = list.packed();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::uint8_t* p = packed.get() + list.offsetOf(i);
            EXPECT_EQ(word(p + 2), expected[i].flags) << expected[i].name;
            EXPECT_EQ(word(p + 8 + expected[i].name.size()), expected[i].type) << expected[i].name;
            // An empty value has no bytes to compare (and maybe no address).
            EXPECT_TRUE(expected[i].value.empty() ||
                        std::memcmp(p + 10 + expected[i].name.size(), expected[i].value.data(), expected[i].value.size()) == 0)
                << expected[i].name;
        }
        EXPECT_EQ(values::encodeItems(list), values::encodeItems(expected));
    };
    {
        const values::ItemList copy = list;  // shares the packed bytes
        // "Note" has the four bytes of "Memo" and would fit over it, but the copy shares those
        // bytes, so the list has to write elsewhere.
        give(0, 0, plat::type::kRfc822Text, "Note");
        expectItems(copy, items);
        expectItems(list, expected);
        expectPacked();
    }
    // The copy is gone by now, and the list is filled from the record again, so the following
    // changes work on packed bytes that nobody shares.
    ASSERT_TRUE(values::decodeItemsInto(record.data(), record.size(), list));
    expected = items;
    give(0, 0, plat::type::kRfc822Text, "Note");
    // 300 bytes over 300 bytes with another flag and type; the next call puts an empty value over
    // an empty one, where the size is equal and there is nothing to copy.
    give(2, plat::kItemSummary, plat::type::kText, std::string(300, 'c'));
    give(1, 0, plat::type::kText, "");
    expectItems(list, expected);
    expectPacked();
    // Bytes of the list's own changes: a value appended, then one of its size over it.
    const std::string eight(8, '\1');
    // This value comes from the append and not from the record, so its bytes belong to the list's
    // own changes.
    list.append(raw("Extra", plat::kItemSummary, plat::type::kNumber, std::string(8, '\0')));
    expected.push_back(raw("Extra", plat::kItemSummary, plat::type::kNumber, std::string(8, '\0')));
    const values::ItemList before = list;
    // The first write happens while before still holds the zeros; the second goes over the value
    // that the first one left. Neither may show in before.
    give(3, 0, plat::type::kNumber, eight);
    give(3, plat::kItemSummary, plat::type::kNumber, std::string(8, '\2'));
    expectItems(list, expected);
    EXPECT_EQ(before[3].toItem().value, std::vector<std::uint8_t>(8, 0));
    expectPacked();
}

TEST(ItemList, ADecodeIntoAUsedListLeavesWhatOthersShareAlone) {
    const std::vector<values::Item> first = sampleItems();
    const std::vector<values::Item> smaller = {raw("Subject", plat::kItemSummary, plat::type::kText, "Hi")};
    const std::vector<values::Item> larger = {raw("Body", 0, plat::type::kRichText, std::string(4000, 'x'))};
    const auto r1 = values::encodeItems(first), r2 = values::encodeItems(smaller), r3 = values::encodeItems(larger);
    values::ItemList list;
    ASSERT_TRUE(values::decodeItemsInto(r1.data(), r1.size(), list));
    values::ItemList sharer = list;  // shares the packed bytes, as a memory block or a copy does
    // The new record is much smaller than the old packed bytes and would fit into them, but the
    // sharer still reads those, so the list has to take other room.
    ASSERT_TRUE(values::decodeItemsInto(r2.data(), r2.size(), list));
    expectItems(sharer, first);
    expectItems(list, smaller);
    // Dropping the sharer's hold leaves the list as the one owner of its bytes.
    sharer = values::ItemList();
    // Unshared now: a record that fits is decoded into the same bytes; a larger one gets its own.
    ASSERT_TRUE(values::decodeItemsInto(r1.data(), r1.size(), list));
    expectItems(list, first);
    const std::uint8_t* room = list.packed().get();
    ASSERT_TRUE(values::decodeItemsInto(r2.data(), r2.size(), list));
    // The same address shows that the room was used again: the smaller list needs 8 + 7 + 2 + 2 =
    // 19 bytes and the first one had taken 347. The larger record further down needs 4014, more
    // than that.
    EXPECT_EQ(list.packed().get(), room);
    expectItems(list, smaller);
    EXPECT_EQ(values::encodeItems(list), r2);
    ASSERT_TRUE(values::decodeItemsInto(r3.data(), r3.size(), list));
    expectItems(list, larger);
    // A damaged record leaves nothing of the one before.
    std::vector<std::uint8_t> broken = r1;
    broken.pop_back();
    EXPECT_FALSE(values::decodeItemsInto(broken.data(), broken.size(), list));
    // The list held the large Body item until now. After the failed decode it has to be empty,
    // with neither old items nor the readable part of the damaged record.
    EXPECT_TRUE(list.empty());
}

TEST(ItemWalk, NotesOpenedOneAfterAnotherShowTheirOwnItems) {
    // Closed notes hand their room on to the next load: each note must still show only its own.
    json docs = json::array();
    // The sizes go up and down on purpose, so a short note follows a long one and an empty subject
    // follows 60,000 bytes. Each subject repeats the last digit of its note's ID, so leftovers of
    // a neighbouring note would show as a wrong letter or length.
    const std::vector<std::pair<const char*, std::size_t>> notes = {
        {"20E", 3000}, {"212", 10}, {"216", 60000}, {"21A", 0}, {"21E", 500}};
    for (const auto& [id, size] : notes)
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Memo"}, {"Subject", std::string(size, id[2])}}}});
    Server server(json{{"databases", {{"a.nsf", {{"documents", docs}}}}}});
    Db db("a.nsf");
    ASSERT_EQ(db.status, 0);
    // Declared after db, so it is destroyed first and the held note closes while its database is
    // still open.
    std::unique_ptr<Note> held;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [id, size] : notes) {
            // The ID is a hex text: "20E" becomes 0x20E. The note closes at the end of each turn,
            // which gives the next one its chance to reuse the room.
            Note note(db.handle, static_cast<plat::NoteId>(std::stoul(id, nullptr, 16)));
            ASSERT_EQ(note.status, 0) << id;
            std::vector<Seen> items = walk(note.handle);
            ASSERT_EQ(names(items), (std::vector<std::string>{"Form", "Subject"})) << id;
            EXPECT_EQ(items[1].value, std::string(size, id[2])) << id << " round " << round;
            // In the second round one note stays open while the next ones come and go.
            if (round == 1 && !held) held = std::make_unique<Note>(db.handle, 0x212);
        }
        if (held) {
            // Runs after the second round, when the held note has been open beside the later ones,
            // the largest included; its ten characters of '2' must have survived.
            EXPECT_EQ(walk(held->handle)[1].value, std::string(10, '2'));
        }
    }
}

}  // namespace
