// Sweeps over a small server, one fault rule or crash point at a time: run 1 clean, an
// archive, an orphan and a directory mail file deleted, run 2 with the rule, run 3 clean;
// quorvel.nsf after run 3 must be what a clean run 2 and run 3 make of the same server. A
// sweep of the first run tries the rule in run 1 of the fresh server instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing.h"

namespace sweep {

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

// Whether a position in a list of rules or points is this shard's (QUORVEL_SWEEP_SHARD=i/n,
// default 0/1).
bool inShard(std::size_t position);
template <class T>
std::vector<T> shardOf(const std::vector<T>& items) {
    std::vector<T> mine;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (inShard(i)) mine.push_back(items[i]);
    return mine;
}

using testing_support::domsim;

// domsim load DIR quorvel with the sweep's switches.
testing_support::CommandResult load(const std::filesystem::path& dir);
void appendSettings(const std::filesystem::path& dir, const std::vector<std::string>& lines);
// notes.ini without the emulator settings a run of a sweep added (fault rules, crash points,
// call counts).
void dropSweepSettings(const std::filesystem::path& dir);
// quorvel.nsf dumped without what differs from run to run by itself (note IDs, note times, the
// time of the run), documents in a fixed order, as JSON text; problem says why when the dump
// failed.
std::string normalisedDump(const std::filesystem::path& dir, std::string& problem);
// The first few documents that one normalised dump has and the other lacks.
std::string difference(const std::string& expected, const std::string& actual);
// Problems of one run's console lines, stderr, audit and exit (rule: the fault rule tried in
// it, whose failing close or free may keep its object open).
void checkRun(const testing_support::CommandResult& run, const Rule* rule, const std::string& which,
              std::vector<std::string>& problems);

class Sweep {
public:
    enum class Stage { first, second };
    // Builds the server from the fixture with the extra notes.ini settings, runs 1, deletes the
    // data files named (relative to data/) and makes the clean reference runs 2 and 3; a
    // failure there is a test failure. Stage first: the snapshot is the fresh server, the
    // deletes are left out and the reference runs are 1 and 2.
    Sweep(const std::filesystem::path& fixture, const std::vector<std::string>& deleted,
          const std::vector<std::string>& settings = {}, Stage stage = Stage::second);

    // The operations the clean tried run reached and how often.
    const CallCounts& callCounts() const { return counts_; }
    // What went wrong with the rule in run 2 or after run 3; empty when the run ended well and
    // quorvel.nsf converged.
    std::vector<std::string> tryRule(const Rule& rule) const;

    // A fresh copy of the server as the tried run finds it, in the sweep's work folder.
    std::filesystem::path copyOfSnapshot(const std::string& name) const;
    // The reference server after its two clean runs, and its normalised quorvel.nsf.
    const std::filesystem::path& referenceDir() const { return referenceDir_; }
    const std::string& reference() const { return reference_; }

private:
    testing_support::TempDir work_;
    std::filesystem::path snapshot_;
    std::filesystem::path referenceDir_;
    std::string reference_;
    CallCounts counts_;
};

}  // namespace sweep
