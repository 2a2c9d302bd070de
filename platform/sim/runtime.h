// The emulated server's runtime: the server folder and its settings, fault injection, handle
// tables and the audit of what is still open. Every platform operation of the emulator starts
// with SIM_FAULT_POINT (or faultPoint) so that a rule can make any call fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat/types.h"
#include "store/recycling.h"

namespace sim {

// notes.ini of a server folder: KEY=VALUE lines, keys without regard to letter case. Lines
// starting with ';' or '#' and blank lines are ignored.
class Settings {
public:
    static Settings parse(std::string_view text);
    static Settings load(const std::filesystem::path& file);  // empty when the file is missing

    std::optional<std::string> get(std::string_view key) const;
    std::string get(std::string_view key, std::string_view fallback) const;
    long getNumber(std::string_view key, long fallback) const;
    void set(std::string_view key, std::string_view value);
    // Keys in file order, as written.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    std::string render() const;  // back to notes.ini text
    // Stamp unique in the process to these contents: every set gives a fresh one, so a cache
    // of a derived value (the time zone) knows when to look again. Copies share the stamp.
    std::uint64_t revision() const { return revision_; }

private:
    static std::uint64_t nextRevision();
    std::vector<std::pair<std::string, std::string>> entries_;
    std::uint64_t revision_ = nextRevision();
};

// One fault rule: the n-th call of an operation (1-based; `every` for every call from the n-th
// on) answers status instead of doing its work. A crash rule (crash not none) ends the process
// at the call instead, before it does anything or once it has returned; a hold stops the
// process (SIGSTOP) before the call, which goes on when the process is continued.
struct FaultRule {
    enum class Crash : std::uint8_t { none, before, after, hold };
    std::string operation;
    std::uint64_t call = 1;
    bool fromThenOn = false;
    plat::Status status = 0;
    Crash crash = Crash::none;
};

// Parses "operation:n:status" (n may be "*" for every call or "n+" for the n-th and later
// calls; status decimal or 0x hexadecimal). Several rules may be joined with ';'.
// Throws std::invalid_argument naming the bad part.
std::vector<FaultRule> parseFaultRules(std::string_view text);

class FaultTable {
public:
    void add(FaultRule rule);
    void add(std::string_view operation, std::uint64_t call, plat::Status status,
             bool fromThenOn = false);
    void clear();  // rules and call counts
    // Counts the call; answers the status of a matching rule, 0 otherwise.
    plat::Status check(std::string_view operation);
    // The same for a call site whose name has static storage (a literal): the pointer is
    // remembered, so the next call finds its counter without building or hashing a string.
    plat::Status checkSite(const char* literal);
    std::uint64_t calls(std::string_view operation) const;
    // Every operation called at least once with its call count, by name.
    std::vector<std::pair<std::string, std::uint64_t>> callCounts() const;

    // Counter and rules of one operation; slots live as long as the table (clear empties them)
    // so that the pointers remembered per call site stay valid.
    struct Slot {
        std::string name;
        std::uint64_t count = 0;
        std::vector<FaultRule> rules;  // in the order added: the first match answers
    };
    Slot& slot(std::string_view operation);
    // The status of the first rule that matches the slot's count, 0 when none does. A crash
    // rule of the count ends the process here, or sets *crashAfter when the caller can end it
    // once the call has returned (without crashAfter: here too).
    static plat::Status match(const Slot& slot, bool* crashAfter = nullptr);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static plat::Status count(Slot& slot);

    std::unordered_map<std::string, std::unique_ptr<Slot>, NameHash, std::equal_to<>> slots_;
    // Direct-mapped by call-site pointer; a collision only sends the call the slow way.
    struct Site {
        const char* name = nullptr;
        Slot* slot = nullptr;
    };
    static constexpr std::size_t kSites = 1024;
    static std::size_t siteIndex(const char* name) {
        return (reinterpret_cast<std::uintptr_t>(name) >> 3) % kSites;
    }
    std::vector<Site> sites_ = std::vector<Site>(kSites);
};

// Handles of one kind. Values are opaque, never 0, and not reused within a process so that a
// stale handle is recognised as such.
template <class T, class H = std::uint32_t>
class HandleTable {
public:
    explicit HandleTable(H first = 1) : next_(first) {}

    H add(std::shared_ptr<T> object) {
        H handle = next_++;
        if (next_ == 0) next_ = 1;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> get(H handle) const {
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    // The object without a share of it, for lookups that do not outlive the call.
    T* find(H handle) const {
        // Calls on one handle come in runs (an item walk, a lock and unlock): remember the last.
        if (handle == lastHandle_ && handle != 0) return last_;
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        lastHandle_ = handle;
        last_ = it->second.get();
        return last_;
    }
    bool remove(H handle) {
        if (handle == lastHandle_) lastHandle_ = 0, last_ = nullptr;
        return objects_.erase(handle) > 0;
    }
    std::size_t size() const { return objects_.size(); }
    void clear() {
        lastHandle_ = 0;
        last_ = nullptr;
        objects_.clear();
    }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& [h, o] : objects_) f(h, *o);
    }

private:
    H next_;
    // Notes and their memory blocks come and go by the thousand: the map's nodes are recycled.
    std::unordered_map<H, std::shared_ptr<T>, std::hash<H>, std::equal_to<H>,
                       store::Recycling<std::pair<const H, std::shared_ptr<T>>>>
        objects_;
    mutable H lastHandle_ = 0;  // 0: nothing remembered (never a handle)
    mutable T* last_ = nullptr;
};

class Runtime {
public:
    // Starts the runtime on a server folder: reads notes.ini, installs its fault rules.
    // Answers a status and a message for a folder that cannot serve.
    static plat::Status start(const std::filesystem::path& serverDir, std::string* message = nullptr);
    // Ends the runtime: runs the registered shutdown hooks (which close what is still open).
    static void stop();
    static bool running();
    static Runtime& get();  // only while running

    const std::filesystem::path& serverDir() const { return serverDir_; }
    std::filesystem::path dataDir() const { return serverDir_ / "data"; }
    std::filesystem::path runDir() const { return serverDir_ / "run"; }
    const Settings& settings() const { return settings_; }
    Settings& settings() { return settings_; }

private:
    std::filesystem::path serverDir_;
    Settings settings_;
};

// The process's fault rules: start installs those of notes.ini (with fresh call counts), stop
// clears them; tests add their own after start.
FaultTable& faults();

// Counts a call of an operation and answers the injected status, 0 when none applies.
// operation is a literal (see FaultTable::checkSite).
plat::Status faultPoint(const char* operation);

// One call site's counter in the process's table, found once: a platform call pays an
// increment and a test for rules, no lookup (SIM_OPERATION makes one per site).
class FaultSite {
public:
    explicit FaultSite(const char* operation) : slot_(&faults().slot(operation)) {}
    plat::Status hit(bool* crashAfter = nullptr) {
        ++slot_->count;
        return slot_->rules.empty() ? 0 : FaultTable::match(*slot_, crashAfter);
    }

private:
    FaultTable::Slot* slot_;
};

namespace crash {
[[noreturn]] void now();  // crash.h
}

// One call of a platform operation, for the length of the call: a crash point "after" the
// call ends the process as the operation returns.
class OperationCall {
public:
    explicit OperationCall(FaultSite& site) : status(site.hit(&crashAfter_)) {}
    ~OperationCall() {
        if (crashAfter_) [[unlikely]]
            crash::now();
    }
    OperationCall(const OperationCall&) = delete;
    OperationCall& operator=(const OperationCall&) = delete;

private:
    bool crashAfter_ = false;  // before status: hit sets it

public:
    const plat::Status status;  // the injected status, 0 when none applies
};

// Subsystems of the emulator register what they hold so that the audit can list it and stop
// can release it.
struct AuditSource {
    std::string name;
    std::function<void(std::vector<std::string>& leaks)> report;  // appends one line per leak
    std::function<void()> reset;                                    // releases everything
};
void registerAuditSource(AuditSource source);

// Lines naming every handle still open and every memory block still locked or allocated.
std::vector<std::string> audit();
// Releases everything the sources hold (tests call it after audit).
void resetAll();

}  // namespace sim

// Counts a call at this site and answers the injected status, 0 when none applies; name is
// the operation's name. An expression: a crash point after the call ends the process here.
#define SIM_FAULT_STATUS(name)                      \
    ([]() -> ::plat::Status {                       \
        static ::sim::FaultSite simSite_(name);     \
        return simSite_.hit();                      \
    }())

// First statement of a platform operation: counts the call and declares simCall_, whose
// status is the injected one, for the rest of the operation.
#define SIM_OPERATION(name)                     \
    static ::sim::FaultSite simSite_(name);     \
    const ::sim::OperationCall simCall_(simSite_)

// First statement of a platform operation that answers a status.
#define SIM_FAULT_POINT(name) \
    SIM_OPERATION(name);      \
    if (simCall_.status) return simCall_.status
