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
// snapshot. A walk from the start holds every row of the view in memory for the snapshot's
// data version (later walks in it reuse them). A walk from a position reads those rows when
// they are held, else it steps through the index from the position on, so that a lookup by
// key costs what it reads whatever was saved before.
class EntryStream {
public:
    static constexpr std::uint64_t kUnlimited = ~std::uint64_t{0};
    // budget: the most index rows the walk takes; it stops there, and cutShort says that rows
    // follow. Either source of rows gives the same entries.
    EntryStream(Reader& reader, bool categorized, Resume from, std::uint64_t budget = kUnlimited);
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;  // may hold the reader's statement in mid-step
    EntryStream& operator=(const EntryStream&) = delete;
    bool next(Entry& out);
    // The next entry's ID alone, for a read that hands out IDs: in a plain view over held rows
    // nothing is copied; last() then makes the entry it gave last.
    bool nextId(plat::NoteId& id);
    Entry last() const;
    bool hasNext() const { return hasRow() && taken_ < budget_; }
    bool cutShort() const { return hasRow() && taken_ >= budget_; }

private:
    bool hasRow() const { return stepping_ ? onRow_ : rows_ && row_ < rows_->size(); }

    const Reader::Rows* rows_ = nullptr;  // the reader's rows of the view; nullptr when stepping
    std::size_t row_ = 0;
    sql::Statement* stepping_ = nullptr;  // the reader's statement over the rows after the position
    bool onRow_ = false;                  // stepping_ stands on a row
    std::uint64_t taken_ = 0, budget_;
    bool categorized_;
    Resume at_;
    Entry last_;                   // the entry nextId gave last, unless lastRow_ names it
    std::optional<std::size_t> lastRow_;  // its row among the held rows
};

// Every entry of a view in index order (category rows included), for the dump.
std::vector<Entry> allEntries(DatabaseFile& file, plat::NoteId view);

}  // namespace sim::store
