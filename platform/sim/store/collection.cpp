#include "store/collection.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "plat/codes.h"
#include "plat/view.h"
#include "runtime.h"
#include "store/handles.h"
#include "store/memory.h"
#include "store/signals.h"

namespace sim::store {

Resume Resume::after(const Entry& e) {
    Resume r;
    r.atStart = false;
    r.key = e.key;
    r.note = e.category ? std::int64_t{e.note} - 1 : std::int64_t{e.note};
    r.prevKey = e.key;
    return r;
}

Resume Resume::on(const Entry& e) {
    Resume r;
    r.atStart = false;
    r.key = e.key;
    r.note = std::int64_t{e.note} - 1;
    if (!e.category) r.prevKey = e.key;
    return r;
}

namespace {
// SQLite's NOCASE: bytes compared with only ASCII letters folded, then the shorter first.
int compareNoCase(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The order of the index: keys as SQLite's NOCASE collation orders them, then note IDs.
bool rowAfter(std::string_view rowKey, plat::NoteId rowNote, std::string_view key, std::int64_t note) {
    int c = compareNoCase(rowKey, key);
    return c > 0 || (c == 0 && std::int64_t{rowNote} > note);
}
}  // namespace

EntryStream::EntryStream(Reader& reader, bool categorized, Resume from, std::uint64_t budget)
    : budget_(budget), categorized_(categorized), at_(std::move(from)) {
    if (at_.atEnd) return;
    if (!at_.atStart && !reader.holds()) {
        stepping_ = &reader.stepAfter(at_.key, at_.note, budget_);
        onRow_ = stepping_->step();
        return;
    }
    rows_ = &reader.rows();
    if (!at_.atStart)
        row_ = rows_->first([this](std::string_view key, plat::NoteId note) { return rowAfter(key, note, at_.key, at_.note); });
}

EntryStream::~EntryStream() {
    if (stepping_) stepping_->reset();
}

bool EntryStream::next(Entry& out) {
    if (!hasNext()) return false;
    const std::string_view key = stepping_ ? stepping_->textView(0) : rows_->key(row_);
    // Assigned in place: a read of thousands of entries reuses the strings' storage.
    out.key.assign(key);
    out.note = stepping_ ? static_cast<plat::NoteId>(stepping_->integer(1)) : rows_->note(row_);
    out.category = categorized_ && (!at_.prevKey || !values::sameName(*at_.prevKey, key));
    // Only the category rows of a categorized view ask for the key before.
    if (categorized_) {
        if (at_.prevKey)
            at_.prevKey->assign(key);
        else
            at_.prevKey.emplace(key);
    }
    if (out.category) return true;  // the row itself comes next
    ++taken_;
    if (stepping_)
        onRow_ = stepping_->step();  // key is not valid after this
    else
        ++row_;
    return true;
}

bool EntryStream::nextId(plat::NoteId& id) {
    if (stepping_ || categorized_) {
        // A stepped row is gone after the step, and category rows need the keys: whole entries.
        lastRow_.reset();
        if (!next(last_)) return false;
        id = last_.id();
        return true;
    }
    if (!hasNext()) return false;
    lastRow_ = row_;
    id = rows_->note(row_);
    ++taken_;
    ++row_;
    return true;
}

Entry EntryStream::last() const {
    if (lastRow_) return Entry{false, std::string(rows_->key(*lastRow_)), rows_->note(*lastRow_)};
    return last_;
}

std::vector<Entry> allEntries(DatabaseFile& file, plat::NoteId view) {
    std::vector<Entry> out;
    const ViewDesign* v = file.view(view);
    if (!v) return out;
    auto reader = file.borrowReader(view);
    {
        EntryStream s(*reader, v->categorized, Resume{});
        Entry e;
        while (s.next(e)) out.push_back(e);
    }
    file.returnReader(std::move(reader));
    return out;
}

}  // namespace sim::store

namespace {

// The fewest index rows a read from a find takes: the matches and a little more. A smaller
// number would be cheaper, but the count a failed buffer read reports on the console is of
// these rows.
constexpr std::uint64_t kRowsReadFromFind = 64;

using namespace sim::store;

// A position a read or a find handed out: where the walk goes on, and whether the position
// stands ON an entry (a find) or between two (a read, or the start).
struct Position {
    Resume resume;
    bool onEntry = false;
    std::uint32_t matches = 0;  // of the find that handed it out
};

struct Collection {
    std::shared_ptr<DatabaseFile> file;
    plat::NoteId view = 0;
    bool categorized = false;
    std::string name;
    std::unique_ptr<Reader> reader;
    std::vector<Position> positions;  // tokens handed out, 1-based
    ~Collection() {
        if (reader) file->returnReader(std::move(reader));
    }
    // The view's rows from the writing process's copy when it answers for the snapshot; else
    // the snapshot's rows or a walk through the index in it.
    void takeCopy() {
        if (auto copy = file->viewCopy(view)) reader->held = std::move(copy);
    }
    void setPosition(plat::CollectionPosition& p, Resume r, bool onEntry, std::uint32_t matches = 0) {
        positions.push_back(Position{std::move(r), onEntry, matches});
        p.level = 0;
        p.minLevel = 0;
        p.maxLevel = 0;
        p.tumbler[0] = static_cast<std::uint32_t>(positions.size());
    }
};

// Collection handles are 16 bits wide, so a long run wraps around; live ones are skipped.
struct CollectionTable {
    std::map<plat::CollectionHandle, std::shared_ptr<Collection>> open;
    plat::CollectionHandle next = 1;
    CollectionTable() {
        sim::registerAuditSource({"collections",
                                  [this](std::vector<std::string>& leaks) {
                                      for (const auto& [h, c] : open)
                                          leaks.push_back("collection " + std::to_string(h) + " (view " + c->name +
                                                          " of " + c->file->relative() + ") not closed");
                                  },
                                  [this] { open.clear(); }});
    }
    plat::CollectionHandle add(std::shared_ptr<Collection> c) {
        if (open.size() >= 0xFFFF) return 0;
        while (next == 0 || open.count(next)) ++next;
        plat::CollectionHandle h = next++;
        open.emplace(h, std::move(c));
        return h;
    }
    std::shared_ptr<Collection> get(plat::CollectionHandle h) {
        auto it = open.find(h);
        return it == open.end() ? nullptr : it->second;
    }
};

CollectionTable& collections() {
    static CollectionTable t;
    return t;
}

std::uint32_t readBufferBytes() {
    long bytes = sim::Runtime::running() ? sim::Runtime::get().settings().getNumber("SimReadBufferBytes", 65536) : 65536;
    if (bytes < 4) bytes = 4;
    if (bytes > 64L * 1024 * 1024) bytes = 64L * 1024 * 1024;
    return static_cast<std::uint32_t>(bytes);
}

}  // namespace

namespace plat {

Status collectionOpen(DbHandle viewDb, DbHandle dataDb, NoteId viewNoteId, std::uint16_t openFlags, MemHandle,
                      CollectionHandle* collection) {
    SIM_FAULT_POINT("collectionOpen");
    if (!collection) return status::kBadArgument;
    *collection = 0;
    auto v = findDatabase(viewDb);
    auto d = findDatabase(dataDb);
    if (!v || !d) return status::kInvalidHandle;
    if (v->isDirectory() || d->isDirectory()) return status::kNotDirectory;
    if (v->file != d->file) return status::kBadArgument;
    const ViewDesign* design = v->file->view(viewNoteId);
    if (!design) {
        NoteRecord header;
        Status s = v->file->loadHeader(viewNoteId, header);
        return s ? s : status::kBadArgument;
    }
    if (!design->usable()) return status::kCollectionInvalid;
    auto c = std::make_shared<Collection>();
    c->file = v->file;
    c->view = viewNoteId;
    c->categorized = design->categorized;
    c->name = design->name;
    if (openFlags & kCollectionRebuild)
        if (Status s = c->file->rebuildView(viewNoteId)) return s;
    try {
        c->reader = c->file->borrowReader(viewNoteId);
    } catch (const sim::store::sql::SqlException& e) {
        return c->file->failure(e);
    }
    c->reader->version = c->file->viewVersion(viewNoteId);
    c->takeCopy();
    CollectionHandle h = collections().add(std::move(c));
    if (h == 0) return status::kNoMemory;
    *collection = h;
    return kNoError;
}

Status collectionRead(CollectionHandle collection, CollectionPosition* position, std::uint16_t skipNavigator,
                      std::uint32_t skipCount, std::uint16_t returnNavigator, std::uint32_t returnCount,
                      std::uint32_t returnMask, MemHandle* buffer, std::uint32_t* bufferLength, std::uint32_t* skipped,
                      std::uint32_t* returned, std::uint16_t* signalFlags) {
    SIM_FAULT_POINT("collectionRead");
    if (buffer) *buffer = 0;
    if (bufferLength) *bufferLength = 0;
    if (skipped) *skipped = 0;
    if (returned) *returned = 0;
    if (signalFlags) *signalFlags = 0;
    // A mistyped SimCollectionSignal fails the read instead of quietly forcing nothing.
    std::uint16_t forced = 0;
    try {
        forced = sim::store::extraSignalBits(sim::faults().calls("collectionRead"));
    } catch (const std::invalid_argument&) {
        return status::kBadArgument;
    }
    auto c = collections().get(collection);
    if (!c) return status::kInvalidHandle;
    if (!position || !(returnMask & kReturnNoteId)) return status::kBadArgument;
    if ((skipNavigator != kNavCurrent && skipNavigator != kNavNext) ||
        (returnNavigator != kNavCurrent && returnNavigator != kNavNext))
        return status::kBadArgument;
    Position from;
    std::uint32_t token = position->tumbler[0];
    if (token != 0) {
        if (token > c->positions.size()) return status::kBadArgument;
        from = c->positions[token - 1];
    }
    // From an entry the current navigator stays on it and the next one moves skipCount on;
    // from between two entries both lead to the first entry not yet returned.
    std::uint32_t toSkip;
    if (from.onEntry)
        toSkip = skipNavigator == kNavCurrent ? 0 : skipCount;
    else
        toSkip = skipNavigator == kNavCurrent || skipCount == 0 ? 0 : skipCount - 1;
    std::uint32_t capacity = readBufferBytes() / 4;
    std::vector<std::uint8_t> ids;
    std::uint32_t skippedCount = 0, count = 0;
    bool more = false;
    try {
        std::uint32_t limit = std::min(returnCount, capacity);
        // A read from a find takes the matches and a little more instead of the rest of the view,
        // and says that more follow; the caller reads on if it wants them.
        std::uint64_t budget = EntryStream::kUnlimited;
        if (from.onEntry)
            budget = std::min<std::uint64_t>(std::max<std::uint64_t>(kRowsReadFromFind, std::uint64_t{from.matches} + skipCount + 1),
                                             std::max(capacity, 1u));
        EntryStream stream(*c->reader, c->categorized, from.resume, budget);
        plat::NoteId id = 0;
        while (skippedCount < toSkip && stream.nextId(id)) ++skippedCount;
        if (budget != EntryStream::kUnlimited) ids.reserve(4 * std::min<std::uint64_t>(limit, budget));
        while (count < limit && stream.nextId(id)) {
            sim::store::values::append32(ids, id);
            ++count;
        }
        more = count < returnCount && ((count == capacity && stream.hasNext()) || stream.cutShort());
        if (skippedCount + count > 0) {
            c->setPosition(*position, Resume::after(stream.last()), false);
        } else {
            Resume end;
            end.atStart = false;
            end.atEnd = true;
            c->setPosition(*position, end, false);
        }
    } catch (const sim::store::sql::SqlException& e) {
        return c->file->failure(e);
    }
    if (count > 0 && buffer) {
        std::uint32_t length = static_cast<std::uint32_t>(ids.size());
        *buffer = mem::allocateWith(std::move(ids));
        if (bufferLength) *bufferLength = length;
    }
    if (skipped) *skipped = skippedCount;
    if (returned) *returned = count;
    std::uint16_t signal = forced | (more ? kSignalMore : 0);
    if (c->file->viewVersion(c->view) != c->reader->version) signal |= kSignalIndexChanged;
    if (signalFlags) *signalFlags = signal;
    return kNoError;
}

Status collectionFindByKey(CollectionHandle collection, std::uint16_t findFlags, const char* key,
                           CollectionPosition* position, std::uint32_t* matches) {
    SIM_FAULT_POINT("collectionFindByKey");
    if (matches) *matches = 0;
    auto c = collections().get(collection);
    if (!c) return status::kInvalidHandle;
    if (!key || !position || !(findFlags & kFindWholeKeyCaseInsensitive)) return status::kBadArgument;
    Reader& r = *c->reader;
    Entry first;
    std::uint32_t n = 0;
    try {
        if (r.holds()) {
            // The rows in index order: the matches are the run of keys equal to this one.
            const Reader::Rows& rows = r.rows();
            const std::string_view wanted(key);
            const std::size_t low =
                rows.first([wanted](std::string_view k, NoteId) { return compareNoCase(k, wanted) >= 0; });
            for (std::size_t i = low; i < rows.size() && compareNoCase(rows.key(i), wanted) == 0; ++i) ++n;
            if (n == 0) return status::kEntryNotFound;
            first = Entry{false, std::string(rows.key(low)), rows.note(low)};
        } else {
            // The first match and the count in one walk over the matching rows of the index.
            n = r.matches(key, first.key, first.note);
            if (n == 0) return status::kEntryNotFound;
        }
    } catch (const sim::store::sql::SqlException& e) {
        return c->file->failure(e);
    }
    c->setPosition(*position, Resume::on(first), true, n);
    if (matches) *matches = n;
    return kNoError;
}

Status collectionUpdate(CollectionHandle collection) {
    SIM_FAULT_POINT("collectionUpdate");
    auto c = collections().get(collection);
    if (!c) return status::kInvalidHandle;
    try {
        c->file->renewSnapshot(*c->reader);
    } catch (const sim::store::sql::SqlException& e) {
        return c->file->failure(e);
    }
    c->reader->version = c->file->viewVersion(c->view);
    c->takeCopy();
    return kNoError;
}

Status collectionClose(CollectionHandle collection) {
    SIM_FAULT_POINT("collectionClose");
    return collections().open.erase(collection) ? kNoError : status::kInvalidHandle;
}

}  // namespace plat
