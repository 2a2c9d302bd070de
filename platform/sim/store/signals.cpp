/*
 * Reads rules of the form call:bits from one runtime setting and gives the bits to add to a
 * numbered read. setCollectionSignals stores only text that parses; extraSignalBits fetches the
 * text on each call, parses it again only when it has changed, and collects the bits of the rules
 * for that call. A setting that did not come through setCollectionSignals may be malformed, so a
 * read can throw too.
 */
#include "store/signals.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "runtime.h"

namespace sim::store {

namespace {

constexpr std::string_view kSetting = "SimCollectionSignal";

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::uint64_t number(std::string_view text, bool hexAllowed, std::string_view part) {
    text = trimmed(text);
    int base = 10;
    if (hexAllowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character that is not a digit, so the whole text must be used
    // up: "12a" is refused, and so is "0x", which is too short for the hex branch and stops at the
    // x.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        throw std::invalid_argument(std::string(kSetting) + " '" + std::string(part) + "': bad number '" +
                                    std::string(text) + "'");
    return value;
}

// The rules of the last text seen, so that a read does not parse the setting again.
struct ParsedSetting {
    std::string text;
    std::vector<SignalRule> rules;
};

}  // namespace

std::vector<SignalRule> parseSignalRules(std::string_view text) {
    std::vector<SignalRule> rules;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const std::string_view part = trimmed(text.substr(0, semicolon));
        text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
        if (part.empty()) continue;
        const auto colon = part.find(':');
        if (colon == std::string_view::npos)
            throw std::invalid_argument(std::string(kSetting) + " '" + std::string(part) + "': expected call:bits");
        SignalRule rule;
        rule.call = number(part.substr(0, colon), false, part);
        if (rule.call == 0)
            throw std::invalid_argument(std::string(kSetting) + " '" + std::string(part) + "': calls start at 1");
        const std::uint64_t bits = number(part.substr(colon + 1), true, part);
        if (bits == 0 || bits > 0xFFFF)
            throw std::invalid_argument(std::string(kSetting) + " '" + std::string(part) +
                                        "': bits must be 1 to 0xFFFF");
        rule.bits = static_cast<std::uint16_t>(bits);
        rules.push_back(rule);
    }
    return rules;
}

void setCollectionSignals(std::string_view text) {
    parseSignalRules(text);
    Runtime::get().settings().set(kSetting, trimmed(text));
}

std::uint16_t extraSignalBits(std::uint64_t call) {
    if (!Runtime::running()) return 0;
    const auto text = Runtime::get().settings().get(kSetting);
    if (!text) return 0;
    static ParsedSetting parsed;
    if (parsed.text != *text) {
        // Rules first, text second: if the parse throws, text keeps its old value, so the next
        // read parses and throws again rather than using stale rules.
        parsed.rules = parseSignalRules(*text);
        parsed.text = *text;
    }
    std::uint16_t bits = 0;
    // Rules for the same call add up: with "3:1;3:0x10" call 3 gets 0x11.
    for (const auto& rule : parsed.rules)
        if (rule.call == call) bits |= rule.bits;
    return bits;
}

}  // namespace sim::store
