// A report killed at every moment of adding a night (each platform write call of the add, and
// each write of the store to a file of the server, whole and torn): the history still holds
// every earlier night, whole, and the next report adds the night exactly once.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "csv.h"
#include "testing.h"

namespace history_test {
namespace {

using testing_support::binPath;
using testing_support::runCommand;
namespace fs = std::filesystem;

using testing_support::domsim;

void setClock(const fs::path& server, const std::string& day) {
    std::string ini = testing_support::readFile(server / "notes.ini");
    const std::size_t at = ini.find("SimClock=2026-12-");
    ASSERT_NE(at, std::string::npos);
    ini.replace(at + 17, 2, day);
    testing_support::writeFile(server / "notes.ini", ini);
}

void addSetting(const fs::path& server, const std::string& line) {
    testing_support::writeFile(server / "notes.ini", testing_support::readFile(server / "notes.ini") + line + "\n");
}

// The nights and their mailboxes as --csv-history lists them: "surveyed replica" once each.
std::multiset<std::string> nights(const fs::path& server, const fs::path& csv, std::string* out = nullptr) {
    auto run = domsim({"report", server.string(), "--history", "h.nsf", "--csv-history", csv.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (out) *out = run.out;
    std::vector<std::vector<std::string>> rows;
    std::string error;
    EXPECT_TRUE(report_test::parseCsv(testing_support::readFile(csv), rows, error)) << error;
    std::multiset<std::string> kept;
    for (std::size_t r = 1; r < rows.size(); ++r) kept.insert(rows[r][4] + " " + rows[r][1]);
    return kept;
}

// Kills the report adding the night `base` holds at each point; after each, the history holds
// what `expected` says and a second report adds nothing. Answers how many points killed it.
int sweep(const fs::path& temp, const fs::path& base, const std::multiset<std::string>& expected) {
    std::vector<std::string> points;
    for (const char* op : {"dbCreate", "noteUpdate", "noteDelete", "itemAppend", "queueCreate"})
        for (const char* n : {"1", "2", "3", "2:after"}) points.push_back(std::string("SimCrash=") + op + ":" + n);
    for (int n = 1; n <= 80; ++n) points.push_back("SimCrashWrite=" + std::to_string(n) + (n % 2 ? "" : ":torn"));
    int killed = 0;
    for (const std::string& point : points) {
        SCOPED_TRACE(point);
        const fs::path server = temp / "run";
        fs::remove_all(server);
        fs::copy(base, server, fs::copy_options::recursive);
        const std::string ini = testing_support::readFile(server / "notes.ini");
        addSetting(server, point);
        auto run = domsim({"report", server.string(), "--history", "h.nsf"});
        testing_support::writeFile(server / "notes.ini", ini);
        if (run.exitCode == 0) continue;  // the point lies beyond what this add does
        EXPECT_EQ(run.exitCode, 128 + 9) << run.err;
        ++killed;
        std::string said;
        EXPECT_EQ(nights(server, temp / "after.csv", &said), expected) << said;
        EXPECT_EQ(nights(server, temp / "again.csv", &said), expected);
        EXPECT_NE(said.find("is kept already"), std::string::npos) << said;
    }
    return killed;
}

TEST(HistoryCrash, AKillAtAnyMomentOfAnAddLosesNoNight) {
    testing_support::TempDir temp;
    const fs::path base = temp.path() / "base";
    ASSERT_EQ(domsim({"create", base.string(), testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
    ASSERT_EQ(domsim({"load", base.string(), "quorvel", "-d", "-R", "-O", "-a"}).exitCode, 0);
    // The first night, with the database made.
    const fs::path whole = temp.path() / "whole";
    fs::copy(base, whole, fs::copy_options::recursive);
    const auto first = nights(whole, temp.path() / "first.csv");
    ASSERT_FALSE(first.empty());
    EXPECT_GT(sweep(temp.path(), base, first), 25);

    // The second night, added to a history that holds the first.
    fs::remove_all(base);
    fs::rename(whole, base);
    setClock(base, "22");
    ASSERT_EQ(domsim({"load", base.string(), "quorvel", "-d", "-R", "-O", "-a"}).exitCode, 0);
    fs::copy(base, whole, fs::copy_options::recursive);
    const auto both = nights(whole, temp.path() / "both.csv");
    ASSERT_EQ(both.size(), 2 * first.size());
    EXPECT_GT(sweep(temp.path(), base, both), 10);
}

}  // namespace
}  // namespace history_test
