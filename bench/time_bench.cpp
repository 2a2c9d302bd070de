// The date chain's platform calls, per call: local time fields and the server's text of a
// timestamp, in UTC and in a zone with daylight saving, on a server folder of its own.
//
//   build/bench/time_bench [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plat/time.h"
#include "runtime.h"
#include "time/timecore.h"

namespace {

namespace fs = std::filesystem;

// A runtime on a fresh folder with this zone, stopped and removed at the end of the case.
class ZonedRuntime {
public:
    explicit ZonedRuntime(const std::string& zone)
        : dir_(fs::temp_directory_path() / ("time_bench-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "notes.ini") << "ServerName=CN=Mail01/O=Acme\nTimezone=" << zone << "\n";
        ok_ = sim::Runtime::start(dir_) == 0;
    }
    ~ZonedRuntime() {
        if (ok_) sim::Runtime::stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }

private:
    fs::path dir_;
    bool ok_ = false;
};

const char* zoneOf(const benchmark::State& state) { return state.range(0) ? "Europe/Berlin" : "UTC"; }

// Documents of a mail file span years: step through ten years a little over a day at a time.
plat::Timestamp dateAt(std::int64_t i) {
    return sim::timecore::fromUnix(1262304000 + (i % 3000) * 105193, static_cast<int>(i % 100));
}

void BM_TimeToLocal(benchmark::State& state) {
    ZonedRuntime runtime(zoneOf(state));
    if (!runtime.ok()) return state.SkipWithError("runtime did not start");
    std::int64_t i = 0;
    for (auto _ : state) {
        plat::LocalTimeFields fields{};
        fields.value = dateAt(i++);
        benchmark::DoNotOptimize(plat::timeToLocal(&fields));
        benchmark::DoNotOptimize(fields.year);
    }
    state.SetLabel(zoneOf(state));
}
BENCHMARK(BM_TimeToLocal)->Arg(0)->Arg(1);

void BM_TimeToText(benchmark::State& state) {
    ZonedRuntime runtime(zoneOf(state));
    if (!runtime.ok()) return state.SkipWithError("runtime did not start");
    std::int64_t i = 0;
    char text[80];
    for (auto _ : state) {
        const plat::Timestamp value = dateAt(i++);
        std::uint16_t length = 0;
        benchmark::DoNotOptimize(plat::timeToText(nullptr, nullptr, &value, text, sizeof text, &length));
        benchmark::DoNotOptimize(text[0]);
    }
    state.SetLabel(zoneOf(state));
}
BENCHMARK(BM_TimeToText)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
