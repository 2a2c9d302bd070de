// Note opens by ID on one database file, run by hand (never by ctest):
//   build/bench/read_bench [--docs=N] [benchmark flags]
// The same documents opened in ascending ID order (as the survey opens them: the read cursor
// steps forward), every second one ascending, descending, and shuffled (every open seeks),
// each with and without the header read the survey makes beside the open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "plat/platform.h"
#include "runtime.h"
#include "task/console.h"

namespace fs = std::filesystem;

namespace {

// Measures how the order of note IDs affects the cost of opening them. main writes one database
// whose note IDs it chooses itself, opens it once, and registers four orders, each without and
// with the header read. All of them run through the same loop over the one shared handle, and each
// order is derived from the ascending list. That list is filled while the fixture is built, so
// this has to happen before the benchmarks run.
plat::DbHandle db = 0;
std::vector<plat::NoteId> ascending;

void opens(benchmark::State& state, const std::vector<plat::NoteId>& ids, bool header) {
    long long done = 0;
    for (auto _ : state) {
        for (plat::NoteId id : ids) {
            plat::NoteHandle note = 0;
            if (plat::noteOpen(db, id, plat::kOpenSummaryAndObjects, &note) != 0) {
                // One failed open ends the whole benchmark, so a reported rate covers complete
                // passes only.
                state.SkipWithError("a note did not open");
                return;
            }
            // The header is read by ID while the note is still open, so this variant makes two
            // platform calls for the same note before closing it.
            if (header) {
                plat::OriginRecord origin{};
                plat::noteHeaderById(db, id, &origin, nullptr, nullptr);
                benchmark::DoNotOptimize(origin);
            }
            plat::noteClose(note);
        }
        done += static_cast<long long>(ids.size());
    }
    state.SetItemsProcessed(done);
}

std::vector<plat::NoteId> everySecond() {
    std::vector<plat::NoteId> out;
    for (std::size_t i = 0; i < ascending.size(); i += 2) out.push_back(ascending[i]);
    return out;
}

std::vector<plat::NoteId> descending() { return {ascending.rbegin(), ascending.rend()}; }

std::vector<plat::NoteId> shuffled() {
    std::vector<plat::NoteId> out = ascending;
    // The generator is built with the same seed on every call, so repeated calls shuffle into the
    // same order.
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

// Documents with IDs of their own, every fourth number as the file would assign them.
nlohmann::json fixtureOf(long docs) {
    nlohmann::json documents = nlohmann::json::array();
    for (long i = 0; i < docs; ++i) {
        // The first IDs are 0x1000, 0x1004 and 0x1008. They go into ascending as numbers and into
        // the fixture as hex text, and the two must agree or the opens would ask for other notes.
        const plat::NoteId id = 0x1000 + 4 * static_cast<plat::NoteId>(i);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
        ascending.push_back(id);
        documents.push_back({{"noteId", hex},
                             {"items",
                              {{"Form", "Memo"},
                               {"Subject", "subject " + std::to_string(i)},
                               {"SendTo", {"a@example.com", "b@example.com"}},
                               {"DeliveredDate", {{"time", "2024-03-01T10:00:00Z"}}},
                               {"Body", {{"richtext", std::string(200 + i % 600, 'x')}}}}}});
    }
    return {{"server", "CN=Mail01/O=Acme"}, {"databases", {{"mail/reads.nsf", {{"documents", documents}}}}}};
}

}  // namespace

int main(int argc, char** argv) {
    long docs = 20000;
    // The option is recognized only as the first argument; the remaining ones move down one place
    // for the benchmark library.
    if (argc > 1 && std::strncmp(argv[1], "--docs=", 7) == 0) {
        docs = std::atol(argv[1] + 7);
        std::copy(argv + 2, argv + argc, argv + 1);
        --argc;
    }
    const fs::path root = fs::temp_directory_path() / ("quorvel-read-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::string message;
    if (!fixture::createServer(root, fixtureOf(docs), fixture::defaultTemplatesDir(), message)) {
        std::fprintf(stderr, "fixture: %s\n", message.c_str());
        return 1;
    }
    if (sim::Runtime::start(root, &message) != 0) {
        std::fprintf(stderr, "runtime: %s\n", message.c_str());
        return 1;
    }
    sim::setConsoleEcho(false);
    if (plat::dbOpen("mail/reads.nsf", &db) != 0) {
        std::fprintf(stderr, "cannot open mail/reads.nsf\n");
        return 1;
    }
    std::printf("%zu documents\n", ascending.size());

    for (bool header : {false, true}) {
        const char* suffix = header ? "+header" : "";
        auto add = [&](const char* name, std::vector<plat::NoteId> (*order)()) {
            // The inner lambda copies order and header because it runs after this loop has ended.
            // It calls order() before the timed loop inside opens begins, so building the list is
            // not measured.
            benchmark::RegisterBenchmark((std::string("noteOpen/") + name + suffix).c_str(),
                                         [=](benchmark::State& s) { opens(s, order(), header); })
                ->Unit(benchmark::kMillisecond);
        };
        add("ascending", [] { return ascending; });
        add("every second", everySecond);
        add("descending", descending);
        add("shuffled", shuffled);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Closed before the audit, so the benchmark's own database handle is not among what the audit
    // finds open.
    plat::dbClose(db);
    const auto leaks = sim::audit();
    for (const auto& leak : leaks) std::fprintf(stderr, "left open: %s\n", leak.c_str());
    sim::Runtime::stop();
    fs::remove_all(root);
    return leaks.empty() ? 0 : 1;
}
