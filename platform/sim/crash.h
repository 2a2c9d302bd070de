// Crash points: a server that goes down at a chosen moment, for tests that must not depend on
// timing. SimCrash=OP:N[:before|after] ends the process at the N-th call of a platform
// operation (its fault point counts the calls); SimCrashWrite=N[:torn] at the N-th write of
// the store to a file of the server folder, before it or after its first half. The process
// ends with SIGKILL: no destructor, no flush, no close runs. SimHold=OP:N stops the process
// (SIGSTOP) before the N-th call of OP, so that a test can act while a task is certainly in the
// middle of its run; SIGCONT lets the call go on.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sim::crash {

struct CallPoint {
    std::string operation;
    std::uint64_t call = 1;
    bool after = false;
};

struct WritePoint {
    std::uint64_t write = 1;
    bool torn = false;
};

// The settings' grammar; std::invalid_argument names the setting, its value and what is wrong.
CallPoint parseCallPoint(std::string_view value);
CallPoint parseHoldPoint(std::string_view value);  // OP:N
WritePoint parseWritePoint(std::string_view value);

[[noreturn]] void now();
void hold();

// Counts the writes of the store to files under serverDir from here on, SQLite's included,
// and ends the process at the point's write. disarm ends the counting.
void armWrites(WritePoint point, const std::filesystem::path& serverDir);
void disarm();

namespace detail {
extern bool writesArmed;
ssize_t countedWrite(int fd, const void* data, std::size_t size);
ssize_t countedPwrite(int fd, const void* data, std::size_t size, off_t offset);
}  // namespace detail

// The store's own writes (run files, console log) go through these: unarmed, one branch more
// than the system call.
inline ssize_t write(int fd, const void* data, std::size_t size) {
    if (detail::writesArmed) [[unlikely]]
        return detail::countedWrite(fd, data, size);
    return ::write(fd, data, size);
}
inline ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (detail::writesArmed) [[unlikely]]
        return detail::countedPwrite(fd, data, size, offset);
    return ::pwrite(fd, data, size, offset);
}

}  // namespace sim::crash
