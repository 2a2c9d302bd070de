// Benchmark of note saves, run by hand (never by ctest):
//   build/bench/save_bench [--seconds S]
// Saves statistics documents into a database of the Quorvel design (seven views) as the
// survey does, one transaction each: new documents, changes that leave every view key as it
// was, changes that move the document to another key, and deletes. The floor beside them is
// a raw SQLite commit of one row of the same size per transaction on a file of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "fixture/fixture.h"
#include "plat/platform.h"
#include "runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sets the items a statistics document of one year carries; repId picks its view key.
void fill(plat::NoteHandle note, int repId, double figure) {
    std::string rep = "RepID" + std::to_string(repId);
    plat::itemSetText(note, "Form", "mailStats", 9);
    plat::itemSetText(note, "RepID", rep.c_str(), static_cast<std::uint16_t>(rep.size()));
    for (int i = 0; i < 30; ++i) {
        std::string name = "figure" + std::to_string(i);
        double value = figure + i;
        plat::itemSetNumber(note, name.c_str(), &value);
    }
}

// Saves per second while `step` saves one note (answers false when it has nothing to do).
template <class Step>
double savesPerSecond(double seconds, Step step, long long& count) {
    count = 0;
    auto start = Clock::now();
    while (since(start) < seconds && step()) ++count;
    return count / since(start);
}

double rawCommitsPerSecond(const fs::path& file, std::size_t rowBytes, double seconds, long long& n) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t(b) VALUES (?1)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    std::vector<unsigned char> row(rowBytes, 7);
    n = 0;
    auto start = Clock::now();
    while (since(start) < seconds) {
        sqlite3_step(begin), sqlite3_reset(begin);
        sqlite3_bind_blob(insert, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        sqlite3_step(insert), sqlite3_reset(insert);
        sqlite3_step(commit), sqlite3_reset(commit);
        ++n;
    }
    double rate = n / since(start);
    for (sqlite3_stmt* s : {begin, insert, commit}) sqlite3_finalize(s);
    sqlite3_close(db);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    if (argc == 3 && std::string(argv[1]) == "--seconds") {
        seconds = std::atof(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: save_bench [--seconds S]\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("save-bench-" + std::to_string(::getpid()));
    std::string message;
    nlohmann::ordered_json fixture = {{"server", "CN=Mail01/O=Acme"}, {"databases", {{"quorvel.nsf", {{"design", "quorvel"}}}}}};
    if (!fixture::createServer(dir, fixture, fixture::defaultTemplatesDir(), message) ||
        sim::Runtime::start(dir, &message) != 0) {
        std::fprintf(stderr, "server: %s\n", message.c_str());
        return 1;
    }
    plat::DbHandle db = 0;
    if (plat::dbOpen("quorvel.nsf", &db) != 0) return 1;
    std::vector<plat::NoteId> ids;
    long long count = 0;
    auto report = [&](const char* what, double rate) { std::printf("%-44s %8.0f/s (%lld)\n", what, rate, count); };

    report("new statistics documents", savesPerSecond(seconds, [&] {
               plat::NoteHandle note = 0;
               if (plat::noteCreate(db, &note) != 0) return false;
               fill(note, static_cast<int>(ids.size() % 500), 1.0);
               bool saved = plat::noteUpdate(note, 0) == 0;
               plat::NoteId id = 0;
               plat::noteGetInfo(note, plat::info::kNoteId, &id, 4);
               plat::noteClose(note);
               ids.push_back(id);
               return saved;
           }, count));
    std::size_t next = 0;
    auto change = [&](bool moveKey) {
        return [&, moveKey] {
            plat::NoteHandle note = 0;
            plat::NoteId id = ids[next++ % ids.size()];
            if (plat::noteOpen(db, id, 0, &note) != 0) return false;
            fill(note, static_cast<int>((id / 4 + (moveKey ? next : 0)) % 500), 2.0 + static_cast<double>(next));
            bool saved = plat::noteUpdate(note, 0) == 0;
            plat::noteClose(note);
            return saved;
        };
    };
    report("changes that keep every view key", savesPerSecond(seconds, change(false), count));
    report("changes that move the view key", savesPerSecond(seconds, change(true), count));
    report("deletes", savesPerSecond(seconds, [&] {
               if (ids.empty()) return false;
               bool deleted = plat::noteDelete(db, ids.back(), 0) == 0;
               ids.pop_back();
               return deleted;
           }, count));
    report("raw SQLite commits of one 1 KB row (floor)", rawCommitsPerSecond(dir / "raw.sqlite", 1024, seconds, count));
    plat::dbClose(db);
    auto leaks = sim::audit();
    sim::Runtime::stop();
    for (const auto& l : leaks) std::fprintf(stderr, "left open: %s\n", l.c_str());
    fs::remove_all(dir);
    return leaks.empty() ? 0 : 1;
}
