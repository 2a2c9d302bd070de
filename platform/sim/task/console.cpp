// Console lines: standard output, one per line exactly as written, and <server>/console.log
// behind the server's local time.
#include "task/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "errors.h"
#include "plat/task.h"
#include "runtime.h"
#include "task/runfiles.h"
#include "time/timecore.h"

namespace sim {

namespace {

struct ConsoleState {
    std::vector<std::string> lines;
    bool echo = true;
    bool keep = true;
};

ConsoleState& console() {
    static ConsoleState s;
    return s;
}

}  // namespace

const std::vector<std::string>& consoleLines() { return console().lines; }
void clearConsole() { console().lines.clear(); }
void setConsoleEcho(bool on) { console().echo = on; }
void setConsoleKeep(bool on) { console().keep = on; }

}  // namespace sim

namespace plat {

void logLine(const char* text, Status status) {
    // A fault loses the line, as a console that cannot be written would.
    SIM_OPERATION("logLine");
    if (simCall_.status) return;
    std::string line = text ? text : "";
    if (status != 0) {
        const char* error = sim::errorTextFor(status);
        line += std::string(": ") + (*error ? error : "status " + std::to_string(errorCode(status)));
    }
    auto& state = sim::console();
    if (state.keep) state.lines.push_back(line);
    if (state.echo) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (sim::Runtime::running()) {
        // One write of the whole line at the end of the file, as the file stream made it.
        const std::string entry = sim::timecore::toText(sim::timecore::now()) + "  " + line + "\n";
        const std::filesystem::path log = sim::Runtime::get().serverDir() / "console.log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            sim::runfiles::writeAll(fd, entry);
            ::close(fd);
        }
    }
}

}  // namespace plat
