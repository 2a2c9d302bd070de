// The settings of notes.ini that the emulator reads, each with the values it can use: checked
// once when the runtime starts, so that a setting a test writer mistyped stops the run instead
// of being taken as absent or as something else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct SettingProblem {
    std::string text;  // names the setting and the value as written
    bool refuses;      // the runtime does not start
};

// The problems of a notes.ini text, in line order; empty when every line can be used.
std::vector<SettingProblem> checkSettings(std::string_view notesIni);

// A whole decimal number as notes.ini writes one (digits only, no sign, no base prefix);
// nullopt for anything else or a value beyond 64 bits.
std::optional<std::uint64_t> wholeNumber(std::string_view text);

// A view read buffer holds at least one entry (a 4-byte note ID).
constexpr std::uint64_t kMinReadBufferBytes = 4;
constexpr std::uint64_t kMaxReadBufferBytes = 64ull * 1024 * 1024;
constexpr std::uint64_t kDefaultReadBufferBytes = 65536;

// Longest notes.ini line read, terminator excluded.
constexpr std::size_t kMaxSettingLine = 64 * 1024;

}  // namespace sim
