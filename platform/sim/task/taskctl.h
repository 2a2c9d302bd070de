// Task control of the emulated server, for the task's start-up and for domsim: the running
// tasks of a server folder, their status lines and their stop requests, all kept as files
// under <server>/run/ so that other processes see them:
//   run/proc/<pid>-<nonce>        one per running process, locked while it lives; holds the
//                                 task name
//   run/proc/<pid>-<nonce>.quit   a stop request for that process (domsim tell)
//   run/status/<seq>-<owner>-<n>  one per status line: task name, newline, status text; it
//                                 stays when the process ends, as a server shows a task's last
//                                 line, until a new line of the same task name replaces it
//   run/queues/<NAME>             a message queue name, claimed with flock while a process
//                                 holds it
// A new process gets a new nonce, so a request left from an earlier run never stops a new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace sim::task {

// The module handle the emulator gives every task process.
constexpr plat::ModuleHandle kModule = 1;

// Registers this process (its runtime must be started) as the running task `name`, so that
// `domsim tell DIR name quit` finds it, and gives the task a default status line named as the
// task with an empty text, as a server does for a task it loads.
void beginTask(std::string_view name);

// SIGINT and SIGTERM become stop requests of this process.
void installStopSignals();

// Asks every live task of that name (letter case ignored) on a server folder to stop. Answers
// the process IDs asked.
std::vector<long> requestStop(const std::filesystem::path& serverDir, std::string_view taskName);

struct StatusRow {
    std::string task;
    std::string text;
    bool live = false;  // the process that made the line still runs
};
// The task status list of a server folder, in the order the lines were made.
std::vector<StatusRow> statusRows(const std::filesystem::path& serverDir);

// Folders below a server folder.
std::filesystem::path procDir(const std::filesystem::path& serverDir);
std::filesystem::path statusDir(const std::filesystem::path& serverDir);
std::filesystem::path queueDir(const std::filesystem::path& serverDir);

// This process's identity in run/proc ("<pid>-<nonce>"), made on first use while the runtime
// runs; empty without a runtime.
const std::string& processId();
// True while the process of an identity in run/proc lives.
bool processAlive(const std::filesystem::path& serverDir, const std::string& id);

}  // namespace sim::task
