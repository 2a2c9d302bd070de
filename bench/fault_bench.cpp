// Micro benchmark of the emulator's fault points, run by hand (never by ctest):
//   build/bench/fault_bench
// A platform call passes one fault point: a site's own counter (SIM_FAULT_STATUS), by literal
// the counter found by pointer, by name the string hashed as a caller with a computed name would.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "runtime.h"

namespace {

void BM_FaultPointLiteral(benchmark::State& state) {
    sim::FaultTable table;
    table.add("otherOperation", 1, 7);
    for (auto _ : state) benchmark::DoNotOptimize(table.checkSite("noteOpenById"));
}
BENCHMARK(BM_FaultPointLiteral);

void BM_FaultPointByName(benchmark::State& state) {
    sim::FaultTable table;
    table.add("otherOperation", 1, 7);
    const std::string name = "noteOpenById";
    for (auto _ : state) benchmark::DoNotOptimize(table.check(std::string_view(name)));
}
BENCHMARK(BM_FaultPointByName);

void BM_ProcessFaultPoint(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sim::faultPoint("noteOpenById"));
    sim::faults().clear();
}
BENCHMARK(BM_ProcessFaultPoint);

// What a platform call pays: the site's own counter.
void BM_FaultSite(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SIM_FAULT_STATUS("noteOpenById"));
    sim::faults().clear();
}
BENCHMARK(BM_FaultSite);

}  // namespace

BENCHMARK_MAIN();
