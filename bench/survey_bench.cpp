// Benchmark of a whole survey, run by hand (never by ctest):
//   build/bench/survey_bench [--dir DIR] [--seed N] [--only ratio|memory|linear]
// It generates servers with domsim's generator and runs `domsim load DIR quorvel -R -O -a` on
// them as an administrator would, measuring the wall time and the peak resident size of the
// task process:
//   ratio   1,000,000 documents in 500 mail files against a raw SQLite scan of the same
//           database files in the same run, best of three rounds each (goal: at most three
//           times the raw scan);
//   memory  peak resident size at 100 and at 2,000 mail files of the same size, in all and of
//           the task's own anonymous memory (goal: flat, under 100 MB);
//   linear  time at 250k, 500k and 1M documents in 500 mail files (goal: linear).
// Servers are made below DIR (default: a folder in the temporary directory, removed at the end
// unless --dir is given) and reused when they exist already.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "fixture/fixture.h"
#include "fixture/generate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
    fs::path dir;
    bool keep = false;
    std::uint64_t seed = 1;
    std::string only;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--dir" && v) {
            o.dir = v, o.keep = true, ++i;
        } else if (a == "--seed" && v) {
            o.seed = std::strtoull(v, nullptr, 10), ++i;
        } else if (a == "--only" && v && (std::string(v) == "ratio" || std::string(v) == "memory" || std::string(v) == "linear")) {
            o.only = v, ++i;
        } else {
            std::fprintf(stderr, "usage: survey_bench [--dir DIR] [--seed N] [--only ratio|memory|linear]\n");
            return false;
        }
    }
    if (o.dir.empty()) o.dir = fs::temp_directory_path() / ("survey-bench-" + std::to_string(::getpid()));
    return true;
}

struct Server {
    fs::path dir;
    long long documents = 0;  // documents of the mail files, archives and orphans
};

bool generate(const Options& o, int mailFiles, int docs, Server& server) {
    server.dir = o.dir / ("server-" + std::to_string(mailFiles) + "x" + std::to_string(docs));
    fs::path count = server.dir / "bench-documents.txt";
    std::error_code ec;
    if (fs::exists(count, ec)) {
        FILE* f = std::fopen(count.c_str(), "r");
        if (f && std::fscanf(f, "%lld", &server.documents) == 1) {
            std::fclose(f);
            return true;
        }
        if (f) std::fclose(f);
        fs::remove_all(server.dir, ec);
    }
    fixture::GenerateOptions g;
    g.mailFiles = mailFiles;
    g.docs = docs;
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
    return true;
}

// A copy of a generated server, so that every measured run starts from the same quorvel.nsf.
fs::path freshCopy(const Server& server, const std::string& name) {
    fs::path copy = server.dir.parent_path() / (server.dir.filename().string() + "-" + name);
    std::error_code ec;
    fs::remove_all(copy, ec);
    fs::copy(server.dir, copy, fs::copy_options::recursive, ec);
    if (ec) std::fprintf(stderr, "copy %s: %s\n", copy.c_str(), ec.message().c_str());
    // The copy's gigabyte would otherwise be written back to disk while the survey runs.
    ::sync();
    return copy;
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    long maxResidentKB = 0;  // of the task process (the largest process domsim waited for)
    long maxAnonymousKB = 0;  // the task's own memory, without the pages of mapped database files
    int processed = 0;       // "Processing" lines
};

// The task's largest anonymous resident size, sampled from /proc while domsim waits for it.
class AnonymousPeak {
public:
    explicit AnonymousPeak(pid_t domsim) : domsim_(domsim), thread_([this] { sample(); }) {}
    ~AnonymousPeak() {
        done_ = true;
        thread_.join();
    }
    long peakKB() const { return peak_; }

private:
    void sample() {
        while (!done_) {
            std::ifstream children("/proc/" + std::to_string(domsim_) + "/task/" + std::to_string(domsim_) + "/children");
            long task = 0;
            if (children >> task) {
                std::ifstream status("/proc/" + std::to_string(task) + "/status");
                std::string line;
                while (std::getline(status, line))
                    if (line.rfind("RssAnon:", 0) == 0) peak_ = std::max(peak_.load(), std::atol(line.c_str() + 8));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t domsim_;
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// domsim load, with its output in a file beside the server.
RunResult load(const fs::path& serverDir, const std::vector<std::string>& switches) {
    RunResult r;
    fs::path out = serverDir.string() + "-console.txt";
    std::vector<std::string> args{std::string(QUORVEL_BIN_DIR) + "/domsim", "load", serverDir.string(), "quorvel"};
    args.insert(args.end(), switches.begin(), switches.end());
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::close(fd);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    struct rusage usage {};
    {
        AnonymousPeak anonymous(pid);
        if (::wait4(pid, &status, 0, &usage) != pid) return r;
        r.seconds = since(start);
        r.maxAnonymousKB = anonymous.peakKB();
    }
    r.maxResidentKB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Quorvel: Processing", 19) == 0) ++r.processed;
        std::fclose(f);
    }
    return r;
}

// The database files that a survey reads documents from: everything below data/ but the
// directory, the Quorvel database and the activity and device databases.
std::vector<fs::path> surveyedFiles(const fs::path& serverDir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(serverDir / "data")) {
        if (!e.is_regular_file() || e.path().extension() != ".nsf") continue;
        std::string name = fs::relative(e.path(), serverDir / "data").string();
        if (name == "names.nsf" || name == "quorvel.nsf" || name == "userlicenses.nsf" || name == "lotustraveler.nsf") continue;
        files.push_back(e.path());
    }
    return files;
}

// Every note row and every object row of the files, each value touched once.
double rawScanSeconds(const std::vector<fs::path>& files, long long& rows, long long& bytes) {
    rows = bytes = 0;
    auto start = Clock::now();
    for (const auto& file : files) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            continue;
        }
        for (const char* sql : {"SELECT id, class, origin, modified, added, items FROM notes", "SELECT id, note, type, size FROM objects"}) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) continue;
            const int columns = sqlite3_column_count(s);
            while (sqlite3_step(s) == SQLITE_ROW) {
                ++rows;
                for (int c = 0; c < columns; ++c) {
                    sqlite3_column_blob(s, c);
                    bytes += sqlite3_column_bytes(s, c);
                }
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
    }
    return since(start);
}

const std::vector<std::string> kSwitches = {"-R", "-O", "-a"};

// One survey of a fresh copy of the server, the copy removed afterwards.
bool surveyCopy(const Server& server, const std::string& name, RunResult& r) {
    fs::path copy = freshCopy(server, name);
    r = load(copy, kSwitches);
    std::error_code ec;
    fs::remove_all(copy, ec);
    if (!r.ok) std::fprintf(stderr, "the survey run on %s failed\n", copy.c_str());
    return r.ok;
}

// Three rounds, each on a fresh copy: a raw scan, then the first and the second survey run;
// the best of each is compared, so that a busy moment of the machine bends neither side.
bool ratio(const Options& o, Server& big) {
    if (!generate(o, 500, 2000, big)) return false;
    long long rows = 0, bytes = 0;
    double raw = 1e9;
    RunResult first, second;
    first.seconds = second.seconds = 1e9;
    std::size_t files = 0;
    for (int round = 0; round < 3; ++round) {
        fs::path copy = freshCopy(big, "ratio");
        std::vector<fs::path> copied = surveyedFiles(copy);
        files = copied.size();
        if (round == 0) rawScanSeconds(copied, rows, bytes);  // warms the page cache for both sides alike
        raw = std::min(raw, rawScanSeconds(copied, rows, bytes));
        RunResult a = load(copy, kSwitches);
        RunResult b = load(copy, kSwitches);
        std::error_code ec;
        fs::remove_all(copy, ec);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "the survey run failed\n");
            return false;
        }
        if (a.seconds < first.seconds) first = a;
        if (b.seconds < second.seconds) second = b;
    }
    std::printf("\n1. survey against a raw scan: %lld documents in %zu database files (best of 3 rounds)\n", big.documents, files);
    std::printf("   raw SQLite scan of the same files: %.2f s (%lld rows, %.0f MB)\n", raw, rows, bytes / 1048576.0);
    std::printf("   load quorvel -R -O -a, first run:  %.2f s, %d databases surveyed, peak %ld KB (own %ld KB), %.2fx the raw scan\n",
                first.seconds, first.processed, first.maxResidentKB, first.maxAnonymousKB, first.seconds / raw);
    std::printf("   load quorvel -R -O -a, second run: %.2f s, peak %ld KB (own %ld KB), %.2fx the raw scan\n", second.seconds,
                second.maxResidentKB, second.maxAnonymousKB, second.seconds / raw);
    std::printf("   goal at most 3x: %s\n", first.seconds <= 3 * raw && second.seconds <= 3 * raw ? "met" : "NOT met");
    return true;
}

// Flat is judged on the task's own (anonymous) memory; the total also counts the pages of the
// database files that the store maps while it reads them.
bool memory(const Options& o) {
    std::printf("\n2. peak resident size of the task by number of mail files (500 documents each)\n");
    long total[2] = {0, 0}, own[2] = {0, 0};
    int i = 0;
    const int counts[2] = {100, 2000};
    for (int mailFiles : counts) {
        Server server;
        if (!generate(o, mailFiles, 500, server)) return false;
        RunResult r;
        if (!surveyCopy(server, "memory", r)) return false;
        total[i] = r.maxResidentKB;
        own[i] = r.maxAnonymousKB;
        ++i;
        std::printf("   %4d mail files, %7lld documents: %.2f s (%.1f ms per mail file), peak %.1f MB, of it %.1f MB the task's own\n",
                    mailFiles, server.documents, r.seconds, r.seconds / mailFiles * 1e3, r.maxResidentKB / 1024.0,
                    r.maxAnonymousKB / 1024.0);
    }
    bool flat = own[0] > 0 && own[1] < 2 * own[0];
    std::printf("   goal flat and under 100 MB: %s (2000 / 100 mail files: %.2fx in all, %.2fx of the task's own; "
                "the task's own grows %.2f KB per added mail file)\n",
                total[1] < 100 * 1024 && flat ? "met" : "NOT met", double(total[1]) / total[0],
                own[0] ? double(own[1]) / own[0] : 0.0, double(own[1] - own[0]) / (counts[1] - counts[0]));
    return true;
}

// Linear means a fixed cost per mail file plus a cost for every further document that does not
// grow with the server: the second step of the series must cost no more per added document.
bool linear(const Options& o, Server& big) {
    std::printf("\n3. time by number of documents (500 mail files)\n");
    double seconds[3] = {0, 0, 0};
    double documents[3] = {0, 0, 0};
    int i = 0;
    for (int docs : {500, 1000, 2000}) {
        Server server;
        if (docs == 2000 && !big.dir.empty())
            server = big;
        else if (!generate(o, 500, docs, server))
            return false;
        // The fastest of three runs, so that a busy moment of the machine bends no point.
        RunResult r;
        for (int run = 0; run < 3; ++run) {
            RunResult again;
            if (!surveyCopy(server, "linear", again)) return false;
            if (run == 0 || again.seconds < r.seconds) r = again;
        }
        seconds[i] = r.seconds;
        documents[i] = static_cast<double>(server.documents);
        std::printf("   %8lld documents: %.2f s, %.1f us per document, peak %ld KB\n", server.documents, r.seconds,
                    r.seconds / documents[i] * 1e6, r.maxResidentKB);
        ++i;
    }
    double first = (seconds[1] - seconds[0]) / (documents[1] - documents[0]) * 1e6;
    double second = (seconds[2] - seconds[1]) / (documents[2] - documents[1]) * 1e6;
    double fixed = seconds[0] - first * documents[0] / 1e6;
    std::printf("   per added document: %.1f us from the first to the second, %.1f us from the second to the third; "
                "about %.1f ms per mail file besides\n",
                first, second, fixed / 500 * 1e3);
    // Linear or better: an added document must not cost more in the larger server (within
    // the machine's noise of a quarter); a cheaper later step is no fault.
    std::printf("   goal linear: %s (the second step costs %.2fx the first per added document)\n",
                first > 0 && second > 0 && second < 1.25 * first ? "met" : "NOT met", second / first);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    std::error_code ec;
    fs::create_directories(o.dir, ec);
    Server big;
    bool ok = true;
    if (ok && (o.only.empty() || o.only == "ratio")) ok = ratio(o, big);
    if (ok && (o.only.empty() || o.only == "memory")) ok = memory(o);
    if (ok && (o.only.empty() || o.only == "linear")) ok = linear(o, big);
    if (!o.keep) fs::remove_all(o.dir, ec);
    return ok ? 0 : 1;
}
