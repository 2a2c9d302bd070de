#include "settings_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <stdexcept>

#include "crash.h"
#include "plat/env.h"
#include "runtime.h"
#include "store/signals.h"
#include "time/timecore.h"

namespace sim {

namespace {

// A value as the message quotes it: a long one is cut, so that one line stays one line.
std::string shownValue(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string shown(text.substr(0, kShown));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return "'" + shown + (text.size() > kShown ? "...' (" + std::to_string(text.size()) + " bytes)" : "'");
}

// What is wrong with a value, empty when it can be used; named is "Key 'value'".
using Check = std::string (*)(std::string_view value, const std::string& named);

std::string inRange(std::string_view value, const std::string& named, std::uint64_t low, std::uint64_t high) {
    auto n = wholeNumber(value);
    if (!n) return named + " is no whole number";
    if (*n < low) return named + " is too small: at least " + std::to_string(low);
    if (*n > high) return named + " is too large: at most " + std::to_string(high);
    return {};
}

std::string readBufferBytes(std::string_view v, const std::string& named) {
    std::string why = inRange(v, named, kMinReadBufferBytes, kMaxReadBufferBytes);
    const auto n = wholeNumber(v);
    return n && *n < kMinReadBufferBytes ? why + " (a buffer holds at least one entry of 4 bytes)" : why;
}

std::string callNumber(std::string_view v, const std::string& named) { return inRange(v, named, 1, UINT64_MAX); }

std::string onOff(std::string_view v, const std::string& named) {
    return v == "0" || v == "1" ? std::string() : named + " must be 1 (on) or 0 (off)";
}

std::string anyText(std::string_view, const std::string&) { return {}; }

std::string clock(std::string_view v, const std::string& named) {
    auto t = timecore::parseFixtureTime(v);
    if (!t || timecore::isMinimum(*t) || timecore::isNoYear(*t))
        return named + " is no ISO 8601 time such as 2026-12-21T07:00:00Z";
    return {};
}

std::string zone(std::string_view v, const std::string&) {
    return timecore::knownZone(v) ? std::string()
                                  : "Timezone: unknown time zone " + shownValue(v) + " (an IANA name such as Europe/Berlin, or UTC)";
}

std::string serverName(std::string_view v, const std::string& named) {
    if (v.size() >= plat::kMaxNameLength)
        return named + " is longer than " + std::to_string(plat::kMaxNameLength - 1) + " bytes";
    return {};
}

std::string faultRules(std::string_view v, const std::string& named) {
    try {
        parseFaultRules(v);
    } catch (const std::invalid_argument& e) {
        return named + ": " + e.what();
    }
    return {};
}

// Its messages name the setting and the bad part already.
std::string signalRules(std::string_view v, const std::string&) {
    try {
        store::parseSignalRules(v);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

// The crash settings are checked by the parsers the runtime arms them with, so that the two
// cannot disagree; the message keeps to the form the other settings' messages take.
template <typename Parse>
std::string parsedBy(Parse parse, std::string_view v, const std::string& named, const char* form) {
    try {
        parse(v);
    } catch (const std::invalid_argument&) {
        return named + " is not " + form;
    }
    return {};
}

std::string crashPoint(std::string_view v, const std::string& named) {
    return parsedBy(crash::parseCallPoint, v, named, "OP:N[:before|after] (an operation name, a call from 1)");
}

std::string holdPoint(std::string_view v, const std::string& named) {
    return parsedBy(crash::parseHoldPoint, v, named, "OP:N (an operation name, a call from 1)");
}

std::string crashWrite(std::string_view v, const std::string& named) {
    return parsedBy(crash::parseWritePoint, v, named, "N[:torn] (a write from 1)");
}

struct Rule {
    std::string_view key;
    bool numbered;  // the key may carry a number: SimFault, SimFault2, ...
    Check check;
};

// Every setting the emulator reads. Sim* settings exist only for tests: any problem with one
// refuses the run; of the server's own, an unknown zone does too (every time would be off).
constexpr Rule kRules[] = {
    {"ServerName", false, serverName},
    {"Timezone", false, zone},
    {"SimClock", false, clock},
    {"SimFault", true, faultRules},
    {"SimCollectionSignal", false, signalRules},
    {"SimStopAfterYields", false, callNumber},
    {"SimAuditOnExit", false, onOff},
    {"SimCallCounts", false, anyText},
    {"SimReadBufferBytes", false, readBufferBytes},
    {"SimCrash", false, crashPoint},
    {"SimCrashWrite", false, crashWrite},
    {"SimHold", false, holdPoint},
};

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const Rule* ruleOf(std::string_view key) {
    for (const auto& rule : kRules) {
        if (sameKey(key, rule.key)) return &rule;
        if (rule.numbered && key.size() > rule.key.size() && sameKey(key.substr(0, rule.key.size()), rule.key) &&
            std::all_of(key.begin() + static_cast<std::ptrdiff_t>(rule.key.size()), key.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
            return &rule;
    }
    return nullptr;
}

bool testOnly(std::string_view key) { return key.size() >= 3 && sameKey(key.substr(0, 3), "Sim"); }


}  // namespace

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || text[0] == '-' || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<SettingProblem> checkSettings(std::string_view notesIni) {
    std::vector<SettingProblem> problems;
    std::map<std::string, std::pair<std::size_t, std::string>> seen;  // key in lower case -> line, value
    for (const auto& line : Settings::lines(notesIni)) {
        const std::string where = "line " + std::to_string(line.number) + ": ";
        if (line.length > kMaxSettingLine) {
            problems.push_back({where + shownValue(line.key + (line.hasEquals ? "=" + line.value : "")) +
                                    " is longer than " + std::to_string(kMaxSettingLine) + " bytes",
                                true});
            continue;
        }
        if (!line.hasEquals) {
            problems.push_back({where + shownValue(line.key) + " has no '=' (KEY=VALUE)", true});
            continue;
        }
        std::string lower = line.key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A second line with another value would silently replace the first.
        if (auto [it, fresh] = seen.emplace(lower, std::make_pair(line.number, line.value));
            !fresh && it->second.second != line.value) {
            const bool sim = testOnly(line.key);
            problems.push_back({where + line.key + " " + shownValue(line.value) + " is set again (first on line " +
                                    std::to_string(it->second.first) + ", " + shownValue(it->second.second) + ")" +
                                    (sim ? "" : "; this line's value is used"),
                                sim});
            it->second = {line.number, line.value};
        }
        const Rule* rule = ruleOf(line.key);
        if (!rule) {
            if (testOnly(line.key))
                problems.push_back({where + "unknown emulator setting " + line.key + " (value " + shownValue(line.value) + ")", true});
            continue;
        }
        // An empty value is the setting left unset, as the other settings of notes.ini take it.
        if (line.value.empty() && rule->key != "Timezone") continue;
        if (std::string why = rule->check(line.value, line.key + " " + shownValue(line.value)); !why.empty())
            problems.push_back({where + why, testOnly(line.key) || rule->key == "Timezone"});
    }
    return problems;
}

}  // namespace sim
