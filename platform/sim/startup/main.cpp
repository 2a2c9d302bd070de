// The emulated platform's start-up of a task executable: finds the server folder that
// `domsim load` hands over in DOMSIM_SERVER, starts the runtime, calls the system's main
// routine with the argument vector unchanged and exits with its status word.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "plat/task.h"
#include "runtime.h"
#include "store/signals.h"
#include "task/console.h"
#include "task/taskctl.h"
#include "time/timecore.h"

namespace {

constexpr int kStartFailed = 1;
constexpr int kAuditFailed = 70;

// A server folder whose clock or zone the emulator cannot honour must not run with a guess.
bool checkSettings(const char* task, std::string& message) {
    const auto& settings = sim::Runtime::get().settings();
    std::string zone = settings.get("Timezone", "UTC");
    if (!sim::timecore::knownZone(zone)) {
        message = std::string(task) + ": notes.ini: unknown time zone '" + zone + "'";
        return false;
    }
    if (auto clock = settings.get("SimClock"); clock && !clock->empty()) {
        auto t = sim::timecore::parseFixtureTime(*clock);
        if (!t || sim::timecore::isMinimum(*t) || sim::timecore::isNoYear(*t)) {
            message = std::string(task) + ": notes.ini: SimClock '" + *clock + "' is no ISO 8601 time";
            return false;
        }
    }
    if (auto signals = settings.get("SimCollectionSignal")) {
        try {
            sim::store::parseSignalRules(*signals);
        } catch (const std::invalid_argument& e) {
            message = std::string(task) + ": notes.ini: " + e.what();
            return false;
        }
    }
    return true;
}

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
    if (plat::Status s = sim::Runtime::start(server, &message)) {
        std::fprintf(stderr, "%s: cannot start on server folder %s: %s (status %u)\n", task, server, message.c_str(), s);
        return kStartFailed;
    }
    if (!checkSettings(task, message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        sim::Runtime::stop();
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
    if (sim::Runtime::get().settings().getNumber("SimAuditOnExit", 0) == 1) {
        for (const auto& leak : sim::audit()) {
            std::fprintf(stderr, "%s: audit: %s\n", task, leak.c_str());
            auditFailed = true;
        }
    }
    sim::Runtime::stop();
    if (auditFailed) return kAuditFailed;
    return exitCodeOf(status);
}
