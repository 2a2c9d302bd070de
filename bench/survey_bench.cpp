// Benchmark of whole surveys, run by hand (never by ctest):
//   build/bench/survey_bench [--dir DIR] [--seed N] [--rounds N] [--shape MAILFILESxDOCS[:ROUNDS] ...] [--big]
// It generates servers with domsim's generator and runs `domsim load DIR quorvel -R -O -a` five
// times in a row on the same copy of each, as a nightly job would (the server's clock a day on
// for each run), measuring the wall time and the
// peak resident size of the task process of every run against a raw scan of the same database
// files made just before that run. Shapes (default 100x10000, 1000x1000 and 10000x100, a million documents each; --big adds
// 1000x10000, --shape replaces the set) are measured in rounds (default 3), each on a fresh copy
// of the generated server; the best time of each run over the rounds counts.
// Goals checked: runs 3 and 5 no longer than run 2; every run at most 2.5x the raw scan at up to
// 1,000 mail files and 4x above; a fixed cost per database file of at most 1.5 ms, the slope of
// time over files among shapes with the same total documents; peak memory under 64 MB at 10,000
// mail files and more, and not growing from run 2 on.
// Servers are made below DIR (default: a folder in the temporary directory, removed at the end
// unless --dir is given) and reused when they exist already; they are never measured themselves.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "fixture/fixture.h"
#include "fixture/generate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int kRuns = 5;                      // runs of the survey on one copy; 1, 2, 3 and 5 are judged
constexpr double kFixedCostGoalMs = 1.5;      // per database file
constexpr double kMemoryGoalMB = 64;          // at kMemoryGoalMailFiles and more
constexpr int kMemoryGoalMailFiles = 10000;
constexpr double kNoise = 0.05;               // the least tolerance for "no longer" and "not growing"

struct Shape {
    int mailFiles = 0;
    int docs = 0;
    int rounds = 0;  // 0: the --rounds default
};

struct Options {
    fs::path dir;
    bool keep = false;
    std::uint64_t seed = 1;
    int rounds = 3;
    std::vector<Shape> shapes;
    bool big = false;
};

bool parseShape(const std::string& text, Shape& shape) {
    int end = 0;
    if (std::sscanf(text.c_str(), "%dx%d%n", &shape.mailFiles, &shape.docs, &end) != 2) return false;
    const char* rest = text.c_str() + end;
    if (*rest == ':') {
        int roundsEnd = 0;
        if (std::sscanf(rest + 1, "%d%n", &shape.rounds, &roundsEnd) != 1 || rest[1 + roundsEnd] != '\0' || shape.rounds < 1)
            return false;
    } else if (*rest != '\0') {
        return false;
    }
    return shape.mailFiles > 0 && shape.docs >= 0;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        Shape shape;
        if (a == "--dir" && v) {
            o.dir = v, o.keep = true, ++i;
        } else if (a == "--seed" && v) {
            o.seed = std::strtoull(v, nullptr, 10), ++i;
        } else if (a == "--rounds" && v && std::atoi(v) > 0) {
            o.rounds = std::atoi(v), ++i;
        } else if (a == "--shape" && v && parseShape(v, shape)) {
            o.shapes.push_back(shape), ++i;
        } else if (a == "--big") {
            o.big = true;
        } else {
            std::fprintf(stderr,
                         "usage: survey_bench [--dir DIR] [--seed N] [--rounds N] [--shape MAILFILESxDOCS[:ROUNDS] ...] "
                         "[--big]\n");
            return false;
        }
    }
    if (o.shapes.empty()) o.shapes = {{100, 10000}, {1000, 1000}, {10000, 100}};
    if (o.big) o.shapes.push_back({1000, 10000});
    for (Shape& s : o.shapes)
        if (s.rounds == 0) s.rounds = o.rounds;
    if (o.dir.empty()) o.dir = fs::temp_directory_path() / ("survey-bench-" + std::to_string(::getpid()));
    return true;
}

struct Server {
    fs::path dir;
    long long documents = 0;  // documents of the mail files, archives and orphans
};

std::string shapeName(const Shape& s) { return std::to_string(s.mailFiles) + "x" + std::to_string(s.docs); }

// A generated server is kept pristine below DIR; the count file is written last, so a server
// whose generation was cut short is made again.
bool generate(const Options& o, const Shape& shape, Server& server) {
    server.dir = o.dir / ("server-" + shapeName(shape));
    fs::path count = server.dir / "bench-documents.txt";
    std::error_code ec;
    if (fs::exists(count, ec)) {
        FILE* f = std::fopen(count.c_str(), "r");
        if (f && std::fscanf(f, "%lld", &server.documents) == 1) {
            std::fclose(f);
            return true;
        }
        if (f) std::fclose(f);
    }
    fs::remove_all(server.dir, ec);
    fixture::GenerateOptions g;
    g.mailFiles = shape.mailFiles;
    g.docs = shape.docs;
    g.seed = o.seed;
    fixture::GenerateReport report;
    std::string message;
    auto start = Clock::now();
    if (!fixture::generateServer(server.dir, g, fixture::defaultTemplatesDir(), report, message)) {
        std::fprintf(stderr, "generate: %s\n", message.c_str());
        return false;
    }
    server.documents = report.mailDocuments;
    FILE* f = std::fopen(count.c_str(), "w");
    if (f) {
        std::fprintf(f, "%lld\n", server.documents);
        std::fclose(f);
    }
    std::printf("generated %s: %d databases, %lld documents in mail files, in %.1f s\n", server.dir.c_str(),
                report.databases, report.mailDocuments, since(start));
    std::fflush(stdout);
    return true;
}

// The work copy that one round measures, written back to disk before any timing so that no run
// pays for the copy's write-back.
bool workCopy(const Server& server, fs::path& copy) {
    copy = server.dir.parent_path() / (server.dir.filename().string() + "-work");
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::copy(server.dir, copy, fs::copy_options::recursive, ec);
    if (ec) {
        std::fprintf(stderr, "copy %s: %s\n", copy.c_str(), ec.message().c_str());
        return false;
    }
    ::sync();
    return true;
}

// A nightly job runs on a clock that moves on: run N of a copy sees the generated server's
// clock plus N - 1 days, so each run stamps its documents anew (on a frozen clock later runs
// rewrite identical rows, which the store's file then mostly leaves unwritten).
bool setNight(const Server& server, const fs::path& copy, int run) {
    auto readLines = [](const fs::path& file, std::vector<std::string>& lines) {
        FILE* f = std::fopen(file.c_str(), "r");
        if (!f) return false;
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            lines.push_back(text);
        }
        std::fclose(f);
        return true;
    };
    std::vector<std::string> original, lines;
    if (!readLines(server.dir / "notes.ini", original) || !readLines(copy / "notes.ini", lines)) return false;
    const std::string kKey = "SimClock=";
    std::tm base{};
    bool found = false;
    for (const auto& line : original)
        if (line.rfind(kKey, 0) == 0 &&
            std::sscanf(line.c_str() + kKey.size(), "%d-%d-%dT%d:%d:%dZ", &base.tm_year, &base.tm_mon, &base.tm_mday,
                        &base.tm_hour, &base.tm_min, &base.tm_sec) == 6)
            found = true;
    if (!found) return true;  // a server on the real clock moves on by itself
    base.tm_year -= 1900;
    base.tm_mon -= 1;
    const std::time_t night = ::timegm(&base) + static_cast<std::time_t>(run - 1) * 86400;
    std::tm t{};
    ::gmtime_r(&night, &t);
    char value[64];
    std::snprintf(value, sizeof value, "%s%04d-%02d-%02dT%02d:%02d:%02dZ", kKey.c_str(), t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    FILE* f = std::fopen((copy / "notes.ini").c_str(), "w");
    if (!f) return false;
    for (const auto& line : lines) std::fprintf(f, "%s\n", line.rfind(kKey, 0) == 0 ? value : line.c_str());
    return std::fclose(f) == 0;
}

// What the raw scan must leave as it was: every entry of the data folder with its size and time.
struct FolderEntry {
    bool directory = false;
    std::uintmax_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FolderEntry& o) const { return directory == o.directory && size == o.size && mtimeNs == o.mtimeNs; }
};
using FolderState = std::map<std::string, FolderEntry>;

FolderState folderState(const fs::path& folder) {
    FolderState state;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        FolderEntry entry;
        entry.directory = S_ISDIR(st.st_mode);
        entry.size = entry.directory ? 0 : static_cast<std::uintmax_t>(st.st_size);
        entry.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        state[fs::relative(e.path(), folder).string()] = entry;
    }
    return state;
}

// Names every difference; empty when the states are equal.
std::vector<std::string> differences(const FolderState& before, const FolderState& after) {
    std::vector<std::string> out;
    for (const auto& [name, entry] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out.push_back(name + " removed");
        else if (!(it->second == entry))
            out.push_back(name + " changed (size " + std::to_string(entry.size) + " -> " + std::to_string(it->second.size) +
                          ", mtime " + std::to_string(entry.mtimeNs) + " -> " + std::to_string(it->second.mtimeNs) + ")");
    }
    for (const auto& [name, entry] : after)
        if (!before.count(name)) out.push_back(name + " added");
    return out;
}

// The database files a survey with -R -O -a reads: everything below data/ but quorvel.nsf,
// which it writes (the directory, the activity and the device databases are read too).
std::vector<fs::path> surveyedFiles(const fs::path& serverDir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(serverDir / "data")) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".nsf" && ext != ".ntf") continue;
        if (fs::relative(e.path(), serverDir / "data").string() == "quorvel.nsf") continue;
        files.push_back(fs::absolute(e.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The URI that opens a file immutable; in a file name only '%', '?' and '#' would read as URI syntax.
std::string immutableUri(const fs::path& file) {
    std::string uri = "file:";
    for (char c : file.string()) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

struct RawScan {
    bool ok = false;
    double seconds = 0;
    long long tables = 0, rows = 0, values = 0, bytes = 0;
    std::uint64_t fold = 0;  // of every value read, so that no read can be left out
    std::string failure;
};

std::uint64_t foldBytes(const unsigned char* p, std::size_t n, std::uint64_t h) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h += w;
    }
    for (; i < n; ++i) h += p[i];
    return h;
}

// Every row and column of every table of each file once, the way the store reads a file that
// nobody writes: read-only and immutable (no lock, no -wal or -shm), pages through a map of the
// whole file.
RawScan rawScan(const std::vector<fs::path>& files) {
    RawScan r;
    auto start = Clock::now();
    for (const auto& file : files) {
        std::error_code ec;
        const auto size = static_cast<long long>(fs::file_size(file, ec));
        const std::string uri = immutableUri(file);
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            r.failure = "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
            sqlite3_close(db);
            return r;
        }
        const long long mapBytes = (size / 1048576 + 1) * 1048576;
        std::vector<std::string> tables;
        bool mapped = false;
        sqlite3_stmt* s = nullptr;
        std::string pragma = "PRAGMA mmap_size=" + std::to_string(mapBytes);
        if (sqlite3_prepare_v2(db, pragma.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            mapped = sqlite3_column_int64(s, 0) >= size;
        sqlite3_finalize(s);
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        if (!mapped) {
            r.failure = "SQLite would not map all of " + file.string() + " (" + std::to_string(size) + " bytes)";
            sqlite3_close(db);
            return r;
        }
        for (const std::string& table : tables) {
            std::string quoted = "\"";
            for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            std::string sql = "SELECT * FROM " + quoted + "\"";
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
                r.failure = "cannot read table " + table + " of " + file.string() + ": " + sqlite3_errmsg(db);
                sqlite3_close(db);
                return r;
            }
            ++r.tables;
            const int columns = sqlite3_column_count(s);
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                ++r.rows;
                for (int c = 0; c < columns; ++c) {
                    switch (sqlite3_column_type(s, c)) {
                    case SQLITE_INTEGER:
                        r.fold += static_cast<std::uint64_t>(sqlite3_column_int64(s, c));
                        break;
                    case SQLITE_FLOAT: {
                        double d = sqlite3_column_double(s, c);
                        std::uint64_t w;
                        std::memcpy(&w, &d, 8);
                        r.fold += w;
                        break;
                    }
                    case SQLITE_TEXT: {
                        auto p = sqlite3_column_text(s, c);
                        auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                        r.fold = foldBytes(p, n, r.fold);
                        r.bytes += static_cast<long long>(n);
                        break;
                    }
                    case SQLITE_BLOB: {
                        auto p = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
                        auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                        r.fold = foldBytes(p, n, r.fold);
                        r.bytes += static_cast<long long>(n);
                        break;
                    }
                    default:
                        break;
                    }
                    ++r.values;
                }
            }
            sqlite3_finalize(s);
            if (rc != SQLITE_DONE) {
                r.failure = "reading table " + table + " of " + file.string() + ": " + sqlite3_errstr(rc);
                sqlite3_close(db);
                return r;
            }
        }
        sqlite3_close(db);
    }
    r.seconds = since(start);
    r.ok = true;
    return r;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    long maxResidentKB = 0;   // of the task process (the largest process domsim waited for)
    int processed = 0;        // "Processing" lines
};

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The task's runs are started by a small process made when this program begins: a child's peak
// resident size counts the pages it shares with its parent when it is made, and this program
// grows (the generator holds a whole server, the raw scans map every file), which put a floor
// of about 22 MB under every run's peak.
class Starter {
public:
    struct Outcome {
        bool started = false;
        int status = 0;
        double seconds = 0;
        long maxResidentKB = 0;
    };

    bool begin() {
        int requests[2], answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            serve(requests[0], answers[1]);
            ::_exit(0);
        }
        ::close(requests[0]);
        ::close(answers[1]);
        request_ = requests[1];
        answer_ = answers[0];
        return true;
    }

    // Runs args[0] with args, its standard output into `out`.
    Outcome run(const std::vector<std::string>& args, const fs::path& out) {
        std::string message = out.string();
        message.push_back('\0');
        for (const auto& a : args) {
            message += a;
            message.push_back('\0');
        }
        const std::uint32_t size = static_cast<std::uint32_t>(message.size());
        Outcome o;
        if (!writeAll(request_, &size, sizeof size) || !writeAll(request_, message.data(), message.size()) ||
            !readAll(answer_, &o, sizeof o))
            return Outcome{};
        return o;
    }

    ~Starter() {
        if (request_ >= 0) ::close(request_);
        if (answer_ >= 0) ::close(answer_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

private:
    static void serve(int requests, int answers) {
        for (;;) {
            std::uint32_t size = 0;
            if (!readAll(requests, &size, sizeof size)) return;
            std::string message(size, '\0');
            if (!readAll(requests, message.data(), size)) return;
            std::vector<char*> parts;
            for (std::size_t at = 0; at < message.size(); at = message.find('\0', at) + 1) parts.push_back(&message[at]);
            Outcome o;
            if (parts.size() >= 2) {
                const auto start = Clock::now();
                const pid_t pid = ::fork();
                if (pid == 0) {
                    int fd = ::open(parts[0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (fd >= 0) {
                        ::dup2(fd, 1);
                        ::close(fd);
                    }
                    std::vector<char*> argv(parts.begin() + 1, parts.end());
                    argv.push_back(nullptr);
                    ::execv(argv[0], argv.data());
                    ::_exit(127);
                }
                struct rusage usage {};
                // Nothing samples the task while it runs: reading its /proc status every 10 ms
                // made a survey of 100 x 10,000 documents about a third slower.
                if (pid > 0 && ::wait4(pid, &o.status, 0, &usage) == pid) {
                    o.started = true;
                    o.seconds = since(start);
                    o.maxResidentKB = usage.ru_maxrss;
                }
            }
            if (!writeAll(answers, &o, sizeof o)) return;
        }
    }

    pid_t pid_ = -1;
    int request_ = -1, answer_ = -1;
};

Starter starter;

// domsim load, with its output in a file beside the server; a fresh child each time, so that its
// peak resident size is this run's alone.
RunResult load(const fs::path& serverDir, const std::vector<std::string>& switches, int run) {
    RunResult r;
    fs::path out = serverDir.string() + "-console-" + std::to_string(run) + ".txt";
    std::vector<std::string> args{std::string(QUORVEL_BIN_DIR) + "/domsim", "load", serverDir.string(), "quorvel"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::fflush(stdout);
    const Starter::Outcome o = starter.run(args, out);
    if (!o.started) return r;
    r.seconds = o.seconds;
    r.maxResidentKB = o.maxResidentKB;
    r.ok = WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Quorvel: Processing", 19) == 0) ++r.processed;
        std::fclose(f);
    }
    return r;
}

const std::vector<std::string> kSwitches = {"-R", "-O", "-a"};

struct ShapeResult {
    Shape shape;
    long long documents = 0;
    std::size_t files = 0;  // database files the survey reads
    long long fileBytes = 0;
    RawScan raw;                         // the fastest raw scan
    std::vector<double> rawRounds;       // every raw scan's time
    double ratio[kRuns] = {};            // survey/raw of each run, each against the raw scan just before it; the best round's
    RunResult runs[kRuns];               // best time of each run; peak memory the largest of the rounds
    std::vector<double> rounds[kRuns];   // every round's time of each run
};

double spread(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *lo > 0 ? (*hi - *lo) / *lo : 0;
}

// The raw scan of the copy as it is now; false (with the reason on stderr) when it failed or
// changed the copy.
bool scanUnchanged(const fs::path& copy, const std::vector<fs::path>& files, RawScan& raw) {
    const FolderState before = folderState(copy / "data");
    raw = rawScan(files);
    const std::vector<std::string> changed = differences(before, folderState(copy / "data"));
    if (!changed.empty()) {
        std::fprintf(stderr, "\nFAILED: the raw scan changed the measured copy %s:\n", copy.c_str());
        for (const auto& c : changed) std::fprintf(stderr, "  %s\n", c.c_str());
        return false;
    }
    if (!raw.ok) {
        std::fprintf(stderr, "\nFAILED: raw scan: %s\n", raw.failure.c_str());
        return false;
    }
    return true;
}

// Rounds of: a fresh copy, then five surveys, each right after a raw scan of the copy as it is
// then (which must leave it as it was): a survey is set against the raw scan next to it, so that
// the machine's speed drifting over a round moves both sides of the ratio alike.
bool measure(const Options& o, const Shape& shape, ShapeResult& result) {
    Server server;
    if (!generate(o, shape, server)) return false;
    result.shape = shape;
    result.documents = server.documents;
    for (int round = 0; round < shape.rounds; ++round) {
        fs::path copy;
        if (!workCopy(server, copy)) return false;
        std::vector<fs::path> files = surveyedFiles(copy);
        result.files = files.size();
        result.fileBytes = 0;
        for (const auto& f : files) result.fileBytes += static_cast<long long>(fs::file_size(f));
        RawScan raw;
        if (round == 0 && !scanUnchanged(copy, files, raw)) return false;  // the copy's pages in the page cache for both sides alike
        std::printf("  %s round %d: raw, run:", shapeName(shape).c_str(), round + 1);
        for (int run = 0; run < kRuns; ++run) {
            if (!scanUnchanged(copy, files, raw)) return false;
            result.rawRounds.push_back(raw.seconds);
            if (result.rawRounds.size() == 1 || raw.seconds < result.raw.seconds) result.raw = raw;
            if (!setNight(server, copy, run + 1)) {
                std::fprintf(stderr, "\nFAILED: cannot set the clock of %s for run %d\n", copy.c_str(), run + 1);
                return false;
            }
            RunResult r = load(copy, kSwitches, run + 1);
            if (!r.ok) {
                std::fprintf(stderr, "\nFAILED: survey run %d on %s (console: %s-console-%d.txt)\n", run + 1, copy.c_str(),
                             copy.c_str(), run + 1);
                return false;
            }
            std::printf(" %.2f %.2f,", raw.seconds, r.seconds);
            std::fflush(stdout);
            result.rounds[run].push_back(r.seconds);
            const double ratio = r.seconds / raw.seconds;
            if (round == 0 || ratio < result.ratio[run]) result.ratio[run] = ratio;
            RunResult& best = result.runs[run];
            const long peak = std::max(best.maxResidentKB, r.maxResidentKB);
            if (round == 0 || r.seconds < best.seconds) best = r;
            best.maxResidentKB = peak;
        }
        std::printf(" s\n");
    }
    return true;
}

void printShape(const ShapeResult& s) {
    const RawScan& raw = s.raw;
    std::printf("\n%d mail files x %d documents: %lld documents in mail files, %zu database files read (%.0f MB), "
                "best of %d round%s\n",
                s.shape.mailFiles, s.shape.docs, s.documents, s.files, s.fileBytes / 1048576.0, s.shape.rounds,
                s.shape.rounds == 1 ? "" : "s");
    std::printf("  raw scan (immutable, mapped, every row and column): %.2f s, spread %.0f%%; %lld tables, %lld rows, "
                "%lld values, %.0f MB of text and blobs\n",
                raw.seconds, 100 * spread(s.rawRounds), raw.tables, raw.rows, raw.values, raw.bytes / 1048576.0);
    std::printf("  run   time s   survey/raw   spread   peak MB   processed\n");
    for (int run = 0; run < kRuns; ++run) {
        const RunResult& r = s.runs[run];
        std::printf("  %d%s  %7.2f   %8.2fx   %5.0f%%   %7.1f   %d\n", run + 1, run == 3 ? " " : "*", r.seconds,
                    s.ratio[run], 100 * spread(s.rounds[run]), r.maxResidentKB / 1024.0, r.processed);
    }
    std::printf("  (* judged runs; time and survey/raw the best of the rounds, peak memory the largest; survey/raw\n"
                "   against the raw scan made just before the run)\n");
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Fixed cost per database file: the slope of a least-squares line of time over files among the
// shapes with the same total documents (within 5%), which leaves the cost per document out.
bool fixedCosts(const std::vector<ShapeResult>& shapes, std::vector<const ShapeResult*>& group) {
    for (const ShapeResult& s : shapes) {
        std::vector<const ShapeResult*> g;
        for (const ShapeResult& t : shapes)
            if (std::abs(double(t.documents) / s.documents - 1) <= 0.05) g.push_back(&t);
        if (g.size() > group.size()) group = g;
    }
    return group.size() >= 2;
}

// run -1 is the raw scan.
double slope(const std::vector<const ShapeResult*>& group, int run) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const ShapeResult* s : group) {
        double x = double(s->files), y = run < 0 ? s->raw.seconds : s->runs[run].seconds;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    double d = n * sxx - sx * sx;
    return d != 0 ? (n * sxy - sx * sy) / d : 0;
}

bool report(const std::vector<ShapeResult>& shapes) {
    bool all = true;
    std::printf("\nSummary (time in s, survey/raw in brackets; peak MB of the task)\n");
    std::printf("  %-11s %6s %8s  %-16s %-16s %-16s %-16s %s\n", "shape", "files", "raw", "run 1", "run 2", "run 3", "run 5",
                "peak MB runs 1/2/3/5");
    for (const ShapeResult& s : shapes) {
        std::printf("  %-11s %6zu %8.2f", shapeName(s.shape).c_str(), s.files, s.raw.seconds);
        for (int run : {0, 1, 2, 4}) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.2f (%.2fx)", s.runs[run].seconds, s.ratio[run]);
            std::printf("  %-16s", cell);
        }
        std::printf(" %.1f / %.1f / %.1f / %.1f\n", s.runs[0].maxResidentKB / 1024.0, s.runs[1].maxResidentKB / 1024.0,
                    s.runs[2].maxResidentKB / 1024.0, s.runs[4].maxResidentKB / 1024.0);
    }

    std::printf("\nGoals\n");
    for (const ShapeResult& s : shapes) {
        const std::string name = shapeName(s.shape);
        // No longer than run 2 within the machine's noise: 5%, or run 2's own spread over the rounds.
        const double tolerance = std::max(kNoise, spread(s.rounds[1]));
        const double run2 = s.runs[1].seconds;
        const bool steady = s.runs[2].seconds <= run2 * (1 + tolerance) && s.runs[4].seconds <= run2 * (1 + tolerance);
        all &= steady;
        std::printf("  %-11s runs 3 and 5 no longer than run 2 (tolerance %.0f%%): %s (%.2f, %.2f against %.2f s: %+.1f%%, %+.1f%%)\n",
                    name.c_str(), 100 * tolerance, verdict(steady), s.runs[2].seconds, s.runs[4].seconds, run2,
                    100 * (s.runs[2].seconds / run2 - 1), 100 * (s.runs[4].seconds / run2 - 1));
        const double limit = s.shape.mailFiles <= 1000 ? 2.5 : 4.0;
        double worst = 0;
        for (int run : {0, 1, 2, 4}) worst = std::max(worst, s.ratio[run]);
        all &= worst <= limit;
        std::printf("  %-11s survey/raw at most %.1fx every run: %s (worst %.2fx)\n", name.c_str(), limit, verdict(worst <= limit),
                    worst);
        double first = s.runs[1].maxResidentKB, most = 0;
        for (int run : {1, 2, 3, 4}) most = std::max(most, double(s.runs[run].maxResidentKB));
        const bool flat = most <= first * (1 + kNoise);
        if (s.shape.mailFiles >= kMemoryGoalMailFiles) {
            double peak = 0;
            for (const RunResult& r : s.runs) peak = std::max(peak, r.maxResidentKB / 1024.0);
            const bool under = peak < kMemoryGoalMB;
            all &= under && flat;
            std::printf("  %-11s peak memory under %.0f MB every run: %s (largest %.1f MB)\n", name.c_str(), kMemoryGoalMB,
                        verdict(under), peak);
        }
        std::printf("  %-11s peak memory not growing from run 2 on (within %.0f%%): %s (run 2 %.1f MB, largest of runs 2-5 %.1f MB)\n",
                    name.c_str(), 100 * kNoise, verdict(flat), first / 1024, most / 1024);
    }

    std::vector<const ShapeResult*> group;
    if (!fixedCosts(shapes, group)) {
        std::printf("  fixed cost per database file: needs two shapes with the same total documents\n");
        return all;
    }
    std::string names;
    for (const ShapeResult* s : group) names += (names.empty() ? "" : ", ") + shapeName(s->shape);
    std::printf("  fixed cost per database file (slope of time over files, least squares over %s), at most %.1f ms:\n",
                names.c_str(), kFixedCostGoalMs);
    std::printf("    raw scan %.2f ms", 1e3 * slope(group, -1));
    bool met = true;
    for (int r : {0, 1, 2, 4}) {
        const double ms = 1e3 * slope(group, r);
        met &= ms <= kFixedCostGoalMs;
        std::printf("; run %d %.2f ms", r + 1, ms);
    }
    all &= met;
    std::printf(": %s\n", verdict(met));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, while this process is small.
    if (!starter.begin()) {
        std::perror("survey_bench: cannot start the process that starts the runs");
        return 1;
    }
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    std::vector<ShapeResult> results;
    bool ok = true;
    for (const Shape& shape : o.shapes) {
        ShapeResult r;
        if (!(ok = measure(o, shape, r))) break;
        results.push_back(r);
        fs::remove_all(o.dir / ("server-" + shapeName(shape) + "-work"), ec);
    }
    if (ok) {
        for (const ShapeResult& r : results) printShape(r);
        const bool met = report(results);
        std::printf("\nall goals: %s\n", verdict(met));
    }
    if (!o.keep) fs::remove_all(o.dir, ec);
    return ok ? 0 : 1;
}
