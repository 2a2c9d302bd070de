// View collections: the entries of a view index in order, with category rows interleaved in
// categorized views, read from a snapshot of the index.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/types.h"
#include "store/dbfile.h"

namespace sim::store {

struct Entry {
    bool category = false;
    std::string key;
    plat::NoteId note = 0;  // the document; for a category row its first document
    plat::NoteId id() const { return category ? (plat::kCategoryIdBit | note) : note; }
};

// Where a walk over the entries continues: before the first entry, or before the first index
// row after (key, note), with the category row of that row's key already given when prevKey
// equals it.
struct Resume {
    bool atStart = true;
    bool atEnd = false;
    std::string key;
    std::int64_t note = 0;
    std::optional<std::string> prevKey;

    static Resume after(const Entry& e);
    static Resume on(const Entry& e);
};

// Walks the entries of one view from a resume point over the index rows of the reader's
// snapshot. A walk from the start holds every row of the view in memory for the snapshot's data version
// (later reads reuse them); the first walk from a position in a data version the reader has no
// rows for reads a window of rows after it instead (a read stops at its end and signals that
// more follow), so that a lookup by key right after a save costs what it reads.
class EntryStream {
public:
    // window: the most rows a windowed walk reads (0: never windowed); it stops there, and
    // cutShort says that rows may follow.
    EntryStream(Reader& reader, plat::NoteId view, bool categorized, Resume from, std::uint32_t window = 0);
    EntryStream(const EntryStream&) = delete;  // rows_ may point into the stream itself
    EntryStream& operator=(const EntryStream&) = delete;
    bool next(Entry& out);
    bool hasNext() const;
    bool cutShort() const { return cut_ && row_ >= rows_->size(); }

private:
    const Reader::Rows* rows_ = nullptr;  // the reader's rows of the view, or window_
    Reader::Rows window_;
    bool cut_ = false;  // the window was full: rows may follow it
    bool categorized_;
    Resume at_;
    std::size_t row_ = 0;
};

// Every entry of a view in index order (category rows included), for the dump.
std::vector<Entry> allEntries(DatabaseFile& file, plat::NoteId view);

}  // namespace sim::store
