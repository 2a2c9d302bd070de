/*
 * Holds the state of an emulated server run: the settings read from notes.ini, the fault rules
 * with their call counts, and the subsystems registered for audit and release. Runtime::start
 * turns the fault and crash settings into rules and publishes the new Runtime as its last step.
 * While it runs, each counted call raises the counter of its operation's slot and gets back an
 * injected status or 0. Runtime::stop releases the registered sources first, then clears the rules
 * and drops the Runtime. The fault table and the source list are process-wide statics and outlive
 * a single run.
 */
#include "runtime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crash.h"
#include "plat/codes.h"

namespace sim {

namespace {

// Text of nothing but white space gives an empty string, because e stops at b. The casts matter:
// std::isspace is undefined for negative char values.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool startsWithKey(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && sameKey(key.substr(0, prefix.size()), prefix);
}

// Accepts decimal, or hexadecimal after 0x, and throws std::invalid_argument naming the rule and
// the part. "0x1F" gives 1 * 16 + 15 = 31; "010" is decimal 10. A bare "0x" is too short for the
// prefix test and fails at the 'x'.
std::uint64_t parseUnsigned(std::string_view text, std::string_view what, std::string_view rule) {
    std::string t = trim(text);
    if (t.empty()) throw std::invalid_argument("fault rule '" + std::string(rule) + "': empty " + std::string(what));
    int base = 10;
    std::size_t start = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t value = 0;
    for (std::size_t i = start; i < t.size(); ++i) {
        char c = t[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else throw std::invalid_argument("fault rule '" + std::string(rule) + "': bad " + std::string(what) + " '" + t + "'");
        value = value * base + digit;
        // Testing after every digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) throw std::invalid_argument("fault rule '" + std::string(rule) + "': " + std::string(what) + " too large");
    }
    return value;
}

std::unique_ptr<Runtime>& current() {
    static std::unique_ptr<Runtime> runtime;
    return runtime;
}

FaultTable& processFaults() {
    static FaultTable table;
    return table;
}

std::vector<AuditSource>& auditSources() {
    static std::vector<AuditSource> sources;
    return sources;
}

}  // namespace

// ---- Settings ----

Settings Settings::parse(std::string_view text) {
    Settings s;
    std::size_t pos = 0;
    // With <= a final line without a newline, or an empty text, still gets its pass. pos = end + 1
    // then lies past the size and ends the loop, also when a continue skips the break below.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' separates, so "A=b=c" stores "b=c" under A. A repeated key takes the
        // later value but keeps its first position and spelling.
        s.set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        if (end == text.size()) break;
    }
    return s;
}

Settings Settings::load(const std::filesystem::path& file) {
    // Binary mode leaves line ends as they are; a carriage return before the newline is removed by
    // trim in parse.
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str());
}

std::optional<std::string> Settings::get(std::string_view key) const {
    for (const auto& [k, v] : entries_)
        if (sameKey(k, key)) return v;
    return std::nullopt;
}

std::string Settings::get(std::string_view key, std::string_view fallback) const {
    auto v = get(key);
    return v ? *v : std::string(fallback);
}

long Settings::getNumber(std::string_view key, long fallback) const {
    auto v = get(key);
    if (!v || v->empty()) return fallback;
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8. The whole value must
        // be consumed, so "12ms" gives the fallback, as does a number out of range, for which stol
        // throws.
        long n = std::stol(*v, &used, 0);
        return used == v->size() ? n : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

std::uint64_t Settings::nextRevision() {
    // Atomic, so Settings objects changed on different threads still get distinct stamps. The
    // first stamp is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

void Settings::set(std::string_view key, std::string_view value) {
    // Taken even when the value stays the same; a new stamp means that set was called, not that
    // the contents differ.
    revision_ = nextRevision();
    for (auto& [k, v] : entries_)
        if (sameKey(k, key)) {
            v = std::string(value);
            return;
        }
    entries_.emplace_back(std::string(key), std::string(value));
}

std::string Settings::render() const {
    std::string out;
    // Comments, blank lines and section lines were dropped by parse and do not come back.
    for (const auto& [k, v] : entries_) out += k + "=" + v + "\n";
    return out;
}

// ---- faults ----

std::vector<FaultRule> parseFaultRules(std::string_view text) {
    // For example "Op:3+:0x10" becomes operation Op, call 3, fromThenOn true, status 16. Empty
    // parts between semicolons are skipped, so a trailing ';' is harmless.
    std::vector<FaultRule> rules;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string part = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (!part.empty()) {
            std::size_t c1 = part.find(':');
            // A third colon is not looked for: it stays in the status text, where parseUnsigned
            // rejects it.
            std::size_t c2 = c1 == std::string::npos ? std::string::npos : part.find(':', c1 + 1);
            if (c2 == std::string::npos)
                throw std::invalid_argument("fault rule '" + part + "': expected operation:call:status");
            FaultRule rule;
            rule.operation = trim(part.substr(0, c1));
            if (rule.operation.empty()) throw std::invalid_argument("fault rule '" + part + "': empty operation");
            std::string call = trim(part.substr(c1 + 1, c2 - c1 - 1));
            if (call == "*") {
                rule.call = 1;
                rule.fromThenOn = true;
            } else {
                // A lone "+" leaves an empty call here, which parseUnsigned refuses.
                if (!call.empty() && call.back() == '+') {
                    rule.fromThenOn = true;
                    call.pop_back();
                }
                rule.call = parseUnsigned(call, "call number", part);
                if (rule.call == 0) throw std::invalid_argument("fault rule '" + part + "': call numbers start at 1");
            }
            std::uint64_t status = parseUnsigned(part.substr(c2 + 1), "status", part);
            // 0 is the answer for "no fault", so a rule with that status could not be told from no
            // rule.
            if (status == 0 || status > 0xFFFF)
                throw std::invalid_argument("fault rule '" + part + "': status must be 1 to 0xFFFF");
            rule.status = static_cast<plat::Status>(status);
            rules.push_back(rule);
        }
        if (end == text.size()) break;
    }
    return rules;
}

FaultTable::Slot& FaultTable::slot(std::string_view operation) {
    auto it = slots_.find(operation);
    if (it != slots_.end()) return *it->second;
    // Slots are allocated one by one so that their addresses survive a rehash of the map; the
    // reference s stays good after created is moved into it.
    auto created = std::make_unique<Slot>();
    created->name = std::string(operation);
    Slot& s = *created;
    slots_.emplace(s.name, std::move(created));
    return s;
}

plat::Status FaultTable::count(Slot& s) {
    // Counting comes before matching, so the first call is seen as number 1.
    ++s.count;
    return match(s);
}

plat::Status FaultTable::match(const Slot& s, bool* crashAfter) {
    for (const auto& rule : s.rules) {
        if (rule.crash != FaultRule::Crash::none) {
            // Crash rules fire on exactly one call; fromThenOn plays no part for them.
            if (s.count != rule.call) continue;
            if (rule.crash == FaultRule::Crash::hold) {
                // Once the process is continued, the remaining rules are still tried, so a later
                // one can give this same call a status.
                crash::hold();
                continue;
            }
            // crash::now does not return, so crashAfter is not null on the next line.
            if (rule.crash == FaultRule::Crash::before || !crashAfter) crash::now();
            *crashAfter = true;
            // The caller ends the process later; until then a following status rule may still
            // decide what the call answers.
            continue;
        }
        if (s.count == rule.call || (rule.fromThenOn && s.count >= rule.call)) return rule.status;
    }
    return 0;
}

// slot has copied the operation name before push_back moves the rule away.
void FaultTable::add(FaultRule rule) { slot(rule.operation).rules.push_back(std::move(rule)); }

void FaultTable::add(std::string_view operation, std::uint64_t call, plat::Status status, bool fromThenOn) {
    add(FaultRule{std::string(operation), call, fromThenOn, status});
}

// Slots are emptied, not erased, because sites_ and every FaultSite keep pointers to them.
void FaultTable::clear() {
    for (auto& [name, s] : slots_) {
        s->count = 0;
        s->rules.clear();
    }
}

plat::Status FaultTable::check(std::string_view operation) { return count(slot(operation)); }

plat::Status FaultTable::checkSite(const char* literal) {
    Site& site = sites_[siteIndex(literal)];
    // Compares addresses, not text. Two sites sharing an entry overwrite each other and go through
    // slot each time, but the counts stay right since they live in the slot of the operation name.
    if (site.name == literal) return count(*site.slot);
    Slot& s = slot(literal);
    site = Site{literal, &s};
    return count(s);
}

std::uint64_t FaultTable::calls(std::string_view operation) const {
    // Looks up without slot(), so asking about an unknown operation does not create an entry.
    auto it = slots_.find(operation);
    return it == slots_.end() ? 0 : it->second->count;
}

std::vector<std::pair<std::string, std::uint64_t>> FaultTable::callCounts() const {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (const auto& [name, s] : slots_)
        if (s->count > 0) counts.emplace_back(name, s->count);
    // The map has no order of its own; sorting the pairs puts the names in order.
    std::sort(counts.begin(), counts.end());
    return counts;
}

FaultTable& faults() { return processFaults(); }

plat::Status faultPoint(const char* operation) { return faults().checkSite(operation); }

// ---- runtime ----

plat::Status Runtime::start(const std::filesystem::path& serverDir, std::string* message) {
    std::error_code ec;
    if (!std::filesystem::is_directory(serverDir, ec)) {
        if (message) *message = "server folder " + serverDir.string() + " does not exist";
        return plat::status::kFileMissing;
    }
    auto runtime = std::make_unique<Runtime>();
    runtime->serverDir_ = std::filesystem::absolute(serverDir, ec);
    runtime->settings_ = Settings::load(runtime->serverDir_ / "notes.ini");
    // A run starts with the rules of its notes.ini and fresh call counts; tests add theirs
    // after start.
    processFaults().clear();
    crash::disarm();
    // Kept aside until every setting has parsed, so that a bad one leaves no write point armed.
    std::optional<crash::WritePoint> crashWrite;
    try {
        for (const auto& [key, value] : runtime->settings_.entries())
            if (startsWithKey(key, "SimFault"))
                for (auto& rule : parseFaultRules(value)) processFaults().add(rule);
        // Added behind the SimFault rules of the same operation: when one of those answers a
        // status for the call, match returns before reaching this rule.
        if (auto value = runtime->settings_.get("SimCrash"); value && !value->empty()) {
            crash::CallPoint point = crash::parseCallPoint(*value);
            FaultRule rule;
            rule.operation = point.operation;
            rule.call = point.call;
            rule.crash = point.after ? FaultRule::Crash::after : FaultRule::Crash::before;
            processFaults().add(rule);
        }
        if (auto value = runtime->settings_.get("SimHold"); value && !value->empty()) {
            crash::CallPoint point = crash::parseHoldPoint(*value);
            FaultRule rule;
            rule.operation = point.operation;
            rule.call = point.call;
            rule.crash = FaultRule::Crash::hold;
            processFaults().add(rule);
        }
        if (auto value = runtime->settings_.get("SimCrashWrite"); value && !value->empty())
            crashWrite = crash::parseWritePoint(*value);
    } catch (const std::invalid_argument& e) {
        // Rules added before the bad setting must not stay behind in the process-wide table.
        processFaults().clear();
        if (message) *message = std::string("notes.ini: ") + e.what();
        return plat::status::kBadArgument;
    }
    if (crashWrite) crash::armWrites(*crashWrite, runtime->serverDir_);
    std::filesystem::create_directories(runtime->runDir(), ec);
    // Each failure above returns earlier, so a refused start does not publish its Runtime.
    current() = std::move(runtime);
    return plat::kNoError;
}

void Runtime::stop() {
    if (!current()) return;
    // Runs while the Runtime still exists, so reset functions can use Runtime::get().
    resetAll();
    processFaults().clear();
    crash::disarm();
    current().reset();
}

bool Runtime::running() { return static_cast<bool>(current()); }

Runtime& Runtime::get() {
    if (!current()) throw std::logic_error("emulated runtime is not started");
    return *current();
}

// ---- audit ----

void registerAuditSource(AuditSource source) {
    // A source of the same name is replaced in place, so registering again does not report or
    // reset it twice. stop leaves the list alone, and it serves the next run.
    auto& sources = auditSources();
    for (auto& s : sources)
        if (s.name == source.name) {
            s = std::move(source);
            return;
        }
    sources.push_back(std::move(source));
}

std::vector<std::string> audit() {
    std::vector<std::string> leaks;
    // Sources are asked in the order they were first registered; one without a report function is
    // passed over.
    for (const auto& s : auditSources())
        if (s.report) s.report(leaks);
    return leaks;
}

void resetAll() {
    for (const auto& s : auditSources())
        if (s.reset) s.reset();
}

}  // namespace sim
