// Database files left in the states that another process's commits and checkpoints leave them
// in, built step by step rather than by timing a kill.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Leaves `file` as a checkpoint cut short after its first page leaves it: more rows committed
// to its -wal that grow the file past its end, and page 1 of the last commit already copied
// into the file, which is still as short as before. SQLite opens it soundly (it replays the
// log). Answers "" or what went wrong.
std::string interruptCheckpoint(const std::filesystem::path& file);

}  // namespace testing_support
