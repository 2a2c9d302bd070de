// The task status list: one file per status line under run/status, so that the list outlives
// the process and `domsim show DIR tasks` reads it from outside.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "crash.h"
#include "plat/task.h"
#include "runtime.h"
#include "task/runfiles.h"
#include "task/taskctl.h"

namespace sim::task {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxText = 255;

struct Line {
    std::string task;
    std::string text;
    fs::path file;
    bool spareMade = false;  // a spare file beside it holds an earlier row
    // Once the spare is made, both files stay open: a row is then written and swapped in
    // without opening either.
    std::string spare;
    int spareFd = -1, rowFd = -1;
};

// A hidden file beside a row file that the next row is written into and then swapped with it.
fs::path spareOf(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".spare"); }

void closeFiles(Line& line) {
    if (line.spareFd >= 0) ::close(line.spareFd);
    if (line.rowFd >= 0) ::close(line.rowFd);
    line.spareFd = line.rowFd = -1;
}

void removeSpare(Line& line) {
    closeFiles(line);
    if (!line.spareMade) return;
    std::error_code ec;
    fs::remove(line.spare, ec);
    line.spareMade = false;
}

struct StatusState {
    std::map<plat::StatusLineHandle, Line> lines;
    plat::StatusLineHandle next = 1;
    plat::StatusLineHandle defaultLine = 0;
};

StatusState& state() {
    static StatusState s;
    return s;
}

void resetLines() {
    // The files stay: the list shows a task's last line after the task has ended.
    for (auto& [handle, line] : state().lines) removeSpare(line);
    state() = StatusState{};
}

void ensureAuditSource() {
    static bool registered = [] {
        registerAuditSource({"status lines", [](std::vector<std::string>&) {}, resetLines});
        return true;
    }();
    (void)registered;
}

struct RowFile {
    std::string owner;
    std::string task;
    std::string text;
};

// "<seq>-<pid>-<nonce>-<n>": the owner is the middle part.
std::string ownerOf(const std::string& fileName) {
    std::size_t first = fileName.find('-');
    std::size_t last = fileName.rfind('-');
    if (first == std::string::npos || last <= first) return "";
    return fileName.substr(first + 1, last - first - 1);
}

std::optional<RowFile> readRow(const fs::path& file) {
    auto content = runfiles::readSmall(file, 4096);
    if (!content) return std::nullopt;
    RowFile row;
    row.owner = ownerOf(file.filename().string());
    std::size_t nl = content->find('\n');
    row.task = content->substr(0, nl);
    row.text = nl == std::string::npos ? "" : content->substr(nl + 1);
    return row;
}

// A row is written whole and then swapped in, so that a reader sees either row. After the first,
// the one swapped out is the file the next row is written into: a new file per row and the
// replaced one would cost the file system a create, a forced write-out and a removal each time.
void writeRow(Line& line) {
    const std::string content = line.task + "\n" + line.text;
    if (line.spareFd >= 0) {  // the spare is made and open
        const int fd = line.spareFd;
        const bool ok = crash::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()) &&
                        ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
        if (ok && ::renameat2(AT_FDCWD, line.spare.c_str(), AT_FDCWD, line.file.c_str(), RENAME_EXCHANGE) == 0) {
            // The names changed places: the file written is the row now, the row the spare.
            std::swap(line.spareFd, line.rowFd);
            return;
        }
        removeSpare(line);
    }
    // A file system that cannot swap keeps writing whole files.
    static bool cannotSwap = false;
    if (!runfiles::writeWhole(line.file, content) || cannotSwap) return;
    // The spare starts as a copy of the row.
    line.spare = spareOf(line.file).native();
    int fd = ::open(line.spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool written = runfiles::writeAll(fd, content);
    line.spareMade = true;
    line.rowFd = fd;  // the row once swapped in
    if (!written) {
        removeSpare(line);
    } else if (::renameat2(AT_FDCWD, line.spare.c_str(), AT_FDCWD, line.file.c_str(), RENAME_EXCHANGE) != 0) {
        cannotSwap = errno == EINVAL || errno == ENOSYS || errno == EXDEV;
        removeSpare(line);
    } else {
        line.spareFd = ::open(line.spare.c_str(), O_WRONLY | O_CLOEXEC);
        if (line.spareFd < 0) removeSpare(line);
    }
}

// A new line of a task replaces the lines that ended processes left for the same task name.
// A hidden file of an ended process (a spare, or a row it was killed while writing) holds no
// line anyone shows: it goes whatever its task.
void removeLeftLines(const fs::path& serverDir, std::string_view task) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(statusDir(serverDir), ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty()) continue;
        if (name[0] == '.') {
            const std::string row = name.substr(1, name.find('.', 1) - 1);
            const std::string owner = ownerOf(row);
            if (!owner.empty() && !processAlive(serverDir, owner)) fs::remove(entry.path(), ec);
            continue;
        }
        auto row = readRow(entry.path());
        if (row && runfiles::sameName(row->task, task) && !processAlive(serverDir, row->owner)) {
            fs::remove(entry.path(), ec);
            fs::remove(spareOf(entry.path()), ec);
        }
    }
}

std::string cut(const char* text, std::size_t max) {
    std::string s = text ? text : "";
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

std::vector<StatusRow> statusRows(const fs::path& serverDir) {
    std::vector<std::pair<std::string, StatusRow>> named;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(statusDir(serverDir), ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (auto row = readRow(entry.path()))
            named.emplace_back(name, StatusRow{row->task, row->text, processAlive(serverDir, row->owner)});
    }
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StatusRow> rows;
    for (auto& [name, row] : named) rows.push_back(std::move(row));
    return rows;
}

}  // namespace sim::task

namespace plat {

using sim::task::state;

void setStatusText(const char* text) {
    SIM_OPERATION("setStatusText");
    if (simCall_.status) return;
    sim::task::ensureAuditSource();
    auto it = state().lines.find(state().defaultLine);
    if (it == state().lines.end()) return;
    it->second.text = sim::task::cut(text, sim::task::kMaxText);
    sim::task::writeRow(it->second);
}

void queryTaskDefaults(ModuleHandle* module, StatusLineHandle* line) {
    SIM_OPERATION("queryTaskDefaults");
    bool fault = simCall_.status != 0;
    sim::task::ensureAuditSource();
    if (module) *module = fault ? 0 : sim::task::kModule;
    if (line) *line = fault ? 0 : state().defaultLine;
}

void deleteStatusLine(StatusLineHandle line) {
    SIM_OPERATION("deleteStatusLine");
    if (simCall_.status) return;
    sim::task::ensureAuditSource();
    auto it = state().lines.find(line);
    if (it == state().lines.end()) return;
    std::error_code ec;
    std::filesystem::remove(it->second.file, ec);
    sim::task::removeSpare(it->second);
    if (state().defaultLine == line) state().defaultLine = 0;
    state().lines.erase(it);
}

StatusLineHandle createStatusLine(const char* taskName) {
    SIM_OPERATION("createStatusLine");
    if (simCall_.status) return 0;
    sim::task::ensureAuditSource();
    const std::string& owner = sim::task::processId();
    if (owner.empty() || !taskName) return 0;
    const auto& serverDir = sim::Runtime::get().serverDir();
    std::error_code ec;
    std::filesystem::create_directories(sim::task::statusDir(serverDir), ec);
    sim::task::Line line;
    line.task = sim::task::cut(taskName, sim::task::kMaxText);
    sim::task::removeLeftLines(serverDir, line.task);
    StatusLineHandle handle = state().next++;
    // The name sorts in creation order: nanoseconds of the clock, zero-padded.
    auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    char seq[32];
    std::snprintf(seq, sizeof seq, "%020lld", static_cast<long long>(stamp));
    line.file = sim::task::statusDir(serverDir) / (std::string(seq) + "-" + owner + "-" + std::to_string(handle));
    if (!std::filesystem::exists(line.file.parent_path(), ec)) return 0;
    sim::task::writeRow(line);
    state().lines.emplace(handle, std::move(line));
    return handle;
}

void setDefaultStatusLine(ModuleHandle module, StatusLineHandle line) {
    SIM_OPERATION("setDefaultStatusLine");
    if (simCall_.status) return;
    sim::task::ensureAuditSource();
    if (module != sim::task::kModule || !state().lines.count(line)) return;
    state().defaultLine = line;
}

}  // namespace plat
