// Notes and items: opening, headers, saving, the stored value layouts, the item walk, text
// reads, replacing and appending, profiles, design notes and memory.
#include <algorithm>
#include <cstring>
#include <functional>

#include "runtime.h"
#include "store_server.h"
#include "time/timecore.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;

// The parse result is dereferenced unchecked, so the text has to be one that parseFixtureTime
// accepts.
plat::Timestamp at(const char* text) { return *sim::timecore::parseFixtureTime(text); }

// Taking ints lets characters and plain numbers stand in one list, as in a type word followed by
// the letters of a text. Each value keeps its low eight bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Copies raw memory, so an expected value built this way holds doubles and timestamps in the byte
// layout this process uses for them.
void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// The stored value of an item exactly as the platform hands it over, type word first.
std::vector<std::uint8_t> storedValue(plat::NoteHandle note, const char* name) {
    // The caller gets a byte copy, so the result stays usable after the block is unlocked and
    // after the note changes.
    plat::ValueLocation value{};
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    EXPECT_EQ(plat::itemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), nullptr, &type, &value, &length), 0)
        << name;
    // The handle names a block and the value starts at an offset inside it, so the start of the
    // value is base plus offset, not the base itself.
    auto* base = static_cast<const std::uint8_t*>(plat::memLock(value.memory));
    // Without a locked block there is nothing to copy and nothing to unlock. The empty result then
    // fails the caller's comparison instead of crashing here.
    if (!base) return {};
    std::vector<std::uint8_t> out(base + value.offset, base + value.offset + length);
    EXPECT_TRUE(plat::memUnlock(value.memory));
    // The type word is stored low byte first: bytes 01 05 read as 0x0501. A value shorter than two
    // bytes is compared as -1, which no unsigned 16-bit type can equal, so a truncated value fails
    // too.
    EXPECT_EQ(type, out.size() >= 2 ? out[0] | (out[1] << 8) : -1) << name;
    return out;
}

// The tests below rely on these exact contents: note 20E carries eleven items, one attachment and
// one other object, 212 has no items at all, and 216 is marked encrypted. The only profile is
// CalendarProfile and there are no views, so lookups of other names have to fail. Adding an item
// to 20E changes the count expected by the walk test.
json documentsFixture() {
    return json{{"databases",
                 {{"mail/jdoe.nsf",
                   {{"documents",
                     json::array({
                         {{"noteId", "20E"},
                          {"created", "2019-05-01T10:00:00Z"},
                          {"addedToFile", "2019-05-01T10:00:05Z"},
                          {"items",
                           {{"Form", "Memo"},
                            {"Subject", "Photos"},
                            {"SendTo", json::array({"ab", "c"})},
                            {"Size", 1.5},
                            {"Scores", {{"numbers", {1, 2}}}},
                            {"DeliveredDate", {{"time", "2019-05-01T10:00:00Z"}}},
                            {"Dates", {{"times", {"2019-01-01T00:00:00Z", "2019-02-01T00:00:00Z", "2019-03-01T00:00:00Z"}}}},
                            {"NoDates", {{"times", json::array()}}},
                            {"PostedDate", {{"rfc822", "Wed, 01 May 2019 12:00:00 +0200"}}},
                            {"BadDate", {{"rfc822", "not a date"}}},
                            {"Body", std::string(40, 'x')}}},
                          {"attachments", {1048576}},
                          {"objects", json::array({{{"type", 7}, {"size", 300}}})}},
                         {{"noteId", "212"}, {"items", json::object()}},
                         {{"noteId", "216"}, {"items", {{"Form", "Reply"}}}, {"encrypted", true}},
                     })},
                    {"profiles", {{"CalendarProfile", {{"Owner", "CN=John Doe/O=Acme"}}}}},
                    {"icon", {{"$Flags", "7Z"}, {"$SoftDeleteExpireHours", 48}}},
                    {"templateBuild", {{"name", "StdR9Mail"}, {"build", "9.0.1"}}}}}}}};
}

// A deleted note and an ID that was never used are told apart: both opening and deleting answer
// kNoteDeleted for the one and kNoteMissing for the other. A failed open leaves the handle at
// zero.
TEST(Notes, OpenAnswersMissingAndDeletedNotes) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    ASSERT_EQ(db.status, 0);
    Note missing(db.handle, 0x999);
    EXPECT_EQ(missing.status, plat::status::kNoteMissing);
    EXPECT_EQ(missing.handle, 0u);
    EXPECT_EQ(plat::noteDelete(db.handle, 0x212, 0), 0);
    Note deleted(db.handle, 0x212);
    EXPECT_EQ(deleted.status, plat::status::kNoteDeleted);
    EXPECT_EQ(plat::noteDelete(db.handle, 0x212, 0), plat::status::kNoteDeleted);
    EXPECT_EQ(plat::noteDelete(db.handle, 0x999, 0), plat::status::kNoteMissing);
    // Closing a handle that was not issued has to answer with a status of its own.
    EXPECT_EQ(plat::noteClose(0xDEAD), plat::status::kInvalidHandle);
}

TEST(Notes, HeaderFactsComeFromTheFixture) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    plat::OriginRecord origin{};
    std::uint16_t noteClass = 0;
    // The modified time is not asked for here, which a null pointer expresses. The call below
    // passes null for the class as well.
    ASSERT_EQ(plat::noteHeaderById(db.handle, 0x20E, &origin, nullptr, &noteClass), 0);
    plat::Timestamp created;
    // The creation time lies at an offset inside a plain byte array, so it is copied out rather
    // than read through a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&created, origin.bytes + plat::kOriginCreatedOffset, 8);
    EXPECT_EQ(sim::timecore::formatFixtureTime(created), "2019-05-01T10:00:00Z");
    EXPECT_EQ(noteClass, plat::noteclass::kDocument);
    EXPECT_EQ(plat::noteHeaderById(db.handle, 0x999, &origin, nullptr, nullptr), plat::status::kNoteMissing);

    Note note(db.handle, 0x20E);
    ASSERT_EQ(note.status, 0);
    plat::NoteId id = 0;
    plat::Timestamp added{};
    ASSERT_EQ(plat::noteGetInfo(note.handle, plat::info::kNoteId, &id, 4), 0);
    EXPECT_EQ(id, 0x20Eu);
    ASSERT_EQ(plat::noteGetInfo(note.handle, plat::info::kAddedToFile, &added, 8), 0);
    EXPECT_EQ(sim::timecore::formatFixtureTime(added), "2019-05-01T10:00:05Z");
    // The last argument is the size of the caller's buffer. Four bytes cannot hold an eight-byte
    // timestamp, so the call is refused with kBufferTooSmall; an unknown selector such as 99 gives
    // kBadArgument.
    EXPECT_EQ(plat::noteGetInfo(note.handle, plat::info::kAddedToFile, &added, 4), plat::status::kBufferTooSmall);
    EXPECT_EQ(plat::noteGetInfo(note.handle, 99, &added, 8), plat::status::kBadArgument);
}

// The header of a note open in this process is what the file holds: after a save through
// another handle, behind its fault point, and after a delete.
TEST(Notes, HeaderOfAnOpenNoteFollowsSavesAndDeletes) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    // This handle stays open, with the content it loaded, through the save and the delete below.
    // That makes it possible to notice a header answered from an old open copy instead of from the
    // file.
    Note reader(db.handle, 0x20E);
    ASSERT_EQ(reader.status, 0);
    plat::Timestamp loaded{}, modified{}, saved{};
    plat::OriginRecord origin{};
    std::uint16_t noteClass = 0;
    ASSERT_EQ(plat::noteGetInfo(reader.handle, plat::info::kModified, &loaded, 8), 0);
    ASSERT_EQ(plat::noteHeaderById(db.handle, 0x20E, &origin, &modified, &noteClass), 0);
    EXPECT_EQ(std::memcmp(&modified, &loaded, 8), 0);
    EXPECT_EQ(noteClass, plat::noteclass::kDocument);
    plat::Timestamp created;
    std::memcpy(&created, origin.bytes + plat::kOriginCreatedOffset, 8);
    EXPECT_EQ(sim::timecore::formatFixtureTime(created), "2019-05-01T10:00:00Z");

    Note writer(db.handle, 0x20E);
    ASSERT_EQ(writer.status, 0);
    ASSERT_EQ(plat::itemSetText(writer.handle, "Subject", "New", 3), 0);
    ASSERT_EQ(plat::noteUpdate(writer.handle, 0), 0);
    ASSERT_EQ(plat::noteGetInfo(writer.handle, plat::info::kModified, &saved, 8), 0);
    // The save has to move the modified time. If both times were equal, the comparisons below
    // would pass even for a stale header.
    ASSERT_NE(std::memcmp(&saved, &loaded, 8), 0);
    // The question is asked twice because the first answer after a save and a repeated one may be
    // reached differently; both must give the saved time.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(plat::noteHeaderById(db.handle, 0x20E, nullptr, &modified, nullptr), 0) << round;
        EXPECT_EQ(std::memcmp(&modified, &saved, 8), 0) << round;
    }
    // Now the note is open with old content in one handle and with saved content in others, and
    // the header must still carry the saved time.
    Note again(db.handle, 0x20E);
    ASSERT_EQ(again.status, 0);
    ASSERT_EQ(plat::noteHeaderById(db.handle, 0x20E, nullptr, &modified, nullptr), 0);
    EXPECT_EQ(std::memcmp(&modified, &saved, 8), 0);

    // The fault is placed relative to the calls counted so far, so it hits the very next call
    // however many came before. With four earlier calls it would be set for the fifth. An open
    // note must not let the header be answered without passing this point.
    sim::faults().add("noteHeaderById", sim::faults().calls("noteHeaderById") + 1, 0x8123);
    EXPECT_EQ(plat::noteHeaderById(db.handle, 0x20E, nullptr, &modified, nullptr), 0x8123);

    // Several handles to the note are still open here. The delete wins over them: the header call
    // reports the deletion, not the facts those handles loaded.
    ASSERT_EQ(plat::noteDelete(db.handle, 0x20E, 0), 0);
    EXPECT_EQ(plat::noteHeaderById(db.handle, 0x20E, nullptr, &modified, nullptr), plat::status::kNoteDeleted);
}

TEST(Items, StoredValuesHaveTheDocumentedLayouts) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    Note note(db.handle, 0x20E);
    ASSERT_EQ(note.status, 0);
    // The head is taken by value, so the tail is added to a private copy and the finished bytes
    // are returned.
    auto with = [](std::vector<std::uint8_t> head, const void* tail, std::size_t n) {
        append(head, tail, n);
        return head;
    };
    double one = 1, two = 2, half = 1.5;
    plat::Timestamp d = at("2019-05-01T10:00:00Z");
    plat::Timestamp d1 = at("2019-01-01T00:00:00Z"), d2 = at("2019-02-01T00:00:00Z"), d3 = at("2019-03-01T00:00:00Z");
    // A time list starts with its type word 0x0401, low byte first, then a count word of 3 and a
    // zero word. The three times of eight bytes follow, which gives 2 + 4 + 24 = 30 bytes, the sum
    // checked further down.
    std::vector<std::uint8_t> list = bytes({0x01, 0x04, 3, 0, 0, 0});
    append(list, &d1, 8);
    append(list, &d2, 8);
    append(list, &d3, 8);
    // The number list has the same shape under type word 0x0301: a count of 2, a zero word and two
    // doubles.
    std::vector<std::uint8_t> numbers = bytes({0x01, 0x03, 2, 0, 0, 0});
    append(numbers, &one, 8);
    append(numbers, &two, 8);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> expected;
    };
    // In a text list the count is followed by one length word for each entry and then the
    // characters run together without terminators: SendTo holds count 2, lengths 2 and 1, then
    // "abc", which splits into "ab" and "c". A single value has just its type word ahead of the
    // data. An empty list keeps its count and the zero word, so NoDates is six bytes long.
    const Case cases[] = {
        {"Subject", bytes({0x00, 0x05, 'P', 'h', 'o', 't', 'o', 's'})},
        {"SendTo", bytes({0x01, 0x05, 2, 0, 2, 0, 1, 0, 'a', 'b', 'c'})},
        {"Size", with(bytes({0x00, 0x03}), &half, 8)},
        {"Scores", numbers},
        {"DeliveredDate", with(bytes({0x00, 0x04}), &d, 8)},
        {"Dates", list},
        {"NoDates", bytes({0x01, 0x04, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) EXPECT_EQ(storedValue(note.handle, c.name), c.expected) << c.name;
    EXPECT_EQ(list.size(), 2u + 28u);

    // An attachment is stored as an item named $FILE whose value is a descriptor pointing to the
    // object, not the object's bytes. The value is the two-byte type word plus the stored
    // descriptor of ten bytes, twelve in all.
    std::vector<std::uint8_t> object = storedValue(note.handle, "$FILE");
    ASSERT_EQ(object.size(), 2u + plat::storedLength(plat::structkind::kObjectDescriptor));
    EXPECT_EQ(object[0] | (object[1] << 8), plat::type::kObject);
    plat::ObjectDescriptor descriptor{};
    // The stored record is converted into the struct instead of being cast, because the length of
    // a stored record need not match the size of the struct in memory. The type word is skipped
    // first.
    plat::storedToMemory(object.data() + 2, plat::structkind::kObjectDescriptor, &descriptor);
    EXPECT_EQ(descriptor.objectType, plat::kObjectFile);
    std::uint32_t size = 0;
    ASSERT_EQ(plat::objectSize(db.handle, descriptor.objectId, descriptor.objectType, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, 1048576u);
    // The ID and the type have to fit together. The fixture does hold an object of type 7, but
    // under another ID, so asking for the attachment as type 7 finds nothing.
    EXPECT_EQ(plat::objectSize(db.handle, descriptor.objectId, 7, &size, nullptr, nullptr), plat::status::kObjectMissing);
    plat::ItemLocation first{};
    // The result is a truth value and not a status: nonzero means that the note has objects. As
    // the call for the plain note shows, the location pointer may be null.
    EXPECT_NE(plat::noteHasObjects(note.handle, &first), 0);
    Note plain(db.handle, 0x212);
    EXPECT_EQ(plat::noteHasObjects(plain.handle, nullptr), 0);
}

TEST(Items, StoredLengthsOfTheRecordKinds) {
    struct Case {
        std::uint16_t kind;
        std::uint16_t length;
    };
    // A kind that is not known has the stored length 0 rather than an error, so callers have to
    // treat 0 as "no such record".
    for (const auto& c : {Case{plat::structkind::kSummaryHeader, 4}, Case{plat::structkind::kTimestamp, 8},
                          Case{plat::structkind::kObjectDescriptor, 10}, Case{999, 0}})
        EXPECT_EQ(plat::storedLength(c.kind), c.length) << c.kind;
}

TEST(Items, TheWalkVisitsEveryItemAndEndsWith546) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    Note note(db.handle, 0x20E);
    plat::ItemLocation item{};
    std::uint32_t length = 0, total = 0;
    std::vector<std::uint16_t> types;
    std::uint16_t type = 0;
    // A null name of length 0 matches every item, so this call finds the first one and
    // itemInfoNext goes on from there.
    plat::Status s = plat::itemInfo(note.handle, nullptr, 0, &item, &type, nullptr, &length);
    while (s == 0) {
        types.push_back(type);
        total += length;
        // The location just found is both the starting point and the place for the next result, so
        // each turn advances by one item. Passing an unchanged location would visit the same item
        // again and again.
        s = plat::itemInfoNext(note.handle, item, nullptr, 0, &item, &type, nullptr, &length);
    }
    // The walk has no end marker of its own: running out of items is reported as kItemNotFound, so
    // any other error has to be told apart from a normal end.
    EXPECT_EQ(plat::errorCode(s), plat::status::kItemNotFound);
    EXPECT_EQ(types.size(), 13u);  // eleven items, the attachment and the other object
    // Objects come after the plain items in the walk.
    EXPECT_EQ(types.back(), plat::type::kObject);
    EXPECT_GT(total, 0u);

    Note empty(db.handle, 0x212);
    EXPECT_EQ(plat::itemInfo(empty.handle, nullptr, 0, &item, nullptr, nullptr, nullptr), plat::status::kItemNotFound);
    // A location that belongs to no item is an error of the caller and must not look like the end
    // of the walk, hence kBadArgument and not kItemNotFound.
    EXPECT_EQ(plat::itemInfoNext(note.handle, plat::ItemLocation{9999, 0}, nullptr, 0, &item, nullptr, nullptr, nullptr),
              plat::status::kBadArgument);
}

TEST(Items, TextReadsAreCutToTheCallersBuffer) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    Note note(db.handle, 0x20E);
    struct Case {
        const char* name;
        std::uint16_t entry;
        std::uint16_t bufferSize;
        const char* expected;
    };
    // The buffer size includes the terminator: size 4 leaves room for "Pho", and size 1 for the
    // terminator alone. An entry past the end of a list, an item that does not exist and an item
    // that is not text read as an empty string. Names match in any letter case.
    const Case cases[] = {
        {"Subject", 0, 100, "Photos"}, {"Subject", 0, 4, "Pho"},   {"Subject", 0, 1, ""},     {"SendTo", 0, 100, "ab"},
        {"SendTo", 1, 100, "c"},       {"SendTo", 0, 2, "a"},       {"SendTo", 2, 100, ""},    {"Missing", 0, 100, ""},
        {"Size", 0, 100, ""},          {"subject", 0, 100, "Photos"},
    };
    for (const auto& c : cases) {
        char buffer[128];
        // The filling makes stray writes visible. For "Pho" in a buffer of 4, the terminator is at
        // index 3 and index 4 must still hold the filler.
        std::memset(buffer, '#', sizeof buffer);
        // SendTo goes through the list call even for entry 0, since it is a text list; the other
        // names are read with the plain text call.
        std::uint16_t n = c.entry == 0 && std::strcmp(c.name, "SendTo") != 0
                              ? plat::itemGetText(note.handle, c.name, buffer, c.bufferSize)
                              : plat::itemTextListEntry(note.handle, c.name, c.entry, buffer, c.bufferSize);
        EXPECT_STREQ(buffer, c.expected) << c.name << " " << c.bufferSize;
        EXPECT_EQ(n, std::strlen(c.expected)) << c.name;
        EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#') << c.name << ": wrote past the text";
    }
    // A single text counts as a list of one entry, while a missing item and a number both count as
    // zero.
    EXPECT_EQ(plat::itemTextListCount(note.handle, "SendTo"), 2);
    EXPECT_EQ(plat::itemTextListCount(note.handle, "Subject"), 1);
    EXPECT_EQ(plat::itemTextListCount(note.handle, "Missing"), 0);
    EXPECT_EQ(plat::itemTextListCount(note.handle, "Size"), 0);
}

TEST(Items, TimesNumbersAndTheRfc822Conversion) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    Note note(db.handle, 0x20E);
    plat::Timestamp t{};
    // These getters return nonzero on success, unlike the calls that answer a status. A list gives
    // its first element; an empty list or an item of another type gives zero.
    ASSERT_NE(plat::itemGetTime(note.handle, "Dates", &t), 0);
    EXPECT_EQ(sim::timecore::formatFixtureTime(t), "2019-01-01T00:00:00Z");
    EXPECT_EQ(plat::itemGetTime(note.handle, "NoDates", &t), 0);
    EXPECT_EQ(plat::itemGetTime(note.handle, "Subject", &t), 0);
    double d = 0;
    ASSERT_NE(plat::itemGetNumber(note.handle, "Scores", &d), 0);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(plat::itemGetNumber(note.handle, "Subject", &d), 0);

    char name[] = "PostedDate";
    // The conversion changes the item within the open note: after it, the same name has the time
    // type, and 12:00 at +0200 has become 10:00 UTC.
    ASSERT_EQ(plat::convertRfc822Item(note.handle, name, 10), 0);
    std::uint16_t type = 0;
    ASSERT_EQ(plat::itemInfo(note.handle, "PostedDate", 10, nullptr, &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, plat::type::kTime);
    ASSERT_NE(plat::itemGetTime(note.handle, "PostedDate", &t), 0);
    EXPECT_EQ(sim::timecore::formatFixtureTime(t), "2019-05-01T10:00:00Z");
    char bad[] = "BadDate";
    // A text that is no date is reported as kTimeText, and an item that is not there as
    // kItemNotFound, so the two failures can be told apart.
    EXPECT_EQ(plat::convertRfc822Item(note.handle, bad, 7), plat::status::kTimeText);
    char missing[] = "Nothing";
    EXPECT_EQ(plat::convertRfc822Item(note.handle, missing, 7), plat::status::kItemNotFound);
}

TEST(Items, ReplaceAppendAndDeleteThenSave) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    plat::NoteHandle created = 0;
    ASSERT_EQ(plat::noteCreate(db.handle, &created), 0);
    Note note(created);
    // The ID starts as 1 so that the 0 checked below must come from the call. A note that has not
    // been saved has ID 0.
    plat::NoteId id = 1;
    plat::noteGetInfo(note.handle, plat::info::kNoteId, &id, 4);
    EXPECT_EQ(id, 0u);
    double n = 3;
    plat::Timestamp t = at("2020-02-29T12:00:00Z");
    ASSERT_EQ(plat::itemSetText(note.handle, "Form", "Main", 4), 0);
    ASSERT_EQ(plat::itemSetNumber(note.handle, "Count", &n), 0);
    ASSERT_EQ(plat::itemSetTime(note.handle, "When", &t), 0);
    // itemAppend takes the type as an argument, so the value is given without its type word: count
    // 2, lengths 1 and 1, then the characters, eight bytes in all.
    std::vector<std::uint8_t> list = {2, 0, 1, 0, 1, 0, 'x', 'y'};
    ASSERT_EQ(plat::itemAppend(note.handle, plat::kItemSummary, "Tags", 4, plat::type::kTextList, list.data(),
                               static_cast<std::uint32_t>(list.size())),
              0);
    // Appending does not look for an existing item, so the note now has two items named Tags, a
    // list and a text.
    ASSERT_EQ(plat::itemAppend(note.handle, 0, "Tags", 4, plat::type::kText, "z", 1), 0);
    // The count says five entries, which would need ten bytes of lengths after it, but two are
    // there. Such a value is refused instead of being stored and misread later.
    std::vector<std::uint8_t> broken = {5, 0, 1, 0};
    EXPECT_EQ(plat::itemAppend(note.handle, 0, "Bad", 3, plat::type::kTextList, broken.data(), 4), plat::status::kBadItemValue);
    EXPECT_EQ(plat::itemSetText(note.handle, "", "x", 1), plat::status::kBadArgument);
    // A replace takes the first item's place and drops the other items of the name.
    ASSERT_EQ(plat::itemSetText(note.handle, "tags", "only", 4), 0);
    // Had the write changed the first item alone or added a third, a Tags item would be left over;
    // the names read back after the save show that one remains.
    EXPECT_EQ(plat::itemTextListCount(note.handle, "Tags"), 1);
    ASSERT_EQ(plat::itemSetText(note.handle, "Form", "Main2", 5), 0);
    EXPECT_EQ(plat::itemDelete(note.handle, "Count", 5), 0);
    EXPECT_EQ(plat::itemDelete(note.handle, "Count", 5), plat::status::kItemNotFound);
    ASSERT_EQ(plat::noteUpdate(note.handle, 0), 0);
    plat::noteGetInfo(note.handle, plat::info::kNoteId, &id, 4);
    EXPECT_NE(id, 0u);
    // The first save assigns the ID. New IDs leave a remainder of 2 when divided by 4, as the
    // fixture's own do: 0x20E is 526, and 526 = 4 * 131 + 2.
    EXPECT_EQ(id % 4, 2u);

    Note again(db.handle, id);
    ASSERT_EQ(again.status, 0);
    std::vector<std::string> names;
    plat::ItemLocation item{};
    plat::ValueLocation value{};
    std::uint32_t length = 0;
    for (plat::Status s = plat::itemInfo(again.handle, nullptr, 0, &item, nullptr, &value, &length); s == 0;
         s = plat::itemInfoNext(again.handle, item, nullptr, 0, &item, nullptr, &value, &length)) {
        // The item record begins with the length of its name, low byte first, and the name itself
        // starts eight bytes in. It has no terminator, so the length is needed to copy it.
        auto* base = static_cast<const char*>(plat::memLock(item.memory));
        std::uint16_t nameLength = static_cast<std::uint16_t>(static_cast<unsigned char>(base[item.offset]) |
                                                              (static_cast<unsigned char>(base[item.offset + 1]) << 8));
        names.emplace_back(base + item.offset + 8, nameLength);
        plat::memUnlock(item.memory);
    }
    // Form and Tags were rewritten yet keep their places, and Tags keeps its first spelling
    // although it was written as "tags". The deleted Count and the refused Bad are absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Form", "When", "Tags"}));
    char text[16];
    plat::itemGetText(again.handle, "Form", text, sizeof text);
    EXPECT_STREQ(text, "Main2");

    // A save of the same note again changes it in place.
    ASSERT_EQ(plat::itemSetText(again.handle, "Form", "Main3", 5), 0);
    ASSERT_EQ(plat::noteUpdate(again.handle, 0), 0);
    plat::NoteId sameId = 0;
    plat::noteGetInfo(again.handle, plat::info::kNoteId, &sameId, 4);
    EXPECT_EQ(sameId, id);
}

// The items of an open note in order, as "Name=value" (text values; "#" for other types).
std::vector<std::string> itemsOf(plat::NoteHandle note) {
    // Each call walks the note afresh and copies names and values out, because locations from
    // before a change cannot be used after it.
    std::vector<std::string> out;
    plat::ItemLocation item{};
    plat::ValueLocation value{};
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    for (plat::Status s = plat::itemInfo(note, nullptr, 0, &item, &type, &value, &length); s == 0;
         s = plat::itemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length)) {
        // The name is copied and its block unlocked before the value is locked, so every lock has
        // its unlock before the walk moves on.
        auto* base = static_cast<const char*>(plat::memLock(item.memory));
        const std::uint16_t nameLength = static_cast<std::uint16_t>(
            static_cast<unsigned char>(base[item.offset]) | (static_cast<unsigned char>(base[item.offset + 1]) << 8));
        std::string entry(base + item.offset + 8, nameLength);
        plat::memUnlock(item.memory);
        auto* valueBase = static_cast<const char*>(plat::memLock(value.memory));
        // The length includes the two-byte type word, which is skipped: the text "1" is three
        // bytes long and yields one character.
        entry += type == plat::type::kText ? "=" + std::string(valueBase + value.offset + 2, length - 2) : "=#";
        plat::memUnlock(value.memory);
        out.push_back(entry);
    }
    return out;
}

// Writes of text items in any order, with names in other letter cases, items of one name
// appended twice, deleted and written again: the note holds what the rule says (a write takes
// the place of the first item of its name and drops the others, a new name goes last), when
// open, once saved and read back, and after a second round of writes on the saved note.
TEST(Items, WritesInAnyOrderFollowTheFirstItemOfANameRule) {
    Server server(documentsFixture());
    using Model = std::vector<std::pair<std::string, std::string>>;
    struct Op {
        char kind;  // s: set text, a: append text, d: delete
        const char* name;
        const char* text;
    };
    // Letters are folded from A to Z only, by adding 32, so other bytes have to match exactly. The
    // result does not depend on the locale.
    auto sameName = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                   return fold(x) == fold(y);
               });
    };
    // This is the reference the real note is measured against, kept as simple as possible: a plain
    // vector of names and texts in item order.
    auto apply = [&](Model& model, const Op& op) {
        const std::string name = op.name;
        auto first = std::find_if(model.begin(), model.end(), [&](const auto& item) { return sameName(item.first, name); });
        if (op.kind == 'a') {
            model.emplace_back(name, op.text);
        } else if (op.kind == 'd') {
            // A delete removes every item of the name, not just the first.
            std::erase_if(model, [&](const auto& item) { return sameName(item.first, name); });
        } else if (first == model.end()) {
            model.emplace_back(name, op.text);
        } else {
            // Only the text changes, so the item keeps its place and its original spelling. From
            // A=1, B=4, a=3, setting A to 5 leaves A=5, B=4: the later "a" is dropped by the erase
            // that follows.
            first->second = op.text;
            auto rest = std::remove_if(first + 1, model.end(), [&](const auto& item) { return sameName(item.first, name); });
            model.erase(rest, model.end());
        }
    };
    // Carries out the same operation on the real note and returns its status; the name and text
    // lengths are counted without a terminator.
    auto run = [&](plat::NoteHandle note, const Op& op) {
        const auto length = static_cast<std::uint16_t>(std::strlen(op.name));
        const auto textLength = static_cast<std::uint16_t>(std::strlen(op.text));
        if (op.kind == 'a') return plat::itemAppend(note, 0, op.name, length, plat::type::kText, op.text, textLength);
        if (op.kind == 'd') return plat::itemDelete(note, op.name, length);
        return plat::itemSetText(note, op.name, op.text, textLength);
    };
    struct Case {
        const char* what;
        std::vector<Op> ops;
    };
    // The orders are chosen so that the next write is not always to the item after the last one.
    // In "deleted and written again", A1 B2 C3 becomes A1 C3 after the delete, then A1 C4, then A1
    // C4 B5, since the deleted name returns at the end, and finally A1 C6 B5.
    const std::vector<Case> cases = {
        {"in order, twice", {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "C", "3"}, {'s', "A", "4"}, {'s', "B", "5"}, {'s', "C", "6"}}},
        {"backwards and skipping", {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "C", "3"}, {'s', "C", "4"}, {'s', "A", "5"}, {'s', "b", "6"}}},
        {"the same item again", {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "B", "3"}, {'s', "B", "4"}, {'s', "a", "5"}}},
        {"a second item of a name",
         {{'s', "A", "1"}, {'s', "B", "2"}, {'a', "a", "3"}, {'s', "B", "4"}, {'s', "A", "5"}, {'s', "a", "6"}}},
        {"appended ahead of a write",
         {{'s', "A", "1"}, {'a', "B", "2"}, {'a', "C", "3"}, {'a', "b", "4"}, {'s', "C", "5"}, {'s', "b", "6"}}},
        {"deleted and written again",
         {{'s', "A", "1"}, {'s', "B", "2"}, {'s', "C", "3"}, {'d', "b", ""}, {'s', "C", "4"}, {'s', "B", "5"}, {'s', "C", "6"}}},
        {"delete and append in the place of a write",
         {{'s', "A", "1"}, {'s', "B", "2"}, {'d', "A", ""}, {'a', "A", "3"}, {'s', "B", "4"}, {'s', "a", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Db db("mail/jdoe");
        plat::NoteHandle created = 0;
        ASSERT_EQ(plat::noteCreate(db.handle, &created), 0);
        Note note(created);
        Model model;
        // The model is captured by reference, so each call describes the model as it is at that
        // moment.
        auto expected = [&model] {
            std::vector<std::string> out;
            for (const auto& [name, text] : model) out.push_back(name + "=" + text);
            return out;
        };
        for (const Op& op : c.ops) {
            ASSERT_EQ(run(note.handle, op), 0) << op.kind << " " << op.name;
            apply(model, op);
            // Comparing after every operation makes the failure name the first write that went
            // wrong, which a comparison at the end could not do.
            ASSERT_EQ(itemsOf(note.handle), expected()) << "after " << op.kind << " " << op.name;
        }
        ASSERT_EQ(plat::noteUpdate(note.handle, 0), 0);
        plat::NoteId id = 0;
        plat::noteGetInfo(note.handle, plat::info::kNoteId, &id, 4);
        {
            Note saved(db.handle, id);
            ASSERT_EQ(saved.status, 0);
            EXPECT_EQ(itemsOf(saved.handle), expected()) << "read back";
            // The same writes again on the saved note, which may hold two items of a name.
            for (const Op& op : c.ops) {
                // The model is not reset, so these operations act on what the first round left. An
                // append now meets an item of its name: with A1 B6 C5, appending B gives a second
                // B at the end, and a later set of "b" has to fold both into the first place.
                ASSERT_EQ(run(saved.handle, op), 0) << op.kind << " " << op.name;
                apply(model, op);
                ASSERT_EQ(itemsOf(saved.handle), expected()) << "again, after " << op.kind << " " << op.name;
            }
            ASSERT_EQ(plat::noteUpdate(saved.handle, 0), 0);
        }
        Note last(db.handle, id);
        EXPECT_EQ(itemsOf(last.handle), expected()) << "read back again";
    }
}

// A name read again after the note changed is found where the item now is, whatever case
// it is asked in, and not at all once it is gone.
TEST(Items, ReadsByNameFollowEveryChange) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    plat::NoteHandle created = 0;
    ASSERT_EQ(plat::noteCreate(db.handle, &created), 0);
    Note note(created);
    auto text = [&](const char* name) {
        // The question mark tells a read that answered an empty text from one that left the buffer
        // untouched.
        char buffer[32] = "?";
        plat::itemGetText(note.handle, name, buffer, sizeof buffer);
        return std::string(buffer);
    };
    // Subject is put ahead of the two Form items on purpose: deleting it later moves them forward,
    // so a remembered position for Form would then be wrong.
    ASSERT_EQ(plat::itemSetText(note.handle, "Subject", "s", 1), 0);
    ASSERT_EQ(plat::itemAppend(note.handle, 0, "Form", 4, plat::type::kText, "first", 5), 0);
    ASSERT_EQ(plat::itemAppend(note.handle, 0, "form", 4, plat::type::kText, "second", 6), 0);
    struct Step {
        // An empty function means that the step reads without changing the note. Two such reads in
        // a row also cover a name looked up again in another letter case.
        std::function<plat::Status()> change;
        const char* asked;
        std::string expected;
    };
    // The steps build on each other and must keep their order. Setting "fOrm" replaces "first" and
    // drops "second"; if "second" survived, it would surface in the next step, where the deleted
    // name has to read as empty. The append then makes the name known again.
    const std::vector<Step> steps = {
        {nullptr, "FORM", "first"},
        {nullptr, "form", "first"},
        {[&] { return plat::itemDelete(note.handle, "Subject", 7); }, "Form", "first"},
        {[&] { return plat::itemSetText(note.handle, "fOrm", "third", 5); }, "form", "third"},
        {[&] { return plat::itemDelete(note.handle, "Form", 4); }, "Form", ""},
        {[&] { return plat::itemAppend(note.handle, 0, "FORM", 4, plat::type::kText, "fourth", 6); }, "form", "fourth"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].change) {
            ASSERT_EQ(steps[i].change(), 0) << "step " << i;
        }
        EXPECT_EQ(text(steps[i].asked), steps[i].expected) << "step " << i;
    }
    EXPECT_EQ(plat::itemInfo(note.handle, "Subject", 7, nullptr, nullptr, nullptr, nullptr), plat::status::kItemNotFound);
}

TEST(Items, LocationsGoStaleWhenTheNoteChanges) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    Note note(db.handle, 0x20E);
    plat::ItemLocation item{};
    plat::ValueLocation value{};
    ASSERT_EQ(plat::itemInfo(note.handle, "Subject", 7, &item, nullptr, &value, nullptr), 0);
    // The lock works before the change, so the failure after it is due to the change alone. It is
    // released at once, as the test is about location lifetime and not about locked memory.
    ASSERT_NE(plat::memLock(value.memory), nullptr);
    plat::memUnlock(value.memory);
    plat::memFree(value.memory);  // the note's own memory is not the caller's to free
    ASSERT_NE(plat::memLock(value.memory), nullptr);
    plat::memUnlock(value.memory);
    // Setting the item invalidates what was handed out before: the old value handle no longer
    // locks, and the old item location is refused as a starting point. Callers must ask for
    // locations again after each write.
    ASSERT_EQ(plat::itemSetText(note.handle, "Subject", "New", 3), 0);
    EXPECT_EQ(plat::memLock(value.memory), nullptr);
    EXPECT_EQ(plat::itemInfoNext(note.handle, item, nullptr, 0, &item, nullptr, nullptr, nullptr), plat::status::kBadArgument);
}

TEST(Items, SaveFailuresLeaveTheDatabaseAsItWas) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    // The fault is set for the first noteUpdate, which is the save below; the steps before it are
    // not affected.
    sim::faults().add("noteUpdate", 1, 0x8108);
    plat::NoteHandle created = 0;
    ASSERT_EQ(plat::noteCreate(db.handle, &created), 0);
    Note note(created);
    plat::itemSetText(note.handle, "Form", "Main", 4);
    EXPECT_EQ(plat::noteUpdate(note.handle, 0), 0x8108);
    // A start value other than 0 proves that the call wrote the answer. The note keeps ID 0, so a
    // failed save has not given it a place in the database.
    plat::NoteId id = 7;
    plat::noteGetInfo(note.handle, plat::info::kNoteId, &id, 4);
    EXPECT_EQ(id, 0u);
    // The three documents are those of the fixture; the failed save added none.
    EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kDocument).size(), 3u);
}

TEST(Profiles, FoundByNameWithoutRegardToCaseAndNeverListedAsDocuments) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    plat::NoteHandle h = 0;
    // With kProfileOpenExisting a profile that is not there is an error and gives no handle. The
    // fixture has just CalendarProfile, which the next open finds under a lower-case name.
    EXPECT_EQ(plat::profileOpen(db.handle, "outofofficeprofile", 18, nullptr, 0, plat::kProfileOpenExisting, &h),
              plat::status::kEntryNotFound);
    EXPECT_EQ(h, 0u);
    ASSERT_EQ(plat::profileOpen(db.handle, "calendarprofile", 15, nullptr, 0, plat::kProfileOpenExisting, &h), 0);
    {
        Note profile(h);
        char owner[64];
        plat::itemGetText(profile.handle, "Owner", owner, sizeof owner);
        EXPECT_STREQ(owner, "CN=John Doe/O=Acme");
        plat::NoteId id = 0;
        plat::noteGetInfo(profile.handle, plat::info::kNoteId, &id, 4);
        EXPECT_NE(id, 0u);
    }
    // Without that flag a missing profile is not an error: the call hands out a new note, which is
    // stored by the update below. Opening it as existing afterwards, in another letter case,
    // proves that it was saved under its profile name.
    ASSERT_EQ(plat::profileOpen(db.handle, "archive profile", 15, nullptr, 0, 0, &h), 0);
    {
        Note fresh(h);
        plat::itemSetText(fresh.handle, "ArchiveOnClientOrServer", "1", 1);
        ASSERT_EQ(plat::noteUpdate(fresh.handle, 0), 0);
    }
    ASSERT_EQ(plat::profileOpen(db.handle, "Archive Profile", 15, nullptr, 0, plat::kProfileOpenExisting, &h), 0);
    plat::noteClose(h);
    // By now the file has two profiles, one from the fixture and one saved here, and a search for
    // documents must list neither.
    EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kDocument),
              (std::vector<plat::NoteId>{0x20E, 0x212, 0x216}));
}

TEST(DesignNotes, ViewsTemplateBuildAndIcon) {
    Server server(documentsFixture());
    Db db("mail/jdoe");
    plat::NoteId id = 0;
    // The fixture defines no views, so even this common name has to answer "not found", with the
    // message text checked below.
    plat::Status s = plat::designFind(db.handle, "($Inbox)", plat::noteclass::kView, "-G40n^", 0, &id);
    EXPECT_EQ(s, plat::status::kEntryNotFound);
    EXPECT_EQ(store_test::errorTextOf(s), "Entry not found in index");
    // The template build is found like other design notes, by name and class, here the field
    // class. Its name and build number are then read as ordinary text items.
    ASSERT_EQ(plat::designFind(db.handle, "$TemplateBuild", plat::noteclass::kField, "", 0, &id), 0);
    {
        Note t(db.handle, id);
        ASSERT_EQ(t.status, 0);
        char text[128];
        plat::itemGetText(t.handle, "$TemplateBuildName", text, sizeof text);
        EXPECT_STREQ(text, "StdR9Mail");
        plat::itemGetText(t.handle, "$TemplateBuild", text, sizeof text);
        EXPECT_STREQ(text, "9.0.1");
    }
    // The icon note needs no lookup, because it is opened by a fixed ID.
    Note icon(db.handle, plat::kIconNoteId);
    ASSERT_EQ(icon.status, 0);
    char flags[16];
    plat::itemGetText(icon.handle, "$Flags", flags, sizeof flags);
    EXPECT_STREQ(flags, "7Z");
    double hours = 0;
    ASSERT_NE(plat::itemGetNumber(icon.handle, "$SoftDeleteExpireHours", &hours), 0);
    EXPECT_EQ(hours, 48.0);
}

TEST(Memory, BlocksAndTextLists) {
    Server server(json{{"databases", json::object()}});
    plat::MemHandle h = 0;
    void* list = nullptr;
    std::uint16_t size = 0;
    // The new list comes back locked, with its address in the third output. An empty list is two
    // bytes long, which is the count word alone.
    ASSERT_EQ(plat::listAllocate(0, 0, false, &h, &list, &size), 0);
    EXPECT_EQ(size, 2);
    // A locked list cannot grow: the caller's pointer would be left behind.
    EXPECT_EQ(plat::listAddEntry(h, false, &size, 0, "x", 1), plat::status::kBadArgument);
    // The first unlock releases the lock from the allocation. A second one finds nothing locked
    // and says so by returning false.
    ASSERT_TRUE(plat::memUnlock(h));
    EXPECT_FALSE(plat::memUnlock(h));
    const char* added[] = {"alpha", "", "gamma"};
    for (std::uint16_t i = 0; i < 3; ++i)
        ASSERT_EQ(plat::listAddEntry(h, false, &size, i, added[i], static_cast<std::uint16_t>(std::strlen(added[i]))), 0);
    // The list has entries 0 to 2, so position 3 would be the next one; position 7 would leave a
    // gap and is refused.
    EXPECT_EQ(plat::listAddEntry(h, false, &size, 7, "late", 4), plat::status::kBadArgument);
    // Two bytes of count, three length words for 6 bytes, and 5 + 0 + 5 characters make 18. The
    // refused entry has not changed the size.
    EXPECT_EQ(size, 2 + 6 + 10);
    EXPECT_EQ(plat::memSize(h), size);
    const void* p = plat::memLock(h);
    std::vector<std::string> entries;
    for (std::uint16_t i = 0;; ++i) {
        const char* text = nullptr;
        std::uint16_t length = 0;
        // The loop has no count of its own: it ends when index 3 is refused. The empty second
        // entry is a valid one and does not end it.
        if (plat::listGetEntry(p, false, i, &text, &length) != 0) break;
        entries.emplace_back(text, length);
    }
    plat::memUnlock(h);
    EXPECT_EQ(entries, (std::vector<std::string>{"alpha", "", "gamma"}));

    plat::MemHandle left = 0;
    ASSERT_EQ(plat::memAlloc(16, &left), 0);
    // Two blocks are still allocated here, the list and the one just made. The audit names both,
    // and it is empty again once they are freed.
    auto leaks = sim::audit();
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_NE(leaks[0].find("not freed"), std::string::npos) << leaks[0];
    plat::memFree(h);
    plat::memFree(left);
    EXPECT_TRUE(sim::audit().empty());
    // A freed handle can no longer be locked; the answer is a null pointer.
    EXPECT_EQ(plat::memLock(left), nullptr);
}

}  // namespace

namespace {

TEST(Audit, ListsEveryHandleAndBlockLeftOpen) {
    Server server(json{{"databases",
                        {{"a.nsf",
                          {{"views", {{{"name", "All"}, {"selection", "@All"}, {"key", "Form"}}}},
                           {"documents", {{{"noteId", "20E"}, {"items", {{"Form", "Memo"}}}}}}}}}}});
    // Plain handles are used instead of the Db and Note helpers, so that what is left open here is
    // under the test's own control.
    plat::DbHandle db = 0;
    plat::NoteHandle note = 0;
    plat::CollectionHandle coll = 0;
    plat::MemHandle block = 0;
    plat::NoteId view = 0;
    ASSERT_EQ(plat::dbOpen("a.nsf", &db), 0);
    ASSERT_EQ(plat::noteOpen(db, 0x20E, 0, &note), 0);
    ASSERT_EQ(plat::designFind(db, "All", plat::noteclass::kView, "", 0, &view), 0);
    ASSERT_EQ(plat::collectionOpen(db, db, view, 0, 0, &coll), 0);
    ASSERT_EQ(plat::memAlloc(8, &block), 0);
    auto leaks = sim::audit();
    // Captures the list by reference and looks for a part of the text, so the order of the entries
    // does not matter.
    auto listed = [&](const char* what) {
        for (const auto& l : leaks)
            if (l.find(what) != std::string::npos) return true;
        return false;
    };
    // Four things are open: the database, the note, the collection and the block. The six texts
    // searched for below are spread over these four entries, because the entries for the note and
    // the collection also say which note or view they belong to.
    EXPECT_EQ(leaks.size(), 4u);
    EXPECT_TRUE(listed("database handle")) << leaks.front();
    EXPECT_TRUE(listed("note handle"));
    EXPECT_TRUE(listed("note 20E of a.nsf"));
    EXPECT_TRUE(listed("collection"));
    EXPECT_TRUE(listed("view All of a.nsf"));
    EXPECT_TRUE(listed("memory block"));

    // A value location still locked when its note closes is listed as well.
    plat::ValueLocation value{};
    // The value's lock is left in place on purpose while the note closes, so closing the handle
    // alone does not clear the audit.
    ASSERT_EQ(plat::itemInfo(note, "Form", 4, nullptr, nullptr, &value, nullptr), 0);
    ASSERT_NE(plat::memLock(value.memory), nullptr);
    // What was opened from the database is closed before the database itself. With the block freed
    // as well, the forgotten lock is the one entry left.
    EXPECT_EQ(plat::collectionClose(coll), 0);
    EXPECT_EQ(plat::noteClose(note), 0);
    EXPECT_EQ(plat::dbClose(db), 0);
    plat::memFree(block);
    leaks = sim::audit();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("still locked when the note was closed"), std::string::npos) << leaks[0];
    // The lock can no longer be released through its note, so the reset clears the record;
    // otherwise the entry would remain in the audit.
    sim::resetAll();
    EXPECT_TRUE(sim::audit().empty());
}

}  // namespace
