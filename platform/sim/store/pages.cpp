#include "store/pages.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "store/dbfile.h"

namespace sim::store::pages {

namespace {

namespace fs = std::filesystem;

std::uint32_t be16(const std::uint8_t* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// A varint of SQLite's file format: 1 to 9 bytes, big-endian, 7 bits a byte (8 in the ninth).
bool varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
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

struct Value {
    enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
    std::int64_t integer = 0;
    double real = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
    bool number(double& out) const {
        if (kind == kInteger) out = static_cast<double>(integer);
        else if (kind == kReal) out = real;
        else return false;
        return true;
    }
};

// The columns of a record: a header of serial types, then their bodies.
bool decodeRecord(const std::uint8_t* p, std::size_t size, std::vector<Value>& out) {
    out.clear();
    const std::uint8_t* end = p + size;
    const std::uint8_t* at = p;
    std::uint64_t headerSize = 0;
    if (!varint(at, end, headerSize) || headerSize > size || headerSize < static_cast<std::uint64_t>(at - p))
        return false;
    const std::uint8_t* headerEnd = p + headerSize;
    const std::uint8_t* body = headerEnd;
    while (at < headerEnd) {
        std::uint64_t type = 0;
        if (!varint(at, headerEnd, type)) return false;
        Value v;
        std::size_t length = 0;
        if (type == 0) {
            v.kind = Value::kNull;
        } else if (type <= 6) {
            static constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 6, 8};
            length = kLengths[type];
            if (static_cast<std::size_t>(end - body) < length) return false;
            std::uint64_t bits = (body[0] & 0x80) ? ~std::uint64_t{0} : 0;  // sign-extended
            for (std::size_t i = 0; i < length; ++i) bits = (bits << 8) | body[i];
            v.kind = Value::kInteger;
            v.integer = static_cast<std::int64_t>(bits);
        } else if (type == 7) {
            length = 8;
            if (static_cast<std::size_t>(end - body) < length) return false;
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
            v.kind = Value::kReal;
            std::memcpy(&v.real, &bits, 8);
        } else if (type == 8 || type == 9) {
            v.kind = Value::kInteger;
            v.integer = type == 9 ? 1 : 0;
        } else if (type >= 12) {
            length = static_cast<std::size_t>((type - 12) / 2);
            if (static_cast<std::size_t>(end - body) < length) return false;
            v.kind = type % 2 == 0 ? Value::kBlob : Value::kText;
            v.data = body;
            v.size = length;
        } else {
            return false;  // 10 and 11 are reserved
        }
        body += length;
        out.push_back(v);
    }
    return at == headerEnd && body == end;
}

// One file read page by page through positioned reads.
class File {
public:
    explicit File(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads the header; false for a layout this reader does not take (UTF-16 text, odd sizes).
    bool start() {
        std::uint8_t h[100];
        if (fd_ < 0 || ::pread(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
        if (std::memcmp(h, "SQLite format 3\0", 16) != 0) return false;
        pageSize_ = be16(h + 16);
        if (pageSize_ == 1) pageSize_ = 65536;
        if (pageSize_ < 512 || (pageSize_ & (pageSize_ - 1)) != 0) return false;
        if (h[20] >= pageSize_ - 480) return false;
        usable_ = pageSize_ - h[20];
        pages_ = be32(h + 28);
        return be32(h + 56) == SQLITE_UTF8 && pages_ > 0 && be32(h + 92) == be32(h + 24);
    }

    // Reads page `number` (counted from 1); false when it is not in the file.
    bool read(std::uint32_t number, std::vector<std::uint8_t>& page) const {
        if (number == 0 || number > pages_) return false;
        page.resize(pageSize_);
        off_t at = static_cast<off_t>(number - 1) * pageSize_;
        return ::pread(fd_, page.data(), pageSize_, at) == static_cast<ssize_t>(pageSize_);
    }

    std::uint32_t usable() const { return usable_; }

private:
    int fd_;
    std::uint32_t pageSize_ = 0, usable_ = 0, pages_ = 0;
};

struct Cell {
    std::int64_t rowid = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

// The cells of a table's root page when it is a leaf whose cells hold their payload whole;
// false for an interior page, a payload that spills to overflow pages, or damage.
bool leafCells(const std::vector<std::uint8_t>& page, std::size_t headerAt, std::uint32_t usable,
               std::vector<Cell>& out) {
    out.clear();
    if (page.size() < headerAt + 8 || usable > page.size() || page[headerAt] != 0x0D) return false;
    std::size_t count = be16(page.data() + headerAt + 3);
    std::size_t pointers = headerAt + 8;
    if (pointers + 2 * count > usable) return false;
    const std::uint8_t* end = page.data() + usable;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t offset = be16(page.data() + pointers + 2 * i);
        if (offset < pointers + 2 * count || offset >= usable) return false;
        const std::uint8_t* p = page.data() + offset;
        std::uint64_t size = 0, rowid = 0;
        if (!varint(p, end, size) || !varint(p, end, rowid)) return false;
        // A payload larger than this spills to overflow pages.
        if (size > usable - 35 || size > static_cast<std::uint64_t>(end - p)) return false;
        out.push_back({static_cast<std::int64_t>(rowid), p, static_cast<std::size_t>(size)});
    }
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

// The root pages of the two fact tables when page 1 holds exactly this server's schema.
bool factRoots(const File& file, std::uint32_t& formatRoot, std::uint32_t& databaseRoot) {
    const std::vector<SchemaRow>& own = ownSchema();
    std::vector<std::uint8_t> page;
    std::vector<Cell> cells;
    if (own.empty() || !file.read(1, page) || !leafCells(page, 100, file.usable(), cells)) return false;
    if (cells.size() != own.size()) return false;
    std::vector<SchemaRow> rows;
    std::vector<Value> columns;
    formatRoot = databaseRoot = 0;
    for (const Cell& c : cells) {
        if (!decodeRecord(c.payload, c.size, columns) || columns.size() != 5) return false;
        SchemaRow row;
        for (std::size_t i : {0u, 1u, 2u, 4u}) {
            if (columns[i].kind != Value::kText) return false;
            row[i == 4 ? 3 : i].assign(columns[i].text());
        }
        if (columns[3].kind != Value::kInteger || columns[3].integer <= 0 || columns[3].integer > 0xFFFFFFFF)
            return false;
        auto root = static_cast<std::uint32_t>(columns[3].integer);
        if (row[0] == "table" && row[1] == "store_format") formatRoot = root;
        if (row[0] == "table" && row[1] == "database") databaseRoot = root;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows == own && formatRoot != 0 && databaseRoot != 0;
}

// The one record of a table's root leaf with the given rowid (any rowid when `rowid` is 0:
// the first row).
bool readRow(const File& file, std::uint32_t root, std::int64_t rowid, std::vector<Value>& columns,
             std::vector<std::uint8_t>& page) {
    std::vector<Cell> cells;
    if (!file.read(root, page) || !leafCells(page, 0, file.usable(), cells) || cells.empty()) return false;
    for (const Cell& c : cells)
        if (rowid == 0 || c.rowid == rowid) return decodeRecord(c.payload, c.size, columns);
    return false;
}

bool integer(const Value& v, std::int64_t& out) {
    if (v.kind != Value::kInteger) return false;
    out = v.integer;
    return true;
}

}  // namespace

std::optional<Facts> readFacts(const fs::path& path) {
    File file(path);
    std::uint32_t formatRoot = 0, databaseRoot = 0;
    if (!file.start() || !factRoots(file, formatRoot, databaseRoot)) return std::nullopt;
    std::vector<std::uint8_t> formatPage, databasePage;
    std::vector<Value> format, c;
    if (!readRow(file, formatRoot, 0, format, formatPage) || format.empty()) return std::nullopt;
    std::int64_t version = 0;
    if (!integer(format[0], version) || version != kFormatVersion) return std::nullopt;
    if (!readRow(file, databaseRoot, 1, c, databasePage) || c.size() != 15) return std::nullopt;
    // Columns: id (the row ID, stored as NULL), info, options, replica, quota, allocated,
    // free, full-text index, logged, DAOS stored bytes, object count, state, open status.
    if (c[1].kind != Value::kBlob || c[1].size != plat::kDbInfoSize || c[3].kind != Value::kBlob ||
        c[3].size != sizeof(plat::ReplicaRecord) || c[4].kind != Value::kBlob || c[4].size != sizeof(plat::QuotaRecord))
        return std::nullopt;
    std::int64_t options = 0, allocated = 0, freeBytes = 0, ftIndex = 0, logged = 0, openStatus = 0;
    if (!integer(c[2], options) || !integer(c[5], allocated) || !integer(c[6], freeBytes) ||
        !integer(c[7], ftIndex) || !integer(c[8], logged) || !integer(c[12], openStatus))
        return std::nullopt;
    Facts f;
    f.setStored(c[1].data, c[3].data, c[4].data);
    f.options = static_cast<std::uint32_t>(options);
    f.allocatedBytes = static_cast<std::uint32_t>(allocated);
    f.freeBytes = static_cast<std::uint32_t>(freeBytes);
    f.ftIndexBytes = static_cast<std::uint32_t>(ftIndex);
    f.logged = logged != 0;
    if (c[9].kind != Value::kNull) {
        // A whole number in a REAL column may be stored as an integer.
        DaosFigures d;
        if (!c[9].number(d.storedBytes)) return std::nullopt;
        if (c[10].kind != Value::kNull && !c[10].number(d.objectCount)) return std::nullopt;
        double state = 0;
        if (c[11].kind == Value::kText)
            d.state = std::string(c[11].text());
        else if (c[11].kind == Value::kNull || c[11].number(state))
            d.state = state;
        else
            return std::nullopt;
        f.daos = d;
    }
    f.openStatus = static_cast<plat::Status>(openStatus);
    return f;
}

}  // namespace sim::store::pages
