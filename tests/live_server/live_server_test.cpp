// The survey on a live server: mail arriving while it runs (domsim mail beside it) and reports
// read while it writes quorvel.nsf. Whatever the interleaving, the run ends well, names nothing
// that exists as failed, loses no summary, and every report shows quorvel.nsf as it stood.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "background.h"
#include "csv.h"
#include "sweep.h"
#include "testing.h"
#include "time/timecore.h"

namespace {

namespace fs = std::filesystem;
using sweep::domsim;
using sweep::load;
using testing_support::binPath;
using testing_support::CommandResult;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kShutdown = "Quorvel: Shutdown";

void generate(const fs::path& dir, int mailFiles, int docs, int seed) {
    auto made = domsim({"generate", dir.string(), "--mailfiles", std::to_string(mailFiles), "--docs",
                        std::to_string(docs), "--seed", std::to_string(seed)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

// Settings and databases only: run/ and the console log belong to a server's runs.
void copyServer(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy_file(from / "notes.ini", to / "notes.ini");
    fs::copy(from / "data", to / "data", fs::copy_options::recursive);
}

// The server's clock a day on, as between two nightly runs.
void moveClockOn(const fs::path& dir) {
    std::istringstream in(readFile(dir / "notes.ini"));
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("SimClock=", 0) == 0) {
            auto t = sim::timecore::parseFixtureTime(line.substr(9));
            ASSERT_TRUE(t.has_value()) << line;
            line = "SimClock=" + sim::timecore::formatFixtureTime(sim::timecore::fromUnix(*sim::timecore::toUnix(*t) + 86400));
        }
        out += line + "\n";
    }
    writeFile(dir / "notes.ini", out);
}

// Console lines "Error, ..." that name a database of the server that exists.
std::vector<std::string> errorsNamingWhatExists(const CommandResult& run, const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& line : run.lines()) {
        if (line.find("Error, ") == std::string::npos) continue;
        std::string words = line;
        for (char& c : words)
            if (c == '(' || c == ')' || c == ',') c = ' ';
        std::istringstream in(words);
        for (std::string word; in >> word;) {
            std::replace(word.begin(), word.end(), '\\', '/');
            if (word.find('/') == std::string::npos && word.find(".nsf") == std::string::npos) continue;
            if (fs::path(word).extension().empty()) word += ".nsf";
            std::error_code ec;
            if (fs::is_regular_file(dir / "data" / word, ec)) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

// A report's two CSV files as rows of named fields, and how the command ended.
struct Shown {
    int exitCode = -1;
    std::string err;
    std::vector<std::map<std::string, std::string>> mailboxes, years;
};

std::vector<std::map<std::string, std::string>> csvRows(const fs::path& file, std::string& problem) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::map<std::string, std::string>> out;
    if (!report_test::parseCsv(readFile(file), rows, problem) || rows.empty()) {
        if (problem.empty()) problem = file.filename().string() + " is empty";
        return out;
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        if (rows[r].size() != rows[0].size()) {
            problem = file.filename().string() + " row " + std::to_string(r) + " is not whole";
            return out;
        }
        std::map<std::string, std::string> row;
        for (std::size_t c = 0; c < rows[0].size(); ++c) row[rows[0][c]] = rows[r][c];
        out.push_back(std::move(row));
    }
    return out;
}

Shown report(const fs::path& dir, const fs::path& files) {
    Shown s;
    const fs::path main = files.string() + "-main.csv", years = files.string() + "-years.csv";
    fs::remove(main);
    fs::remove(years);
    auto r = domsim({"report", dir.string(), "--csv", main.string(), "--csv-years", years.string()});
    s.exitCode = r.exitCode;
    s.err = r.err;
    if (r.exitCode != 0) return s;
    std::string problem;
    s.mailboxes = csvRows(main, problem);
    if (problem.empty()) s.years = csvRows(years, problem);
    if (!problem.empty()) s.exitCode = -1, s.err = problem;
    return s;
}

std::set<std::string> summaryPaths(const fs::path& dir, const fs::path& files) {
    Shown s = report(dir, files);
    EXPECT_EQ(s.exitCode, 0) << s.err;
    std::set<std::string> paths;
    for (const auto& m : s.mailboxes) paths.insert(m.at("Path"));
    return paths;
}

void expectWholeRun(const CommandResult& run, const std::string& which) {
    EXPECT_EQ(run.exitCode, 0) << which << ": " << run.err;
    const auto lines = run.lines();
    EXPECT_TRUE(!lines.empty() && lines.back() == kShutdown) << which << " ends with: " << (lines.empty() ? "" : lines.back());
}

TEST(LiveServer, ASurveyWhileMailArrivesLosesNothingAndConverges) {
    TempDir work;
    const fs::path server = work.path() / "server", fresh = work.path() / "fresh", before = work.path() / "before";
    for (int run = 1; run <= 6; ++run) {
        // Two servers, each with a first and two later runs. Mail keeps one file open (each
        // write then checkpoints into the file under the survey's reads) or many (their -wal stay).
        if (run % 3 == 1) {
            fs::remove_all(server);
            generate(server, 80, 30, 10 + run);
        }
        const std::string which = (run % 3 == 1 ? "first run" : "later run") + std::string(run % 2 ? ", one file open" : "");
        SCOPED_TRACE(which);
        fs::remove_all(before);
        fs::create_directories(before);
        for (const auto& f : fs::directory_iterator(server / "data"))
            if (f.path().filename().string().rfind("quorvel.nsf", 0) == 0) fs::copy_file(f.path(), before / f.path().filename());
        const std::set<std::string> summariesBefore = summaryPaths(server, work.path() / "before-run");

        // The writes overlap the whole survey: it starts after the first one and mail is stopped
        // only once the survey has ended, its plan being far from done by then.
        const fs::path started = work.path() / ("started" + std::to_string(run));
        testing_support::Background mail({binPath("domsim").string(), "mail", server.string(), "--seed",
                                          std::to_string(run), "--deliver", "200000", "--delete", "2000", "--during",
                                          "300", "--open", run % 2 ? "1" : "64", "--started", started.string()});
        ASSERT_TRUE(testing_support::waitForFile(started)) << "domsim mail made no first write";
        const CommandResult survey = load(server);
        mail.signal(SIGTERM);
        const CommandResult mailed = mail.wait();
        ASSERT_EQ(mailed.exitCode, 0) << mailed.err;
        ASSERT_FALSE(mailed.lines().empty());
        EXPECT_EQ(mailed.lines().back().rfind("stopped after ", 0), 0u) << mailed.lines().back();

        expectWholeRun(survey, which);
        for (const auto& line : errorsNamingWhatExists(survey, server)) ADD_FAILURE() << "error line names what exists: " << line;

        // A fresh survey of the final state: the mail files as mail left them, quorvel.nsf as
        // the run found it.
        copyServer(server, fresh);
        for (const auto& f : fs::directory_iterator(fresh / "data"))
            if (f.path().filename().string().rfind("quorvel.nsf", 0) == 0) fs::remove(f.path());
        for (const auto& f : fs::directory_iterator(before)) fs::copy_file(f.path(), fresh / "data" / f.path().filename());
        expectWholeRun(load(fresh), "fresh survey");

        const std::set<std::string> live = summaryPaths(server, work.path() / "live");
        for (const auto& path : summaryPaths(fresh, work.path() / "fresh"))
            EXPECT_TRUE(live.count(path)) << "no summary of " << path << " after the run";
        for (const auto& path : summariesBefore) EXPECT_TRUE(live.count(path)) << "the run removed the summary of " << path;

        expectWholeRun(load(server), "quiet run");
        std::string problem;
        const std::string converged = sweep::normalisedDump(server, problem), expected = sweep::normalisedDump(fresh, problem);
        ASSERT_EQ(problem, "");
        EXPECT_TRUE(converged == expected) << "quorvel.nsf after the quiet run is not a fresh survey's: "
                                           << sweep::difference(expected, converged);
        moveClockOn(server);
    }
}

double number(const std::map<std::string, std::string>& row, const std::string& column) {
    const std::string& text = row.at(column);
    return text.empty() ? 0 : std::stod(text);
}

// The fields the survey writes of a mailbox that stay as they are while the server does: a
// report beside the run must show each mailbox with these as the run leaves them.
const std::vector<std::string> kStill = {"Path",     "Owner",     "Title",          "Kind",      "Orphan",
                                         "Server",   "Size KB",   "Quota KB",       "Warning KB", "Documents",
                                         "Accounted", "Attachments KB", "Encrypted", "Hidden",     "Template",
                                         "Replica ID"};

// What is wrong with a report made beside a run that leaves the report `last`, from a
// quorvel.nsf that the report `first` showed before the run.
std::vector<std::string> problemsOf(const Shown& s, const Shown& first, const Shown& last) {
    std::vector<std::string> problems;
    if (s.exitCode != 0) return {"the report failed: " + s.err};
    std::map<std::string, const std::map<std::string, std::string>*> final;
    for (const auto& m : last.mailboxes) final[m.at("Path")] = &m;
    std::map<std::string, std::string> surveyedBefore;
    for (const auto& m : first.mailboxes) surveyedBefore[m.at("Path")] = m.at("Surveyed");
    // Its statistics belong to a summary by replica ID.
    std::map<std::string, std::pair<double, double>> years;
    for (const auto& y : s.years) {
        auto& sum = years[y.at("Replica ID")];
        sum.first += number(y, "Documents");
        sum.second += number(y, "Attachments KB");
    }
    std::set<std::string> seen;
    for (const auto& m : s.mailboxes) {
        const std::string& path = m.at("Path");
        if (!seen.insert(path).second) problems.push_back(path + " shown twice");
        auto it = final.find(path);
        if (it == final.end()) {
            problems.push_back(path + " is not a summary the run leaves");
            continue;
        }
        for (const auto& field : kStill)
            if (m.at(field) != it->second->at(field))
                problems.push_back(path + " " + field + " " + m.at(field) + ", the run leaves " + it->second->at(field));
        const std::string& when = m.at("Surveyed");
        if (when != it->second->at("Surveyed") && (!surveyedBefore.count(path) || when != surveyedBefore[path]))
            problems.push_back(path + " surveyed " + when + ", neither before the run nor by it");
        const auto sum = years[m.at("Replica ID")];
        if (sum.first != number(m, "Accounted") || sum.second != number(m, "Attachments KB"))
            problems.push_back(path + " shows " + m.at("Accounted") + " documents and " + m.at("Attachments KB") +
                               " KB of attachments, its statistics " + std::to_string(sum.first) + " and " +
                               std::to_string(sum.second));
    }
    // A later run updates summaries in place: each of them is there throughout.
    for (const auto& m : first.mailboxes)
        if (!seen.count(m.at("Path")) && final.count(m.at("Path"))) problems.push_back(m.at("Path") + " missing");
    return problems;
}

TEST(LiveServer, ReportsBesideFirstAndLaterRunsShowQuorvelAsItStood) {
    TempDir work;
    const fs::path server = work.path() / "server";
    generate(server, 300, 40, 13);
    int made = 0, failed = 0;
    for (int run = 1; run <= 3; ++run) {
        const std::string which = run == 1 ? "first run" : "later run " + std::to_string(run);
        SCOPED_TRACE(which);
        const Shown first = report(server, work.path() / "first");
        ASSERT_EQ(first.exitCode, 0) << first.err;

        // Reports one after another from before the run starts until after it has ended.
        std::vector<Shown> shown;
        std::atomic<bool> ended{false};
        std::promise<void> firstDone;
        std::thread reader([&] {
            for (bool once = false;; once = true) {
                const bool last = ended.load();
                shown.push_back(report(server, work.path() / "beside"));
                if (!once) firstDone.set_value();
                if (last) break;
            }
        });
        firstDone.get_future().wait();
        const CommandResult survey = load(server);
        ended = true;
        reader.join();
        expectWholeRun(survey, which);

        const Shown last = report(server, work.path() / "last");
        ASSERT_EQ(last.exitCode, 0) << last.err;
        ASSERT_FALSE(last.mailboxes.empty());
        for (const Shown& s : shown) {
            ++made;
            const auto problems = problemsOf(s, first, last);
            failed += problems.empty() ? 0 : 1;
            for (std::size_t i = 0; i < problems.size() && i < 3; ++i) ADD_FAILURE() << problems[i];
        }
        moveClockOn(server);
    }
    std::printf("reports beside the runs: %d made, %d failed\n", made, failed);
}

}  // namespace
