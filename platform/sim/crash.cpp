/*
 * Parses the texts of the crash, hold and write settings, and ends or stops the process when a
 * point is reached. For write points one counter is shared by the store's own writes and SQLite's:
 * armWrites puts counting functions into SQLite's table of system calls and sets the flag that the
 * inline wrappers test. Each write that comes this way passes isCrashWrite before the real call.
 * The counter, the point, the folder prefix and the saved real calls are shared state, so
 * armWrites sets them before counting starts.
 */
#include "crash.h"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim::crash {

namespace detail {
bool writesArmed = false;
}

namespace {

[[noreturn]] void bad(std::string_view setting, std::string_view value, std::string_view why) {
    throw std::invalid_argument(std::string(setting) + " '" + std::string(value) + "': " + std::string(why));
}

std::uint64_t count(std::string_view setting, std::string_view value, std::string_view text) {
    if (text.empty()) bad(setting, value, "missing count");
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') bad(setting, value, "count '" + std::string(text) + "' is not a decimal number");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so n is at most 0xFFFFFFFF before the next multiplication and
        // the 64-bit value cannot wrap, however long the text is.
        if (n > 0xFFFFFFFFull) bad(setting, value, "count '" + std::string(text) + "' is too large");
    }
    if (n == 0) bad(setting, value, "counts start at 1");
    return n;
}

// A platform operation's name as the fault points know it: a letter, then letters and digits.
bool operationName(std::string_view s) {
    // The cast matters: isalpha and isalnum are undefined for a negative char, which a byte above
    // 0x7F can be.
    return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::uint64_t writesSeen = 0;
WritePoint armedPoint;
std::string serverPrefix;  // the server folder, resolved, with a trailing '/'

using WriteCall = ssize_t (*)(int, const void*, std::size_t);
using PwriteCall = ssize_t (*)(int, const void*, std::size_t, off_t);
WriteCall realWrite = ::write;
PwriteCall realPwrite = ::pwrite;
PwriteCall realPwrite64 = ::pwrite;
sqlite3_vfs* sqliteVfs = nullptr;

bool inServerFolder(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns bounds the path.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    // serverPrefix ends in '/', so with the folder /srv/data a file under /srv/data2 does not
    // match.
    return std::string_view(target, static_cast<std::size_t>(n)).starts_with(serverPrefix);
}

// True when this write is the crash point's: a whole one ends the process here, a torn one
// after its first half has reached the file.
bool isCrashWrite(int fd) {
    if (!inServerFolder(fd)) return false;
    // Counts as it tests, so it must run exactly once per write. With point 3 the first two writes
    // answer false and the third is the point's.
    if (++writesSeen != armedPoint.write) return false;
    if (!armedPoint.torn) now();
    return true;
}

ssize_t sqlitePwrite64(int fd, const void* data, std::size_t size, off_t offset) {
    if (isCrashWrite(fd)) {
        // Half rounds down: 4096 bytes become 2048, a single byte none.
        realPwrite64(fd, data, size / 2, offset);
        now();
    }
    return realPwrite64(fd, data, size, offset);
}

}  // namespace

namespace {

// "OP:N" and what follows a further ':' (empty when nothing does).
CallPoint operationCall(std::string_view setting, std::string_view value, std::string_view form, std::string& rest) {
    CallPoint point;
    const std::size_t c1 = value.find(':');
    if (c1 == std::string_view::npos) bad(setting, value, "expected " + std::string(form));
    point.operation = std::string(value.substr(0, c1));
    if (!operationName(point.operation)) bad(setting, value, "'" + point.operation + "' is no operation name");
    const std::string_view tail = value.substr(c1 + 1);
    const std::size_t c2 = tail.find(':');
    // For "open:3:after" the tail is "3:after", so call becomes 3 and rest "after". Without a
    // second ':' c2 is npos and substr takes the whole tail.
    point.call = count(setting, value, tail.substr(0, c2));
    rest = c2 == std::string_view::npos ? "" : std::string(tail.substr(c2 + 1));
    // A trailing ':' with nothing behind it is an error here, since an empty rest tells the
    // callers that no third part was given.
    if (c2 != std::string_view::npos && rest.empty()) bad(setting, value, "expected " + std::string(form));
    return point;
}

}  // namespace

CallPoint parseCallPoint(std::string_view value) {
    constexpr std::string_view setting = "SimCrash";
    std::string when;
    CallPoint point = operationCall(setting, value, "OP:N[:before|after]", when);
    if (when == "after") point.after = true;
    else if (!when.empty() && when != "before") bad(setting, value, "'" + when + "' is neither before nor after");
    return point;
}

CallPoint parseHoldPoint(std::string_view value) {
    std::string rest;
    CallPoint point = operationCall("SimHold", value, "OP:N", rest);
    if (!rest.empty()) bad("SimHold", value, "expected OP:N");
    return point;
}

WritePoint parseWritePoint(std::string_view value) {
    constexpr std::string_view setting = "SimCrashWrite";
    WritePoint point;
    const std::size_t c = value.find(':');
    point.write = count(setting, value, value.substr(0, c));
    if (c != std::string_view::npos) {
        const std::string how(value.substr(c + 1));
        if (how != "torn") bad(setting, value, "'" + how + "' is not torn");
        point.torn = true;
    }
    return point;
}

void now() {
    ::kill(::getpid(), SIGKILL);
    std::_Exit(137);  // not reached: SIGKILL cannot be caught
}

// SIGSTOP stops the whole process; raise returns here once SIGCONT arrives, and the caller goes
// on.
void hold() { ::raise(SIGSTOP); }

void armWrites(WritePoint point, const std::filesystem::path& serverDir) {
    // Puts SQLite's own calls back before they are read below; armed twice without this, realWrite
    // would become countedWrite and call itself without end.
    disarm();
    std::error_code ec;
    // /proc shows resolved paths, so a symbolic link in serverDir must be resolved too, or no file
    // would match.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(serverDir, ec);
    if (ec) resolved = serverDir;
    serverPrefix = resolved.string();
    if (!serverPrefix.ends_with('/')) serverPrefix += '/';
    writesSeen = 0;
    armedPoint = point;
    // SQLite's own file layer writes through its table of system calls: counted there, so a
    // write is counted as it reaches the system, after the log's gathering.
    sqlite3_initialize();
    sqliteVfs = sqlite3_vfs_find("unix");
    // xSetSystemCall and xGetSystemCall exist only from version 3 of the VFS structure, so
    // iVersion is tested before they are read.
    if (sqliteVfs && sqliteVfs->iVersion >= 3 && sqliteVfs->xSetSystemCall) {
        if (auto f = sqliteVfs->xGetSystemCall(sqliteVfs, "write")) {
            realWrite = reinterpret_cast<WriteCall>(f);
            sqliteVfs->xSetSystemCall(sqliteVfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(detail::countedWrite));
        }
        if (auto f = sqliteVfs->xGetSystemCall(sqliteVfs, "pwrite")) {
            realPwrite = reinterpret_cast<PwriteCall>(f);
            sqliteVfs->xSetSystemCall(sqliteVfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(detail::countedPwrite));
        }
        if (auto f = sqliteVfs->xGetSystemCall(sqliteVfs, "pwrite64")) {
            realPwrite64 = reinterpret_cast<PwriteCall>(f);
            sqliteVfs->xSetSystemCall(sqliteVfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(sqlitePwrite64));
        }
    }
    detail::writesArmed = true;
}

void disarm() {
    if (!detail::writesArmed) return;
    detail::writesArmed = false;
    if (sqliteVfs && sqliteVfs->xSetSystemCall) {
        // A null pointer makes SQLite restore its default call.
        sqliteVfs->xSetSystemCall(sqliteVfs, "write", nullptr);
        sqliteVfs->xSetSystemCall(sqliteVfs, "pwrite", nullptr);
        sqliteVfs->xSetSystemCall(sqliteVfs, "pwrite64", nullptr);
    }
}

namespace detail {

ssize_t countedWrite(int fd, const void* data, std::size_t size) {
    if (isCrashWrite(fd)) {
        realWrite(fd, data, size / 2);
        now();
    }
    return realWrite(fd, data, size);
}

ssize_t countedPwrite(int fd, const void* data, std::size_t size, off_t offset) {
    if (isCrashWrite(fd)) {
        realPwrite(fd, data, size / 2, offset);
        now();
    }
    return realPwrite(fd, data, size, offset);
}

}  // namespace detail

}  // namespace sim::crash
