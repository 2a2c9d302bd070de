// View collections: keys from multi-value items, category rows, case-insensitive finds,
// reads in several buffers, the index-changed signal, and indexes kept up to date.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>

#include "runtime.h"
#include "store/dbfile.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Note;
using store_test::Server;

json person(const char* id, const char* full, const char* shortName, const char* dept) {
    return {{"noteId", id},
            {"items", {{"Form", "Person"}, {"FullName", json::array({full, std::string(full) + " Jr"})}, {"ShortName", shortName}, {"Dept", dept}}}};
}

json viewsFixture() {
    json docs = json::array({
        person("20E", "John Doe", "jdoe", "Sales"),
        person("212", "Ann Lee", "alee", "sales"),
        person("216", "Bob Ray", "bray", "IT"),
        {{"noteId", "21A"}, {"items", {{"Form", "Memo"}, {"Dept", "IT"}}}},
    });
    for (int i = 0; i < 7; ++i)
        docs.push_back({{"noteId", [i] {
                             char b[8];
                             std::snprintf(b, sizeof b, "%X", 0x300 + 4 * i);
                             return std::string(b);
                         }()},
                        {"items", {{"Form", "Tagged"}, {"Tag", i % 2 ? "HOT" : "hot"}}}});
    docs.push_back({{"noteId", "400"}, {"items", {{"Form", "Tagged"}, {"Tag", "hotter"}}}});
    return {{"databases",
             {{"people.nsf",
               {{"views",
                 json::array({{{"name", "People"}, {"selection", "SELECT Form = \"Person\""}, {"key", "FullName : ShortName"}},
                              {{"name", "By Dept | ($Depts)"}, {"selection", "SELECT Dept != \"\""}, {"key", "Dept"}, {"categorized", true}},
                              {{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}}})},
                {"documents", docs}}}}}};
}

// A view opened on its database; closed at the end of the scope.
struct View {
    Db db{"people.nsf"};
    plat::NoteId viewId = 0;
    plat::CollectionHandle coll = 0;
    plat::Status status = 0;
    explicit View(const char* name, std::uint16_t flags = 0) {
        status = plat::designFind(db.handle, name, plat::noteclass::kView, "-G40n^", 0, &viewId);
        if (status == 0) status = plat::collectionOpen(db.handle, db.handle, viewId, flags, 0, &coll);
    }
    ~View() {
        if (coll) plat::collectionClose(coll);
    }
};

struct Read {
    std::vector<plat::NoteId> ids;
    std::vector<std::uint16_t> signals;
};

std::vector<plat::NoteId> idsOf(plat::MemHandle buffer, std::uint32_t count) {
    std::vector<plat::NoteId> out;
    if (!buffer) return out;
    auto* p = static_cast<const plat::NoteId*>(plat::memLock(buffer));
    out.assign(p, p + count);
    plat::memUnlock(buffer);
    plat::memFree(buffer);
    return out;
}

// Every entry from a position on, reading on while the "more" signal says so.
Read readOn(plat::CollectionHandle coll, plat::CollectionPosition& pos, std::uint16_t skipNavigator) {
    Read r;
    std::uint16_t signal = 0;
    do {
        plat::MemHandle buffer = 0;
        std::uint32_t count = 0;
        EXPECT_EQ(plat::collectionRead(coll, &pos, skipNavigator, 1, plat::kNavNext, 0xFFFFFFFF, plat::kReturnNoteId, &buffer,
                                       nullptr, nullptr, &count, &signal),
                  0);
        auto ids = idsOf(buffer, count);
        r.ids.insert(r.ids.end(), ids.begin(), ids.end());
        r.signals.push_back(signal);
    } while (signal & plat::kSignalMore);
    return r;
}

// Every entry from the start.
Read readAll(plat::CollectionHandle coll, std::uint16_t skipNavigator = plat::kNavNext) {
    plat::CollectionPosition pos{};
    return readOn(coll, pos, skipNavigator);
}

// The matches of a key, read from the find position on.
Read readKey(plat::CollectionHandle coll, const char* key, std::uint32_t* matches) {
    Read r;
    plat::CollectionPosition pos{};
    *matches = 0;
    if (plat::collectionFindByKey(coll, plat::kFindWholeKeyCaseInsensitive, key, &pos, matches) != 0) return r;
    std::uint16_t signal = 0;
    do {
        plat::MemHandle buffer = 0;
        std::uint32_t count = 0;
        EXPECT_EQ(plat::collectionRead(coll, &pos, plat::kNavCurrent, 1, plat::kNavNext, 0xFFFFFFFF, plat::kReturnNoteId,
                                       &buffer, nullptr, nullptr, &count, &signal),
                  0);
        for (plat::NoteId id : idsOf(buffer, count))
            if (r.ids.size() < *matches) r.ids.push_back(id);
        r.signals.push_back(signal);
    } while ((signal & plat::kSignalMore) && r.ids.size() < *matches);
    return r;
}

TEST(Views, MultiValueKeysGiveOneEntryPerValueInKeyOrder) {
    Server server(viewsFixture());
    View v("people");
    ASSERT_EQ(v.status, 0);
    Read all = readAll(v.coll);
    // alee, Ann Lee, Ann Lee Jr, Bob Ray, Bob Ray Jr, bray, jdoe, John Doe, John Doe Jr
    EXPECT_EQ(all.ids, (std::vector<plat::NoteId>{0x212, 0x212, 0x212, 0x216, 0x216, 0x216, 0x20E, 0x20E, 0x20E}));
    struct Case {
        const char* key;
        std::vector<plat::NoteId> ids;
    };
    const Case cases[] = {
        {"jdoe", {0x20E}}, {"JDOE", {0x20E}}, {"john doe", {0x20E}}, {"John Doe Jr", {0x20E}},
        {"jdo", {}},       {"John", {}},      {"nobody", {}},
    };
    for (const auto& c : cases) {
        std::uint32_t matches = 0;
        Read r = readKey(v.coll, c.key, &matches);
        EXPECT_EQ(r.ids, c.ids) << c.key;
        EXPECT_EQ(matches, c.ids.size()) << c.key;
    }
    plat::CollectionPosition pos{};
    std::uint32_t matches = 0;
    EXPECT_EQ(plat::collectionFindByKey(v.coll, plat::kFindWholeKeyCaseInsensitive, "jdo", &pos, &matches),
              plat::status::kEntryNotFound);
}

TEST(Views, CategorizedViewsInterleaveTopBitRows) {
    Server server(viewsFixture());
    View byAlias("($Depts)");
    ASSERT_EQ(byAlias.status, 0);
    Read all = readAll(byAlias.coll);
    const plat::NoteId cat = plat::kCategoryIdBit;
    EXPECT_EQ(all.ids, (std::vector<plat::NoteId>{cat | 0x216, 0x216, 0x21A, cat | 0x20E, 0x20E, 0x212}));
    std::uint32_t matches = 0;
    Read sales = readKey(byAlias.coll, "SALES", &matches);
    EXPECT_EQ(matches, 2u);
    EXPECT_EQ(sales.ids, (std::vector<plat::NoteId>{0x20E, 0x212}));
    View byName("by dept");
    EXPECT_EQ(byName.status, 0);
    EXPECT_EQ(byName.viewId, byAlias.viewId);
}

TEST(Views, MatchesSpanSeveralBuffersWhenTheBufferIsSmall) {
    Server server(viewsFixture(), "SimReadBufferBytes=8\n");
    View v("Tags");
    ASSERT_EQ(v.status, 0);
    std::uint32_t matches = 0;
    Read hot = readKey(v.coll, "Hot", &matches);
    EXPECT_EQ(matches, 7u);
    EXPECT_EQ(hot.ids, (std::vector<plat::NoteId>{0x300, 0x304, 0x308, 0x30C, 0x310, 0x314, 0x318}));
    // Two entries a buffer: the fourth holds the last match and "hotter", the view's last entry.
    EXPECT_EQ(hot.signals, (std::vector<std::uint16_t>{plat::kSignalMore, plat::kSignalMore, plat::kSignalMore, 0}));
    for (std::uint16_t nav : {plat::kNavNext, plat::kNavCurrent}) {
        Read all = readAll(v.coll, nav);
        EXPECT_EQ(all.ids.size(), 8u) << nav;
        EXPECT_EQ(all.ids.back(), 0x400u) << nav;
        EXPECT_EQ(all.signals.size(), 4u) << nav;
        EXPECT_EQ(all.signals.back(), 0) << nav;
    }
}

TEST(Views, ReadsContinueFromTheFindPositionWithEitherNavigator) {
    Server server(viewsFixture());
    View v("Tags");
    plat::CollectionPosition pos{};
    std::uint32_t matches = 0;
    ASSERT_EQ(plat::collectionFindByKey(v.coll, plat::kFindWholeKeyCaseInsensitive, "hot", &pos, &matches), 0);
    plat::MemHandle buffer = 0;
    std::uint32_t count = 0, skipped = 0;
    // From a find, the next navigator with one step starts at the entry after the match.
    ASSERT_EQ(plat::collectionRead(v.coll, &pos, plat::kNavNext, 1, plat::kNavNext, 2, plat::kReturnNoteId, &buffer, nullptr,
                                   &skipped, &count, nullptr),
              0);
    EXPECT_EQ(idsOf(buffer, count), (std::vector<plat::NoteId>{0x304, 0x308}));
    EXPECT_EQ(skipped, 1u);
    // After a read the position lies between entries: both navigators lead on.
    plat::CollectionPosition copy = pos;
    ASSERT_EQ(plat::collectionRead(v.coll, &pos, plat::kNavNext, 1, plat::kNavNext, 1, plat::kReturnNoteId, &buffer, nullptr,
                                   nullptr, &count, nullptr),
              0);
    EXPECT_EQ(idsOf(buffer, count), (std::vector<plat::NoteId>{0x30C}));
    ASSERT_EQ(plat::collectionRead(v.coll, &copy, plat::kNavCurrent, 1, plat::kNavNext, 1, plat::kReturnNoteId, &buffer,
                                   nullptr, nullptr, &count, nullptr),
              0);
    EXPECT_EQ(idsOf(buffer, count), (std::vector<plat::NoteId>{0x30C}));
    plat::CollectionPosition foreign{};
    foreign.tumbler[0] = 999;
    EXPECT_EQ(plat::collectionRead(v.coll, &foreign, plat::kNavNext, 1, plat::kNavNext, 1, plat::kReturnNoteId, &buffer,
                                   nullptr, nullptr, &count, nullptr),
              plat::status::kBadArgument);
}

TEST(Views, ASaveWhileTheCollectionIsOpenSignalsIndexChanged) {
    Server server(viewsFixture(), "SimReadBufferBytes=8\n");
    View v("Tags");
    ASSERT_EQ(v.status, 0);
    Read before = readAll(v.coll);
    EXPECT_EQ(before.signals.back(), 0);

    // A note no view selects changes no index.
    plat::NoteHandle h = 0;
    ASSERT_EQ(plat::noteCreate(v.db.handle, &h), 0);
    {
        Note other(h);
        plat::itemSetText(other.handle, "Form", "Other", 5);
        ASSERT_EQ(plat::noteUpdate(other.handle, 0), 0);
    }
    EXPECT_EQ(readAll(v.coll).signals.back(), 0);

    ASSERT_EQ(plat::noteCreate(v.db.handle, &h), 0);
    plat::NoteId added = 0;
    {
        Note tagged(h);
        plat::itemSetText(tagged.handle, "Form", "Tagged", 6);
        plat::itemSetText(tagged.handle, "Tag", "aaa", 3);
        ASSERT_EQ(plat::noteUpdate(tagged.handle, 0), 0);
        plat::noteGetInfo(tagged.handle, plat::info::kNoteId, &added, 4);
    }
    Read stale = readAll(v.coll);
    EXPECT_EQ(stale.ids, before.ids) << "the collection sees the index as it was when opened";
    for (std::size_t i = 0; i + 1 < stale.signals.size(); ++i) EXPECT_EQ(stale.signals[i], 0x0024);
    EXPECT_EQ(stale.signals.back(), plat::kSignalIndexChanged);

    ASSERT_EQ(plat::collectionUpdate(v.coll), 0);
    Read fresh = readAll(v.coll);
    EXPECT_EQ(fresh.signals.back(), 0);
    ASSERT_FALSE(fresh.ids.empty());
    EXPECT_EQ(fresh.ids.front(), added);

    View other("Tags");
    EXPECT_EQ(readAll(other.coll).ids, fresh.ids) << "a new collection sees the saved note without a rebuild";
    ASSERT_EQ(plat::noteDelete(v.db.handle, added, 0), 0);
    EXPECT_EQ(readAll(other.coll).signals.back(), plat::kSignalIndexChanged);
    View afterDelete("Tags");
    EXPECT_EQ(readAll(afterDelete.coll).ids, before.ids);
}

TEST(Views, ChangedKeysMoveTheEntryAndARebuildGivesTheSameIndex) {
    Server server(viewsFixture());
    {
        Db db("people.nsf");
        Note bob(db.handle, 0x216);
        ASSERT_EQ(plat::itemSetText(bob.handle, "ShortName", "zray", 4), 0);
        ASSERT_EQ(plat::noteUpdate(bob.handle, 0), 0);
    }
    View v("People");
    std::uint32_t matches = 0;
    EXPECT_TRUE(readKey(v.coll, "bray", &matches).ids.empty());
    EXPECT_EQ(readKey(v.coll, "ZRAY", &matches).ids, (std::vector<plat::NoteId>{0x216}));
    Read kept = readAll(v.coll);
    View rebuilt("People", plat::kCollectionRebuild);
    ASSERT_EQ(rebuilt.status, 0);
    EXPECT_EQ(readAll(rebuilt.coll).ids, kept.ids);
}

TEST(Views, BadHandlesAndNotesThatAreNoViews) {
    Server server(viewsFixture());
    Db db("people.nsf");
    plat::CollectionHandle coll = 0;
    EXPECT_EQ(plat::collectionOpen(db.handle, db.handle, 0x20E, 0, 0, &coll), plat::status::kBadArgument);
    EXPECT_EQ(plat::collectionOpen(db.handle, db.handle, 0x999, 0, 0, &coll), plat::status::kNoteMissing);
    EXPECT_EQ(coll, 0);
    plat::CollectionPosition pos{};
    EXPECT_EQ(plat::collectionRead(4321, &pos, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              plat::status::kInvalidHandle);
    EXPECT_EQ(plat::collectionClose(4321), plat::status::kInvalidHandle);
    sim::faults().add("collectionFindByKey", 1, 0x8222);
    View v("People");
    std::uint32_t matches = 0;
    EXPECT_EQ(plat::collectionFindByKey(v.coll, 2, "jdoe", &pos, &matches), 0x8222);
}

json keyOrderFixture() {
    const std::pair<const char*, const char*> tags[] = {{"300", "zeta"}, {"304", "_x"}, {"308", "Alpha"}, {"30C", "alpha"},
                                                        {"310", "[b"},   {"314", "\xC3\xA9"}, {"318", "E"}, {"31C", "ab"}};
    json docs = json::array();
    for (const auto& [id, tag] : tags) docs.push_back({{"noteId", id}, {"items", {{"Form", "Tagged"}, {"Tag", tag}}}});
    return {{"databases",
             {{"people.nsf",
               {{"views", json::array({{{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}}})},
                {"documents", docs}}}}}};
}

// Keys are ordered as the index orders them (ASCII letters folded to lower case, then bytes,
// then note IDs), and a read resumes there whether it takes one entry or all of them.
TEST(Views, ReadsOneAtATimeFollowTheIndexOrder) {
    Server server(keyOrderFixture());
    const std::vector<plat::NoteId> expected = {0x310, 0x304, 0x31C, 0x308, 0x30C, 0x318, 0x300, 0x314};
    View v("Tags");
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(readAll(v.coll).ids, expected);
    std::vector<plat::NoteId> single;
    plat::CollectionPosition pos{};
    for (std::size_t round = 0; round <= expected.size(); ++round) {
        plat::MemHandle buffer = 0;
        std::uint32_t count = 0;
        std::uint16_t signal = 0;
        ASSERT_EQ(plat::collectionRead(v.coll, &pos, plat::kNavNext, 1, plat::kNavNext, 1, plat::kReturnNoteId, &buffer,
                                       nullptr, nullptr, &count, &signal),
                  0);
        auto ids = idsOf(buffer, count);
        single.insert(single.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(single, expected);
    std::uint32_t matches = 0;
    EXPECT_EQ(readKey(v.coll, "ALPHA", &matches).ids, (std::vector<plat::NoteId>{0x308, 0x30C}));
    EXPECT_EQ(readKey(v.coll, "e", &matches).ids, (std::vector<plat::NoteId>{0x318}));
}

// 10 entries "a", 300 "k" (in both cases), 90 "z", in a plain and a categorized view.
json manyFixture() {
    json docs = json::array();
    for (int i = 0; i < 400; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%X", 0x1000 + 4 * i);
        const char* tag = i < 10 ? "a" : i < 310 ? (i % 3 ? "k" : "K") : "z";
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Tagged"}, {"Tag", tag}}}});
    }
    return {{"databases",
             {{"people.nsf",
               {{"views", json::array({{{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}},
                                       {{"name", "ByTag"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}, {"categorized", true}}})},
                {"documents", docs}}}}}};
}

// Everything from a find on, from the found entry.
std::vector<plat::NoteId> readFromFind(plat::CollectionHandle coll, const char* key) {
    plat::CollectionPosition pos{};
    std::uint32_t matches = 0;
    EXPECT_EQ(plat::collectionFindByKey(coll, plat::kFindWholeKeyCaseInsensitive, key, &pos, &matches), 0);
    return readOn(coll, pos, plat::kNavCurrent).ids;
}

// A read right after a find reads a window of the index and says that more follow; reading on
// must give what reads over the rows of a full walk give, across window ends and category rows.
TEST(Views, ReadsFromAFindGiveTheSameEntriesWithOrWithoutAFullWalkFirst) {
    Server server(manyFixture());
    std::vector<plat::NoteId> k, rest, categorizedRest;
    for (int i = 10; i < 310; ++i) k.push_back(0x1000 + 4 * i);
    rest = k;
    for (int i = 310; i < 400; ++i) rest.push_back(0x1000 + 4 * i);
    const plat::NoteId cat = plat::kCategoryIdBit;
    categorizedRest = k;
    categorizedRest.push_back(cat | (0x1000 + 4 * 310));
    for (int i = 310; i < 400; ++i) categorizedRest.push_back(0x1000 + 4 * i);
    for (bool walkFirst : {false, true}) {
        SCOPED_TRACE(walkFirst ? "after a full walk" : "fresh collection");
        View plain("Tags"), categorized("ByTag");
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(categorized.status, 0);
        if (walkFirst) {
            EXPECT_EQ(readAll(plain.coll).ids.size(), 400u);
            EXPECT_EQ(readAll(categorized.coll).ids.size(), 403u);
        }
        std::uint32_t matches = 0;
        EXPECT_EQ(readKey(plain.coll, "K", &matches).ids, k);
        EXPECT_EQ(matches, 300u);
        EXPECT_EQ(readFromFind(plain.coll, "k"), rest);
        EXPECT_EQ(readFromFind(categorized.coll, "k"), categorizedRest);
        EXPECT_EQ(readFromFind(plain.coll, "z").size(), 90u);
    }
}

// The entries a view holds, worked out from each document's keys (ASCII keys, so the index's
// letter folding is a lower-casing).
struct Model {
    std::map<plat::NoteId, std::vector<std::string>> keys;

    static std::string fold(std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }
    std::vector<std::pair<std::string, plat::NoteId>> rows() const {
        std::vector<std::pair<std::string, plat::NoteId>> out;
        for (const auto& [note, list] : keys)
            for (const auto& k : list) out.emplace_back(fold(k), note);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entries from the first row with `key` on (everything for ""), category rows included
    // in a categorized view except one before the row a find stands on.
    std::vector<plat::NoteId> from(const std::string& key, bool categorized) const {
        std::vector<plat::NoteId> out;
        const auto all = rows();
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return key.empty() || r.first == fold(key); });
        std::string previous = it == all.end() || key.empty() ? std::string("\x01") : it->first;
        for (; it != all.end(); ++it) {
            if (categorized && it->first != previous) out.push_back(plat::kCategoryIdBit | it->second);
            previous = it->first;
            out.push_back(it->second);
        }
        return out;
    }
    std::vector<plat::NoteId> matches(const std::string& key) const {
        std::vector<plat::NoteId> out;
        for (const auto& r : rows())
            if (r.first == fold(key)) out.push_back(r.second);
        return out;
    }
};

const char* const kPool[] = {"alpha", "Beta", "gamma", "DELTA", "eps", "zeta", "omega"};

// 120 documents keyed by Tag and, every fifth one, Tag2 as well, in a plain and a categorized view.
json poolFixture(Model& model) {
    json docs = json::array();
    for (int i = 0; i < 120; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%X", 0x1000 + 4 * i);
        std::string tag = kPool[i % 7];
        if (i % 3 == 0) tag = Model::fold(tag);
        json items = {{"Form", "Tagged"}, {"Tag", tag}};
        std::vector<std::string> keys = {tag};
        if (i % 5 == 0 && Model::fold(kPool[(i + 3) % 7]) != Model::fold(tag)) {
            items["Tag2"] = kPool[(i + 3) % 7];
            keys.push_back(kPool[(i + 3) % 7]);
        }
        model.keys[static_cast<plat::NoteId>(0x1000 + 4 * i)] = keys;
        docs.push_back({{"noteId", id}, {"items", items}});
    }
    return {{"databases",
             {{"people.nsf",
               {{"views", json::array({{{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag : Tag2"}},
                                       {{"name", "ByTag"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag : Tag2"}, {"categorized", true}}})},
                {"documents", docs}}}}}};
}

// What the lookups of every key give on one collection: the matches with the signals of their
// reads, and everything from the find on, read to the end.
std::vector<Read> lookUp(plat::CollectionHandle coll, const std::vector<std::string>& keys, const Model& model,
                         bool categorized) {
    std::vector<Read> out;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        std::uint32_t matches = 0;
        Read r = readKey(coll, key.c_str(), &matches);
        EXPECT_EQ(r.ids, model.matches(key));
        EXPECT_EQ(matches, model.matches(key).size());
        out.push_back(r);
        plat::CollectionPosition pos{};
        if (plat::collectionFindByKey(coll, plat::kFindWholeKeyCaseInsensitive, key.c_str(), &pos, &matches) == 0) {
            Read rest = readOn(coll, pos, plat::kNavCurrent);
            EXPECT_EQ(rest.ids, model.from(key, categorized));
            out.push_back(rest);
        } else {
            EXPECT_TRUE(model.matches(key).empty());
        }
    }
    return out;
}

bool sameReads(const std::vector<Read>& a, const std::vector<Read>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].ids != b[i].ids || a[i].signals != b[i].signals) return false;
    return true;
}

// Saves and deletes of every kind, each followed by key lookups in every state a collection can
// be in: opened right after it, a second time in the same snapshot, after a walk of the whole
// view, and brought up to date after being opened before it. Each state gives the entries the
// documents' keys say, read in the same buffers with the same signals.
TEST(Views, KeyLookupsAfterSavesAndDeletesGiveTheSameInEveryState) {
    for (const char* ini : {"", "SimReadBufferBytes=12\n"}) {
        SCOPED_TRACE(*ini ? ini : "default buffer");
        Model model;
        Server server(poolFixture(model), ini);
        Db db("people.nsf");
        ASSERT_EQ(db.status, 0);
        plat::NoteId added = 0;
        auto setTags = [&](plat::NoteId id, const char* form, const char* tag, const char* tag2) {
            plat::NoteHandle h = 0;
            ASSERT_EQ(id ? plat::noteOpen(db.handle, id, 0, &h) : plat::noteCreate(db.handle, &h), 0);
            Note note(h);
            plat::itemSetText(h, "Form", form, static_cast<std::uint16_t>(std::strlen(form)));
            plat::itemSetText(h, "Tag", tag, static_cast<std::uint16_t>(std::strlen(tag)));
            if (tag2)
                plat::itemSetText(h, "Tag2", tag2, static_cast<std::uint16_t>(std::strlen(tag2)));
            else
                plat::itemDelete(h, "Tag2", 4);
            ASSERT_EQ(plat::noteUpdate(h, 0), 0);
            plat::noteGetInfo(h, plat::info::kNoteId, &id, 4);
            model.keys.erase(id);
            if (std::strcmp(form, "Tagged") == 0) {
                model.keys[id] = {tag};
                if (tag2) model.keys[id].push_back(tag2);
            }
            if (!added) added = id;
        };
        auto remove = [&](plat::NoteId id) {
            ASSERT_EQ(plat::noteDelete(db.handle, id, 0), 0);
            model.keys.erase(id);
        };
        struct Change {
            const char* what;
            std::function<void()> apply;
        };
        const Change changes[] = {
            {"nothing saved yet", [] {}},
            {"a new document under a new key", [&] { setTags(0, "Tagged", "Beta", "mu"); }},
            {"a key moved to another", [&] { setTags(0x1000, "Tagged", "ZETA", nullptr); }},
            {"a second value dropped", [&] { setTags(0x1014, "Tagged", "zeta", nullptr); }},
            {"a key that differs in case only", [&] { setTags(0x1004, "Tagged", "BETA", nullptr); }},
            {"the first entry of a key deleted", [&] { remove(0x1008); }},
            {"a document the view no longer selects", [&] { setTags(0x100C, "Other", "delta", nullptr); }},
            {"the only document of a key deleted", [&] { remove(added); }},
        };
        std::vector<std::string> keys(std::begin(kPool), std::end(kPool));
        keys.insert(keys.end(), {"MU", "nokey", "zet"});
        View beforeTags("Tags"), beforeByTag("ByTag");
        ASSERT_EQ(beforeTags.status, 0);
        ASSERT_EQ(beforeByTag.status, 0);
        for (const auto& change : changes) {
            change.apply();
            for (View* before : {&beforeTags, &beforeByTag}) {
                const bool categorized = before == &beforeByTag;
                const char* name = categorized ? "ByTag" : "Tags";
                SCOPED_TRACE(std::string(name) + ", " + change.what);
                View fresh(name);
                const std::vector<Read> first = lookUp(fresh.coll, keys, model, categorized);
                EXPECT_TRUE(sameReads(lookUp(fresh.coll, keys, model, categorized), first)) << "again in the snapshot";
                View walked(name);
                EXPECT_EQ(readAll(walked.coll).ids, model.from("", categorized));
                EXPECT_TRUE(sameReads(lookUp(walked.coll, keys, model, categorized), first)) << "after a full walk";
                ASSERT_EQ(plat::collectionUpdate(before->coll), 0);
                EXPECT_TRUE(sameReads(lookUp(before->coll, keys, model, categorized), first)) << "brought up to date";
            }
        }
    }
}

// A read from a find takes the matches and a little more (64 rows here) and says that more
// follow only when rows do follow, in either view and whether the rows are held or not.
TEST(Views, AReadFromAFindSaysMoreExactlyWhenRowsFollowItsWindow) {
    json docs = json::array();
    for (int i = 0; i < 100; ++i) {
        char id[8], key[8];
        std::snprintf(id, sizeof id, "%X", 0x1000 + 4 * i);
        std::snprintf(key, sizeof key, "k%03d", i);
        docs.push_back({{"noteId", id}, {"items", {{"Form", "Tagged"}, {"Tag", key}}}});
    }
    const json fixture = {{"databases",
                           {{"people.nsf",
                             {{"views", json::array({{{"name", "Tags"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}},
                                                     {{"name", "ByTag"}, {"selection", "SELECT Form = \"Tagged\""}, {"key", "Tag"}, {"categorized", true}}})},
                              {"documents", docs}}}}}};
    Server server(fixture);
    struct Case {
        const char* key;
        std::uint32_t rowsFromIt;  // rows of the view from the match on
    };
    const Case cases[] = {{"k035", 65}, {"K036", 64}, {"k037", 63}, {"k099", 1}};
    for (const char* name : {"Tags", "ByTag"})
        for (bool walkFirst : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(name) + (walkFirst ? ", rows held, " : ", ") + c.key);
                const bool categorized = std::strcmp(name, "ByTag") == 0;
                View v(name);
                if (walkFirst) readAll(v.coll);
                plat::CollectionPosition pos{};
                std::uint32_t matches = 0;
                ASSERT_EQ(plat::collectionFindByKey(v.coll, plat::kFindWholeKeyCaseInsensitive, c.key, &pos, &matches), 0);
                const Read r = readOn(v.coll, pos, plat::kNavCurrent);
                const std::uint32_t rows = std::min<std::uint32_t>(c.rowsFromIt, 64);
                // Each row after the found one comes after its category row.
                const std::size_t firstRead = categorized ? 2 * rows - 1 : rows;
                EXPECT_EQ(r.signals.front(), c.rowsFromIt > 64 ? plat::kSignalMore : 0);
                EXPECT_EQ(r.signals.size(), c.rowsFromIt > 64 ? 2u : 1u);
                EXPECT_EQ(r.ids.size(), categorized ? 2 * c.rowsFromIt - 1 : c.rowsFromIt);
                ASSERT_FALSE(r.ids.empty());
                EXPECT_EQ(r.ids.front(), 0x1000u + 4 * (100 - c.rowsFromIt));
                EXPECT_EQ(r.ids.back(), 0x1000u + 4 * 99);
                plat::CollectionPosition again{};
                ASSERT_EQ(plat::collectionFindByKey(v.coll, plat::kFindWholeKeyCaseInsensitive, c.key, &again, &matches), 0);
                plat::MemHandle buffer = 0;
                std::uint32_t count = 0;
                ASSERT_EQ(plat::collectionRead(v.coll, &again, plat::kNavCurrent, 1, plat::kNavNext, 0xFFFFFFFF,
                                               plat::kReturnNoteId, &buffer, nullptr, nullptr, &count, nullptr),
                          0);
                EXPECT_EQ(idsOf(buffer, count).size(), firstRead);
            }
}

// A collection opened after a save sees the saved keys, though an earlier collection of the
// same view read the index before the save (the file stays open in between).
TEST(Views, ACollectionOpenedAfterASaveSeesIt) {
    Server server(keyOrderFixture());
    Db keepOpen("people.nsf");
    {
        View before("Tags");
        ASSERT_EQ(before.status, 0);
        EXPECT_EQ(readAll(before.coll).ids.front(), 0x310u);
    }
    {
        Db db("people.nsf");
        Note zeta(db.handle, 0x300);
        ASSERT_EQ(plat::itemSetText(zeta.handle, "Tag", "!first", 6), 0);
        ASSERT_EQ(plat::noteUpdate(zeta.handle, 0), 0);
    }
    View after("Tags");
    ASSERT_EQ(after.status, 0);
    Read r = readAll(after.coll);
    EXPECT_EQ(r.ids, (std::vector<plat::NoteId>{0x300, 0x310, 0x304, 0x31C, 0x308, 0x30C, 0x318, 0x314}));
    EXPECT_EQ(r.signals.back() & plat::kSignalIndexChanged, 0);
}

// The log files in a folder (-wal, -shm, -journal).
std::vector<std::string> logFiles(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            if (name.size() > std::strlen(suffix) && name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A file that is only read makes no log files; the first save gives it its log, and the log
// goes when the file is closed.
TEST(Views, AFileOnlyReadMakesNoLogFilesUntilItIsWritten) {
    Server server(keyOrderFixture());
    {
        View v("Tags");
        ASSERT_EQ(v.status, 0);
        EXPECT_EQ(readAll(v.coll).ids.size(), 8u);
        Note zeta(v.db.handle, 0x300);
        ASSERT_EQ(zeta.status, 0);
        EXPECT_EQ(logFiles(server.data()), std::vector<std::string>{});
        ASSERT_EQ(plat::itemSetText(zeta.handle, "Tag", "!first", 6), 0);
        ASSERT_EQ(plat::noteUpdate(zeta.handle, 0), 0);
        EXPECT_EQ(logFiles(server.data()), (std::vector<std::string>{"people.nsf-shm", "people.nsf-wal"}));
        ASSERT_EQ(plat::collectionUpdate(v.coll), 0);
        EXPECT_EQ(readAll(v.coll).ids.front(), 0x300u);
    }
    EXPECT_EQ(logFiles(server.data()), std::vector<std::string>{});
    View again("Tags");
    EXPECT_EQ(readAll(again.coll).ids.front(), 0x300u);
}

// What another process's commit adds to people.nsf: a copy of a note under a new ID, and its
// entry under `key` in one view, written straight into the file.
void commitOfAnotherProcess(const Server& server, plat::NoteId view, plat::NoteId copyOf, plat::NoteId id, const char* key) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() / "people.nsf").c_str(), &raw), SQLITE_OK);
    const std::string sql = "INSERT INTO notes(id, class, profile, origin, modified, added, items) SELECT " +
                            std::to_string(id) + ", class, profile, origin, modified, added, items FROM notes WHERE id = " +
                            std::to_string(copyOf) + "; INSERT INTO view_entries(view, key, note) VALUES (" +
                            std::to_string(view) + ", '" + key + "', " + std::to_string(id) + ");";
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

// Another process's commit to a file this process only reads is seen from the next read
// snapshot on: a collection opened in the snapshot under way reads what the reads before it
// read, and once brought up to date it sees the commit (the file's changed state ends the reads
// that relied on it staying as it was).
TEST(Views, ACommitByAnotherProcessIsSeenFromTheNextSnapshotOn) {
    Server server(keyOrderFixture());
    Db db("people.nsf");
    ASSERT_EQ(db.status, 0);
    plat::NoteId viewId = 0;
    ASSERT_EQ(plat::designFind(db.handle, "Tags", plat::noteclass::kView, "-G40n^", 0, &viewId), 0);
    std::vector<plat::NoteId> before;
    {
        View first("Tags");
        before = readAll(first.coll).ids;
        ASSERT_EQ(before.size(), 8u);
    }
    commitOfAnotherProcess(server, viewId, 768, 1024, "!");

    View next("Tags");
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(readAll(next.coll).ids, before) << "one snapshot for the reads since the last write";
    ASSERT_EQ(plat::collectionUpdate(next.coll), 0);
    std::vector<plat::NoteId> expected{0x400};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(readAll(next.coll).ids, expected);
    Note added(db.handle, 0x400);
    EXPECT_EQ(added.status, 0) << "the note loads read in the collection's snapshot";
}

// A file replaced under an open database is read on as it was opened.
TEST(Views, AFileReplacedWhileOpenIsReadOnAsItWasOpened) {
    Server server(keyOrderFixture());
    Db db("people.nsf");
    ASSERT_EQ(db.status, 0);
    std::vector<plat::NoteId> before;
    {
        View first("Tags");
        before = readAll(first.coll).ids;
        ASSERT_EQ(before.size(), 8u);
    }
    const auto file = server.data() / "people.nsf";
    std::filesystem::copy_file(file, server.data() / "copy.nsf");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() / "copy.nsf").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "DELETE FROM view_entries", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    std::filesystem::rename(server.data() / "copy.nsf", file);

    View next("Tags");
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(readAll(next.coll).ids, before);
}


// The file behind a database this test has open, shared with the handles.
std::shared_ptr<sim::store::DatabaseFile> sharedFile(const Server& server, const char* name) {
    std::shared_ptr<sim::store::DatabaseFile> file;
    EXPECT_EQ(sim::store::DatabaseFile::open(server.data() / name, name, file), 0);
    return file;
}

plat::NoteId viewNamed(plat::DbHandle db, const char* name) {
    plat::NoteId id = 0;
    EXPECT_EQ(plat::designFind(db, name, plat::noteclass::kView, "-G40n^", 0, &id), 0);
    return id;
}

// Saves a document of the pool under one tag (a new one for id 0) and keeps the model in step.
plat::NoteId saveTagged(plat::DbHandle db, Model& model, plat::NoteId id, const char* tag) {
    plat::NoteHandle h = 0;
    EXPECT_EQ(id ? plat::noteOpen(db, id, 0, &h) : plat::noteCreate(db, &h), 0);
    Note note(h);
    plat::itemSetText(h, "Form", "Tagged", 6);
    plat::itemSetText(h, "Tag", tag, static_cast<std::uint16_t>(std::strlen(tag)));
    plat::itemDelete(h, "Tag2", 4);
    EXPECT_EQ(plat::noteUpdate(h, 0), 0);
    plat::noteGetInfo(h, plat::info::kNoteId, &id, 4);
    model.keys[id] = {tag};
    return id;
}

// Enough collections of a view, one after another, for the lookups to be answered from the
// writing process's copy of its rows; true when they are.
bool lookupsKeepComing(sim::store::DatabaseFile& file, const char* name, plat::NoteId viewId) {
    for (int i = 0; i < 20; ++i) View v(name);
    return file.viewCopy(viewId) != nullptr;
}

// Lookups answered from the copy give the same entries, in the same buffers and with the same
// signals, as the index gave them, in a plain and a categorized view, with the default buffer
// and a small one; so does a walk of the whole view.
TEST(Views, LookupsFromTheWritersCopyGiveWhatTheIndexGives) {
    for (const char* ini : {"", "SimReadBufferBytes=12\n"}) {
        SCOPED_TRACE(*ini ? ini : "default buffer");
        Model model;
        Server server(poolFixture(model), ini);
        Db db("people.nsf");
        ASSERT_EQ(db.status, 0);
        saveTagged(db.handle, model, 0, "Beta");  // a file this process writes
        auto file = sharedFile(server, "people.nsf");
        std::vector<std::string> keys(std::begin(kPool), std::end(kPool));
        keys.insert(keys.end(), {"MU", "nokey", "zet", "BETA", ""});
        for (const char* name : {"Tags", "ByTag"}) {
            SCOPED_TRACE(name);
            const bool categorized = std::strcmp(name, "ByTag") == 0;
            const plat::NoteId viewId = viewNamed(db.handle, name);
            std::vector<Read> fromIndex;
            {
                View v(name);
                fromIndex = lookUp(v.coll, keys, model, categorized);
            }
            ASSERT_TRUE(lookupsKeepComing(*file, name, viewId));
            View v(name);
            EXPECT_TRUE(sameReads(lookUp(v.coll, keys, model, categorized), fromIndex));
            EXPECT_EQ(readAll(v.coll).ids, model.from("", categorized));
        }
    }
}

// The copy answers only while nothing has changed the view since it was read. After each kind
// of change a new collection sees the change, while one opened before it still reads what it
// was opened on, and sees the change once brought up to date. Another process's commit is
// seen once the snapshot this process read it in has ended (here: another collection brought
// up to date).
TEST(Views, TheWritersCopyGivesWayToEveryChange) {
    Model model;
    Server server(poolFixture(model));
    Db db("people.nsf");
    ASSERT_EQ(db.status, 0);
    saveTagged(db.handle, model, 0, "Beta");
    auto file = sharedFile(server, "people.nsf");
    const plat::NoteId viewId = viewNamed(db.handle, "Tags");
    std::vector<std::string> keys(std::begin(kPool), std::end(kPool));
    keys.insert(keys.end(), {"new", "!", "moved"});
    struct Change {
        const char* what;
        bool signalled;  // this process's changes say so to an open collection
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a new document under a new key", true, [&] { saveTagged(db.handle, model, 0, "new"); }},
        {"a key moved", true, [&] { saveTagged(db.handle, model, 0x1004, "moved"); }},
        {"a document deleted",
         true,
         [&] {
             ASSERT_EQ(plat::noteDelete(db.handle, 0x1008, 0), 0);
             model.keys.erase(0x1008);
         }},
        {"another process's commit",
         false,
         [&] {
             Note read(db.handle, 0x100C);  // a read snapshot of this process's, from before the commit
             ASSERT_EQ(read.status, 0);
             commitOfAnotherProcess(server, viewId, 4096, 16384, "!");
             model.keys[16384] = {"!"};
             View other("Tags");
             ASSERT_EQ(plat::collectionUpdate(other.coll), 0);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(lookupsKeepComing(*file, "Tags", viewId));
        View held("Tags");
        const Read before = readAll(held.coll);
        const Model old = model;
        change.apply();
        View fresh("Tags");
        lookUp(fresh.coll, keys, model, false);  // checks every key against the model
        EXPECT_EQ(readAll(fresh.coll).ids, model.from("", false));
        const Read stale = readAll(held.coll);
        EXPECT_EQ(stale.ids, before.ids) << "an open collection reads what it was opened on";
        EXPECT_EQ(stale.signals.back(), change.signalled ? plat::kSignalIndexChanged : 0);
        ASSERT_EQ(plat::collectionUpdate(held.coll), 0);
        EXPECT_EQ(readAll(held.coll).ids, model.from("", false));
        EXPECT_NE(old.rows(), model.rows());
    }
}

}  // namespace
