// The demo server's first and second runs killed at one crash point at a time: at the write
// operations' calls, before and after, and at the store's writes, whole and torn, the closing
// checkpoint's included. After each: every database sound and whole, the task list and a new
// start working, and one clean run leaving quorvel.nsf as a fault-free run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "crashes.h"

namespace crash_sweep {
namespace {

bool longSweep() {
    const char* sweep = std::getenv("QUORVEL_SWEEP");
    return sweep && std::string(sweep) == "long";
}

// The suite's table: the first, middle and last call of each write operation, and of the
// store's writes the first two, the middle, every 16th and the last 24 (the closing checkpoint
// and what follows it). QUORVEL_SWEEP=long (scripts/crash_sweep.sh): every call number 1, 2,
// middle and last, and every write.
std::vector<Point> table(const CrashSweep& sweep) {
    if (longSweep()) return sweep.points({"1", "2", "middle", "last"}, {"every:1"});
    return sweep.points({"1", "middle", "last"}, {"1", "2", "middle", "every:16", "tail:24"});
}

// QUORVEL_CRASH_POINTS=SimCrashWrite=5:torn,... tries just those points (to look at one again).
std::vector<Point> pointsToTry(const CrashSweep& sweep) {
    const char* chosen = std::getenv("QUORVEL_CRASH_POINTS");
    if (!chosen || !*chosen) return sweep::shardOf(table(sweep));
    std::vector<Point> points;
    std::string text = chosen;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        points.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return sweep::shardOf(points);
}

// A report line per point when asked for (QUORVEL_SWEEP_REPORT, appended to).
void report(const CrashSweep& sweep, const Point& point, const std::string& mark, const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : " | ") + p;
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (const char* file = std::getenv("QUORVEL_SWEEP_REPORT")) {
        std::ofstream out(file, std::ios::app);
        out << sweep.stageName() << mark << "\t" << point << "\t" << (problems.empty() ? "converged" : text) << "\n";
    }
    EXPECT_TRUE(problems.empty()) << sweep.stageName() << mark << " " << point << ": " << text;
}

void sweepStage(sweep::Sweep::Stage stage) {
    CrashSweep sweep(stage);
    for (const Point& point : pointsToTry(sweep)) report(sweep, point, "", sweep.tryPoint(point));
}

TEST(CrashSweep, EveryCrashPointOfAFirstRunLeavesSoundDatabasesAndHeals) { sweepStage(sweep::Sweep::Stage::first); }

TEST(CrashSweep, EveryCrashPointOfASecondRunWithDeletesLeavesSoundDatabasesAndHeals) {
    sweepStage(sweep::Sweep::Stage::second);
}

// A process holding a read transaction open on quorvel.nsf while the task is killed, at the
// first and last save and delete and at store writes up to the middle of the run (the reader
// keeps the closing checkpoint from running, so a run beside it writes less).
TEST(CrashSweep, AReaderBesideTheTaskReadsOneStateAcrossTheCrash) {
    CrashSweep sweep(sweep::Sweep::Stage::second);
    std::vector<Point> points = longSweep() ? sweep.points({"1", "2", "middle", "last"}, {"1", "2", "early:8", "middle"})
                                            : sweep.points({"1", "last"}, {"1", "2", "early:48", "middle"});
    std::vector<Point> chosen;
    for (const auto& p : points)
        if (longSweep() || p.find("noteUpdate") != std::string::npos || p.find("noteDelete") != std::string::npos ||
            p.rfind("SimCrashWrite", 0) == 0)
            chosen.push_back(p);
    for (const Point& point : sweep::shardOf(chosen)) report(sweep, point, " beside a reader", sweep.tryPointBesideReader(point));
}

}  // namespace
}  // namespace crash_sweep
