// The task process on its server: identity under run/proc, stop requests and yields.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <random>

#include "plat/task.h"
#include "runtime.h"
#include "task/runfiles.h"
#include "task/taskctl.h"

namespace sim::task {

namespace {

namespace fs = std::filesystem;

// Written by the signal handler, hence volatile sig_atomic_t, a type that a handler may set
// without a torn write.
volatile std::sig_atomic_t signalledStop = 0;

// An empty id means that this process has no entry under run/proc. While claim is held, the lock
// on that entry tells other processes that this one lives.
struct ProcessState {
    std::string id;
    fs::path serverDir;
    std::string quitFile;  // where a stop request for this process appears
    runfiles::Claim claim;
    // Stays true once set, even if the .quit file disappears; only resetProcess clears it.
    bool stopSeen = false;
    std::uint64_t yields = 0;
};

ProcessState& state() {
    static ProcessState s;
    return s;
}

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Entries of processes that died (killed, crashed) go away with their stop requests.
void removeDeadEntries(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // Names with a leading dot are temporary files that runfiles has not renamed yet, so they
        // are left alone.
        if (name.empty() || name[0] == '.') continue;
        if (endsWith(name, ".quit")) {
            // Cuts the five characters of ".quit": "412-ab.quit" belongs to "412-ab" and goes when
            // that entry no longer exists.
            if (!fs::exists(dir / name.substr(0, name.size() - 5), ec)) fs::remove(entry.path(), ec);
            continue;
        }
        // The lock decides, not the process number in the name, because the system may give that
        // number to a new process.
        if (!runfiles::isHeld(entry.path())) {
            fs::remove(entry.path(), ec);
            fs::remove(dir / (name + ".quit"), ec);
        }
    }
}

// Gives up the identity: the files are removed while the lock is still held and before serverDir
// is cleared, since their paths are built from it. Runs as the audit source's reset and before
// processId makes a new identity.
void resetProcess() {
    ProcessState& s = state();
    if (!s.id.empty()) {
        std::error_code ec;
        fs::remove(procDir(s.serverDir) / (s.id + ".quit"), ec);
        fs::remove(procDir(s.serverDir) / s.id, ec);
    }
    s.claim.release();
    s.id.clear();
    s.serverDir.clear();
    s.quitFile.clear();
    s.stopSeen = false;
    s.yields = 0;
    signalledStop = 0;
}

// The static's initializer runs once, so repeated calls register a single source. Its report
// callback adds nothing; only the reset matters here.
void ensureAuditSource() {
    static bool registered = [] {
        registerAuditSource({"task process", [](std::vector<std::string>&) {}, resetProcess});
        return true;
    }();
    (void)registered;
}

bool stopFileExists() {
    ProcessState& s = state();
    if (s.id.empty()) return false;
    struct stat st {};
    return ::stat(s.quitFile.c_str(), &st) == 0;
}

// The flags are tested first, so the file system is asked only until a stop has been seen.
bool stopped() {
    if (signalledStop || state().stopSeen) return true;
    if (stopFileExists()) state().stopSeen = true;
    return state().stopSeen;
}

void onStopSignal(int) { signalledStop = 1; }

}  // namespace

fs::path procDir(const fs::path& serverDir) { return serverDir / "run" / "proc"; }
fs::path statusDir(const fs::path& serverDir) { return serverDir / "run" / "status"; }
fs::path queueDir(const fs::path& serverDir) { return serverDir / "run" / "queues"; }

// Makes the identity on first use and returns a reference to the stored id, whose text changes on
// a reset. The id is empty without a running Runtime or when no entry could be created.
const std::string& processId() {
    ensureAuditSource();
    ProcessState& s = state();
    if (!Runtime::running()) {
        static const std::string none;
        return none;
    }
    const fs::path& serverDir = Runtime::get().serverDir();
    // A Runtime on another server directory needs a new identity there, so the old one is dropped
    // below.
    if (!s.id.empty() && s.serverDir == serverDir) return s.id;
    resetProcess();
    std::error_code ec;
    fs::create_directories(procDir(serverDir), ec);
    removeDeadEntries(procDir(serverDir));
    std::random_device random;
    for (int attempt = 0; attempt < 5 && s.id.empty(); ++attempt) {
        char nonce[32];
        std::snprintf(nonce, sizeof nonce, "%08x%08x", random(), random());
        // Process 412 gets an id such as "412-0000002a9f3c1b77". The number must come first,
        // because requestStop reads it back from the file name.
        std::string id = std::to_string(::getpid()) + "-" + nonce;
        if (auto claim = runfiles::Claim::create(procDir(serverDir) / id, "")) {
            s.claim = std::move(*claim);
            s.id = id;
            s.serverDir = serverDir;
            s.quitFile = (procDir(serverDir) / (id + ".quit")).native();
        }
    }
    return s.id;
}

// An empty id is ruled out first, since the path would then name the directory itself.
bool processAlive(const fs::path& serverDir, const std::string& id) {
    return !id.empty() && runfiles::isHeld(procDir(serverDir) / id);
}

void beginTask(std::string_view name) {
    if (processId().empty()) return;
    // The entry was created empty; the task name written here is what requestStop compares.
    state().claim.replaceContent(name);
    plat::StatusLineHandle line = plat::createStatusLine(std::string(name).c_str());
    plat::setDefaultStatusLine(kModule, line);
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the signal instead of failing with EINTR, so the task
    // notices the stop when it next asks for it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Asks each live process running taskName to stop and returns the process numbers for which the
// request was written. It does not wait for them to end.
std::vector<long> requestStop(const fs::path& serverDir, std::string_view taskName) {
    std::vector<long> asked;
    fs::path dir = procDir(serverDir);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.' || endsWith(name, ".quit")) continue;
        auto task = runfiles::readSmall(entry.path(), 1024);
        if (!task || !runfiles::sameName(*task, taskName) || !runfiles::isHeld(entry.path())) continue;
        // The file's existence is the request; its content is not read by stopFileExists. strtol
        // ends at the '-', so "412-0000002a9f3c1b77" yields 412.
        if (runfiles::writeWhole(dir / (name + ".quit"), "quit\n")) asked.push_back(std::strtol(name.c_str(), nullptr, 10));
    }
    return asked;
}

}  // namespace sim::task

namespace plat {

int isStopRequested() {
    SIM_OPERATION("isStopRequested");
    if (simCall_.status) return 1;
    sim::task::ensureAuditSource();
    return sim::task::stopped() ? 1 : 0;
}

int yieldToServer() {
    SIM_OPERATION("yieldToServer");
    if (simCall_.status) return 1;
    sim::task::ensureAuditSource();
    auto& s = sim::task::state();
    ++s.yields;
    if (sim::Runtime::running()) {
        long after = sim::Runtime::get().settings().getNumber("SimStopAfterYields", 0);
        // With SimStopAfterYields at 3, the third yield sets stopSeen, and that call and later
        // ones return 1. Zero, the default, sets no limit.
        if (after > 0 && s.yields >= static_cast<std::uint64_t>(after)) s.stopSeen = true;
    }
    return sim::task::stopped() ? 1 : 0;
}

}  // namespace plat
