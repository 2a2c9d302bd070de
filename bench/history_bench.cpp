// The history at scale: a generated server of --mailboxes mail files surveyed once, a history of
// --nights nights made from its summaries (sizes growing, a mailbox in fifty gone on some
// nights), then
//   - adding a night at that many mailboxes: time and bytes the database grows by;
//   - `domsim report DIR --history DB --html FILE` over the whole history: wall time and peak
//     memory, the first report adding the survey's night and the later ones finding it kept;
//   - the page: its size and its load time in headless Chromium (navigation start to the end
//     of the load event, the page's own script included), three loads.
//   history_bench [--mailboxes N] [--nights N] [--dir DIR] [--rounds N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser.h"
#include "report/History.h"
#include "report/Report.h"
#include "runtime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Steady clock, so a change of the system time during a run cannot distort a figure.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// What one child process cost. The status stays -1 when the fork or the wait fails, so a caller
// that tests for 0 catches that case as well.
struct Run {
    int status = -1;
    double seconds = 0;
    long maxResidentKB = 0;
};

// Forks, replaces the child with the program named by args[0], and waits for it. The path is used
// as given, with no PATH search. Quiet drops standard output only, so the child's error messages
// still reach the terminal.
Run run(const std::vector<std::string>& args, bool quiet = true) {
    Run r;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            std::FILE* null = std::fopen("/dev/null", "w");
            if (null) ::dup2(::fileno(null), 1);
        }
        // execv wants mutable pointers and a null at the end. The pointers lead into the strings
        // of args, which must stay alive until the exec. If the exec fails, _exit ends the child
        // without flushing stdio buffers copied from the parent, which would print their text
        // twice.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // wait4 hands back the usage of this one child, so the peak memory of an earlier, larger run
    // cannot leak into the figure.
    struct rusage usage {};
    int status = 0;
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        // A child ended by a signal gets 128 plus its number, as shells do: signal 9 gives 137.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.maxResidentKB = usage.ru_maxrss;
    }
    r.seconds = seconds(start);
    return r;
}

// In WAL mode committed pages can sit in the -wal file until a checkpoint, so both files are
// counted. One that does not exist adds nothing.
std::uintmax_t databaseBytes(const fs::path& file) {
    std::uintmax_t total = 0;
    for (const char* tail : {"", "-wal"}) {
        std::error_code ec;
        const auto size = fs::file_size(fs::path(file.string() + tail), ec);
        if (!ec) total += size;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mailboxes = 10000, nights = 365, rounds = 3;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--mailboxes") mailboxes = std::stoul(value);
        else if (option == "--nights") nights = std::stoul(value);
        else if (option == "--rounds") rounds = std::stoul(value);
        else if (option == "--dir") dir = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const std::string domsim = std::string(QUORVEL_BIN_DIR) + "/domsim";
    const fs::path root = dir.empty() ? fs::temp_directory_path() / ("history_bench_" + std::to_string(::getpid())) : fs::path(dir);
    // Both sizes are part of the name, so runs with other sizes can share one --dir without taking
    // each other's server.
    const fs::path server = root / ("server_" + std::to_string(mailboxes) + "x" + std::to_string(nights));
    const fs::path history = server / "data" / "quorvel-history.nsf";
    fs::create_directories(root);

    // With a history already in place the build and its timings are skipped, and only the reports
    // and the page are measured.
    if (!fs::exists(history)) {
        fs::remove_all(server);
        if (run({domsim, "generate", server.string(), "--mailfiles", std::to_string(mailboxes), "--docs", "2", "--seed", "1"})
                .status != 0 ||
            run({domsim, "load", server.string(), "quorvel", "-R", "-O", "-a"}).status != 0) {
            std::fprintf(stderr, "cannot make the server in %s\n", server.c_str());
            return 1;
        }
        std::string message;
        // The runtime is needed in this process just for reading the survey and adding nights; it
        // is stopped again before the reports run as processes of their own.
        if (sim::Runtime::start(server, &message) != 0) {
            std::fprintf(stderr, "cannot start the runtime: %s\n", message.c_str());
            return 1;
        }
        const report::ServerReport surveyed = report::readQuorvelDatabase("quorvel.nsf", "");
        std::vector<double> addSeconds;
        std::uintmax_t firstBytes = 0;
        const auto all = Clock::now();
        // Nights before the survey's own, a day apart; the report adds the survey's night.
        for (std::size_t night = 0; night + 1 < nights; ++night) {
            // With 365 nights, night 0 lies 364 days before the survey and the last one made here,
            // night 363, one day before it.
            const std::int64_t back = static_cast<std::int64_t>(nights - 1 - night) * 86400;
            report::ServerReport state;
            std::size_t k = 0;
            // Each mailbox is a copy, so every night is worked out from the survey's own values
            // and changes do not pile up from night to night.
            for (report::Mailbox m : surveyed.mailboxes) {
                // Counted before the skip below, so a mailbox keeps its number on every night. On
                // night 3 numbers 3, 53, 103 and so on are away; on night 4 none is.
                ++k;
                if (k % 50 == night % 50 && night % 7 == 3) continue;  // away that night
                if (m.surveyed) {
                    m.surveyed->unixSeconds -= back;
                    m.surveyed->iso = report::isoDate(m.surveyed->unixSeconds / 86400) + "T07:00:00Z";
                }
                // The share of the surveyed size climbs from 0.6 towards 1, plus a repeatable
                // scatter of 0 to 996 KB. Mailbox 1 at 1000 KB gets 600 + 7919 % 997 = 1540 KB on
                // night 0.
                if (m.sizeKB) *m.sizeKB = std::max(0.0, *m.sizeKB * (0.6 + 0.4 * static_cast<double>(night) / static_cast<double>(nights)) +
                                                           static_cast<double>((k * 7919 + night * 104729) % 997));
                // Mailbox 7 gains 2 documents a night, 200 by night 100; every fifth mailbox keeps
                // its count.
                if (m.documents) *m.documents += static_cast<double>(night * (k % 5));
                state.mailboxes.push_back(m);
            }
            const std::uintmax_t before = databaseBytes(history);
            const auto start = Clock::now();
            try {
                report::addSnapshot("quorvel-history.nsf", state);
            } catch (const report::ReportFailure& e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            addSeconds.push_back(seconds(start));
            // The second night is taken because the first may also carry the cost of setting up
            // the database. With fewer than three nights the figure stays 0.
            if (night == 1) firstBytes = databaseBytes(history) - before;
            if (night % 50 == 0) std::fprintf(stderr, "night %zu of %zu\n", night + 1, nights);
        }
        sim::Runtime::stop();
        // Sorted as a copy, since the last night's time is read from the original order.
        std::vector<double> sorted = addSeconds;
        std::sort(sorted.begin(), sorted.end());
        std::printf("adding a night of %zu mailboxes: median %.3f s, slowest %.3f s, last %.3f s; the second night "
                    "grew the database and its log by %.2f MB; %zu nights in %.1f s, database %.1f MB\n",
                    mailboxes, sorted.empty() ? 0 : sorted[sorted.size() / 2], sorted.empty() ? 0 : sorted.back(),
                    addSeconds.empty() ? 0 : addSeconds.back(), static_cast<double>(firstBytes) / 1e6,
                    addSeconds.size(), seconds(all), static_cast<double>(databaseBytes(history)) / 1e6);
    }

    const fs::path page = root / "history-page.html";
    for (std::size_t round = 1; round <= rounds; ++round) {
        const std::uintmax_t before = databaseBytes(history);
        const Run r = run({domsim, "report", server.string(), "--history", "quorvel-history.nsf", "--html", page.string()});
        if (r.status != 0) {
            std::fprintf(stderr, "the report failed (%d)\n", r.status);
            return 1;
        }
        std::printf("report %zu (%s): %.2f s, peak memory %.1f MB, page %.2f MB, database +%.2f MB\n", round,
                    round == 1 && before != databaseBytes(history) ? "adds the survey's night" : "night kept already",
                    r.seconds, static_cast<double>(r.maxResidentKB) / 1024, static_cast<double>(fs::file_size(page)) / 1e6,
                    static_cast<double>(databaseBytes(history) - before) / 1e6);
    }

    const std::string chromium = report_test::chromiumPath();
    if (chromium.empty()) {
        std::printf("no chromium: page load not measured\n");
        return 0;
    }
    for (std::size_t load = 1; load <= 3; ++load) {
        report_test::Browser browser(chromium);
        browser.openPage(1366, 900);
        const auto start = Clock::now();
        browser.navigate("file://" + fs::absolute(page).string());
        const double wall = seconds(start);
        // The browser's own clock, in milliseconds, leaves out the cost of driving it, which the
        // wall time includes. loadEventEnd is 0 until the load event is over, so this must come
        // after navigate has waited for it.
        const double loaded = browser
                                  .evaluate("(function(){var n=performance.getEntriesByType('navigation')[0];"
                                            "return n.loadEventEnd-n.startTime;})()")
                                  .get<double>();
        const auto rows = browser.evaluate("document.querySelectorAll('#mailboxes tbody tr').length").get<int>();
        std::printf("page load %zu: %.0f ms to the end of the load event (%.2f s by the wall, %d rows shown)\n", load,
                    loaded, wall, rows);
    }
    // A directory given with --dir is kept, so the next run can reuse its server and history.
    if (dir.empty()) fs::remove_all(root);
    return 0;
}
