// Items of an open note.
#include <algorithm>
#include <cstring>

#include "plat/codes.h"
#include "plat/item.h"
#include "plat/time.h"
#include "runtime.h"
#include "store/handles.h"

namespace {

using namespace sim::store;
using values::ItemView;

// The limit is inclusive: a name of 255 bytes passes checkName, one of 256 is refused.
constexpr std::size_t kMaxNameLength = 255;
// Also inclusive, since the writers test with >: a value of exactly 1,048,576 bytes is still
// stored.
constexpr std::size_t kMaxValueLength = 1u << 20;

// A null name becomes an empty one whatever its length says, so a stray length never leads to a
// read through null.
std::string_view nameOf(const char* name, std::uint16_t length) {
    return name ? std::string_view(name, length) : std::string_view();
}

// Gives the index of the first match at or after `from`, or -1, also when `from` is at or past the
// end. With items Form, Subject, FORM, a search for "form" from 0 gives 0, and from 1 gives 2.
int find(const OpenNote& n, std::string_view name, std::size_t from = 0) {
    const auto& items = n.record.items;
    // Names match without regard to case, so the first item of a name matched before is the
    // first of every name matching it.
    if (from == 0 && n.lastFound >= 0 && static_cast<std::size_t>(n.lastFound) < items.size() &&
        values::sameName(items[static_cast<std::size_t>(n.lastFound)].name, name))
        return n.lastFound;
    for (std::size_t i = from; i < items.size(); ++i)
        if (values::sameName(items[i].name, name)) {
            // Only a search of the whole note may set this. A match found from a later start can
            // have an earlier namesake, and the shortcut above would then return the wrong item.
            if (from == 0) n.lastFound = static_cast<int>(i);
            return static_cast<int>(i);
        }
    return -1;
}

// Each output is optional. The location of the value is derived from the location of its item, so
// itemAt runs even when only `value` is wanted.
void describe(OpenNote& n, int i, plat::ItemLocation* item, std::uint16_t* dataType, plat::ValueLocation* value,
              std::uint32_t* valueLength) {
    const ItemView& it = n.record.items[static_cast<std::size_t>(i)];
    // Blocks are made only when a location is asked for; a caller that wants just the type or the
    // length doesn't cause a layout.
    if (item || value) {
        n.layout();
        const plat::ItemLocation at = n.itemAt(static_cast<std::size_t>(i));
        if (item) *item = at;
        if (value) *value = n.valueAt(at, static_cast<std::size_t>(i));
    }
    if (dataType) *dataType = it.type;
    // The reported length is two more than the bytes held in the value: a text of 10 bytes reports
    // 12.
    if (valueLength) *valueLength = static_cast<std::uint32_t>(it.value.size() + 2);
}

// The text of entry `entry` of a text item: a TEXT (or text-like) item has one entry.
std::optional<std::string_view> textEntry(const ItemView& it, std::uint16_t entry) {
    switch (it.type) {
        case plat::type::kText:
        case plat::type::kRfc822Text:
        case plat::type::kRichText:
            if (entry != 0) return std::nullopt;
            // This is a view of the item's own bytes, without a terminator, so it has to be copied
            // before the items change.
            return std::string_view(reinterpret_cast<const char*>(it.value.data()), it.value.size());
        case plat::type::kTextList:
            return values::textListEntry(it.value, entry);
        default:
            return std::nullopt;
    }
}

// Cuts the text to fit and ends it with a NUL, which the result doesn't count. Ten characters into
// a buffer of 5 give 4 characters, the NUL and the result 4; a buffer of 1 receives just the NUL
// and gives 0.
std::uint16_t copyOut(std::string_view text, char* buffer, std::uint16_t size) {
    if (!buffer || size == 0) return 0;
    std::size_t n = std::min<std::size_t>(text.size(), size - 1u);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<std::uint16_t>(n);
}

// Shared by itemGetText and itemTextListEntry. Zero stands for a closed note, a missing item, an
// item without such an entry and an empty text alike. On the early returns the buffer isn't
// touched, which is why both callers empty it first.
std::uint16_t readEntry(plat::NoteHandle note, const char* name, std::uint16_t entry, char* buffer,
                        std::uint16_t bufferSize) {
    auto n = findNote(note);
    if (!n || !name) return 0;
    int i = find(*n, name);
    if (i < 0) return 0;
    auto text = textEntry(n->record.items[static_cast<std::size_t>(i)], entry);
    return text ? copyOut(*text, buffer, bufferSize) : 0;
}

plat::Status checkName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return plat::status::kBadArgument;
    return plat::kNoError;
}

// The binary search relies on the order that namesUnique sets up and addHash and dropHash keep.
bool holdsHash(const std::vector<std::uint64_t>& hashes, std::uint64_t hash) {
    return std::binary_search(hashes.begin(), hashes.end(), hash);
}

// Adds the hash of a new item's name; false when an item has it already (the same name, or
// by chance another one), and then the names count as not known to be unique.
bool addHash(std::vector<std::uint64_t>& hashes, std::uint64_t hash) {
    // Inserting at the lower bound keeps the vector sorted: 5 added to {3, 8} gives {3, 5, 8}.
    // Adding 8 changes nothing and answers false, and the caller then has to reset uniqueNames.
    auto at = std::lower_bound(hashes.begin(), hashes.end(), hash);
    if (at != hashes.end() && *at == hash) return false;
    hashes.insert(at, hash);
    return true;
}

// Takes the hash of a deleted name away: the hashes are all different, so it was that name's.
void dropHash(std::vector<std::uint64_t>& hashes, std::uint64_t hash) {
    auto at = std::lower_bound(hashes.begin(), hashes.end(), hash);
    if (at != hashes.end() && *at == hash) hashes.erase(at);
}

// Whether the names of the note's items are known to be all different, learning them when
// not yet known. Two names with one hash count as not known: the writes then search.
bool namesUnique(OpenNote& n) {
    if (n.uniqueNames) return true;
    std::vector<std::uint64_t> hashes;
    hashes.reserve(n.record.items.size() + 32);  // and for names the writes add
    for (const ItemView& it : n.record.items) hashes.push_back(values::nameHash(it.name));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) return false;
    n.uniqueNames = std::move(hashes);
    return true;
}

// The item a write of `name` replaces when the names are unique: where the last write ended,
// else wherever it is; -1 with the name's hash in `hash` when there is none.
int findUnique(const OpenNote& n, std::string_view name, std::uint64_t& hash) {
    const auto& items = n.record.items;
    if (n.nextWrite < items.size() && values::sameName(items[n.nextWrite].name, name))
        return static_cast<int>(n.nextWrite);
    hash = values::nameHash(name);
    return holdsHash(*n.uniqueNames, hash) ? find(n, name) : -1;
}

// Puts a one-value item in the place of the first item of its name and drops the others.
plat::Status replace(plat::NoteHandle note, const char* name, std::uint16_t type, std::span<const std::uint8_t> value) {
    auto n = findNote(note);
    if (!n) return plat::status::kInvalidHandle;
    if (!name) return plat::status::kBadArgument;
    // A view: the name is copied once, into the item, when the item is new.
    const std::string_view itemName(name);
    if (plat::Status s = checkName(itemName)) return s;
    if (value.size() > kMaxValueLength) return plat::status::kItemTooLarge;
    n->invalidate();
    auto& items = n->record.items;
    const bool unique = namesUnique(*n);
    std::uint64_t hash = 0;
    int at = unique ? findUnique(*n, itemName, hash) : find(*n, itemName);
    if (at < 0) {
        n->record.wrote(itemName);
        items.append(itemName, plat::kItemSummary, type, value);
        if (unique && !addHash(*n->uniqueNames, hash)) n->uniqueNames.reset();
        n->nextWrite = items.size();
        return plat::kNoError;
    }
    // A nightly run writes most values as they stand: those are left as they are.
    const ItemView& current = items[static_cast<std::size_t>(at)];
    const bool same = current.flags == plat::kItemSummary && current.type == type &&
                      current.value.size() == value.size() &&
                      (value.empty() || std::memcmp(current.value.data(), value.data(), value.size()) == 0);
    // The name may lie in bytes of the note that a packing frees: the others of its name are
    // found by a copy.
    const std::string others = unique ? std::string() : std::string(itemName);
    // Others of the name are dropped below only when the names are not known to be unique.
    if (!same || !unique) n->record.wrote(itemName);
    if (!same) items.assign(static_cast<std::size_t>(at), plat::kItemSummary, type, value);
    n->nextWrite = static_cast<std::size_t>(at) + 1;
    if (unique) return plat::kNoError;
    for (int other = find(*n, others, static_cast<std::size_t>(at) + 1); other >= 0;
         other = find(*n, others, static_cast<std::size_t>(other)))
        items.erase(static_cast<std::size_t>(other));
    return plat::kNoError;
}

}  // namespace

namespace plat {

// A name length of 0 asks for the first item of any name, which is how a walk over all items
// begins; itemInfoNext continues it from the location returned here.
Status itemInfo(NoteHandle note, const char* name, std::uint16_t nameLength, ItemLocation* item, std::uint16_t* dataType,
                ValueLocation* value, std::uint32_t* valueLength) {
    SIM_FAULT_POINT("itemInfo");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    int i = nameLength == 0 ? (n->record.items.empty() ? -1 : 0) : find(*n, nameOf(name, nameLength));
    if (i < 0) return status::kItemNotFound;
    describe(*n, i, item, dataType, value, valueLength);
    return kNoError;
}

// Continues a walk from `previous`, which must come from the note as it is now: a write voids
// earlier locations. A name length of 0 steps to the next item whatever its name; otherwise the
// next one of that name is sought.
Status itemInfoNext(NoteHandle note, ItemLocation previous, const char* name, std::uint16_t nameLength,
                    ItemLocation* item, std::uint16_t* dataType, ValueLocation* value, std::uint32_t* valueLength) {
    SIM_FAULT_POINT("itemInfoNext");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    int at = n->indexOf(previous);
    if (at < 0) return status::kBadArgument;
    std::size_t from = static_cast<std::size_t>(at) + 1;
    int i;
    if (nameLength == 0)
        i = from < n->record.items.size() ? static_cast<int>(from) : -1;
    else
        i = find(*n, nameOf(name, nameLength), from);
    if (i < 0) return status::kItemNotFound;
    describe(*n, i, item, dataType, value, valueLength);
    return kNoError;
}

std::uint16_t itemGetText(NoteHandle note, const char* name, char* buffer, std::uint16_t bufferSize) {
    if (buffer && bufferSize) buffer[0] = '\0';
    SIM_OPERATION("itemGetText");
    if (simCall_.status) return 0;
    return readEntry(note, name, 0, buffer, bufferSize);
}

std::uint16_t itemTextListCount(NoteHandle note, const char* name) {
    SIM_OPERATION("itemTextListCount");
    if (simCall_.status) return 0;
    auto n = findNote(note);
    if (!n || !name) return 0;
    int i = find(*n, name);
    if (i < 0) return 0;
    const ItemView& it = n->record.items[static_cast<std::size_t>(i)];
    if (it.type == type::kTextList) {
        auto count = values::textListCount(it.value);
        return count ? static_cast<std::uint16_t>(*count) : 0;
    }
    return textEntry(it, 0) ? 1 : 0;
}

std::uint16_t itemTextListEntry(NoteHandle note, const char* name, std::uint16_t entry, char* buffer,
                                std::uint16_t bufferSize) {
    if (buffer && bufferSize) buffer[0] = '\0';
    SIM_OPERATION("itemTextListEntry");
    if (simCall_.status) return 0;
    return readEntry(note, name, entry, buffer, bufferSize);
}

int itemGetTime(NoteHandle note, const char* name, Timestamp* out) {
    SIM_OPERATION("itemGetTime");
    if (simCall_.status) return 0;
    auto n = findNote(note);
    if (!n || !name || !out) return 0;
    int i = find(*n, name);
    if (i < 0) return 0;
    const ItemView& it = n->record.items[static_cast<std::size_t>(i)];
    if (it.type == type::kTime) {
        if (auto t = values::decodeTime(it.value)) return *out = *t, 1;
    } else if (it.type == type::kTimeList) {
        if (auto list = values::decodeTimeList(it.value, false); list && !list->empty()) return *out = list->front(), 1;
    }
    return 0;
}

int itemGetNumber(NoteHandle note, const char* name, double* out) {
    SIM_OPERATION("itemGetNumber");
    if (simCall_.status) return 0;
    auto n = findNote(note);
    if (!n || !name || !out) return 0;
    int i = find(*n, name);
    if (i < 0) return 0;
    const ItemView& it = n->record.items[static_cast<std::size_t>(i)];
    if (it.type == type::kNumber) {
        if (auto d = values::decodeNumber(it.value)) return *out = *d, 1;
    } else if (it.type == type::kNumberList) {
        if (auto list = values::decodeNumberList(it.value); list && !list->empty()) return *out = list->front(), 1;
    }
    return 0;
}

Status itemSetText(NoteHandle note, const char* name, const char* text, std::uint16_t length) {
    SIM_FAULT_POINT("itemSetText");
    if (!text && length) return status::kBadArgument;
    // A null text of length 0 is stored as an empty text. The 16-bit length keeps the value far
    // below kMaxValueLength.
    return replace(note, name, type::kText, std::span(reinterpret_cast<const std::uint8_t*>(text ? text : ""), length));
}

Status itemSetNumber(NoteHandle note, const char* name, const double* value) {
    SIM_FAULT_POINT("itemSetNumber");
    if (!value) return status::kBadArgument;
    return replace(note, name, type::kNumber, values::numberBytes(*value));
}

Status itemSetTime(NoteHandle note, const char* name, const Timestamp* value) {
    SIM_FAULT_POINT("itemSetTime");
    if (!value) return status::kBadArgument;
    return replace(note, name, type::kTime, values::timeBytes(*value));
}

Status itemAppend(NoteHandle note, std::uint16_t itemFlags, const char* name, std::uint16_t nameLength,
                  std::uint16_t dataType, const void* value, std::uint32_t valueLength) {
    SIM_FAULT_POINT("itemAppend");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    std::string itemName(nameOf(name, nameLength));
    if (Status s = checkName(itemName)) return s;
    if (!value && valueLength) return status::kBadArgument;
    if (valueLength > kMaxValueLength) return status::kItemTooLarge;
    std::span<const std::uint8_t> bytes;
    if (valueLength) bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(value), valueLength);
    if (!values::wellFormed(dataType, bytes)) return status::kBadItemValue;
    n->invalidate();
    n->record.wrote(itemName);
    n->record.items.append(itemName, itemFlags, dataType, bytes);
    if (n->uniqueNames && !addHash(*n->uniqueNames, values::nameHash(itemName))) n->uniqueNames.reset();
    return kNoError;
}

Status itemDelete(NoteHandle note, const char* name, std::uint16_t nameLength) {
    SIM_FAULT_POINT("itemDelete");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    std::string itemName(nameOf(name, nameLength));
    if (find(*n, itemName) < 0) return status::kItemNotFound;
    n->invalidate();
    n->record.wrote(itemName);
    n->record.items.eraseNamed(itemName);
    if (n->uniqueNames) dropHash(*n->uniqueNames, values::nameHash(itemName));
    return kNoError;
}

Status convertRfc822Item(NoteHandle note, char* name, std::uint16_t nameLength) {
    SIM_FAULT_POINT("convertRfc822Item");
    auto n = findNote(note);
    if (!n) return status::kInvalidHandle;
    int i = find(*n, nameOf(name, nameLength));
    if (i < 0) return status::kItemNotFound;
    const ItemView& it = n->record.items[static_cast<std::size_t>(i)];
    if (it.type == type::kTime) return kNoError;
    if (it.type != type::kRfc822Text) return status::kBadItemValue;
    std::string text(it.value.begin(), it.value.end());
    if (text.size() > 0xFFFF) return status::kTimeText;
    Timestamp t{};
    char* cursor = text.data();
    if (Status s = textToTime(nullptr, nullptr, &cursor, static_cast<std::uint16_t>(text.size()), &t)) return s;
    n->invalidate();
    n->record.wrote(it.name);
    n->record.items.assign(static_cast<std::size_t>(i), it.flags, type::kTime, values::encodeTime(t));
    return kNoError;
}

}  // namespace plat
