#include "store/btree.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "store/dbfile.h"

namespace sim::store::btree {

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kIndexInterior = 0x02, kTableInterior = 0x05, kIndexLeaf = 0x0A, kTableLeaf = 0x0D;
// Far deeper than any tree of a file this size: a deeper path goes round in a cycle.
constexpr std::size_t kMaxDepth = 40;

// The header and cell pointers of a b-tree page, checked against the usable part of the page.
struct Page {
    const std::uint8_t* bytes = nullptr;
    const std::uint8_t* end = nullptr;  // end of the usable part
    std::uint8_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t right = 0;  // right-most child of an interior page
    const std::uint8_t* pointers = nullptr;
    std::uint32_t cellsFrom = 0;  // no cell starts before this offset

    bool interior() const { return type == kIndexInterior || type == kTableInterior; }
    // Cell i, nullptr when its offset lies outside the cell content area.
    const std::uint8_t* cell(std::uint32_t i) const {
        std::uint32_t offset = be16(pointers + 2 * i);
        if (offset < cellsFrom || bytes + offset >= end) return nullptr;
        return bytes + offset;
    }
};

bool loadPage(const MappedFile& file, std::uint32_t number, Page& p) {
    p.bytes = file.page(number);
    if (!p.bytes) return false;
    const std::size_t at = number == 1 ? 100 : 0;
    p.end = p.bytes + file.usable();
    p.type = p.bytes[at];
    if (p.type != kIndexInterior && p.type != kTableInterior && p.type != kIndexLeaf && p.type != kTableLeaf) return false;
    const std::size_t header = p.interior() ? 12 : 8;
    p.count = be16(p.bytes + at + 3);
    p.cellsFrom = static_cast<std::uint32_t>(at + header + 2 * static_cast<std::size_t>(p.count));
    if (p.cellsFrom > file.usable()) return false;
    p.pointers = p.bytes + at + header;
    p.right = p.interior() ? be32(p.bytes + at + 8) : 0;
    return true;
}

// How much of a payload of `size` bytes lies in its cell (the rest goes to overflow pages, whose
// first page number follows it): the thresholds of the file format for table leaves and indexes.
std::uint64_t localSize(const MappedFile& file, std::uint64_t size, bool index) {
    const std::uint64_t usable = file.usable();
    const std::uint64_t most = index ? (usable - 12) * 64 / 255 - 23 : usable - 35;
    if (size <= most) return size;
    const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
    const std::uint64_t k = least + (size - least) % (usable - 4);
    return k <= most ? k : least;
}

// Whether the payload's cell part (and the overflow page number after it) lies before `end`,
// and the payload is not larger than the file.
bool payloadFits(const MappedFile& file, const std::uint8_t* p, const std::uint8_t* end, std::uint64_t size, bool index) {
    const std::uint64_t local = localSize(file, size, index);
    const std::uint64_t inCell = local == size ? size : local + 4;
    return size <= static_cast<std::uint64_t>(file.pages()) * file.pageSize() &&
           inCell <= static_cast<std::uint64_t>(end - p);
}

// The payload of a cell whose size varint has been read: local bytes at `p`, the rest on
// overflow pages.
bool payload(const MappedFile& file, const std::uint8_t* p, const std::uint8_t* end, std::uint64_t size, bool index,
             Payload& out, std::vector<std::uint8_t>& spill) {
    if (!payloadFits(file, p, end, size, index)) return false;
    const auto local = static_cast<std::size_t>(localSize(file, size, index));
    if (local == size) {
        out = {p, local};
        return true;
    }
    const std::size_t usable = file.usable();
    spill.resize(static_cast<std::size_t>(size));
    std::memcpy(spill.data(), p, local);
    std::size_t at = local;
    std::uint32_t next = be32(p + local);
    // Every page takes at least one byte, so the chain ends however its pointers run.
    while (at < spill.size()) {
        const std::uint8_t* page = next == 1 ? nullptr : file.page(next);
        if (!page) return false;
        const std::size_t n = std::min<std::size_t>(spill.size() - at, usable - 4);
        std::memcpy(spill.data() + at, page + 4, n);
        at += n;
        next = be32(page);
    }
    out = {spill.data(), spill.size()};
    return true;
}

// The rowid of a table cell (the child pointer first on an interior page); `p` is left after it.
bool cellRowid(const Page& page, std::uint32_t i, const std::uint8_t*& p, std::uint64_t& size, std::int64_t& rowid) {
    p = page.cell(i);
    if (!p) return false;
    std::uint64_t v = 0;
    if (page.type == kTableInterior) {
        if (page.end - p < 4) return false;
        p += 4;
    } else if (!varint(p, page.end, size)) {
        return false;
    }
    if (!varint(p, page.end, v)) return false;
    rowid = static_cast<std::int64_t>(v);
    return true;
}

// A page of a table b-tree. The first time a page is read its cells are checked whole: where
// they lie, their payload sizes, and rowids in strictly rising order; the searches then look
// at only a few of them.
bool loadTablePage(const MappedFile& file, std::uint32_t number, Page& page) {
    if (!loadPage(file, number, page) || (page.type != kTableInterior && page.type != kTableLeaf)) return false;
    if (file.checked(number)) return true;
    const std::size_t at = number == 1 ? 100 : 0;
    const std::uint32_t contentStart = be16(page.bytes + at + 5) == 0 ? 65536 : be16(page.bytes + at + 5);
    if (contentStart < page.cellsFrom || contentStart > file.usable()) return false;
    std::int64_t previous = 0;
    for (std::uint32_t i = 0; i < page.count; ++i) {
        const std::uint8_t* p = nullptr;
        std::uint64_t size = 0;
        std::int64_t rowid = 0;
        if (be16(page.pointers + 2 * i) < contentStart || !cellRowid(page, i, p, size, rowid) ||
            (i > 0 && rowid <= previous) || (page.type == kTableLeaf && !payloadFits(file, p, page.end, size, false)))
            return false;
        previous = rowid;
    }
    file.markChecked(number);
    return true;
}

// The first cell of a table page whose rowid is at least `rowid` (the count when none is).
// `hint` is where the answer is likely to be (reads in rowid order ask for the next cell):
// that cell and the one before it settle most searches.
bool lowerBound(const Page& page, std::int64_t rowid, std::uint32_t& at, std::uint32_t hint = 0) {
    std::uint32_t lo = 0, hi = page.count;
    if (hint > 0 && hint < page.count) {
        const std::uint8_t* p = nullptr;
        std::uint64_t size = 0;
        std::int64_t key = 0;
        if (!cellRowid(page, hint, p, size, key)) return false;
        if (key < rowid) {
            lo = hint + 1;
        } else {
            if (!cellRowid(page, hint - 1, p, size, key)) return false;
            if (key < rowid) {
                at = hint;
                return true;
            }
            hi = hint - 1;
        }
    }
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint8_t* p = nullptr;
        std::uint64_t size = 0;
        std::int64_t key = 0;
        if (!cellRowid(page, mid, p, size, key)) return false;
        if (key < rowid)
            lo = mid + 1;
        else
            hi = mid;
    }
    at = lo;
    return true;
}

// The child an interior table page hands on at position i (the count: the right-most).
std::uint32_t child(const Page& page, std::uint32_t i) {
    if (i == page.count) return page.right;
    const std::uint8_t* p = page.cell(i);
    return p && page.end - p >= 4 ? be32(p) : 0;
}

bool keyAt(const Page& page, std::uint32_t i, std::int64_t& key) {
    const std::uint8_t* p = nullptr;
    std::uint64_t size = 0;
    return cellRowid(page, i, p, size, key);
}

// Whether the rowids of a page (rising, as loadTablePage checked) lie in the range its parents
// give it; a page that is put in the wrong place answers rows that are not there.
bool admits(const Page& page, const Range& range) {
    std::int64_t first = 0, last = 0;
    if (page.count == 0) return true;
    if (!keyAt(page, 0, first) || !keyAt(page, page.count - 1, last)) return false;
    return (!range.hasLo || first > range.lo) && (!range.hasHi || last <= range.hi);
}

// The range of the child of an interior page at position i.
bool childRange(const Page& page, std::uint32_t i, const Range& range, Range& out) {
    out = range;
    if (i > 0 && !keyAt(page, i - 1, out.lo)) return false;
    if (i < page.count && !keyAt(page, i, out.hi)) return false;
    out.hasLo = out.hasLo || i > 0;
    out.hasHi = out.hasHi || i < page.count;
    return true;
}

using SchemaRow = std::array<std::string, 4>;  // type, name, table, CREATE text

// The schema rows of a file made by this server, worked out once per process from an empty
// database given the schema.
const std::vector<SchemaRow>& ownSchema() {
    static const std::vector<SchemaRow> rows = [] {
        std::vector<SchemaRow> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, schemaSql(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", -1, &s, nullptr) ==
                SQLITE_OK) {
                while (sqlite3_step(s) == SQLITE_ROW) {
                    SchemaRow row;
                    for (int i = 0; i < 4; ++i) {
                        const unsigned char* t = sqlite3_column_text(s, i);
                        if (t) row[static_cast<std::size_t>(i)].assign(reinterpret_cast<const char*>(t));
                    }
                    out.push_back(std::move(row));
                }
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        std::sort(out.begin(), out.end());
        return out;
    }();
    return rows;
}

}  // namespace

std::uint32_t be16(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

bool varintLong(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p == end) return false;
        std::uint8_t b = *p++;
        if (i == 8) {
            v = (v << 8) | b;
            return true;
        }
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

bool Value::number(double& out) const {
    if (kind == kInteger)
        out = static_cast<double>(integer);
    else if (kind == kReal)
        out = real;
    else
        return false;
    return true;
}

bool decodeRecord(const std::uint8_t* p, std::size_t size, std::vector<Value>& out) {
    out.clear();
    const std::uint8_t* end = p + size;
    const std::uint8_t* at = p;
    std::uint64_t headerSize = 0;
    if (!varint(at, end, headerSize) || headerSize > size || headerSize < static_cast<std::uint64_t>(at - p))
        return false;
    const std::uint8_t* headerEnd = p + headerSize;
    const std::uint8_t* body = headerEnd;
    // Each column takes a byte of the header at least: room for them before the first (up to
    // a bound, so that a damaged header asks for no more than a real row has).
    const std::size_t room = headerSize < 64 ? static_cast<std::size_t>(headerSize) : 64;
    if (out.capacity() < room) out.reserve(room);
    while (at < headerEnd) {
        // Serial types are one byte but for long texts and blobs.
        std::uint64_t type = *at;
        if (type < 0x80)
            ++at;
        else if (!varint(at, headerEnd, type))
            return false;
        Value& v = out.emplace_back();
        if (type >= 12) {
            const std::uint64_t length = (type - 12) / 2;
            if (length > static_cast<std::uint64_t>(end - body)) return false;
            v.kind = (type & 1) == 0 ? Value::kBlob : Value::kText;
            v.data = body;
            v.size = static_cast<std::size_t>(length);
            body += length;
            continue;
        }
        switch (type) {
            case 0: break;  // NULL, as made
            case 8:
            case 9:
                v.kind = Value::kInteger;
                v.integer = type == 9 ? 1 : 0;
                break;
            case 7: {
                if (end - body < 8) return false;
                std::uint64_t bits = 0;
                for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
                v.kind = Value::kReal;
                std::memcpy(&v.real, &bits, 8);
                body += 8;
                break;
            }
            case 10:
            case 11: return false;  // reserved
            default: {
                static constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 6, 8};
                const std::size_t length = kLengths[type];
                if (static_cast<std::size_t>(end - body) < length) return false;
                std::uint64_t bits = (body[0] & 0x80) ? ~std::uint64_t{0} : 0;  // sign-extended
                for (std::size_t i = 0; i < length; ++i) bits = (bits << 8) | body[i];
                v.kind = Value::kInteger;
                v.integer = static_cast<std::int64_t>(bits);
                body += length;
            }
        }
    }
    return at == headerEnd && body == end;
}

bool leafCells(const std::uint8_t* page, std::size_t pageSize, std::size_t headerAt, std::uint32_t usable,
               std::vector<Cell>& out) {
    out.clear();
    if (pageSize < headerAt + 8 || usable > pageSize || page[headerAt] != kTableLeaf) return false;
    std::size_t count = be16(page + headerAt + 3);
    std::size_t pointers = headerAt + 8;
    if (pointers + 2 * count > usable) return false;
    const std::uint8_t* end = page + usable;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t offset = be16(page + pointers + 2 * i);
        if (offset < pointers + 2 * count || offset >= usable) return false;
        const std::uint8_t* p = page + offset;
        std::uint64_t size = 0, rowid = 0;
        if (!varint(p, end, size) || !varint(p, end, rowid)) return false;
        // A payload larger than this spills to overflow pages.
        if (size > usable - 35 || size > static_cast<std::uint64_t>(end - p)) return false;
        out.push_back({static_cast<std::int64_t>(rowid), p, static_cast<std::size_t>(size)});
    }
    return true;
}

namespace {
// The files of one server have their schema page byte for byte alike (past the file header,
// which holds each file's own counters): the answer for the bytes last read is kept.
struct SchemaAnswer {
    std::vector<std::uint8_t> bytes;  // page 1 from byte 100 to the usable end
    std::size_t pageSize = 0;
    bool own = false;
    std::map<std::string, std::uint32_t> roots;
};
SchemaAnswer& lastSchemaAnswer() {
    static SchemaAnswer answer;
    return answer;
}

bool readOwnSchemaRoots(const std::uint8_t* page1, std::size_t pageSize, std::uint32_t usable,
                        std::map<std::string, std::uint32_t>& roots);
}  // namespace

bool ownSchemaRoots(const std::uint8_t* page1, std::size_t pageSize, std::uint32_t usable,
                    std::map<std::string, std::uint32_t>& roots) {
    if (usable <= 100 || usable > pageSize) return readOwnSchemaRoots(page1, pageSize, usable, roots);
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    SchemaAnswer& last = lastSchemaAnswer();
    const std::size_t n = usable - 100;
    if (last.pageSize == pageSize && last.bytes.size() == n && std::memcmp(last.bytes.data(), page1 + 100, n) == 0) {
        roots = last.roots;
        return last.own;
    }
    last.own = readOwnSchemaRoots(page1, pageSize, usable, roots);
    last.roots = roots;
    last.pageSize = pageSize;
    last.bytes.assign(page1 + 100, page1 + usable);
    return last.own;
}

namespace {
bool readOwnSchemaRoots(const std::uint8_t* page1, std::size_t pageSize, std::uint32_t usable,
                        std::map<std::string, std::uint32_t>& roots) {
    roots.clear();
    const std::vector<SchemaRow>& own = ownSchema();
    std::vector<Cell> cells;
    if (own.empty() || !leafCells(page1, pageSize, 100, usable, cells) || cells.size() != own.size()) return false;
    std::vector<SchemaRow> rows;
    std::vector<Value> columns;
    for (const Cell& c : cells) {
        if (!decodeRecord(c.payload, c.size, columns) || columns.size() != 5) return false;
        SchemaRow row;
        for (std::size_t i : {0u, 1u, 2u, 4u}) {
            if (columns[i].kind != Value::kText) return false;
            row[i == 4 ? 3 : i].assign(columns[i].text());
        }
        if (columns[3].kind != Value::kInteger || columns[3].integer <= 0 || columns[3].integer > 0xFFFFFFFF)
            return false;
        roots[row[1]] = static_cast<std::uint32_t>(columns[3].integer);
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows == own;
}
}  // namespace

bool readHeader(const std::uint8_t* h, Geometry& g) {
    if (std::memcmp(h, "SQLite format 3\0", 16) != 0) return false;
    g.pageSize = be16(h + 16) == 1 ? 65536 : be16(h + 16);
    if (g.pageSize < 512 || (g.pageSize & (g.pageSize - 1)) != 0 || h[20] >= g.pageSize - 480) return false;
    g.usable = g.pageSize - h[20];
    g.pages = be32(h + 28);
    // The page count holds only when written by a version that also wrote this number.
    return be32(h + 56) == SQLITE_UTF8 && g.pages > 0 && be32(h + 92) == be32(h + 24);
}

namespace {
std::atomic<std::size_t> residentBytes{MappedFile::kResidentBytes};
}

void MappedFile::setResidentBytes(std::size_t bytes) { residentBytes = std::max(bytes, kBlockBytes); }

std::unique_ptr<MappedFile> MappedFile::open(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<MappedFile> m(new MappedFile());
    std::uint8_t h[100];
    struct stat st {};
    bool ok = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && ::fstat(fd, &st) == 0 &&
              readHeader(h, m->g_);
    m->length_ = static_cast<std::size_t>(m->g_.pages) * m->g_.pageSize;
    // A page past the end of the file would fault when read.
    ok = ok && static_cast<std::uint64_t>(st.st_size) >= m->length_;
    void* base = ok ? ::mmap(nullptr, m->length_, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (base == MAP_FAILED) return nullptr;
    m->base_ = static_cast<const std::uint8_t*>(base);
    m->checked_.assign(static_cast<std::size_t>(m->g_.pages) + 1, false);
    if (const std::size_t budget = residentBytes.load(); m->length_ > budget) {
        m->perTrim_ = static_cast<std::uint32_t>(budget / kBlockBytes);
        m->fresh_ = m->perTrim_;
        m->seen_.assign(m->length_ / kBlockBytes + 1, 0);
    }
    return m;
}

MappedFile::~MappedFile() {
    if (base_) ::munmap(const_cast<std::uint8_t*>(base_), length_);
}

void MappedFile::see(std::size_t block) const {
    if (--fresh_ == 0) {
        // Only a hint: where it fails the pages merely stay resident.
        ::madvise(const_cast<std::uint8_t*>(base_), length_, MADV_DONTNEED);
        fresh_ = perTrim_;
        // Blocks read before the trim count again; at the wrap, every block does.
        if (++generation_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            generation_ = 1;
        }
    }
    seen_[block] = generation_;
}

Found Table::find(std::int64_t rowid, Payload& out, std::vector<std::uint8_t>& spill) const {
    auto holds = [rowid](const Range& r) { return (!r.hasLo || rowid > r.lo) && (!r.hasHi || rowid <= r.hi); };
    while (!finger_.empty() && !holds(finger_.back().range)) finger_.pop_back();
    Step step = finger_.empty() ? Step{root_, Range{}} : finger_.back();
    if (!finger_.empty()) finger_.pop_back();
    for (;;) {
        Page page;
        std::uint32_t at = 0;
        // A page taken from the finger was admitted to its range when the finger was made (the
        // map does not change under it).
        if (finger_.size() >= kMaxDepth || !loadTablePage(*file_, step.page, page) ||
            (!step.admitted && !admits(page, step.range)) || !lowerBound(page, rowid, at, step.at + 1)) {
            finger_.clear();
            return Found::kUnsure;
        }
        step.admitted = true;
        step.at = at;
        finger_.push_back(step);
        if (page.type == kTableInterior) {
            if (!childRange(page, at, step.range, step.range)) {
                finger_.clear();
                return Found::kUnsure;
            }
            step = Step{child(page, at), step.range};
            continue;
        }
        if (at == page.count) return Found::kAbsent;
        const std::uint8_t* p = nullptr;
        std::uint64_t size = 0;
        std::int64_t key = 0;
        if (!cellRowid(page, at, p, size, key)) return Found::kUnsure;
        if (key != rowid) return Found::kAbsent;
        return payload(*file_, p, page.end, size, false, out, spill) ? Found::kRow : Found::kUnsure;
    }
}

Table::Walk::Walk(const Table& table, std::int64_t after) : table_(&table), last_(after) {
    broken_ = !descend(table.root_, Range{}, &after);
}

// Goes down from `number` to the leaf holding the first row after `*after` (the leftmost leaf
// for nullptr), keeping the path.
bool Table::Walk::descend(std::uint32_t number, Range range, const std::int64_t* after) {
    for (;;) {
        Page page;
        std::uint32_t at = 0;
        if (path_.size() >= kMaxDepth || !loadTablePage(*table_->file_, number, page) || !admits(page, range) ||
            (after && !lowerBound(page, *after + 1, at)))
            return false;
        if (page.type == kTableLeaf) {
            leaf_ = number;
            at_ = at;
            return true;
        }
        path_.push_back({number, at + 1, range});
        if (!childRange(page, at, range, range)) return false;
        number = child(page, at);
    }
}

Found Table::Walk::next(std::int64_t& rowid, Payload& out, std::vector<std::uint8_t>& spill) {
    while (!broken_) {
        Page page;
        if (!loadTablePage(*table_->file_, leaf_, page) || page.type != kTableLeaf) break;
        if (at_ < page.count) {
            const std::uint8_t* p = nullptr;
            std::uint64_t size = 0;
            // Rows come in strictly rising order, or the tree is not what it claims.
            if (!cellRowid(page, at_, p, size, rowid) || rowid <= last_ ||
                !payload(*table_->file_, p, page.end, size, false, out, spill))
                break;
            ++at_;
            last_ = rowid;
            return Found::kRow;
        }
        // On to the next subtree: up to the nearest page with children left, then leftmost down.
        Page up;
        while (!path_.empty()) {
            if (!loadTablePage(*table_->file_, path_.back().page, up)) {
                broken_ = true;
                return Found::kUnsure;
            }
            if (path_.back().next <= up.count) break;
            path_.pop_back();
        }
        if (path_.empty()) return Found::kAbsent;
        Frame& frame = path_.back();
        Range range;
        if (!childRange(up, frame.next, frame.range, range) || !descend(child(up, frame.next++), range, nullptr)) break;
    }
    broken_ = true;
    return Found::kUnsure;
}

bool eachIndexEntry(const MappedFile& file, std::uint32_t root, const std::function<void(Payload)>& visit) {
    std::vector<std::uint8_t> spill;
    std::vector<std::pair<std::uint32_t, std::size_t>> pending{{root, 0}};  // page and its depth
    std::size_t visited = 0;
    while (!pending.empty()) {
        auto [number, depth] = pending.back();
        pending.pop_back();
        Page page;
        // A tree has fewer pages than the file: more visits mean pages reached twice.
        if (depth >= kMaxDepth || ++visited > file.pages() || !loadPage(file, number, page) ||
            (page.type != kIndexInterior && page.type != kIndexLeaf))
            return false;
        if (page.interior()) pending.emplace_back(page.right, depth + 1);
        for (std::uint32_t i = 0; i < page.count; ++i) {
            const std::uint8_t* p = page.cell(i);
            if (!p) return false;
            if (page.interior()) {
                if (page.end - p < 4) return false;
                pending.emplace_back(be32(p), depth + 1);
                p += 4;
            }
            std::uint64_t size = 0;
            Payload entry;
            if (!varint(p, page.end, size) || !payload(file, p, page.end, size, true, entry, spill)) return false;
            visit(entry);
        }
    }
    return true;
}

}  // namespace sim::store::btree
