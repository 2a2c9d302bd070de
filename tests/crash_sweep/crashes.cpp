#include "crashes.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace crash_sweep {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sweep::domsim;
using sweep::load;
using testing_support::CommandResult;

constexpr int kKilled = 128 + 9;

// Platform operations that change something on disk or lead to a change: a crash at each, before
// and after, is a server going down at that moment of the run.
const std::set<std::string> kWriteOperations = {
    "noteUpdate",    "noteDelete",       "noteCreate",       "itemSetText",          "itemSetNumber",
    "itemSetTime",   "itemAppend",       "itemDelete",       "convertRfc822Item",    "dbClose",
    "logLine",       "setStatusText",    "createStatusLine", "deleteStatusLine",     "setDefaultStatusLine",
    "queueCreate",   "queueClose",
};

const std::vector<std::string> kDemoDeletes = {"archive/a_jdoe.nsf", "mail/oldstaff.nsf", "mail/jroe.nsf"};

bool isDatabase(const fs::path& p) { return p.extension() == ".nsf" || p.extension() == ".ntf"; }

// Database paths relative to data/, with the size and time of each file and its companions.
std::map<std::string, std::string> databaseStates(const fs::path& dir) {
    std::map<std::string, std::string> states;
    const fs::path data = dir / "data";
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file()) continue;
        std::string name = fs::relative(e.path(), data).string();
        std::string base = name;
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            if (base.size() > std::strlen(suffix) && base.ends_with(suffix)) base.resize(base.size() - std::strlen(suffix));
        if (!isDatabase(base)) continue;
        std::error_code ec;
        const auto time = fs::last_write_time(e.path(), ec).time_since_epoch().count();
        states[base] += name + ":" + std::to_string(e.file_size()) + ":" + std::to_string(time) + ";";
    }
    return states;
}

std::string integrity(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        answer = std::string("cannot open: ") + sqlite3_errmsg(db);
    } else {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
            answer = sqlite3_errmsg(db);
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(st, 0);
                answer += (answer.empty() ? "" : " ") + std::string(text ? reinterpret_cast<const char*>(text) : "?");
            }
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(db);
    return answer;
}

// The files under run/ with process IDs and nonces masked: what a clean run leaves there.
std::string runFilesShape(const fs::path& dir) {
    static const std::regex digits("[0-9a-f]+");
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir / "run", ec))
        if (e.is_regular_file()) names.push_back(std::regex_replace(fs::relative(e.path(), dir).string(), digits, "#"));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& n : names) text += n + " ";
    return text;
}

std::string formOf(const json& document) {
    std::string text = document["items"].value("Form", "?") + ":";
    std::vector<std::string> names;
    for (const auto& [name, value] : document["items"].items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) text += n + ",";
    return text;
}

std::vector<std::string> formsIn(const fs::path& dir) {
    std::vector<std::string> forms;
    CommandResult dump = domsim({"dump", dir.string(), "quorvel.nsf", "--all"});
    if (dump.exitCode != 0) return forms;
    for (const auto& d : json::parse(dump.out)["documents"]) forms.push_back(formOf(d));
    return forms;
}

// Every table's rows in one text, within the connection's current read transaction.
std::size_t digest(sqlite3* db, bool& ok) {
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    ok = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    std::string all;
    for (const auto& t : tables) {
        if (!ok) break;
        ok = sqlite3_prepare_v2(db, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK;
        int rc = SQLITE_ROW;
        while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const void* blob = sqlite3_column_blob(st, c);
                all.append(static_cast<const char*>(blob ? blob : ""), static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                all += '\x1f';
            }
        if (ok && rc != SQLITE_DONE) ok = false;
        sqlite3_finalize(st);
    }
    return std::hash<std::string>{}(all);
}

// The held reader: reads all of quorvel.nsf in one read transaction, says so on ready, waits
// for go, reads it again in the same transaction (the same state must come back), ends the
// transaction and reads the file as it is now. Exit 0 when all held; 1 to 3 name the step that
// failed.
[[noreturn]] void readBeside(const fs::path& file, int ready, int go) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(1);
    // Its close must leave the file as the crash left it, for the checks that follow.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::size_t before = ok ? digest(db, ok) : 0;
    if (!ok) ::_exit(1);
    char byte = 'r';
    if (::write(ready, &byte, 1) != 1) ::_exit(1);
    if (::read(go, &byte, 1) != 1) ::_exit(1);
    const std::size_t again = digest(db, ok);
    if (!ok || again != before) ::_exit(2);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(2);
    digest(db, ok);
    sqlite3_close(db);
    ::_exit(ok ? 0 : 3);
}

// Waits until every file of the server's data folder is older than the store's margin for a
// file that may still be changing (a file written just now is read another way, with other
// writes): so each try of a point meets the same store and writes the same. The time comes for
// certain; tries usually find it passed, their copy being made a try ahead.
void waitUntilSettled(const fs::path& dir) {
    std::int64_t latest = 0;
    bool wholeSeconds = true;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0) continue;
        for (const timespec& t : {st.st_mtim, st.st_ctim}) {
            latest = std::max<std::int64_t>(latest, std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec);
            wholeSeconds = wholeSeconds && t.tv_nsec == 0;
        }
    }
    const std::int64_t settledAt = latest + (wholeSeconds ? 2'200'000'000 : 200'000'000);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::int64_t left = settledAt - (std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
        if (left <= 0) return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    }
}

}  // namespace

fs::path CrashSweep::freshServer(const std::string& name) const {
    if (next_.empty()) next_ = sweep_.copyOfSnapshot("next");
    const fs::path dir = next_.parent_path() / name;
    fs::remove_all(dir);
    fs::rename(next_, dir);
    next_ = sweep_.copyOfSnapshot("next");
    waitUntilSettled(dir);
    return dir;
}

CrashSweep::CrashSweep(sweep::Sweep::Stage stage, const std::vector<std::string>& settings)
    : sweep_(testing_support::sourcePath("examples/demo.json"), kDemoDeletes, settings, stage),
      stageName_(stage == sweep::Sweep::Stage::first ? "run 1" : "run 2") {
    // The clean run's writes: the highest write number at which a crash still comes.
    auto killedAt = [this](std::uint64_t n) {
        const fs::path dir = freshServer("probe");
        sweep::appendSettings(dir, {"SimCrashWrite=" + std::to_string(n)});
        return load(dir).exitCode == kKilled;
    };
    std::uint64_t high = 64;
    while (killedAt(high)) high *= 2;
    std::uint64_t low = high / 2;  // killed at low (or low is 32 and nothing was)
    if (!killedAt(low)) low = 0;
    while (high - low > 1) {
        const std::uint64_t mid = low + (high - low) / 2;
        (killedAt(mid) ? low : high) = mid;
    }
    writes_ = low;
    EXPECT_GT(writes_, 0u) << "no write point of " << stageName_ << " was reached";

    for (const auto& form : formsIn(sweep_.referenceDir())) wholeForms_.push_back(form);
    for (const auto& form : formsIn(sweep_.copyOfSnapshot("forms"))) wholeForms_.push_back(form);
    std::sort(wholeForms_.begin(), wholeForms_.end());
    referenceRunFiles_ = runFilesShape(sweep_.referenceDir());
    referenceTasks_ = domsim({"show", sweep_.referenceDir().string(), "tasks"}).out;
}

std::vector<Point> CrashSweep::points(const std::vector<std::string>& calls, const std::vector<std::string>& writes) const {
    std::vector<Point> points;
    std::set<std::string> seen;
    auto add = [&](const std::string& p) {
        if (seen.insert(p).second) points.push_back(p);
    };
    auto numbers = [](std::uint64_t count, const std::string& at, std::vector<std::uint64_t>& out) {
        if (count == 0) return;
        if (at == "middle") out.push_back((count + 1) / 2);
        else if (at == "last") out.push_back(count);
        else if (at.rfind("every:", 0) == 0)
            for (std::uint64_t n = std::stoull(at.substr(6)), k = n; n <= count; n += k) out.push_back(n);
        else if (at.rfind("early:", 0) == 0)
            for (std::uint64_t n = std::stoull(at.substr(6)), k = n; n <= count / 2; n += k) out.push_back(n);
        else if (at.rfind("tail:", 0) == 0)
            for (std::uint64_t k = std::min<std::uint64_t>(std::stoull(at.substr(5)), count); k > 0; --k) out.push_back(count - k + 1);
        else if (std::stoull(at) <= count) out.push_back(std::stoull(at));
    };
    for (const auto& [operation, count] : callCounts()) {
        if (!kWriteOperations.count(operation)) continue;
        std::vector<std::uint64_t> at;
        for (const auto& c : calls) numbers(count, c, at);
        for (auto n : at) {
            add("SimCrash=" + operation + ":" + std::to_string(n));
            add("SimCrash=" + operation + ":" + std::to_string(n) + ":after");
        }
    }
    std::vector<std::uint64_t> at;
    for (const auto& w : writes) numbers(writes_, w, at);
    std::sort(at.begin(), at.end());
    for (auto n : at) {
        add("SimCrashWrite=" + std::to_string(n));
        add("SimCrashWrite=" + std::to_string(n) + ":torn");
    }
    return points;
}

std::vector<std::string> CrashSweep::checkAfterCrash(const fs::path& dir, const std::map<std::string, std::string>& before) const {
    std::vector<std::string> problems;
    // The databases the crash may have touched: written, or with a log or journal beside them.
    std::vector<std::string> touched;
    for (const auto& [db, state] : databaseStates(dir)) {
        auto was = before.find(db);
        if (was == before.end() || was->second != state) touched.push_back(db);
    }
    // Checked on a copy: SQLite opening the file replays and empties its log, and the store must
    // meet the file as the crash left it.
    const fs::path copy = dir.parent_path() / (dir.filename().string() + "-check");
    fs::remove_all(copy);
    fs::copy(dir / "data", copy, fs::copy_options::recursive);
    for (const auto& db : touched)
        if (auto answer = integrity(copy / db); answer != "ok") problems.push_back(db + ": integrity_check: " + answer);
    fs::remove_all(copy);

    for (const auto& db : touched) {
        CommandResult dump = domsim({"dump", dir.string(), db, "--all"});
        if (dump.exitCode != 0) {
            problems.push_back(db + ": dump failed: " + dump.err.substr(0, dump.err.find('\n')));
            continue;
        }
        if (db != "quorvel.nsf") continue;
        for (const auto& d : json::parse(dump.out)["documents"])
            if (!std::binary_search(wholeForms_.begin(), wholeForms_.end(), formOf(d))) {
                problems.push_back("quorvel.nsf: document " + d.value("noteId", "?") + " is not whole: " + formOf(d).substr(0, 80));
                break;
            }
    }
    if (CommandResult show = domsim({"show", dir.string(), "tasks"}); show.exitCode != 0)
        problems.push_back("show tasks failed: " + show.err);

    sweep::checkRun(load(dir), nullptr, "run after the crash", problems);
    if (auto shape = runFilesShape(dir); shape != referenceRunFiles_)
        problems.push_back("run/ after the next run: " + shape + "(clean runs leave " + referenceRunFiles_ + ")");
    if (auto tasks = domsim({"show", dir.string(), "tasks"}).out; tasks != referenceTasks_)
        problems.push_back("show tasks after the next run: " + tasks);
    std::string problem;
    const std::string actual = sweep::normalisedDump(dir, problem);
    if (!problem.empty()) problems.push_back(problem);
    else if (actual != sweep_.reference()) problems.push_back("not converged: " + sweep::difference(sweep_.reference(), actual));
    return problems;
}

std::vector<std::string> CrashSweep::tryPoint(const Point& point) const {
    const fs::path dir = freshServer("crash");
    const auto before = databaseStates(dir);
    sweep::appendSettings(dir, {point});
    const CommandResult run = load(dir);
    sweep::dropSweepSettings(dir);
    if (run.exitCode != kKilled) return {stageName_ + " was not killed (exit " + std::to_string(run.exitCode) + ")"};
    return checkAfterCrash(dir, before);
}

std::vector<std::string> CrashSweep::tryPointBesideReader(const Point& point) const {
    const fs::path dir = freshServer("reader");
    const auto before = databaseStates(dir);
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return {"pipe failed"};
    const pid_t reader = ::fork();
    if (reader == 0) readBeside(dir / "data" / "quorvel.nsf", ready[1], go[0]);
    ::close(ready[1]);
    ::close(go[0]);
    std::vector<std::string> problems;
    // The reader's first read must come; the bound only keeps a broken reader from hanging the test.
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&wait, 1, 120000) != 1 || ::read(ready[0], &byte, 1) != 1) problems.push_back("the reader did not start");
    sweep::appendSettings(dir, {point});
    const CommandResult run = load(dir);
    sweep::dropSweepSettings(dir);
    if (run.exitCode != kKilled) problems.push_back(stageName_ + " was not killed (exit " + std::to_string(run.exitCode) + ")");
    byte = 'g';
    if (::write(go[1], &byte, 1) != 1) problems.push_back("the reader was gone");
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(reader, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        problems.push_back("the reader failed at step " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    if (CommandResult report = domsim({"report", dir.string()}); report.exitCode != 0)
        problems.push_back("report after the crash failed: " + report.err.substr(0, report.err.find('\n')));
    if (!problems.empty()) return problems;
    return checkAfterCrash(dir, before);
}

}  // namespace crash_sweep
