// Message queues. A name is claimed with flock on run/queues/<NAME>, so a second claim answers
// status::kQueueExists while the holder lives, here or in another process, and the kernel
// frees the claim of a process that dies; a claim file that cannot be made answers
// status::kQueueNotCreated. Names are compared without regard to letter case.
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>

#include "plat/codes.h"
#include "plat/task.h"
#include "runtime.h"
#include "task/runfiles.h"
#include "task/taskctl.h"

namespace sim::task {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxQueueName = 255;

struct QueueState {
    std::map<std::string, runfiles::Claim> claims;  // names this process created
    std::map<plat::QueueHandle, std::string> handles;
    plat::QueueHandle next = 1;
};

QueueState& state() {
    static QueueState s;
    return s;
}

void report(std::vector<std::string>& leaks) {
    for (const auto& [handle, name] : state().handles)
        leaks.push_back("message queue handle " + std::to_string(handle) + " (" + name + ") still open");
    for (const auto& [name, claim] : state().claims) {
        bool opened = false;
        for (const auto& [handle, n] : state().handles) opened = opened || n == name;
        if (!opened) leaks.push_back("message queue " + name + " created and never opened or closed");
    }
}

void reset() {
    QueueState& s = state();
    s.claims.clear();
    s.handles.clear();
}

void ensureAuditSource() {
    static bool registered = [] {
        registerAuditSource({"message queues", report, reset});
        return true;
    }();
    (void)registered;
}

std::string normalName(const char* name) {
    std::string n = name;
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

bool validName(const char* name) {
    if (!name || !*name) return false;
    std::size_t n = 0;
    while (name[n] && n <= kMaxQueueName) ++n;
    return n <= kMaxQueueName;
}

fs::path claimFile(const std::string& name) { return queueDir(Runtime::get().serverDir()) / runfiles::fileSafe(name); }

}  // namespace

}  // namespace sim::task

namespace plat {

Status queueCreate(const char* name, std::uint16_t maxMessages, std::uint32_t options) {
    SIM_FAULT_POINT("queueCreate");
    (void)maxMessages;
    (void)options;
    namespace t = sim::task;
    t::ensureAuditSource();
    if (!sim::Runtime::running()) return status::kNotInitialized;
    if (!t::validName(name)) return status::kBadArgument;
    std::string key = t::normalName(name);
    if (t::state().claims.count(key)) return status::kQueueExists;
    std::error_code ec;
    std::filesystem::create_directories(t::queueDir(sim::Runtime::get().serverDir()), ec);
    // Only a name that a live process holds is "already there"; a claim file that cannot be
    // made (run/ unwritable, not a folder) is a failure of its own.
    bool held = false;
    auto claim = sim::runfiles::Claim::take(t::claimFile(key), &held);
    if (!claim) return held ? status::kQueueExists : status::kQueueNotCreated;
    claim->replaceContent(std::to_string(::getpid()) + "\n");
    t::state().claims.emplace(key, std::move(*claim));
    return kNoError;
}

Status queueOpen(const char* name, std::uint32_t options, QueueHandle* queue) {
    SIM_FAULT_POINT("queueOpen");
    (void)options;
    namespace t = sim::task;
    t::ensureAuditSource();
    if (!sim::Runtime::running()) return status::kNotInitialized;
    if (!t::validName(name) || !queue) return status::kBadArgument;
    std::string key = t::normalName(name);
    // A queue of another live process may be opened too (to send to it), not only our own.
    if (!t::state().claims.count(key) && !sim::runfiles::isHeld(t::claimFile(key))) return status::kQueueMissing;
    QueueHandle handle = t::state().next++;
    t::state().handles.emplace(handle, key);
    *queue = handle;
    return kNoError;
}

Status queueClose(QueueHandle queue, std::uint32_t options) {
    SIM_FAULT_POINT("queueClose");
    (void)options;
    namespace t = sim::task;
    t::ensureAuditSource();
    auto it = t::state().handles.find(queue);
    if (it == t::state().handles.end()) return status::kInvalidHandle;
    std::string key = it->second;
    t::state().handles.erase(it);
    for (const auto& [handle, name] : t::state().handles)
        if (name == key) return kNoError;
    // The last handle of a queue this process created: the name becomes free again.
    t::state().claims.erase(key);
    return kNoError;
}

}  // namespace plat
