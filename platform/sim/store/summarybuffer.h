// The summary buffer a search hands out with each note or database file it matches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "store/values.h"

namespace sim::store {

// Total length and item count, a name length and a value length per item, then each item's
// name and value (type word first); with summaryOnly only the items flagged summary. Items
// that would push the buffer past 64 KiB are left out. Written into `out`, whose room (and
// that of `chosen`) the next buffer of a search reuses.
void summaryBuffer(std::span<const values::ItemView> items, bool summaryOnly, std::vector<std::uint8_t>& out,
                   std::vector<const values::ItemView*>& chosen);

}  // namespace sim::store
