#include "store/notepages.h"

#include <map>
#include <string>

namespace sim::store {

namespace {

using btree::Found;
using btree::Value;

// A row ID that is a note or object ID: SQLite's path would cut anything wider.
bool isId(std::int64_t rowid) { return rowid >= 0 && rowid <= 0xFFFFFFFF; }

// Equal as SQLite's NOCASE collation compares: A to Z folded, every other byte as it is.
bool equalNocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// The entry of an index with the lowest `rank` among those `matches` takes; kUnsure when the
// index does not add up or an entry is not (text, integer, integer) as this server writes it.
template <typename Match>
Found lowestMatch(const btree::MappedFile& file, std::uint32_t root, std::size_t columns, Match matches,
                  std::int64_t& best) {
    std::vector<Value> c;
    bool sound = true, found = false;
    std::int64_t bestRank = 0;
    const bool walked = btree::eachIndexEntry(file, root, [&](btree::Payload entry) {
        if (!sound) return;
        if (!btree::decodeRecord(entry.data, entry.size, c) || c.size() != columns || c[0].kind != Value::kText) {
            sound = false;
            return;
        }
        for (std::size_t i = 1; i < columns; ++i)
            if (c[i].kind != Value::kInteger) sound = false;
        std::int64_t rank = 0, value = 0;
        if (sound && matches(c, rank, value) && (!found || rank < bestRank)) {
            found = true;
            bestRank = rank;
            best = value;
        }
    });
    if (!walked || !sound) return Found::kUnsure;
    return found ? Found::kRow : Found::kAbsent;
}

}  // namespace

std::unique_ptr<NotePages> NotePages::open(const std::filesystem::path& path) {
    std::unique_ptr<btree::MappedFile> file = btree::MappedFile::open(path);
    std::map<std::string, std::uint32_t> roots;
    if (!file || !btree::ownSchemaRoots(file->page(1), file->pageSize(), file->usable(), roots)) return nullptr;
    const Roots r{roots["notes"], roots["deleted_notes"], roots["objects"], roots["design_names"],
                  roots["notes_profile"]};
    return std::unique_ptr<NotePages>(new NotePages(std::move(file), r));
}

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
    if (!btree::decodeRecord(row.data, row.size, columns_) || columns_.size() != columns ||
        columns_[0].kind != Value::kNull)
        return Found::kUnsure;
    for (std::size_t i = 1; i < columns; ++i)
        if (columns_[i].kind != Value::kInteger) return Found::kUnsure;
    return Found::kRow;
}

Found NotePages::deleted(plat::NoteId id) { return lookup(deleted_, id, 1); }

Found NotePages::object(std::uint32_t id, std::int64_t& type, std::int64_t& size) {
    // id, note, type, size
    Found found = lookup(objects_, id, 4);
    if (found == Found::kRow) {
        type = columns_[2].integer;
        size = columns_[3].integer;
    }
    return found;
}

Found NotePages::design(std::string_view name, std::uint16_t classes, plat::NoteId& id) {
    // Entries (name, class, note).
    std::int64_t note = 0;
    Found found = lowestMatch(*file_, designNames_, 3, [&](const std::vector<Value>& c, std::int64_t& rank, std::int64_t& value) {
        rank = c[1].integer;
        value = c[2].integer;
        return (c[1].integer & classes) != 0 && equalNocase(c[0].text(), name);
    }, note);
    if (found == Found::kRow && !isId(note)) return Found::kUnsure;
    if (found == Found::kRow) id = static_cast<plat::NoteId>(note);
    return found;
}

Found NotePages::profile(std::string_view key, plat::NoteId& id) {
    // Entries (profile, note ID).
    std::int64_t note = 0;
    Found found = lowestMatch(*file_, profiles_, 2, [&](const std::vector<Value>& c, std::int64_t& rank, std::int64_t& value) {
        rank = value = c[1].integer;
        return equalNocase(c[0].text(), key);
    }, note);
    if (found == Found::kRow && !isId(note)) return Found::kUnsure;
    if (found == Found::kRow) id = static_cast<plat::NoteId>(note);
    return found;
}

Found NotePages::Walk::next(bool withItems, NoteColumns& out) {
    std::int64_t rowid = 0;
    btree::Payload row;
    Found found = walk_.next(rowid, row, pages_->spill_);
    return found == Found::kRow ? pages_->decode(rowid, row, withItems, out) : found;
}

}  // namespace sim::store
