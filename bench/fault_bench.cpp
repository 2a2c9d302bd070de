// Micro benchmark of the emulator's fault points, run by hand (never by ctest):
//   build/bench/fault_bench
// A platform call passes one fault point; by literal the counter is found by pointer, by
// name the string is hashed as a caller with a computed name would.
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

}  // namespace

BENCHMARK_MAIN();
