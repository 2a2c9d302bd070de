/*
 * Looks up notes, deleted IDs, objects and names by walking the b-trees of a mapped database file.
 * Opening finds the root page of each table and index; reads by ID then find one row and check the
 * kind of each column, while reads by name go through tables built once from the indexes. A failed
 * check gives kUnsure, which is kept apart from kAbsent so that a doubtful row is not taken for a
 * missing one. The reads share one spill buffer and one column list, so a reader serves one read
 * at a time.
 */
#include "store/notepages.h"

#include <map>
#include <string>

#include "store/values.h"

namespace sim::store {

namespace {

using btree::Found;
using btree::Value;

// A row ID that is a note or object ID: SQLite's path would cut anything wider.
bool isId(std::int64_t rowid) { return rowid >= 0 && rowid <= 0xFFFFFFFF; }

}  // namespace

std::unique_ptr<NotePages> NotePages::open(const std::filesystem::path& path) {
    std::unique_ptr<btree::MappedFile> file = btree::MappedFile::open(path);
    std::map<std::string, std::uint32_t> roots;
    if (!file || !btree::ownSchemaRoots(file->page(1), file->pageSize(), file->usable(), roots)) return nullptr;
    // Indexing the map gives 0 for a name it lacks, without any error, so these names must stay
    // the ones the schema check fills in.
    const Roots r{roots["notes"], roots["deleted_notes"], roots["objects"], roots["design_names"],
                  roots["notes_profile"]};
    return std::unique_ptr<NotePages>(new NotePages(std::move(file), r));
}

// Every check comes before the first write to out, so kUnsure leaves out as it was. The texts and
// byte ranges set here are views, not copies.
Found NotePages::decode(std::int64_t rowid, const btree::Payload& row, bool withItems, NoteColumns& out) {
    // id (the row ID, stored as NULL), class, profile, origin, modified, added, items.
    if (!isId(rowid) || !btree::decodeRecord(row.data, row.size, columns_) || columns_.size() != 7) return Found::kUnsure;
    const std::vector<Value>& c = columns_;
    if (c[0].kind != Value::kNull || c[1].kind != Value::kInteger ||
        (c[2].kind != Value::kNull && c[2].kind != Value::kText))
        return Found::kUnsure;
    for (std::size_t i = 3; i < 7; ++i)
        if (c[i].kind != Value::kBlob) return Found::kUnsure;
    out.id = rowid;
    out.noteClass = c[1].integer;
    out.hasProfile = c[2].kind == Value::kText;
    out.profile = c[2].text();
    out.origin = {c[3].data, c[3].size};
    out.modified = {c[4].data, c[4].size};
    out.added = {c[5].data, c[5].size};
    // The items column was checked above even if it is not wanted, so a row is judged alike with
    // and without items.
    out.items = withItems ? NoteColumns::Bytes{c[6].data, c[6].size} : NoteColumns::Bytes{};
    return Found::kRow;
}

Found NotePages::note(plat::NoteId id, bool withItems, NoteColumns& out) {
    btree::Payload row;
    Found found = notes_.find(id, row, spill_);
    return found == Found::kRow ? decode(id, row, withItems, out) : found;
}

// The row of a table whose columns (the row ID first, stored as NULL) are all integers.
Found NotePages::lookup(const btree::Table& table, std::int64_t rowid, std::size_t columns) {
    btree::Payload row;
    Found found = table.find(rowid, row, spill_);
    if (found != Found::kRow) return found;
    // The column count must match exactly. The decoded values stay in columns_ for the caller, so
    // nothing may decode another row before they are read.
    if (!btree::decodeRecord(row.data, row.size, columns_) || columns_.size() != columns ||
        columns_[0].kind != Value::kNull)
        return Found::kUnsure;
    for (std::size_t i = 1; i < columns; ++i)
        if (columns_[i].kind != Value::kInteger) return Found::kUnsure;
    return Found::kRow;
}

// With a single column the integer check in lookup has nothing to go through; the NULL in place of
// the row ID is all that is tested.
Found NotePages::deleted(plat::NoteId id) { return lookup(deleted_, id, 1); }

Found NotePages::object(std::uint32_t id, std::int64_t& type, std::int64_t& size) {
    // id, note, type, size
    Found found = lookup(objects_, id, 4);
    if (found == Found::kRow) {
        // Column 1, the note the object belongs to, is checked by lookup but not handed out.
        type = columns_[2].integer;
        size = columns_[3].integer;
    }
    return found;
}

// The table is built at most once per reader, and a failed build is kept too, so the index is not
// walked again in vain.
const NotePages::NameTable& NotePages::names(std::optional<NameTable>& table, std::uint32_t root, std::size_t columns) {
    if (table) return *table;
    // Entries (name, then integers: class and note of a design name, the note of a profile).
    NameTable made;
    std::vector<Value> c;
    bool sound = true;
    const bool walked = btree::eachIndexEntry(*file_, root, [&](btree::Payload entry) {
        // The callback has no way to stop the walk, so after the first bad entry the rest are
        // passed over.
        if (!sound) return;
        if (!btree::decodeRecord(entry.data, entry.size, c) || c.size() != columns || c[0].kind != Value::kText) {
            sound = false;
            return;
        }
        // The rank is column 1 and the value the last column. A design entry has class and note
        // there; a profile entry has just two columns, so its note is both, and the lowest rank is
        // the lowest ID.
        for (std::size_t i = 1; i < columns; ++i)
            if (c[i].kind != Value::kInteger) sound = false;
        // SQLite's NOCASE folds A to Z only, as lowerAscii does.
        if (sound) made.byName[values::lowerAscii(c[0].text())].push_back({c[1].integer, c[columns - 1].integer});
    });
    if (walked && sound) {
        made.state = Found::kRow;
    } else {
        // The state is still kUnsure from its default; only the entries gathered so far need
        // dropping.
        made.byName.clear();
    }
    table.emplace(std::move(made));
    return *table;
}

template <typename Takes>
Found NotePages::lowest(const NameTable& table, std::string_view name, Takes takes, std::int64_t& value) {
    if (table.state == Found::kUnsure) return Found::kUnsure;
    auto it = table.byName.find(values::lowerAscii(name));
    if (it == table.byName.end()) return Found::kAbsent;
    const NameTable::Entry* best = nullptr;
    // The first of the lowest rank in index order, as a walk keeping only a lower rank takes it.
    for (const NameTable::Entry& e : it->second)
        if (takes(e) && (!best || e.rank < best->rank)) best = &e;
    if (!best) return Found::kAbsent;
    value = best->value;
    return Found::kRow;
}

// classes is a bit mask. With 0x0A, entries of class 0x02 and 0x08 qualify and 0x04 does not, and
// 0x02 wins as the lowest.
Found NotePages::design(std::string_view name, std::uint16_t classes, plat::NoteId& id) {
    std::int64_t note = 0;
    Found found = lowest(names(designTable_, designNames_, 3), name,
                         [classes](const NameTable::Entry& e) { return (e.rank & classes) != 0; }, note);
    // An index value outside 32 bits is refused before the cast below could cut it down to some
    // other note's ID.
    if (found == Found::kRow && !isId(note)) return Found::kUnsure;
    if (found == Found::kRow) id = static_cast<plat::NoteId>(note);
    return found;
}

Found NotePages::profile(std::string_view key, plat::NoteId& id) {
    std::int64_t note = 0;
    Found found = lowest(names(profileTable_, profiles_, 2), key, [](const NameTable::Entry&) { return true; }, note);
    if (found == Found::kRow && !isId(note)) return Found::kUnsure;
    if (found == Found::kRow) id = static_cast<plat::NoteId>(note);
    return found;
}

// Steps share the reader's buffers, so what one step put in out must be used before the next step
// or any other read. The walk keeps a plain pointer to the reader, which has to outlive it.
Found NotePages::Walk::next(bool withItems, NoteColumns& out) {
    std::int64_t rowid = 0;
    btree::Payload row;
    Found found = walk_.next(rowid, row, pages_->spill_);
    return found == Found::kRow ? pages_->decode(rowid, row, withItems, out) : found;
}

}  // namespace sim::store
