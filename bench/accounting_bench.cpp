// Document accounting on a generated server: every document of every mail file opened,
// passed to addDocInfo and released, against a raw SQLite scan of the same files' note and
// object rows. The ratio of the two rates is printed at the end of the run.
//
//   build/bench/accounting_bench [--mailfiles=N] [--docs=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "notes/NotesDatabase.h"
#include "notes/SummaryMap.h"
#include "runtime.h"
#include "stats/QuorvelInfo.h"
#include "survey/MailFileEntry.h"
#include "task/Configuration.h"
#include "task/NameTables.h"
#include "task/console.h"

namespace {

namespace fs = std::filesystem;

// Times two walks over the same generated mail files and compares their speed. main generates a
// server, starts the runtime, fills the one shared Run with configuration and file list, and then
// lets the benchmark library call the two timed functions. Each of them keeps its own clock beside
// the library's and leaves a documents-per-second rate in Run, from which main prints the ratio.
// Run must be complete before the benchmarks start, because they receive nothing but the library's
// state object.
struct Run {
    fs::path server;
    std::vector<std::string> mailFiles;  // relative to the data directory
    Configuration configuration;
    double accountedPerSecond = 0;
    double rawPerSecond = 0;
};

// Built on the first call and shared from then on; the benchmark functions reach what main
// prepared through it.
Run& run() {
    static Run r;
    return r;
}

// Everything below mail/ and archive/: person and mail-in mail files, orphans, archives.
std::vector<std::string> mailFilesOf(const fs::path& data) {
    std::vector<std::string> files;
    for (const char* folder : {"mail", "archive"}) {
        // A folder may be absent, and the recursive iterator would throw on a missing path.
        if (!fs::exists(data / folder)) continue;
        for (const auto& e : fs::recursive_directory_iterator(data / folder))
            if (e.is_regular_file() && e.path().extension() == ".nsf")
                files.push_back(e.path().lexically_relative(data).generic_string());
    }
    // Directory iteration has no defined order, so sorting gives both benchmarks the same fixed
    // sequence of files.
    std::sort(files.begin(), files.end());
    return files;
}

void BM_AccountDocuments(benchmark::State& state) {
    Run& r = run();
    std::int64_t documents = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Opening the database and setting up the info object fall inside the measured time, so
        // their cost is spread over the documents of each file.
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : r.mailFiles) {
            NotesDatabase database;
            database.open("", path);
            MailFileEntry entry{MailFileKind::Person, "", path, ""};
            // A new object for each file, so no totals carry over from one mail file to the next.
            QuorvelInfo info;
            info.setMailFileInfo(database, entry, r.configuration, SummaryMap());
            for (plat::NoteId id : database.base->getAllDocuments()) {
                NotesDocument document = database.getDocumentByNoteID(id);
                info.addDocInfo(document);
                ++documents;
            }
            benchmark::DoNotOptimize(info.TotItem);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Lines of documents that cannot be dated would pile up in the emulator's console.
        sim::clearConsole();
    }
    state.SetItemsProcessed(documents);
    // The library may call this function several times while it settles on an iteration count;
    // each call overwrites the rate, so the last one stands. For example, 80000 documents in 4
    // seconds store 20000.
    r.accountedPerSecond = seconds > 0 ? documents / seconds : 0;
}

// The least that reading the same documents costs: every note row with its items, every
// object row with its size.
void BM_RawStoreScan(benchmark::State& state) {
    Run& r = run();
    std::int64_t documents = 0;
    double seconds = 0;
    const fs::path data = r.server / "data";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t bytes = 0;
        for (const auto& path : r.mailFiles) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2((data / path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                state.SkipWithError(("cannot open " + path).c_str());
                // SQLite can hand back a handle even when opening fails, so it is closed here too;
                // closing a null handle does nothing.
                sqlite3_close(db);
                return;
            }
            sqlite3_stmt* notes = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, origin, added, items FROM notes WHERE class = 1 AND profile IS NULL",
                               -1, &notes, nullptr);
            while (sqlite3_step(notes) == SQLITE_ROW) {
                // Columns 1 to 3 are origin, added and items. Column 0, the id, is selected but
                // not fetched.
                for (int column = 1; column <= 3; ++column) {
                    const void* blob = sqlite3_column_blob(notes, column);
                    benchmark::DoNotOptimize(blob);
                    bytes += sqlite3_column_bytes(notes, column);
                }
                ++documents;
            }
            // Statements are finalized before the close, because sqlite3_close refuses a
            // connection that still has open ones.
            sqlite3_finalize(notes);
            sqlite3_stmt* objects = nullptr;
            // Object rows add their size to the byte sum but not to the document count, so the
            // rate stays one per note.
            sqlite3_prepare_v2(db, "SELECT note, size FROM objects", -1, &objects, nullptr);
            while (sqlite3_step(objects) == SQLITE_ROW) bytes += sqlite3_column_int64(objects, 1);
            sqlite3_finalize(objects);
            sqlite3_close(db);
        }
        // Keeps the byte sum observable, so the compiler cannot drop the reads that feed it.
        benchmark::DoNotOptimize(bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(documents);
    r.rawPerSecond = seconds > 0 ? documents / seconds : 0;
}

BENCHMARK(BM_AccountDocuments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawStoreScan)->Unit(benchmark::kMillisecond);

// Takes --name=value for our own options out of argv.
std::string takeOption(int& argc, char** argv, const char* name, const char* fallback) {
    // The equals sign belongs to the prefix, so a longer option name that merely starts with this
    // one does not match.
    const std::string prefix = std::string("--") + name + "=";
    std::string value = fallback;
    // Starts at 1 to leave the program name in place. Arguments that do not match slide down over
    // the removed ones: with three arguments, of which the second is --docs=5, the third moves to
    // index 1 and argc becomes 2. If an option is repeated, the last value wins.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            value = argv[i] + prefix.size();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mailFiles = takeOption(argc, argv, "mailfiles", "40");
    const std::string docs = takeOption(argc, argv, "docs", "1000");
    Run& r = run();
    // The process ID in the name keeps simultaneous runs in separate directories.
    r.server = fs::temp_directory_path() / ("accounting_bench_" + std::to_string(::getpid()));
    fs::remove_all(r.server);
    const std::string command = std::string(QUORVEL_BIN_DIR) + "/domsim generate " + r.server.string() +
                                " --mailfiles " + mailFiles + " --docs " + docs + " --seed 7";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "accounting_bench: %s failed\n", command.c_str());
        return 1;
    }
    std::string message;
    if (sim::Runtime::start(r.server, &message) != 0) {
        std::fprintf(stderr, "accounting_bench: runtime: %s\n", message.c_str());
        fs::remove_all(r.server);
        return 1;
    }
    sim::setConsoleEcho(false);
    // taskArgv points into the string held by args, so args must stay alive and unchanged through
    // initialize. Only a program name is passed, no task options.
    std::vector<std::string> args = {"quorvel"};
    std::vector<char*> taskArgv = {args[0].data()};
    r.configuration.initialize(1, taskArgv.data());
    // Assigned after initialize, so these two categories are the ones the benchmark runs with.
    r.configuration.formCategories = {FormCategory{mailForms, 0}, FormCategory{calendarForms, 1}};
    r.mailFiles = mailFilesOf(r.server / "data");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A rate stays 0 when its benchmark was filtered out or failed, and then no ratio is printed.
    // With 20000 accounted and 100000 raw documents per second the line ends in 5.00.
    if (r.accountedPerSecond > 0 && r.rawPerSecond > 0)
        std::printf("accounted %.0f documents/s, raw scan %.0f documents/s: accounting takes %.2f times the raw scan\n",
                    r.accountedPerSecond, r.rawPerSecond, r.rawPerSecond / r.accountedPerSecond);
    sim::Runtime::stop();
    fs::remove_all(r.server);
    return 0;
}
