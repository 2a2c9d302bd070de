// One fault rule at a time in the second run of the demo server, after an archive, an orphan and
// a directory mail file were deleted: the run ends well, keeps nothing open but what a failing
// close or free keeps, and the next clean run leaves quorvel.nsf as clean runs would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sweep.h"

namespace fault_sweep {
namespace {

using namespace ::sweep;

// The suite's table: every operation the run reaches, at its first call, a call in the middle,
// every call from the middle on and every call. QUORVEL_SWEEP=long (scripts/fault_sweep.sh)
// adds the second and the last call.
bool longSweep();

std::vector<std::string> callsToTry() {
    if (longSweep()) return {"1", "2", "middle", "last", "*", "middle+"};
    return {"1", "middle", "middle+", "*"};
}

// QUORVEL_SWEEP_RULES=op:n:status,... tries just those rules (to look at one again by hand).
std::vector<Rule> rulesToTry(const Sweep& sweep) {
    const char* chosen = std::getenv("QUORVEL_SWEEP_RULES");
    if (!chosen || !*chosen) return shardOf(rulesAt(sweep.callCounts(), callsToTry()));
    std::vector<Rule> rules;
    std::string text = chosen;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string one = text.substr(start, end - start);
        const auto first = one.find(':'), last = one.rfind(':');
        if (first != std::string::npos && last > first)
            rules.push_back(Rule{one.substr(0, first), one.substr(first + 1, last - first - 1), std::stoi(one.substr(last + 1), nullptr, 0)});
        start = end + 1;
    }
    return shardOf(rules);
}

bool longSweep() {
    const char* sweep = std::getenv("QUORVEL_SWEEP");
    return sweep && std::string(sweep) == "long";
}

// Tries the rules on the demo server with its deletes; a report line per rule when asked for
// (QUORVEL_SWEEP_REPORT, appended to), marked with what differs from the plain demo server.
void sweepDemoServer(const std::vector<std::string>& settings, const std::string& mark) {
    Sweep sweep(testing_support::sourcePath("examples/demo.json"),
                {"archive/a_jdoe.nsf", "mail/oldstaff.nsf", "mail/jroe.nsf"}, settings);
    std::ofstream report;
    if (const char* file = std::getenv("QUORVEL_SWEEP_REPORT")) report.open(file, std::ios::app);
    for (const Rule& rule : rulesToTry(sweep)) {
        const auto problems = sweep.tryRule(rule);
        std::string text;
        for (const auto& p : problems) text += (text.empty() ? "" : " | ") + p;
        if (report.is_open()) report << rule.text() << mark << "\t" << (problems.empty() ? "converged" : text) << "\n";
        EXPECT_TRUE(problems.empty()) << rule.text() << mark << ": " << text;
    }
}

TEST(FaultSweep, EveryFaultPointOfARunWithDeletesHealsInOneCleanRun) { sweepDemoServer({}, ""); }

// By hand only: view reads of 8 entries a buffer, so that reads run over several buffers.
TEST(FaultSweep, SmallViewBuffersHealToo) {
    if (!longSweep()) GTEST_SKIP() << "part of the long sweep (QUORVEL_SWEEP=long)";
    sweepDemoServer({"SimReadBufferBytes=32"}, " (view buffers of 32 bytes)");
}

}  // namespace
}  // namespace fault_sweep
