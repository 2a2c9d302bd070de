/*
 * Builds a database file and write-ahead log that look as if a checkpoint had stopped after page
 * 1. It commits rows through SQLite, keeps both files in memory while the connection is open,
 * patches the newest page 1 into the old file image and writes both back after closing. The
 * big-endian fields it reads are those of SQLite's file formats.
 */
#include "wal_states.h"

#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::vector<char> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t be32(const std::vector<char>& b, std::size_t at) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
    // higher bits.
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

}  // namespace

std::string interruptCheckpoint(const fs::path& file) {
    const fs::path wal = file.string() + "-wal";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return "cannot open " + file.string();
    // Deleted-note IDs far above the file's own: rows of this server's schema that take pages.
    const char* grow =
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
        "WITH RECURSIVE n(x) AS (SELECT 4000000 UNION ALL SELECT x + 4 FROM n LIMIT 4000) "
        "INSERT OR IGNORE INTO deleted_notes(id) SELECT x FROM n;";
    char* message = nullptr;
    if (sqlite3_exec(db, grow, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string why = message ? message : "the commit failed";
        sqlite3_free(message);
        sqlite3_close(db);
        return why;
    }
    // The file and its log as they stand while the connection is open; closing it checkpoints.
    std::vector<char> main = bytesOf(file), log = bytesOf(wal);
    sqlite3_close(db);
    if (log.size() < 32) return "no log was written";
    // The log starts with a 32-byte header, with the page size at offset 8. Each frame is a
    // 24-byte header, beginning with its page number, and then the page; with 4096-byte pages the
    // frames start at 32, 4152 and 8272.
    const std::uint32_t pageSize = be32(log, 8);
    std::size_t lastFirstPage = 0;
    for (std::size_t at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize)
        if (be32(log, at) == 1) lastFirstPage = at + 24;
    if (lastFirstPage == 0 || main.size() < pageSize) return "the log holds no first page";
    std::copy(log.begin() + static_cast<std::ptrdiff_t>(lastFirstPage),
              log.begin() + static_cast<std::ptrdiff_t>(lastFirstPage + pageSize), main.begin());
    // Offset 28 of page 1 holds the database size in pages. It must exceed the file's real length,
    // or the state would not be the one wanted.
    if (static_cast<std::uint64_t>(be32(main, 28)) * pageSize <= main.size()) return "the commits did not grow the file";
    write(file, main);
    // Closing the last connection removed the log, so it is put back. Without the -shm file SQLite
    // rebuilds its index from the log.
    write(wal, log);
    fs::remove(file.string() + "-shm");
    return "";
}

}  // namespace testing_support
