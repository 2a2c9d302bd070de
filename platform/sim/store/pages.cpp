/*
 * Reads a database's facts by walking its pages without an SQLite connection. readGeometry must
 * come first, since read needs the page size and page count from the header. From there page 1
 * gives the two tables' root pages, each root gives one row, and the row's columns are checked and
 * copied into Facts. A step that does not fit ends the walk with nullopt.
 */
#include "store/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/btree.h"
#include "store/dbfile.h"

namespace sim::store::pages {

namespace {

namespace fs = std::filesystem;
using namespace btree;

// The root pages of the two fact tables when page 1 holds exactly this server's schema.
bool factRoots(const File& file, std::uint32_t& formatRoot, std::uint32_t& databaseRoot) {
    std::vector<std::uint8_t> page;
    std::map<std::string, std::uint32_t> roots;
    if (!file.read(1, page) || !ownSchemaRoots(page.data(), page.size(), file.usable(), roots)) return false;
    // A name missing from the map reads as 0, which is no page number, so the check below refuses
    // it.
    formatRoot = roots["store_format"];
    databaseRoot = roots["database"];
    return formatRoot != 0 && databaseRoot != 0;
}

// The one record of a table's root leaf with the given rowid (any rowid when `rowid` is 0:
// the first row).
bool readRow(const File& file, std::uint32_t root, std::int64_t rowid, std::vector<Value>& columns,
             std::vector<std::uint8_t>& page) {
    // Decoded blobs and text can point into page, so the caller owns it and must keep it as long
    // as columns.
    std::vector<Cell> cells;
    if (!file.read(root, page) || !leafCells(page.data(), page.size(), 0, file.usable(), cells) || cells.empty()) return false;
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

File::File(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    // A failed open or read throws nothing: leadSize_ stays 0 and readGeometry then answers false.
    const ssize_t got = ::pread(fd_, lead_.get(), kLeadBytes, 0);
    if (got > 0) leadSize_ = static_cast<std::size_t>(got);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// 100 bytes is the length of SQLite's file header.
bool File::readGeometry() { return leadSize_ >= 100 && readHeader(lead_.get(), g_); }

bool File::read(std::uint32_t number, std::vector<std::uint8_t>& page) const {
    if (number == 0 || number > g_.pages) return false;
    page.resize(g_.pageSize);
    // With 4096-byte pages, page 3 spans 8192 to 12288 and comes from the first read, while page 5
    // starts at 16384 and needs a pread. The number is widened first, as the offset can pass 4
    // GiB.
    const std::size_t at = static_cast<std::size_t>(number - 1) * g_.pageSize;
    if (at + g_.pageSize <= leadSize_) {
        std::memcpy(page.data(), lead_.get() + at, g_.pageSize);
        return true;
    }
    return ::pread(fd_, page.data(), g_.pageSize, static_cast<off_t>(at)) == static_cast<ssize_t>(g_.pageSize);
}

std::optional<Facts> readFacts(const fs::path& path) {
    File file(path);
    return readFacts(file);
}

std::optional<Facts> readFacts(File& file) {
    std::uint32_t formatRoot = 0, databaseRoot = 0;
    if (!file.readGeometry() || !factRoots(file, formatRoot, databaseRoot)) return std::nullopt;
    std::vector<std::uint8_t> formatPage, databasePage;
    std::vector<Value> format, c;
    if (!readRow(file, formatRoot, 0, format, formatPage) || format.empty()) return std::nullopt;
    std::int64_t version = 0;
    // The version is checked before the database row is read, because the column positions used
    // below hold for this format.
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
    // setStored gets bare pointers, so the blob sizes had to be checked above; databasePage must
    // still be alive here.
    f.setStored(c[1].data, c[3].data, c[4].data);
    f.options = static_cast<std::uint32_t>(options);
    f.allocatedBytes = static_cast<std::uint32_t>(allocated);
    f.freeBytes = static_cast<std::uint32_t>(freeBytes);
    f.ftIndexBytes = static_cast<std::uint32_t>(ftIndex);
    f.logged = logged != 0;
    // A null here means no DAOS figures, and f.daos stays unset. Otherwise the state keeps its
    // kind: text stays text, a number becomes a double and null becomes 0.0.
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
