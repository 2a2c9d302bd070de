// Decoding of one platform summary buffer into a map from item name to a typed value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plat/types.h"

struct SummaryValue {
    std::string typeName;  // "TEXT", "NUMBER", "DATE_TIME", "TEXT_LIST"; "" for other types
    std::string itemName;
    std::string text;
    double number = 0;
    plat::Timestamp time{};
    std::vector<std::string> textList;
    bool empty = true;  // a default value, a missing item, an item of an unhandled type

    // "TEXT" 1, "NUMBER" 2, "DATE_TIME" 3, "TEXT_LIST" 4, anything else 0.
    int typeCode() const;
    // TEXT: the text; NUMBER: truncated toward zero to 32 bits, "%d"; else "".
    std::string toText() const;
};

// Items beyond this count in one buffer are dropped after an error line.
constexpr std::uint16_t kSummaryMaxItems = 8192;

class SummaryMap {
public:
    // Decodes a summary buffer of length bytes. Every length inside is checked against the
    // buffer's end: a short or inconsistent buffer keeps the items decoded before the damage
    // and writes a line to the console. The first value of a repeated name stays.
    // With only, the items of other names are checked and passed over, not kept.
    void decode(const std::uint8_t* buffer, std::uint32_t length, const std::vector<std::string>* only = nullptr);
    bool contains(const std::string& name) const;
    SummaryValue get(const std::string& name) const;  // a default value when absent

    bool empty = true;  // true until an item has been decoded into the map
    std::map<std::string, SummaryValue> items;
};
