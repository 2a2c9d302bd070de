// Single fault rules over a small server: run 1 clean, an archive, an orphan and a directory
// mail file deleted, run 2 with one rule, run 3 clean; quorvel.nsf after run 3 must be what a
// clean run 2 and run 3 make of the same server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing.h"

namespace fault_sweep {

// One rule as notes.ini takes it: operation:call:status, call a number, "n+" or "*".
struct Rule {
    std::string operation;
    std::string call;
    int status = 264;
    std::string text() const { return operation + ":" + call + ":" + std::to_string(status); }
    bool everyCall() const { return call == "*" || call.back() == '+'; }
};

using CallCounts = std::vector<std::pair<std::string, std::uint64_t>>;

// Rules for every operation of the counts at each of the named call numbers: "1", "2",
// "middle", "last", "*" and "middle+" (from the middle call on); calls past an operation's
// count and repeats are left out.
std::vector<Rule> rulesAt(const CallCounts& counts, const std::vector<std::string>& calls);

// Every rule whose position in the list is this shard's (QUORVEL_SWEEP_SHARD=i/n, default 0/1).
std::vector<Rule> shardOf(const std::vector<Rule>& rules);

class Sweep {
public:
    // Builds the server from the fixture with the extra notes.ini settings, runs 1, deletes the
    // data files named (relative to data/) and makes the clean reference runs 2 and 3; a
    // failure there is a test failure.
    Sweep(const std::filesystem::path& fixture, const std::vector<std::string>& deleted,
          const std::vector<std::string>& settings = {});

    // The operations the clean run 2 reached and how often.
    const CallCounts& callCounts() const { return counts_; }
    // What went wrong with the rule in run 2 or after run 3; empty when the run ended well and
    // quorvel.nsf converged.
    std::vector<std::string> tryRule(const Rule& rule) const;

private:
    std::filesystem::path copyOfSnapshot(const std::string& name) const;

    testing_support::TempDir work_;
    std::filesystem::path snapshot_;
    std::string reference_;
    CallCounts counts_;
};

}  // namespace fault_sweep
