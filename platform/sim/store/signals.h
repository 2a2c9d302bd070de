// Extra signal bits for chosen collection reads (notes.ini SimCollectionSignal), so that tests
// can make a read report what the emulated index would only report under a concurrent save.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sim::store {

// The n-th collectionRead of the process (1-based, counted as the fault table counts calls)
// answers its signal word ORed with bits.
struct SignalRule {
    std::uint64_t call = 1;
    std::uint16_t bits = 0;
};

// Parses "n:bits[;n:bits...]": n decimal from 1, bits 1 to 0xFFFF in decimal or 0x hexadecimal.
// Throws std::invalid_argument naming the bad part.
std::vector<SignalRule> parseSignalRules(std::string_view text);

// Sets SimCollectionSignal of the running runtime (an empty text removes every rule); a bad
// text throws std::invalid_argument and leaves the setting as it was.
void setCollectionSignals(std::string_view text);

// The bits the rules of the running runtime add to the given read; 0 when none. Throws
// std::invalid_argument when the setting is malformed.
std::uint16_t extraSignalBits(std::uint64_t call);

}  // namespace sim::store
