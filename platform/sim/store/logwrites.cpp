#include "store/logwrites.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace sim::store::sql {
namespace {

// A log file: a 32-byte header, then frames of a 24-byte header (its bytes 4-7 the database's
// size in pages on the last frame of a commit, else 0) and a page.
constexpr int kFrameHeaderSize = 24;
constexpr sqlite3_int64 kLogHeaderSize = 32;
// SQLite's own file writes less than 128 KiB in one call (it masks larger counts).
constexpr std::size_t kMostGathered = std::size_t{64} << 10;

// The bytes written to a log and not yet passed on: one run of the file from `start`.
struct Gathered {
    sqlite3_file* file = nullptr;
    std::vector<unsigned char> bytes;
    sqlite3_int64 start = 0;
    sqlite3_int64 commitPageAt = -1;  // where the page of a commit frame goes once its header came
};

// A copy of SQLite's methods for a kind of file with some of them ours; `real` is the original.
struct Methods {
    sqlite3_io_methods patched;  // first: a file's pMethods points here
    const sqlite3_io_methods* real;
    bool log;
};

sqlite3_vfs* base = nullptr;
sqlite3_vfs gathering;
std::size_t extraOffset = 0;  // a log's Gathered* lies behind SQLite's own file

// Every write of a log, and every handing on of its bytes, under one lock: a connection of
// another thread may hand on what this one gathered.
std::mutex gatheredMutex;
std::vector<Gathered*> holding;  // the logs with bytes gathered
std::atomic<std::size_t> holdingCount{0};
std::deque<Methods> methodTables;  // stable addresses

const sqlite3_io_methods* realOf(sqlite3_file* f) { return reinterpret_cast<const Methods*>(f->pMethods)->real; }

Gathered*& gatheredOf(sqlite3_file* f) {
    return *reinterpret_cast<Gathered**>(reinterpret_cast<char*>(f) + extraOffset);
}

std::uint32_t big32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Passes the gathered bytes on to SQLite's file in one write. The caller holds the lock.
int handOn(Gathered& g) {
    g.commitPageAt = -1;
    if (g.bytes.empty()) return SQLITE_OK;
    const int rc = realOf(g.file)->xWrite(g.file, g.bytes.data(), static_cast<int>(g.bytes.size()), g.start);
    g.bytes.clear();
    for (auto it = holding.begin(); it != holding.end(); ++it)
        if (*it == &g) {
            holding.erase(it);
            break;
        }
    holdingCount = holding.size();
    return rc;
}

// Before a write lock of the file's shared index changes hands, and before an index header
// becomes visible, every gathered byte is in the file: no reader or later writer meets a log
// behind its index (bytes left from a transaction that was rolled back are written then too,
// past the log's committed end, where they are never read).
void handOnAll() {
    if (holdingCount.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(gatheredMutex);
    while (!holding.empty()) handOn(*holding.back());
}

int logWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    std::lock_guard<std::mutex> lock(gatheredMutex);
    Gathered& g = *gatheredOf(f);
    const bool commitPage = amount != kFrameHeaderSize && offset == g.commitPageAt;
    if (!g.bytes.empty() && (offset != g.start + static_cast<sqlite3_int64>(g.bytes.size()) ||
                             g.bytes.size() + static_cast<std::size_t>(amount) > kMostGathered)) {
        if (int rc = handOn(g); rc != SQLITE_OK) return rc;
    }
    if (g.bytes.empty()) {
        g.start = offset;
        holding.push_back(&g);
        holdingCount = holding.size();
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    g.bytes.insert(g.bytes.end(), bytes, bytes + amount);
    g.commitPageAt = -1;
    if (amount == kFrameHeaderSize && offset >= kLogHeaderSize && big32(bytes + 4) != 0) g.commitPageAt = offset + amount;
    // A commit's last page ends its frames: written now, so that a failure fails the commit.
    if (commitPage) return handOn(g);
    return SQLITE_OK;
}

// Everything that reads the log, or changes it otherwise, first sees the gathered bytes written.
int handOnFirst(sqlite3_file* f) {
    std::lock_guard<std::mutex> lock(gatheredMutex);
    return handOn(*gatheredOf(f));
}

int logRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    if (int rc = handOnFirst(f); rc != SQLITE_OK) return rc;
    return realOf(f)->xRead(f, data, amount, offset);
}

int logTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (int rc = handOnFirst(f); rc != SQLITE_OK) return rc;
    return realOf(f)->xTruncate(f, size);
}

int logSync(sqlite3_file* f, int flags) {
    if (int rc = handOnFirst(f); rc != SQLITE_OK) return rc;
    return realOf(f)->xSync(f, flags);
}

int logFileSize(sqlite3_file* f, sqlite3_int64* size) {
    if (int rc = handOnFirst(f); rc != SQLITE_OK) return rc;
    return realOf(f)->xFileSize(f, size);
}

int logClose(sqlite3_file* f) {
    const sqlite3_io_methods* real = realOf(f);
    int rc = handOnFirst(f);
    delete gatheredOf(f);
    gatheredOf(f) = nullptr;
    const int closed = real->xClose(f);
    return rc != SQLITE_OK ? rc : closed;
}

int mainShmLock(sqlite3_file* f, int offset, int n, int flags) {
    handOnAll();
    return realOf(f)->xShmLock(f, offset, n, flags);
}

void mainShmBarrier(sqlite3_file* f) {
    handOnAll();
    realOf(f)->xShmBarrier(f);
}

const sqlite3_io_methods* patchedFor(const sqlite3_io_methods* real, bool log) {
    std::lock_guard<std::mutex> lock(gatheredMutex);
    for (const Methods& m : methodTables)
        if (m.real == real && m.log == log) return &m.patched;
    Methods m{*real, real, log};
    if (log) {
        m.patched.xClose = logClose;
        m.patched.xRead = logRead;
        m.patched.xWrite = logWrite;
        m.patched.xTruncate = logTruncate;
        m.patched.xSync = logSync;
        m.patched.xFileSize = logFileSize;
    } else if (real->iVersion >= 2) {
        if (real->xShmLock) m.patched.xShmLock = mainShmLock;
        if (real->xShmBarrier) m.patched.xShmBarrier = mainShmBarrier;
    }
    methodTables.push_back(m);
    return &methodTables.back().patched;
}

int gatheringOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    const int rc = base->xOpen(base, name, f, flags, outFlags);
    if (rc != SQLITE_OK || !f->pMethods) return rc;
    if (flags & SQLITE_OPEN_WAL) {
        auto* g = new Gathered;
        g->file = f;
        gatheredOf(f) = g;
        f->pMethods = patchedFor(f->pMethods, true);
    } else if (flags & SQLITE_OPEN_MAIN_DB) {
        f->pMethods = patchedFor(f->pMethods, false);
    }
    return rc;
}

}  // namespace

const char* gatheringVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        base = sqlite3_vfs_find(nullptr);
        // Everything but the opening is SQLite's own, called with the same settings.
        gathering = *base;
        gathering.pNext = nullptr;
        gathering.zName = "quorvel-gathering";
        extraOffset = (static_cast<std::size_t>(base->szOsFile) + alignof(Gathered*) - 1) / alignof(Gathered*) * alignof(Gathered*);
        gathering.szOsFile = static_cast<int>(extraOffset + sizeof(Gathered*));
        gathering.xOpen = gatheringOpen;
        sqlite3_vfs_register(&gathering, 0);
    });
    return gathering.zName;
}

}  // namespace sim::store::sql
