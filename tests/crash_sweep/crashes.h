// Crash points over the demo server's first or second run: the run is killed at one crash
// point, then every database must be sound and whole, the task list and a new start must work,
// and one clean run must leave quorvel.nsf as the fault-free reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sweep.h"

namespace crash_sweep {

// One crash point as notes.ini takes it: "SimCrash=noteUpdate:3:after", "SimCrashWrite=7:torn".
using Point = std::string;

class CrashSweep {
public:
    // settings: extra notes.ini lines of every run (reference runs included).
    explicit CrashSweep(sweep::Sweep::Stage stage, const std::vector<std::string>& settings = {});

    const sweep::CallCounts& callCounts() const { return sweep_.callCounts(); }
    // The writes of the store in the clean tried run, counted as SimCrashWrite counts them.
    std::uint64_t writes() const { return writes_; }
    const std::string& stageName() const { return stageName_; }

    // Every point of the table: each write operation the run reaches at the named calls ("1",
    // "2", "middle", "last"), before and after, and the store writes at the named numbers
    // ("1", "2", "middle", "last", "every:K", "early:K" for every K-th in the first half,
    // "tail:K" for the last K), whole and torn.
    std::vector<Point> points(const std::vector<std::string>& calls, const std::vector<std::string>& writes) const;

    // What went wrong at the point; empty when the crash came and everything after it held.
    std::vector<std::string> tryPoint(const Point& point) const;
    // The same with a reader beside the task: a process that holds a read transaction open on
    // quorvel.nsf across the crash must read the same state before and after it, and a report
    // made after the crash must succeed.
    std::vector<std::string> tryPointBesideReader(const Point& point) const;

private:
    // A copy of the server as the tried run finds it, made a try ahead, whose files have settled.
    std::filesystem::path freshServer(const std::string& name) const;
    // before: the databases' files as the crashed run found them.
    std::vector<std::string> checkAfterCrash(const std::filesystem::path& dir,
                                             const std::map<std::string, std::string>& before) const;

    sweep::Sweep sweep_;
    std::string stageName_;
    std::uint64_t writes_ = 0;
    std::vector<std::string> wholeForms_;  // item name sets a whole document has, with its form
    std::string referenceRunFiles_;
    std::string referenceTasks_;
    mutable std::filesystem::path next_;
};

}  // namespace crash_sweep
