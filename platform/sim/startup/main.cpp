// The emulated platform's start-up of a task executable: finds the server folder that
// `domsim load` hands over in DOMSIM_SERVER, starts the runtime, calls the system's main
// routine with the argument vector unchanged and exits with its status word.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "plat/task.h"
#include "runtime.h"
#include "task/console.h"
#include "task/taskctl.h"

namespace {

constexpr int kStartFailed = 1;
constexpr int kAuditFailed = 70;

// Exit codes hold 8 bits: a status word that does not fit is reported as 255 (and on stderr).
int exitCodeOf(plat::Status status) { return status <= 255 ? status : 255; }

}  // namespace

int main(int argc, char* argv[]) {
    const char* task = argc > 0 && argv[0] ? argv[0] : "task";
    const char* server = std::getenv("DOMSIM_SERVER");
    if (!server || !*server) {
        std::fprintf(stderr, "%s: no server folder: start the task with 'domsim load DIR %s'\n", task, task);
        return kStartFailed;
    }
    sim::setConsoleKeep(false);
    std::string message;
    // The runtime checks notes.ini and names every setting it cannot use, one per line.
    if (plat::Status s = sim::Runtime::start(server, &message)) {
        for (std::size_t pos = 0; pos < message.size();) {
            std::size_t end = std::min(message.find('\n', pos), message.size());
            std::fprintf(stderr, "%s: %.*s\n", task, static_cast<int>(end - pos), message.data() + pos);
            pos = end + 1;
        }
        std::fprintf(stderr, "%s: cannot start on server folder %s (status %u)\n", task, server, s);
        return kStartFailed;
    }
    sim::task::beginTask(task);
    sim::task::installStopSignals();

    plat::Status status = 0;
    try {
        status = taskMain(sim::task::kModule, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: ended by an unhandled exception: %s\n", task, e.what());
        status = 0xFFFF;
    } catch (...) {
        std::fprintf(stderr, "%s: ended by an unhandled exception\n", task);
        status = 0xFFFF;
    }
    if (status > 255) std::fprintf(stderr, "%s: status word 0x%04X\n", task, status);

    // Which operations the run reached and how often: what a sweep of fault rules walks through.
    if (auto file = sim::Runtime::get().settings().get("SimCallCounts"); file && !file->empty()) {
        const std::filesystem::path path = sim::Runtime::get().serverDir() / *file;  // relative: in the server folder
        if (std::FILE* out = std::fopen(path.c_str(), "w")) {
            for (const auto& [operation, calls] : sim::faults().callCounts())
                std::fprintf(out, "%s %llu\n", operation.c_str(), static_cast<unsigned long long>(calls));
            std::fclose(out);
        } else {
            std::fprintf(stderr, "%s: SimCallCounts: cannot write %s\n", task, path.c_str());
        }
    }

    bool auditFailed = false;
    if (sim::Runtime::get().settings().get("SimAuditOnExit", "") == "1") {
        for (const auto& leak : sim::audit()) {
            std::fprintf(stderr, "%s: audit: %s\n", task, leak.c_str());
            auditFailed = true;
        }
    }
    sim::Runtime::stop();
    if (auditFailed) return kAuditFailed;
    return exitCodeOf(status);
}
