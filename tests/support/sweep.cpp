/*
 * Builds a server in a temporary folder, runs it through the domsim program and compares the
 * resulting database with that of a clean reference. The Sweep constructor freezes the state
 * before the tried run as a snapshot, and the reference and each tried rule start from their own
 * copy of it. Settings reach the runs as lines of notes.ini; results come back as console lines,
 * stderr and a JSON dump. checkRun, normalisedDump and difference turn these into problem texts,
 * which the constructor reports as test failures and tryRule returns to its caller.
 */
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sweep {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::CommandResult;

const std::vector<std::string> kSwitches = {"-d", "-R", "-O", "-a"};
constexpr std::size_t kMaxLine = 255;
constexpr int kAuditExit = 70;

// What a failing close or free keeps open is its own object; the audit names it so.
const std::map<std::string, std::string> kReleaseLeaves = {
    {"dbClose", "database handle "}, {"noteClose", "note handle "},   {"collectionClose", "collection "},
    {"memFree", "memory block "},    {"memUnlock", "memory block "}, {"queueClose", "message queue "},
    // A claim made whose open failed is left to the server, as the task does not close it.
    {"queueOpen", "message queue "},
};

// Names a document in a failure text; a missing Form or RepID shows as "?". InfoDate goes through
// dump(), so a string value keeps its JSON quotes. The document must have "items", as operator[]
// on a const json does not add a missing key.
std::string describe(const json& d) {
    const json& items = d["items"];
    std::string text = items.value("Form", "?") + " " + items.value("RepID", "?");
    if (items.contains("InfoDate")) text += " " + items["InfoDate"].dump();
    return text;
}

}  // namespace

CommandResult load(const fs::path& dir) {
    std::vector<std::string> args{"load", dir.string(), "quorvel"};
    args.insert(args.end(), kSwitches.begin(), kSwitches.end());
    return domsim(args);
}

void appendSettings(const fs::path& dir, const std::vector<std::string>& lines) {
    std::ofstream ini(dir / "notes.ini", std::ios::app);
    for (const auto& l : lines) ini << l << "\n";
}

void dropSweepSettings(const fs::path& dir) {
    // Lines are dropped by how they begin, so SimAuditOnExit=1 stays and the clean run that
    // follows is audited too.
    std::istringstream in(testing_support::readFile(dir / "notes.ini"));
    std::string out, line;
    while (std::getline(in, line))
        if (line.rfind("SimFault", 0) != 0 && line.rfind("SimCallCounts", 0) != 0 && line.rfind("SimCrash", 0) != 0)
            out += line + "\n";
    testing_support::writeFile(dir / "notes.ini", out);
}

// problem is written only on failure, so callers pass an empty string and test that before they
// use the returned text.
std::string normalisedDump(const fs::path& dir, std::string& problem) {
    CommandResult dump = domsim({"dump", dir.string(), "quorvel.nsf", "--all"});
    if (dump.exitCode != 0) {
        problem = "dump failed: " + dump.err;
        return "";
    }
    json db = json::parse(dump.out);
    std::vector<std::string> documents;
    for (json& d : db["documents"]) {
        d.erase("noteId");
        d.erase("created");
        d.erase("addedToFile");
        d["items"].erase("ItemStatsDate");
        documents.push_back(d.dump());
    }
    // Sorting the serialised texts gives an order that depends on content alone. json keeps object
    // keys sorted by default, so equal documents have equal text and two dumps can be compared as
    // plain strings.
    std::sort(documents.begin(), documents.end());
    db["documents"] = json::array();
    for (const auto& d : documents) db["documents"].push_back(json::parse(d));
    return db.dump();
}

std::string difference(const std::string& expectedText, const std::string& actualText) {
    const json expected = json::parse(expectedText), actual = json::parse(actualText);
    // Each document of one side matches at most one of the other: a second copy is extra.
    std::multiset<std::string> unmatched;
    for (const auto& d : actual["documents"]) unmatched.insert(d.dump());
    std::vector<std::string> notes;
    for (const auto& d : expected["documents"]) {
        auto it = unmatched.find(d.dump());
        if (it == unmatched.end()) notes.push_back("missing or changed: " + describe(d));
        else unmatched.erase(it);
    }
    // What is left had no equal on the expected side. A document that merely changed is therefore
    // noted twice, once as missing and once as extra.
    for (const auto& d : unmatched) notes.push_back("extra or changed: " + describe(json::parse(d)));
    // The texts are compared only after they were found to differ, so with the documents matched
    // the difference lies in the rest of the dump.
    if (notes.empty()) notes.push_back("database facts or design differ");
    if (notes.size() > 4) notes.resize(4);
    std::string text;
    for (const auto& n : notes) text += (text.empty() ? "" : "; ") + n;
    return text;
}

void checkRun(const CommandResult& run, const Rule* rule, const std::string& which, std::vector<std::string>& problems) {
    const auto lines = run.lines();
    const bool logFault = rule && rule->operation == "logLine";  // the platform drops lines then
    if (!logFault && (lines.empty() || lines.back() != "Quorvel: Shutdown"))
        problems.push_back(which + " does not end with Shutdown" + (lines.empty() ? "" : " (last: " + lines.back() + ")"));
    for (const auto& l : lines)
        if (l.size() > kMaxLine || l.rfind("Quorvel: ", 0) != 0) {
            problems.push_back(which + " bad line: " + l.substr(0, 80));
            break;
        }
    std::vector<std::string> leaks;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        // Stderr may hold audit lines only; other text is a problem in itself. Skipping the 9
        // characters of ": audit: " leaves a text that starts with the kind of object, which the
        // prefixes in kReleaseLeaves are matched against.
        const auto at = line.find(": audit: ");
        if (at == std::string::npos) {
            problems.push_back(which + " stderr: " + line);
            continue;
        }
        leaks.push_back(line.substr(at + 9));
    }
    // Stays at end() without a rule, or with a rule for an operation that excuses nothing; then
    // each leak is a problem.
    auto kept = rule ? kReleaseLeaves.find(rule->operation) : kReleaseLeaves.end();
    for (const auto& leak : leaks) {
        if (kept == kReleaseLeaves.end() || leak.rfind(kept->second, 0) != 0)
            problems.push_back(which + " left open: " + leak);
    }
    // A rule for one call number can excuse one object at most: memFree:3:264 may leave one memory
    // block, not two. Rules with "*" or "n+" fail repeatedly and have no such limit. A found entry
    // implies that rule is not null.
    if (kept != kReleaseLeaves.end() && !rule->everyCall() && leaks.size() > 1)
        problems.push_back(which + " left " + std::to_string(leaks.size()) + " objects open for one failing call");
    // Even an excused leak must show in the exit status, so 70 is required when the audit listed
    // something and 0 when it did not.
    const int allowed = leaks.empty() ? 0 : kAuditExit;
    if (run.exitCode != allowed) problems.push_back(which + " exit status " + std::to_string(run.exitCode));
}

std::vector<Rule> rulesAt(const CallCounts& counts, const std::vector<std::string>& calls) {
    std::vector<Rule> rules;
    std::set<std::string> seen;
    for (const auto& [operation, count] : counts) {
        // Rounds up, so the middle of 5 calls is 3, of 4 calls 2, and of a single call 1.
        const std::uint64_t middle = (count + 1) / 2;
        for (const auto& call : calls) {
            std::string at;
            if (call == "*") at = "*";
            else if (call == "middle") at = std::to_string(middle);
            else if (call == "last") at = std::to_string(count);
            else if (call == "middle+") at = std::to_string(middle) + "+";
            else if (std::stoull(call) <= count) at = call;
            // With a count of 1, "1", "middle" and "last" all become "1" and give one rule. A
            // number past the count leaves the text empty, and "1+" stays apart from "1".
            if (at.empty() || !seen.insert(operation + ":" + at).second) continue;
            rules.push_back(Rule{operation, at});
        }
    }
    return rules;
}

bool inShard(std::size_t position) {
    std::size_t index = 0, total = 1;
    if (const char* shard = std::getenv("QUORVEL_SWEEP_SHARD")) {
        std::string text = shard;
        const auto slash = text.find('/');
        if (slash != std::string::npos) {
            index = std::stoul(text.substr(0, slash));
            total = std::max<std::size_t>(1, std::stoul(text.substr(slash + 1)));
        }
    }
    // With 1/3 this takes positions 1, 4, 7 and so on. Without the variable, or without a slash in
    // it, the total is 1 and each position belongs to the shard.
    return position % total == index;
}

Sweep::Sweep(const fs::path& fixture, const std::vector<std::string>& deleted, const std::vector<std::string>& settings,
             Stage stage) {
    const fs::path first = work_.path() / "first";
    CommandResult made = domsim({"create", first.string(), fixture.string()});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    appendSettings(first, settings);
    std::vector<std::string> problems;
    const bool second = stage == Stage::second;
    if (second) {
        checkRun(load(first), nullptr, "run 1", problems);
        // remove answers false when there was no such file, so a misspelt name fails here and does
        // not quietly leave the server as it was.
        for (const auto& file : deleted) EXPECT_TRUE(fs::remove(first / "data" / file)) << file;
    }

    // Only the settings and the databases go on: run/ and the console log belong to a run.
    snapshot_ = work_.path() / "snapshot";
    fs::create_directories(snapshot_);
    fs::copy_file(first / "notes.ini", snapshot_ / "notes.ini");
    fs::copy(first / "data", snapshot_ / "data", fs::copy_options::recursive);

    const std::string tried = second ? "reference run 2" : "reference run 1";
    referenceDir_ = copyOfSnapshot("reference");
    appendSettings(referenceDir_, {"SimAuditOnExit=1", "SimCallCounts=calls.txt"});
    checkRun(load(referenceDir_), nullptr, tried, problems);
    // The counts are read as pairs of name and number from the copy's own folder, where the first
    // reference run left them; the order of the file becomes the order of the rules.
    std::ifstream calls(referenceDir_ / "calls.txt");
    std::string operation;
    std::uint64_t count = 0;
    while (calls >> operation >> count) counts_.emplace_back(operation, count);
    dropSweepSettings(referenceDir_);
    checkRun(load(referenceDir_), nullptr, second ? "reference run 3" : "reference run 2", problems);
    std::string problem;
    reference_ = normalisedDump(referenceDir_, problem);
    if (!problem.empty()) problems.push_back(problem);
    for (const auto& p : problems) ADD_FAILURE() << p;
    EXPECT_FALSE(counts_.empty());
}

fs::path Sweep::copyOfSnapshot(const std::string& name) const {
    const fs::path dir = work_.path() / name;
    // tryRule uses the same folder name for each rule, so the previous rule's server has to go
    // first. For the same reason two calls with one name must not overlap, and the name must not
    // be that of the snapshot itself.
    fs::remove_all(dir);
    fs::copy(snapshot_, dir, fs::copy_options::recursive);
    return dir;
}

std::vector<std::string> Sweep::tryRule(const Rule& rule) const {
    std::vector<std::string> problems;
    const fs::path dir = copyOfSnapshot("rule");
    appendSettings(dir, {"SimAuditOnExit=1", "SimFault=" + rule.text()});
    checkRun(load(dir), &rule, "run 2", problems);
    // The fault must be gone before the next run, which has to repair on its own what the failing
    // run left behind.
    dropSweepSettings(dir);
    checkRun(load(dir), nullptr, "run 3", problems);
    std::string problem;
    const std::string actual = normalisedDump(dir, problem);
    // A failed dump returns empty text, which is not worth comparing; its own problem has been
    // noted already.
    if (!problem.empty()) problems.push_back(problem);
    else if (actual != reference_) problems.push_back("not converged: " + difference(reference_, actual));
    return problems;
}

}  // namespace sweep
