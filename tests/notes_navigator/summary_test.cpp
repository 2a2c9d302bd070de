/*
 * Packs typed values into byte buffers by hand and checks what SummaryMap makes of them, including
 * repeated names, too many items and damaged input. A test chains calls on SummaryBuffer, takes
 * the finished bytes() and passes them to decode(). Results are looked up with get() and
 * contains(), while complaints are read from the simulated console, which has to be cleared before
 * the decode under test. The conversion rules of SummaryValue are checked on values filled in
 * directly, without a buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/NotesFileNavigator.h"
#include "notes/SummaryMap.h"
#include "plat/codes.h"
#include "task/console.h"

using testing_support::FixtureServer;

namespace {

// Builds a summary buffer in the listing's layout: header (total length, item count), one
// descriptor per item (name length, value length), then each name and value.
class SummaryBuffer {
public:
    // Puts the type word, low byte first, in front of the data, so the value length written later
    // counts it: text of three characters gives 5 bytes. The data is not checked against the type,
    // which lets the damage tests build a number of three bytes.
    SummaryBuffer& item(const std::string& name, std::uint16_t type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> value = {static_cast<std::uint8_t>(type & 0xFF), static_cast<std::uint8_t>(type >> 8)};
        value.insert(value.end(), data.begin(), data.end());
        items_.push_back({name, value});
        return *this;
    }
    SummaryBuffer& text(const std::string& name, const std::string& value) {
        return item(name, plat::type::kText, std::vector<std::uint8_t>(value.begin(), value.end()));
    }
    SummaryBuffer& number(const std::string& name, double value) {
        std::vector<std::uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return item(name, plat::type::kNumber, bytes);
    }
    // The value is a count word, one length word per entry, then the characters without
    // separators. {"ab", "c"} becomes the words 2, 2, 1 and then abc: 9 bytes, or 11 with the type
    // word.
    SummaryBuffer& textList(const std::string& name, const std::vector<std::string>& entries) {
        std::vector<std::uint8_t> bytes;
        word(bytes, static_cast<std::uint16_t>(entries.size()));
        for (const auto& e : entries) word(bytes, static_cast<std::uint16_t>(e.size()));
        for (const auto& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
        return item(name, plat::type::kTextList, bytes);
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        // The total is known only at the end, so a zero holds its two bytes until they are patched
        // below.
        word(out, 0);
        word(out, static_cast<std::uint16_t>(items_.size()));
        for (const auto& [name, value] : items_) {
            word(out, static_cast<std::uint16_t>(name.size()));
            word(out, static_cast<std::uint16_t>(value.size()));
        }
        for (const auto& [name, value] : items_) {
            out.insert(out.end(), name.begin(), name.end());
            out.insert(out.end(), value.begin(), value.end());
        }
        const auto total = static_cast<std::uint16_t>(out.size());
        out[0] = static_cast<std::uint8_t>(total & 0xFF);
        out[1] = static_cast<std::uint8_t>(total >> 8);
        return out;
    }
    static void word(std::vector<std::uint8_t>& out, std::uint16_t w) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }

private:
    // Keeps repeated names and the order of adding, which the tests on duplicates rely on.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items_;
};

SummaryMap decoded(const std::vector<std::uint8_t>& buffer) {
    SummaryMap map;
    map.decode(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    return map;
}

const char* const kBareServer = R"({"server": "CN=Mail01/O=Acme"})";

TEST(SummaryMap, DecodesTheFourHandledTypes) {
    FixtureServer server(kBareServer);
    const plat::Timestamp when = testing_support::timestampOf("2019-05-01T10:00:00Z");
    std::vector<std::uint8_t> stamp(sizeof when);
    std::memcpy(stamp.data(), &when, sizeof when);
    auto map = decoded(SummaryBuffer()
                           .text("$Path", "mail\\user1.nsf")
                           .number("$DAOSOBJCOUNT", 3)
                           .item("$Modified", plat::type::kTime, stamp)
                           .textList("$Names", {"ab", "c"})
                           .bytes());
    EXPECT_FALSE(map.empty);
    ASSERT_EQ(map.items.size(), 4u);
    EXPECT_EQ(map.get("$Path").text, "mail\\user1.nsf");
    EXPECT_EQ(map.get("$Path").typeName, "TEXT");
    EXPECT_EQ(map.get("$Path").itemName, "$Path");
    EXPECT_FALSE(map.get("$Path").empty);
    EXPECT_DOUBLE_EQ(map.get("$DAOSOBJCOUNT").number, 3.0);
    EXPECT_EQ(map.get("$DAOSOBJCOUNT").typeName, "NUMBER");
    EXPECT_TRUE(testing_support::sameTime(map.get("$Modified").time, when));
    EXPECT_EQ(map.get("$Modified").typeName, "DATE_TIME");
    EXPECT_EQ(map.get("$Names").textList, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(map.get("$Names").typeName, "TEXT_LIST");
    EXPECT_TRUE(map.contains("$Names"));
    EXPECT_FALSE(map.contains("$names")) << "item names are compared with case";
    // A name that is not there gives an empty value and does not throw.
    EXPECT_TRUE(map.get("$names").empty);
}

// The text value is 6 bytes long with its type word, yet reading ends at the NUL and drops the c.
// A buffer without items is just the 4-byte header and must decode silently.
TEST(SummaryMap, TextStopsAtANulAndEmptyBuffersStayEmpty) {
    FixtureServer server(kBareServer);
    auto map = decoded(SummaryBuffer().item("T", plat::type::kText, {'a', 'b', 0, 'c'}).bytes());
    EXPECT_EQ(map.get("T").text, "ab");
    sim::clearConsole();
    auto none = decoded(SummaryBuffer().bytes());
    EXPECT_TRUE(sim::consoleLines().empty()) << "a good buffer is reported as damaged";
    EXPECT_TRUE(none.empty);
    EXPECT_TRUE(none.items.empty());
}

// An item of an unhandled type keeps its place in the map, but as an empty value without type or
// item name, and the items after it still decode. For a repeated name the first value wins.
TEST(SummaryMap, UnhandledTypesAndRepeatedNames) {
    FixtureServer server(kBareServer);
    auto map = decoded(SummaryBuffer()
                           .item("$Rich", plat::type::kRichText, {1, 2, 3, 4, 5})
                           .text("After", "fine")
                           .text("Twice", "first")
                           .text("Twice", "second")
                           .bytes());
    ASSERT_TRUE(map.contains("$Rich"));
    const SummaryValue rich = map.get("$Rich");
    EXPECT_TRUE(rich.empty);
    EXPECT_EQ(rich.typeName, "");
    EXPECT_EQ(rich.itemName, "");
    EXPECT_EQ(rich.toText(), "");
    EXPECT_EQ(map.get("After").text, "fine");
    EXPECT_EQ(map.get("Twice").text, "first");
}

struct TextCase {
    SummaryValue value;
    int code;
    std::string text;
};

// Leaves itemName, time and textList at their defaults; the list case adds its entries afterwards.
SummaryValue value(const std::string& type, const std::string& text, double number, bool empty = false) {
    SummaryValue v;
    v.typeName = type;
    v.text = text;
    v.number = number;
    v.empty = empty;
    return v;
}

// Numbers are cut towards zero, so -3.9 gives -3 and not -4, and 1e12 stops at the largest signed
// 32-bit integer. Times and lists have a type code but no text. Type names match with case, so
// "text" has code 0, and the empty flag blanks the text while the code stays.
TEST(SummaryValue, TypeCodeAndToText) {
    SummaryValue list = value("TEXT_LIST", "", 0);
    list.textList = {"ab", "c"};
    const TextCase cases[] = {
        {value("TEXT", "Mail", 0), 1, "Mail"},
        {value("NUMBER", "", 3.9), 2, "3"},
        {value("NUMBER", "", -3.9), 2, "-3"},
        {value("NUMBER", "", 1048576), 2, "1048576"},
        {value("NUMBER", "", 1e12), 2, "2147483647"},
        {value("DATE_TIME", "", 0), 3, ""},
        {list, 4, ""},
        {value("text", "Mail", 0), 0, ""},
        {value("TEXT", "Mail", 0, true), 1, ""},
        {SummaryValue(), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.typeName + " " + c.value.text + " " + std::to_string(c.value.number));
        EXPECT_EQ(c.value.typeCode(), c.code);
        EXPECT_EQ(c.value.toText(), c.text);
    }
}

TEST(SummaryMap, ItemsPastTheLimitAreDropped) {
    FixtureServer server(kBareServer);
    SummaryBuffer buffer;
    // The condition is <=, so one item more than the limit goes in: 00000 to 08192, the last to be
    // dropped. Each takes 11 bytes (4 descriptor, 5 name, 2 type), 90127 with the header. That
    // wraps the 16-bit total, so decoding must not depend on it.
    for (unsigned i = 0; i <= kSummaryMaxItems; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%05u", i);
        buffer.item(name, plat::type::kRichText, {});
    }
    std::vector<std::uint8_t> bytes = buffer.bytes();
    sim::clearConsole();
    SummaryMap map;
    map.decode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(map.items.size(), kSummaryMaxItems);
    EXPECT_TRUE(map.contains("08191"));
    EXPECT_FALSE(map.contains("08192"));
    EXPECT_EQ(sim::consoleLines(),
              (std::vector<std::string>{"Quorvel: ERROR: Number of items has exceeded boundary of defined array"}));
}

struct DamageCase {
    const char* what;
    std::vector<std::uint8_t> buffer;
    std::size_t itemsKept;
};

TEST(SummaryMap, DamagedBuffersKeepWhatCameBeforeTheDamage) {
    FixtureServer server(kBareServer);
    // 24 bytes: the header at 0, descriptors at 4 and 8, item A at 12 and item B at 18. Offset 2
    // is therefore the item count and offset 6 the value length of A, which the cases overwrite.
    const auto good = SummaryBuffer().text("A", "one").text("B", "two").bytes();
    auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(good.begin(), good.begin() + size); };
    auto withWord = [&](std::size_t at, std::uint16_t w) {
        auto b = good;
        b[at] = static_cast<std::uint8_t>(w & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(w >> 8);
        return b;
    };
    // Announces two entries of 1 and 9 characters, but only one character follows.
    auto badList = SummaryBuffer().text("A", "one").item("L", plat::type::kTextList, {2, 0, 1, 0, 9, 0, 'x'}).bytes();
    auto shortNumber = SummaryBuffer().text("A", "one").item("N", plat::type::kNumber, {1, 2, 3}).bytes();
    // The second A would lose to the first anyway, but its damaged value must still be reported.
    auto shortRepeat = SummaryBuffer().text("A", "one").item("A", plat::type::kNumber, {1, 2, 3}).bytes();
    // Damage up to and including the first item leaves no items; later damage keeps A. An item
    // count of 5 puts the end of the descriptors at 4 + 5 * 4 = 24, the end of the buffer, with no
    // room for names.
    const DamageCase cases[] = {
        {"header cut", cut(3), 0},
        {"descriptors cut", cut(6), 0},
        {"second item cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 1},
        {"first value longer than the buffer", withWord(6, 200), 0},
        {"first value without a type word", withWord(6, 1), 0},
        {"item count larger than the descriptors", withWord(2, 5), 0},
        {"text list lengths past its value", badList, 1},
        {"number shorter than eight bytes", shortNumber, 1},
        {"a repeated name with a damaged value", shortRepeat, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::clearConsole();
        SummaryMap map;
        map.decode(c.buffer.data(), static_cast<std::uint32_t>(c.buffer.size()));
        EXPECT_EQ(map.items.size(), c.itemsKept);
        // Stops the test before the index below if nothing was printed. Searching with rfind from
        // position 0 tests for a prefix, so the rest of the message may vary.
        ASSERT_EQ(sim::consoleLines().size(), 1u);
        EXPECT_EQ(sim::consoleLines()[0].rfind("Quorvel: Error, Summary buffer is damaged", 0), 0u)
            << sim::consoleLines()[0];
        if (c.itemsKept > 0) {
            EXPECT_EQ(map.get("A").text, "one");
        }
    }
    SummaryMap nothing;
    nothing.decode(nullptr, 0);
    EXPECT_TRUE(nothing.empty);
}

}  // namespace
