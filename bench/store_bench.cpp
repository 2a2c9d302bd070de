// Benchmark of the store, run by hand (never by ctest):
//   build/bench/store_bench [--dir DIR] [--mailfiles N] [--docs N] [--seed N] [--seconds S] [--only lookups]
// It generates a server (1000 mail files of about 1000 documents by default, about a million
// documents), then measures in one run: note opens by ID through the platform against a raw
// SQLite scan of the same file, raw SQLite lookups by ID with and without one read
// transaction, and view key lookups (open, find, read, close) at 1,000 and 100,000 documents.
// Last, and alone with --only lookups (no server generated): key lookups as the statistics
// writer makes them (find, read the matches, four a key) at 100 to 100,000 view entries, with
// no save before them, right after a save, and the second one after the same save.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "fixture/db_model.h"
#include "fixture/fixture.h"
#include "fixture/generate.h"
#include "plat/platform.h"
#include "runtime.h"
#include "time/timecore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
    fs::path dir;
    fixture::GenerateOptions generate;
    double seconds = 2.0;
    bool keep = false;
    bool lookupsOnly = false;
};

bool parse(int argc, char** argv, Options& o) {
    o.generate.mailFiles = 1000;
    o.generate.docs = 1000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--dir" && (v = value())) o.dir = v, o.keep = true;
        else if (a == "--mailfiles" && (v = value())) o.generate.mailFiles = std::atoi(v);
        else if (a == "--docs" && (v = value())) o.generate.docs = std::atoi(v);
        else if (a == "--seed" && (v = value())) o.generate.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--seconds" && (v = value())) o.seconds = std::atof(v);
        else if (a == "--only" && (v = value()) && std::string(v) == "lookups") o.lookupsOnly = true;
        else {
            std::fprintf(stderr,
                         "usage: store_bench [--dir DIR] [--mailfiles N] [--docs N] [--seed N] [--seconds S] [--only lookups]\n");
            return false;
        }
    }
    if (o.dir.empty()) o.dir = fs::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
    return true;
}

std::vector<plat::NoteId> documentIds(plat::DbHandle db) {
    std::vector<plat::NoteId> ids;
    plat::dbSearch(
        db, 0, nullptr, 0, plat::noteclass::kDocument, nullptr,
        [](void* c, const std::uint8_t* m, const std::uint8_t*, std::uint32_t) -> plat::Status {
            plat::NoteId id;
            std::memcpy(&id, m + plat::kMatchNoteIdOffset, 4);
            static_cast<std::vector<plat::NoteId>*>(c)->push_back(id);
            return 0;
        },
        &ids, nullptr);
    return ids;
}

// Note opens by ID through the platform, over the documents of several mail files.
double noteOpensPerSecond(const std::vector<std::string>& files, double seconds, long long& opens) {
    std::vector<std::pair<plat::DbHandle, std::vector<plat::NoteId>>> dbs;
    for (const auto& f : files) {
        plat::DbHandle db = 0;
        if (plat::dbOpen(f.c_str(), &db) != 0) continue;
        dbs.emplace_back(db, documentIds(db));
    }
    opens = 0;
    std::uint64_t x = 88172645463325252ull;
    auto start = Clock::now();
    while (since(start) < seconds) {
        for (int k = 0; k < 1000; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            auto& [db, ids] = dbs[x % dbs.size()];
            if (ids.empty()) continue;
            plat::NoteHandle note = 0;
            if (plat::noteOpen(db, ids[(x >> 20) % ids.size()], plat::kOpenSummaryAndObjects, &note) == 0) {
                plat::noteClose(note);
                ++opens;
            }
        }
    }
    double rate = opens / since(start);
    for (auto& [db, ids] : dbs) plat::dbClose(db);
    return rate;
}

// Rows per second of a raw SQLite scan of the notes of the same files (every row's items read).
double rawScanRowsPerSecond(const std::vector<fs::path>& files, double seconds, long long& rows) {
    rows = 0;
    std::uint64_t bytes = 0;
    auto start = Clock::now();
    while (since(start) < seconds)
        for (const auto& f : files) {
            sqlite3* db = nullptr;
            sqlite3_open_v2(f.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, class, origin, modified, added, items FROM notes", -1, &s, nullptr);
            while (sqlite3_step(s) == SQLITE_ROW) {
                bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(s, 5));
                ++rows;
            }
            sqlite3_finalize(s);
            sqlite3_close(db);
            if (since(start) >= seconds) break;
        }
    if (bytes == 0) std::fprintf(stderr, "raw scan read nothing\n");
    return rows / since(start);
}

// Raw lookups by ID in one file, each in its own autocommit or all in one read transaction.
double rawLookupsPerSecond(const fs::path& file, bool oneTransaction, double seconds) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<std::int64_t> ids;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM notes WHERE class = 1", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT class, origin, modified, added, items FROM notes WHERE id = ?1", -1, &s, nullptr);
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    long long n = 0;
    std::uint64_t x = 88172645463325252ull;
    auto start = Clock::now();
    while (since(start) < seconds && !ids.empty())
        for (int k = 0; k < 1000; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            sqlite3_bind_int64(s, 1, ids[x % ids.size()]);
            if (sqlite3_step(s) == SQLITE_ROW) ++n;
            sqlite3_reset(s);
        }
    double rate = n / since(start);
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rate;
}

// A database of n documents with a view keyed by a text item, perKey documents under each key.
bool makeKeyedDatabase(const fs::path& data, const std::string& path, int n, std::string& message, int perKey = 1) {
    fixture::DatabaseModel m;
    m.path = path;
    m.facts.replica = fixture::generatedReplica(path);
    m.views.push_back({"Keys", "SELECT Form = \"Doc\"", "Key", false});
    plat::Timestamp t = sim::timecore::now();
    for (int i = 0; i < n; ++i) {
        fixture::DocumentModel d;
        d.created = d.added = t;
        sim::store::values::Item form{"Form", plat::kItemSummary, plat::type::kText, sim::store::values::encodeText("Doc")};
        sim::store::values::Item key{"Key", plat::kItemSummary, plat::type::kText,
                                     sim::store::values::encodeText("Key " + std::to_string(i / perKey))};
        d.items = {form, key};
        m.documents.push_back(std::move(d));
    }
    return fixture::writeDatabase(data, m, message);
}

// Key lookups in a view: open the collection, find the key, then read nothing (readCount 0),
// exactly the matches, or as much as one buffer holds (0xFFFFFFFF, as the system's lookups
// ask), and close.
double keyFindsPerSecond(const std::string& path, int n, std::uint32_t readCount, double seconds) {
    plat::DbHandle db = 0;
    if (plat::dbOpen(path.c_str(), &db) != 0) return 0;
    plat::NoteId view = 0;
    plat::designFind(db, "Keys", plat::noteclass::kView, "-G40n^", 0, &view);
    long long finds = 0;
    std::uint64_t x = 88172645463325252ull;
    auto start = Clock::now();
    while (since(start) < seconds)
        for (int k = 0; k < 50; ++k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::string key = "key " + std::to_string(x % static_cast<std::uint64_t>(n));
            plat::CollectionHandle c = 0;
            if (plat::collectionOpen(db, db, view, 0, 0, &c) != 0) continue;
            plat::CollectionPosition pos{};
            std::uint32_t matches = 0;
            if (plat::collectionFindByKey(c, plat::kFindWholeKeyCaseInsensitive, key.c_str(), &pos, &matches) == 0) {
                if (readCount) {
                    plat::MemHandle buffer = 0;
                    std::uint32_t count = 0;
                    plat::collectionRead(c, &pos, plat::kNavCurrent, 1, plat::kNavNext,
                                         readCount == 1 ? matches : readCount, plat::kReturnNoteId, &buffer, nullptr,
                                         nullptr, &count, nullptr);
                    if (buffer) plat::memFree(buffer);
                }
                if (matches == 1) ++finds;
            }
            plat::collectionClose(c);
        }
    double rate = finds / since(start);
    plat::dbClose(db);
    return rate;
}

// One lookup as the statistics writer makes it: open, find, read the matches (reading on while
// more follow and matches are missing), close. Answers the matches read.
std::uint32_t lookUp(plat::DbHandle db, plat::NoteId view, const std::string& key) {
    plat::CollectionHandle c = 0;
    if (plat::collectionOpen(db, db, view, 0, 0, &c) != 0) return 0;
    plat::CollectionPosition pos{};
    std::uint32_t matches = 0, taken = 0;
    if (plat::collectionFindByKey(c, plat::kFindWholeKeyCaseInsensitive, key.c_str(), &pos, &matches) == 0) {
        std::uint16_t signal = 0;
        std::uint32_t count = 0;
        do {
            plat::MemHandle buffer = 0;
            count = 0;
            plat::collectionRead(c, &pos, plat::kNavCurrent, 1, plat::kNavNext, 0xFFFFFFFF, plat::kReturnNoteId, &buffer,
                                 nullptr, nullptr, &count, &signal);
            if (buffer) plat::memFree(buffer);
            taken += std::min(count, matches - taken);
        } while ((signal & plat::kSignalMore) && taken < matches && count != 0);
    }
    plat::collectionClose(c);
    return taken;
}

// Microseconds a lookup of a random key takes: with no save before it, the first right after a
// save of a document of the view (its key kept), and a second after the same save.
struct LookupTimes {
    double unsaved = 0, afterSave = 0, secondAfterSave = 0;
    bool allFound = true;
};

LookupTimes timeLookups(const std::string& path, int n, int perKey, double seconds) {
    LookupTimes t;
    plat::DbHandle db = 0;
    if (plat::dbOpen(path.c_str(), &db) != 0) return t;
    plat::NoteId view = 0;
    plat::designFind(db, "Keys", plat::noteclass::kView, "-G40n^", 0, &view);
    const std::vector<plat::NoteId> docs = documentIds(db);
    const std::uint64_t keys = static_cast<std::uint64_t>(n / perKey);
    std::uint64_t x = 88172645463325252ull;
    auto randomKey = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return "key " + std::to_string(x % keys);
    };
    auto timed = [&](double& total) {
        const std::string key = randomKey();
        auto start = Clock::now();
        const std::uint32_t found = lookUp(db, view, key);
        total += since(start);
        if (found != static_cast<std::uint32_t>(perKey)) t.allFound = false;
    };
    long long lookups = 0;
    for (auto start = Clock::now(); since(start) < seconds / 2; ++lookups) timed(t.unsaved);
    t.unsaved = t.unsaved / static_cast<double>(lookups) * 1e6;
    long long saves = 0;
    for (auto start = Clock::now(); since(start) < seconds / 2 && !docs.empty(); ++saves) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        plat::NoteHandle note = 0;
        if (plat::noteOpen(db, docs[x % docs.size()], 0, &note) == 0) {
            const double figure = static_cast<double>(saves);
            plat::itemSetNumber(note, "Figure", &figure);
            plat::noteUpdate(note, 0);
            plat::noteClose(note);
        }
        timed(t.afterSave);
        timed(t.secondAfterSave);
    }
    t.afterSave = t.afterSave / static_cast<double>(saves) * 1e6;
    t.secondAfterSave = t.secondAfterSave / static_cast<double>(saves) * 1e6;
    plat::dbClose(db);
    return t;
}

// The lookups of the statistics writer at 100 to 100,000 view entries.
bool keyLookupsBySize(const fs::path& dir, double seconds) {
    std::string message;
    std::printf("key lookups (find and read the 4 matches), microseconds each:\n");
    std::printf("%10s %16s %18s %18s\n", "entries", "no save before", "right after save", "second after it");
    for (int n : {100, 1000, 10000, 100000}) {
        std::string path = "bench/lookups" + std::to_string(n) + ".nsf";
        if (!fs::exists(dir / "data" / path) && !makeKeyedDatabase(dir / "data", path, n, message, 4)) {
            std::fprintf(stderr, "keyed database: %s\n", message.c_str());
            return false;
        }
        const LookupTimes t = timeLookups(path, n, 4, seconds);
        std::printf("%10d %16.1f %18.1f %18.1f%s\n", n, t.unsaved, t.afterSave, t.secondAfterSave,
                    t.allFound ? "" : "  (a lookup missed a match)");
    }
    return true;
}

// Generates the server unless DIR holds one; for the lookups alone, a server with no databases.
bool prepareServer(const Options& o, std::string& message) {
    if (fs::exists(o.dir / "notes.ini")) return true;
    if (o.lookupsOnly) {
        const nlohmann::ordered_json empty = {{"server", "CN=Mail01/O=Acme"}, {"databases", nlohmann::ordered_json::object()}};
        return fixture::createServer(o.dir, empty, fixture::defaultTemplatesDir(), message);
    }
    fixture::GenerateReport report;
    auto start = Clock::now();
    if (!fixture::generateServer(o.dir, o.generate, fixture::defaultTemplatesDir(), report, message)) return false;
    double seconds = since(start);
    std::printf("generation: %lld documents in %d databases in %.1f s (%.0f documents/s)\n", report.documents,
                report.databases, seconds, report.documents / seconds);
    return true;
}

// Note opens against a raw scan, raw lookups by ID, and view key finds.
bool storeFigures(const Options& o) {
    std::string message;
    std::vector<std::string> files;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(o.dir / "data" / "mail"))
        if (e.path().extension() == ".nsf" && files.size() < 50) {
            files.push_back("mail/" + e.path().filename().string());
            paths.push_back(e.path());
        }
    long long opens = 0, rows = 0;
    double openRate = noteOpensPerSecond(files, o.seconds, opens);
    double scanRate = rawScanRowsPerSecond(paths, o.seconds, rows);
    std::printf("note opens by ID (platform, %zu mail files): %.0f/s (%lld opens)\n", files.size(), openRate, opens);
    std::printf("raw SQLite scan of the same files: %.0f rows/s (%lld rows)\n", scanRate, rows);
    std::printf("ratio note opens / raw scan rows: %.3f\n", openRate / scanRate);
    double autocommit = rawLookupsPerSecond(paths.front(), false, o.seconds);
    double inTransaction = rawLookupsPerSecond(paths.front(), true, o.seconds);
    std::printf("raw SQLite lookups by ID: %.0f/s one autocommit each, %.0f/s in one read transaction (%.1fx)\n",
                autocommit, inTransaction, inTransaction / autocommit);

    for (int n : {1000, 100000}) {
        std::string path = "bench/keys" + std::to_string(n) + ".nsf";
        if (!fs::exists(o.dir / "data" / path) && !makeKeyedDatabase(o.dir / "data", path, n, message)) {
            std::fprintf(stderr, "keyed database: %s\n", message.c_str());
            return false;
        }
        std::printf("view key lookups at %d documents: find %.0f/s, find and read the match %.0f/s, "
                    "find and read a full buffer %.0f/s\n",
                    n, keyFindsPerSecond(path, n, 0, o.seconds), keyFindsPerSecond(path, n, 1, o.seconds),
                    keyFindsPerSecond(path, n, 0xFFFFFFFF, o.seconds));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::printf("server: %s (%d mail files, about %d documents each, seed %llu)\n", o.dir.c_str(), o.generate.mailFiles,
                o.generate.docs, static_cast<unsigned long long>(o.generate.seed));
    std::string message;
    if (!prepareServer(o, message) || sim::Runtime::start(o.dir, &message) != 0) {
        std::fprintf(stderr, "server: %s\n", message.c_str());
        return 1;
    }
    const bool done = (o.lookupsOnly || storeFigures(o)) && keyLookupsBySize(o.dir, o.seconds);
    auto leaks = sim::audit();
    sim::Runtime::stop();
    for (const auto& l : leaks) std::fprintf(stderr, "left open: %s\n", l.c_str());
    if (!o.keep) fs::remove_all(o.dir);
    return done && leaks.empty() ? 0 : 1;
}
