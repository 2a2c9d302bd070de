// The access layer on a generated server: documents opened and measured (the note open with
// its header facts and size walk) against the platform's bare note open and a raw scan of the
// same SQLite file, in one run; and getView on a view of 100,000 entries.
//
//   build/bench/notes_bench [--mailfiles N] [--docs N] [--view-docs N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "fixture/generate.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"
#include "plat/codes.h"
#include "plat/note.h"
#include "runtime.h"
#include "task/console.h"

namespace fs = std::filesystem;

namespace {

// Compares ways of reading one large mail file, and times view reading on a separate big database.
// main generates the server, adds bigview.nsf, starts the runtime, and picks the mail file with
// the most documents into the shared setup. The scan benchmarks read that setup and leave their
// rates in docsPerSecond, which main turns into ratios after the run. Databases must be in place
// before the runtime starts, and setup must be filled before the benchmarks run.
struct Setup {
    // First the temporary directory, later replaced by the server directory inside it; the raw
    // scan builds its path from the second value.
    fs::path root;
    fs::path mailFile;  // the generated mail file with the most documents, relative to data/
    std::vector<plat::NoteId> ids;
    long viewDocs = 0;
};

Setup setup;
std::map<std::string, double> docsPerSecond;  // last measured rate of each scan

// The library may call a benchmark several times to find its iteration count; each call overwrites
// the entry, so the last one is reported.
void recordRate(benchmark::State& state, const std::string& name, long long docs, double seconds) {
    state.SetItemsProcessed(docs);
    if (seconds > 0) docsPerSecond[name] = static_cast<double>(docs) / seconds;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AccessLayerOpen(benchmark::State& state) {
    // Opened before the loop, so the timing covers document opens and not the database open.
    NotesDatabase db;
    db.open("", setup.mailFile.generic_string());
    long long docs = 0;
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (plat::NoteId id : setup.ids) {
            // The document object is destroyed at the end of each pass, so its teardown is timed
            // along with the open.
            NotesDocument doc(id, db.base);
            // Sizes are read only from valid documents, but an invalid one still counts as an
            // attempt in docs.
            if (!doc.invalid) bytes += doc.document->size + doc.document->attachmentSizes.size();
            ++docs;
        }
        seconds += since(start);
    }
    benchmark::DoNotOptimize(bytes);
    recordRate(state, "access layer", docs, seconds);
}

void BM_PlatformNoteOpen(benchmark::State& state) {
    NotesDatabase db;
    db.open("", setup.mailFile.generic_string());
    // The handle belongs to db, which therefore has to outlive the loop.
    const plat::DbHandle handle = db.base->handle();
    long long docs = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (plat::NoteId id : setup.ids) {
            plat::NoteHandle note = 0;
            // Only a successful open leaves a note to close; failed opens are still counted.
            if (plat::noteOpen(handle, id, plat::kOpenSummaryAndObjects, &note) == 0) plat::noteClose(note);
            ++docs;
        }
        seconds += since(start);
    }
    recordRate(state, "platform note open", docs, seconds);
}

void BM_RawSqliteScan(benchmark::State& state) {
    const fs::path file = setup.root / "data" / setup.mailFile;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the mail file with SQLite");
        // SQLite may return a handle even after a failed open, so it is released on this path as
        // well.
        sqlite3_close(raw);
        return;
    }
    sqlite3_stmt* scan = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT id, origin, added, items FROM notes WHERE class = 1", -1, &scan, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(raw));
        sqlite3_close(raw);
        return;
    }
    long long docs = 0;
    std::uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The statement is prepared once and rewound here for each iteration; without the reset an
        // iteration would not reliably start at the first row.
        sqlite3_reset(scan);
        while (sqlite3_step(scan) == SQLITE_ROW) {
            // Column 3 is items. Asking for its length touches the column without copying its
            // contents.
            bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(scan, 3));
            ++docs;
        }
        seconds += since(start);
    }
    benchmark::DoNotOptimize(bytes);
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // open.
    sqlite3_finalize(scan);
    sqlite3_close(raw);
    recordRate(state, "raw SQLite scan", docs, seconds);
}

void BM_GetView(benchmark::State& state) {
    NotesDatabase db;
    db.open("", "bigview.nsf");
    std::uint32_t count = 0;
    for (auto _ : state) {
        NotesView view = db.getView("BySubject");
        count = view.count;
        benchmark::DoNotOptimize(count);
    }
    state.counters["entries"] = count;
    // Items are view entries: 10 iterations over 100000 entries are reported as 1000000.
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * count);
}

// The duplicate test over the IDs of the big view as a linear search of the list built so far
// would make it: the cost the hash set beside the list avoids.
void BM_LinearDuplicateTest(benchmark::State& state) {
    NotesDatabase db;
    db.open("", "bigview.nsf");
    const std::vector<plat::NoteId> ids = db.getView("BySubject").noteIDs;
    for (auto _ : state) {
        std::vector<plat::NoteId> list;
        // With distinct IDs each search runs through the whole list so far, about n * n / 2
        // comparisons: some 5 billion for 100000 entries.
        for (plat::NoteId id : ids)
            if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["entries"] = static_cast<double>(ids.size());
}

// A database whose one view lists every document once, sorted by subject.
void makeBigView(const fs::path& dir, long docs) {
    nlohmann::json documents = nlohmann::json::array();
    for (long i = 0; i < docs; ++i) {
        char subject[32];
        // Subjects repeat after 5000 documents: numbers 0 and 5000 both get "subject 000000". At
        // 100000 documents each key has 20 entries.
        std::snprintf(subject, sizeof subject, "subject %06ld", i % 5000);
        documents.push_back({{"items", {{"Form", "Memo"}, {"Subject", subject}, {"Tags", {"a", "b"}}}}});
    }
    nlohmann::json fixtureJson = {
        {"server", "CN=Mail01/O=Acme"},
        {"databases",
         {{"bigview.nsf",
           {{"views", {{{"name", "BySubject"}, {"selection", "SELECT Form = \"Memo\""}, {"key", "Subject"}}}},
            {"documents", documents}}}}}};
    std::string message;
    // createServer builds a whole server, so it is made beside the target; only its database file
    // is copied over and the rest is deleted.
    const fs::path made = dir.parent_path() / "bigview";
    if (!fixture::createServer(made, fixtureJson, fixture::defaultTemplatesDir(), message))
        throw std::runtime_error("big view: " + message);
    fs::copy_file(made / "data" / "bigview.nsf", dir / "data" / "bigview.nsf");
    fs::remove_all(made);
}

std::vector<plat::NoteId> documentsOf(const fs::path& relative) {
    NotesDatabase db;
    db.open("", relative.generic_string());
    // A file that does not open yields an empty list, which main can never choose as the largest.
    if (!db.isOpen) return {};
    return db.base->getAllDocuments();
}

long option(int& argc, char** argv, const char* name, long fallback) {
    // The bound requires a value after the name, so a name in last place is left in argv and the
    // fallback applies. Only the first occurrence is taken, and atol turns text that is not a
    // number into 0.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) != 0) continue;
        long value = std::atol(argv[i + 1]);
        // Moves the tail down by two, including the null pointer that ends argv. With argc 5 and
        // the option at index 1, entries 3, 4 and 5 move to 1, 2 and 3, and argc becomes 3.
        for (int j = i; j + 2 < argc + 1; ++j) argv[j] = argv[j + 2];
        argc -= 2;
        return value;
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    fixture::GenerateOptions options;
    options.mailFiles = static_cast<int>(option(argc, argv, "--mailfiles", 3));
    options.docs = static_cast<int>(option(argc, argv, "--docs", 20000));
    setup.viewDocs = option(argc, argv, "--view-docs", 100000);
    setup.root = fs::temp_directory_path() / ("quorvel-notes-bench-" + std::to_string(::getpid()));
    fs::remove_all(setup.root);
    fs::create_directories(setup.root);
    const fs::path generated = setup.root / "server";

    auto start = std::chrono::steady_clock::now();
    fixture::GenerateReport report;
    std::string message;
    if (!fixture::generateServer(generated, options, fixture::defaultTemplatesDir(), report, message)) {
        std::fprintf(stderr, "generate: %s\n", message.c_str());
        return 1;
    }
    std::printf("generated %d databases, %lld documents in %.1f s\n", report.databases, report.documents, since(start));
    start = std::chrono::steady_clock::now();
    makeBigView(generated, setup.viewDocs);
    std::printf("made bigview.nsf with %ld documents in %.1f s\n", setup.viewDocs, since(start));
    // From here on root is the server itself; its parent still holds everything and is what gets
    // removed at the end.
    setup.root = generated;

    if (sim::Runtime::start(generated, &message) != 0) {
        std::fprintf(stderr, "runtime: %s\n", message.c_str());
        return 1;
    }
    sim::setConsoleEcho(false);
    for (const auto& entry : fs::recursive_directory_iterator(generated / "data" / "mail")) {
        if (entry.path().extension() != ".nsf") continue;
        const fs::path relative = fs::relative(entry.path(), generated / "data");
        std::vector<plat::NoteId> ids = documentsOf(relative);
        // The strict comparison keeps the first file met when two have equally many documents.
        if (ids.size() > setup.ids.size()) {
            setup.ids = std::move(ids);
            setup.mailFile = relative;
        }
    }
    std::printf("scanning %s: %zu documents\n", setup.mailFile.generic_string().c_str(), setup.ids.size());

    benchmark::RegisterBenchmark("AccessLayer/openNote+facts+size", BM_AccessLayerOpen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Platform/noteOpen+noteClose", BM_PlatformNoteOpen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Raw/SQLite scan of the notes table", BM_RawSqliteScan)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("AccessLayer/getView", BM_GetView)->Unit(benchmark::kMillisecond);
    // Fixed at one iteration because its cost grows with the square of the entry count.
    benchmark::RegisterBenchmark("Comparison/linear duplicate test of the same IDs", BM_LinearDuplicateTest)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [name, rate] : docsPerSecond) std::printf("%-20s %12.0f documents/s\n", name.c_str(), rate);
    const auto layer = docsPerSecond.find("access layer");
    // The entry is missing when a filter excluded that benchmark, and then no ratios are printed.
    // A layer rate of 10000 against a raw rate of 50000 prints 5.0x.
    if (layer != docsPerSecond.end()) {
        for (const auto& [name, rate] : docsPerSecond)
            if (name != layer->first && layer->second > 0)
                std::printf("%s is %.1fx the access layer's rate\n", name.c_str(), rate / layer->second);
    }
    // Taken before the runtime stops. Anything still listed makes the exit status 1.
    const auto leaks = sim::audit();
    for (const auto& leak : leaks) std::fprintf(stderr, "left open: %s\n", leak.c_str());
    sim::Runtime::stop();
    fs::remove_all(generated.parent_path());
    return leaks.empty() ? 0 : 1;
}
