/*
 * Decodes a summary buffer into named values. The buffer holds a header with the item count in its
 * second word, one 4-byte descriptor per item, and then each item's name followed directly by its
 * value, which starts with a type word. decode() moves one offset through the items, checks
 * lengths against the bytes left, and at the first damaged item logs it and stops, keeping what
 * came before. contains() and get() then read the map.
 */
#include "notes/SummaryMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "notes/PlatformMemory.h"
#include "plat/codes.h"
#include "plat/memory.h"
#include "task/Log.h"

namespace {

constexpr std::uint32_t kDescriptorSize = 4;  // name length, value length
constexpr std::uint32_t kTypeWordSize = 2;

void reportDamage(std::uint32_t item, std::uint32_t count, const char* what) {
    // item counts from zero: index 4 of 10 is reported as item 5 of 10, with 4 items before it.
    logFormat(1, "Error, Summary buffer is damaged at item %u of %u: %s; %u items decoded", item + 1, count, what,
              item);
}

// Checks a text list (count, count lengths, texts) against the bytes it occupies and reads
// its entries through the platform's list-entry operation.
bool decodeTextList(const std::uint8_t* list, std::uint32_t length, std::vector<std::string>& out) {
    if (length < 2) return false;
    const std::uint32_t count = readWord(list);
    // With three entries the texts start at byte 2 + 2 * 3 = 8.
    const std::uint32_t lengthsEnd = 2 + 2 * count;
    if (lengthsEnd > length) return false;
    // A value has at most 65,533 data bytes, so the check above limits count to 32,765 and this
    // sum of 16-bit lengths cannot overflow 32 bits.
    std::uint32_t textBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) textBytes += readWord(list + 2 + 2 * i);
    if (lengthsEnd + textBytes > length) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        std::uint16_t textLength = 0;
        if (plat::listGetEntry(list, false, static_cast<std::uint16_t>(i), &text, &textLength) != plat::kNoError)
            return false;
        const auto* at = reinterpret_cast<const std::uint8_t*>(text);
        // The returned entry must lie within the text area before it is copied.
        if (at < list + lengthsEnd || at + textLength > list + length) return false;
        // Entries added before a later failure stay in out; decode() then discards the whole
        // value.
        out.emplace_back(text, textLength);
    }
    return true;
}

}  // namespace

int SummaryValue::typeCode() const {
    if (typeName == "TEXT") return 1;
    if (typeName == "NUMBER") return 2;
    if (typeName == "DATE_TIME") return 3;
    if (typeName == "TEXT_LIST") return 4;
    return 0;
}

std::string SummaryValue::toText() const {
    if (empty) return "";
    // Timestamps and text lists have no text form here and give "".
    switch (typeCode()) {
        case 1: return text;
        case 2: {
            // Truncation toward zero; values outside the 32-bit range stop at its ends.
            double whole = std::trunc(number);
            std::int32_t value = 0;
            // NaN is tested first because it fails both range comparisons and would reach the
            // cast, which is undefined for it. Examples: -3.7 gives -3, and 5e9 gives 2147483647.
            if (std::isnan(whole)) value = 0;
            else if (whole >= 2147483647.0) value = 2147483647;
            else if (whole <= -2147483648.0) value = -2147483647 - 1;
            else value = static_cast<std::int32_t>(whole);
            // The longest result, "-2147483648", takes 12 bytes with its terminator.
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%d", value);
            return buffer;
        }
        default: return "";
    }
}

void SummaryMap::decode(const std::uint8_t* buffer, std::uint32_t length, const std::vector<std::string>* only) {
    const std::uint32_t headerSize = plat::storedLength(plat::structkind::kSummaryHeader);
    // The header must have at least 4 bytes because the count is read from bytes 2 and 3.
    if (buffer == nullptr || headerSize < 4 || length < headerSize) {
        logFormat(1, "Error, Summary buffer is damaged: %u bytes do not hold its header", length);
        return;
    }
    const std::uint32_t count = readWord(buffer + 2);
    if (count > kSummaryMaxItems) logText(1, "ERROR: Number of items has exceeded boundary of defined array");
    // Items past the 8,192nd are dropped: a count that large only comes from a damaged buffer.
    const std::uint32_t decodable = count > kSummaryMaxItems ? kSummaryMaxItems : count;
    // Uses the full count, not decodable, because the data follows all descriptors, dropped ones
    // included: 10,000 items put it 40,000 bytes after the header.
    const std::uint32_t dataStart = headerSize + kDescriptorSize * count;
    if (dataStart > length) {
        reportDamage(0, count, "the item descriptors run past its end");
        return;
    }
    const std::uint32_t timestampSize = plat::storedLength(plat::structkind::kTimestamp);
    std::uint32_t at = dataStart;
    for (std::uint32_t i = 0; i < decodable; ++i) {
        const std::uint8_t* descriptor = buffer + headerSize + kDescriptorSize * i;
        const std::uint32_t nameLength = readWord(descriptor);
        const std::uint32_t valueLength = readWord(descriptor + 2);
        // at never exceeds length, so the subtraction cannot wrap, and two 16-bit lengths cannot
        // overflow the sum.
        if (nameLength + valueLength > length - at) {
            reportDamage(i, count, "the item runs past its end");
            return;
        }
        // Without this check the dataLength subtraction below would wrap for a value of 0 or 1
        // bytes.
        if (valueLength < kTypeWordSize) {
            reportDamage(i, count, "the value has no type word");
            return;
        }
        const std::string_view nameBytes(reinterpret_cast<const char*>(buffer + at), nameLength);
        if (only != nullptr && std::find(only->begin(), only->end(), nameBytes) == only->end()) {
            // A filtered item must still move the offset, or the next name would be read from the
            // wrong place. Its value is not checked beyond its length.
            at += nameLength + valueLength;
            continue;
        }
        // The value is decoded straight into its node; a repeated name keeps the first value,
        // yet its value is still checked, into a scratch value.
        auto [node, inserted] = items.try_emplace(std::string(nameBytes));
        SummaryValue repeated;
        SummaryValue& decoded = inserted ? node->second : repeated;
        auto damaged = [&](const char* what) {
            // Removes the half-filled entry; for a repeated name the earlier value stays.
            if (inserted) items.erase(node);
            reportDamage(i, count, what);
        };
        const std::uint8_t* value = buffer + at + nameLength;
        const std::uint8_t* data = value + kTypeWordSize;
        const std::uint32_t dataLength = valueLength - kTypeWordSize;
        switch (readWord(value)) {
            case plat::type::kNumber:
                if (dataLength < sizeof(double)) {
                    damaged("a number is too short");
                    return;
                }
                // Copied bytewise because the value may lie at an address not aligned for a
                // double; bytes past the eighth are ignored.
                std::memcpy(&decoded.number, data, sizeof(double));
                decoded.typeName = "NUMBER";
                break;
            case plat::type::kTime:
                if (timestampSize == 0 || dataLength < timestampSize) {
                    damaged("a timestamp is too short");
                    return;
                }
                plat::storedToMemory(data, plat::structkind::kTimestamp, &decoded.time);
                decoded.typeName = "DATE_TIME";
                break;
            case plat::type::kText:
                // The text ends at the first zero byte or at the end of the value, so it needs no
                // terminator.
                decoded.text.assign(reinterpret_cast<const char*>(data),
                                    strnlen(reinterpret_cast<const char*>(data), dataLength));
                decoded.typeName = "TEXT";
                break;
            case plat::type::kTextList:
                if (!decodeTextList(data, dataLength, decoded.textList)) {
                    damaged("a text list does not fit its value");
                    return;
                }
                decoded.typeName = "TEXT_LIST";
                break;
            // An unsupported type is not damage: the name stays in the map without a typeName, and
            // contains() answers true for it.
            default: break;
        }
        if (!decoded.typeName.empty()) {
            decoded.itemName = node->first;
            decoded.empty = false;
        }
        // Reached for unsupported types and repeated names too, but not for filtered items.
        empty = false;
        at += nameLength + valueLength;
    }
}

bool SummaryMap::contains(const std::string& name) const { return items.count(name) != 0; }

// An absent name gives a default SummaryValue; contains() tells it apart from a stored value of
// unsupported type.
SummaryValue SummaryMap::get(const std::string& name) const {
    auto it = items.find(name);
    return it == items.end() ? SummaryValue() : it->second;
}
