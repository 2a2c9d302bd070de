// Formula engine: the cost of compiling once and of evaluating per note, for the directory
// search formula and a multi-value key column.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "formula/formula.h"

namespace {

using sim::formula::Formula;
using sim::formula::Value;

// Measures compiling a formula separately from evaluating one that is already compiled. An
// in-memory note with fixed items stands in for a database note, so no storage access enters the
// figures. The evaluation benchmarks compile before their loop and then ask the same note again
// and again.
class PersonNote : public sim::formula::ItemSource {
public:
    bool item(std::string_view name, Value& out) const override {
        for (const auto& [itemName, value] : items_) {
            // The lengths are compared first because std::equal reads as many characters from name
            // as itemName has.
            if (itemName.size() == name.size() && std::equal(itemName.begin(), itemName.end(), name.begin(), [](char a, char b) {
                    // Setting bit 0x20 folds ASCII letter case: F (0x46) and f (0x66) both become
                    // 0x66.
                    return (a | 0x20) == (b | 0x20);
                })) {
                out = value;
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<std::string, Value>> items_{
        {"Form", Value::text("Person")},
        {"Type", Value::text("Person")},
        {"FullName", Value::textList({"CN=John Doe/O=Acme", "John Doe"})},
        {"ShortName", Value::text("jdoe")},
        {"MailServer", Value::text("CN=Mail01/O=Acme")},
        {"MailFile", Value::text("mail/jdoe")},
    };
};

// The note meets this through its Type and its non-empty MailFile; its Form is not Database.
const char* kSearch = "SELECT (Type = \"Person\" | Form = \"Database\") & MailFile != \"\"";

void BM_CompileSearchFormula(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Formula::compile(kSearch));
}
BENCHMARK(BM_CompileSearchFormula);

void BM_SelectsSearchFormula(benchmark::State& state) {
    Formula f = *Formula::compile(kSearch);
    PersonNote note;
    for (auto _ : state) benchmark::DoNotOptimize(f.selects(note));
}
BENCHMARK(BM_SelectsSearchFormula);

void BM_EvaluateKeyIntoReusedValue(benchmark::State& state, const char* key) {
    Formula f = *Formula::compile(key);
    PersonNote note;
    // Declared outside the loop, so every evaluation writes into the same object.
    Value out;
    for (auto _ : state) benchmark::DoNotOptimize(f.evaluateInto(note, out));
}
BENCHMARK_CAPTURE(BM_EvaluateKeyIntoReusedValue, names, "FullName : ShortName");
BENCHMARK_CAPTURE(BM_EvaluateKeyIntoReusedValue, abbreviatedServer, "@Name([Abbreviate]; MailServer)");

}  // namespace

BENCHMARK_MAIN();
