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

}  // namespace sim
