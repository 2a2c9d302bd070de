#include "store/notepages.h"

#include <map>
#include <string>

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
    const std::uint32_t notes = roots["notes"], deleted = roots["deleted_notes"], objects = roots["objects"];
    return std::unique_ptr<NotePages>(new NotePages(std::move(file), notes, deleted, objects));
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

Found NotePages::Walk::next(bool withItems, NoteColumns& out) {
    std::int64_t rowid = 0;
    btree::Payload row;
    Found found = walk_.next(rowid, row, pages_->spill_);
    return found == Found::kRow ? pages_->decode(rowid, row, withItems, out) : found;
}

}  // namespace sim::store
