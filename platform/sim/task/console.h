// The server console as the emulator keeps it: every line that plat::logLine wrote, in order,
// for tests that run the system in their own process.
#pragma once

#include <string>
#include <vector>

namespace sim {

const std::vector<std::string>& consoleLines();
void clearConsole();
// Whether console lines also go to standard output (on by default; the task's start-up keeps
// it on, tests may turn it off to keep their output short).
void setConsoleEcho(bool on);
// Whether the lines are also kept for consoleLines (on by default; a task process turns it
// off, so that a long run holds none of its output in memory).
void setConsoleKeep(bool on);

}  // namespace sim
