// SQLite's file format read without SQLite: records, the schema of page 1, and the table and
// index b-trees of a file mapped read-only. Every pointer, length and varint is checked against
// the page or the file it lies in; whatever does not add up is answered as "unsure", and the
// caller then asks SQLite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim::store::btree {

std::uint32_t be16(const std::uint8_t* p);
std::uint32_t be32(const std::uint8_t* p);

// A varint: 1 to 9 bytes, big-endian, 7 bits a byte (8 in the ninth); false past `end`.
bool varintLong(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v);
// Sizes and rowids mostly take one or two bytes: those are read here, inline.
inline bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
    if (end - p >= 2) {
        if ((p[0] & 0x80) == 0) {
            v = *p++;
            return true;
        }
        if ((p[1] & 0x80) == 0) {
            v = static_cast<std::uint64_t>(p[0] & 0x7F) << 7 | p[1];
            p += 2;
            return true;
        }
    }
    return varintLong(p, end, v);
}

// The page layout the first 100 bytes of a file give.
struct Geometry {
    std::uint32_t pageSize = 0, usable = 0, pages = 0;
};
// False for a header this reader does not take: not SQLite's, another text encoding, odd
// sizes, or a page count that the header does not vouch for.
bool readHeader(const std::uint8_t* header, Geometry& out);

// One column of a record; text and blobs point into the record.
struct Value {
    enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
    std::int64_t integer = 0;
    double real = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
    bool number(double& out) const;
};

// The columns of a record: a header of serial types, then their bodies.
bool decodeRecord(const std::uint8_t* p, std::size_t size, std::vector<Value>& out);

// A cell of a leaf whose payload lies whole in its page.
struct Cell {
    std::int64_t rowid = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

// The cells of a table leaf (its header at `headerAt`) when every payload lies whole in the
// page; false for an interior page, a payload that spills to overflow pages, or damage.
bool leafCells(const std::uint8_t* page, std::size_t pageSize, std::size_t headerAt, std::uint32_t usable,
               std::vector<Cell>& out);

// The root page of every table and index by name, when page 1 (a whole leaf) holds exactly the
// schema of this server's files; false for anything else.
bool ownSchemaRoots(const std::uint8_t* page1, std::size_t pageSize, std::uint32_t usable,
                    std::map<std::string, std::uint32_t>& roots);

// How a lookup ended: a row, no such row, or something the reader cannot vouch for.
enum class Found { kRow, kAbsent, kUnsure };

// A row's payload: in the map when it lies whole in its page, else gathered from its overflow
// pages into the caller's buffer.
struct Payload {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// A database file mapped read-only, for as long as the object lives. The pages a reader went
// through stay resident in the process until unmapped: reading a 200 MB quorvel.nsf front to
// back would count all of it in the reader's memory. So a large file's mapping is given back
// to the page cache (MADV_DONTNEED) once 32 MiB of it were read since the last time;
// what is read again comes back from the cache, the same bytes (the mapping is shared and
// read-only), at a minor fault. Reads are counted in blocks of 64 KiB, what the kernel maps
// around a faulting address at most.
class MappedFile {
public:
    // Nullptr for a file that cannot be mapped, whose header this reader does not take, or
    // that is shorter than its pages.
    static std::unique_ptr<MappedFile> open(const std::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Page `number` (counted from 1), nullptr when it is not in the file.
    const std::uint8_t* page(std::uint32_t number) const {
        if (number == 0 || number > g_.pages) return nullptr;
        const std::size_t at = static_cast<std::size_t>(number - 1) * g_.pageSize;
        if (fresh_ && seen_[at / kBlockBytes] != generation_) see(at / kBlockBytes);
        return base_ + at;
    }
    std::uint32_t pageSize() const { return g_.pageSize; }
    std::uint32_t usable() const { return g_.usable; }
    std::uint32_t pages() const { return g_.pages; }
    // Whether a page was found sound when first read, so that it is not checked again.
    bool checked(std::uint32_t number) const { return checked_[number]; }
    void markChecked(std::uint32_t number) const { checked_[number] = true; }

    static constexpr std::size_t kResidentBytes = 32u << 20;
    // As large as the largest page, so that a page lies in one block.
    static constexpr std::size_t kBlockBytes = 64u << 10;
    // The files opened from now on trim after `bytes` (at least a block) instead of
    // kResidentBytes: tests read small files across many trims.
    static void setResidentBytes(std::size_t bytes);

private:
    MappedFile() = default;
    // Counts a block not read since the last trim, and trims when they are enough.
    void see(std::size_t block) const;
    const std::uint8_t* base_ = nullptr;
    std::size_t length_ = 0;
    Geometry g_;
    mutable std::vector<bool> checked_;
    // For a file larger than its budget: the generation (trims so far, plus 1) in which each
    // block was last read, the blocks still to be read before the next trim (none for a smaller
    // file) and that many in full. One reader at a time, as for checked_.
    mutable std::vector<std::uint32_t> seen_;
    mutable std::uint32_t generation_ = 1;
    mutable std::uint32_t fresh_ = 0;
    std::uint32_t perTrim_ = 0;
};

// The rowids a page of a table may hold, as the keys of the pages above it bound them: more than
// `lo` and at most `hi`.
struct Range {
    std::int64_t lo = 0, hi = 0;
    bool hasLo = false, hasHi = false;
};

// A table b-tree (rows by rowid) of a mapped file.
class Table {
public:
    Table(const MappedFile& file, std::uint32_t root) : file_(&file), root_(root) {}

    // The row with this rowid; `spill` holds the payload when it has overflow pages.
    Found find(std::int64_t rowid, Payload& out, std::vector<std::uint8_t>& spill) const;

    // The rows in rowid order from the first after a given rowid on.
    class Walk {
    public:
        Walk(const Table& table, std::int64_t after);
        // The next row (kAbsent at the end); after kUnsure the walk answers nothing more.
        Found next(std::int64_t& rowid, Payload& out, std::vector<std::uint8_t>& spill);

    private:
        struct Frame {
            std::uint32_t page = 0;
            std::uint32_t next = 0;  // the child to go down next; the cell count stands for the right-most
            Range range;             // of the page
        };
        bool descend(std::uint32_t page, Range range, const std::int64_t* after);

        const Table* table_;
        std::vector<Frame> path_;  // interior pages from the root down
        std::uint32_t leaf_ = 0, at_ = 0;
        std::int64_t last_ = 0;  // rowid of the row answered last
        bool broken_ = false;
    };

private:
    const MappedFile* file_;
    std::uint32_t root_;
    // The pages the last search went through with their ranges: reads in rowid order mostly
    // land in the same leaf, and a search starts from the lowest of them that holds the rowid.
    struct Step {
        std::uint32_t page = 0;
        Range range;
        std::uint32_t at = 0;   // the cell the search took on this page
        bool admitted = false;  // the page was checked against the range
    };
    mutable std::vector<Step> finger_;
};

// Calls `visit` with the payload of every entry of an index b-tree, in no particular order;
// false when the tree does not add up (the visits made so far are then not to be trusted).
bool eachIndexEntry(const MappedFile& file, std::uint32_t root, const std::function<void(Payload)>& visit);

}  // namespace sim::store::btree
