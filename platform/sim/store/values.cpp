/*
 * Turns item values, and whole sets of note items, into little-endian bytes and back. Value
 * encoders build plain byte vectors, and their decoders check the size and inner lengths before
 * reading. A stored record becomes an ItemList through decodeItemsInto, which shifts it into the
 * packed form in one buffer that the list's views point into. Changes to a list go to separate
 * blocks or, where sizes match and nothing shares the bytes, straight over the old value, and
 * pack() later gathers what is left into a fresh buffer. While a list is not dirty its views rest
 * on that buffer, so copies can share it. Lists that are finished with go to a small pool, where
 * the next load finds their room again.
 */
#include "store/values.h"

#include <algorithm>
#include <cstring>

namespace sim::store::values {

void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    std::uint8_t bytes[2];
    put16(bytes, v);
    out.insert(out.end(), bytes, bytes + 2);
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[4];
    put32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

void appendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

// The bits are copied out with memcpy, as reading a double through an integer pointer would break
// the aliasing rules. The low word goes first, so the eight bytes are little-endian as a whole,
// the order getDouble puts together again.
void appendDouble(std::vector<std::uint8_t>& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    append32(out, static_cast<std::uint32_t>(bits));
    append32(out, static_cast<std::uint32_t>(bits >> 32));
}

void appendTime(std::vector<std::uint8_t>& out, const plat::Timestamp& t) {
    append32(out, t.words[0]);
    append32(out, t.words[1]);
}

// Reads 8 bytes without a size to check against, so the caller must have made sure of them, as
// decodeNumber and decodeNumberList do. The upper word is widened before the shift, since shifting
// a 32-bit value by 32 is undefined.
double getDouble(const std::uint8_t* p) {
    std::uint64_t bits = get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

plat::Timestamp getTime(const std::uint8_t* p) { return plat::Timestamp{{get32(p), get32(p + 4)}}; }

namespace {
// Flags are not set here, so the item keeps the default that Item declares. Name and value are
// moved in, which spares a second copy of the freshly encoded bytes.
Item make(std::string name, std::uint16_t type, std::vector<std::uint8_t> value) {
    Item it;
    it.name = std::move(name);
    it.type = type;
    it.value = std::move(value);
    return it;
}
}  // namespace

Item textItem(std::string name, std::string_view text) { return make(std::move(name), plat::type::kText, encodeText(text)); }
Item textListItem(std::string name, const std::vector<std::string>& entries) {
    return make(std::move(name), plat::type::kTextList, encodeTextList(entries));
}
Item numberItem(std::string name, double v) { return make(std::move(name), plat::type::kNumber, encodeNumber(v)); }
Item timeItem(std::string name, const plat::Timestamp& t) { return make(std::move(name), plat::type::kTime, encodeTime(t)); }
Item timeListItem(std::string name, const std::vector<plat::Timestamp>& list) {
    return make(std::move(name), plat::type::kTimeList, encodeTimeList(list));
}

std::vector<std::uint8_t> encodeText(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Layout: entry count (16), then the lengths of the entries (16 each), then their texts end to end
// with no separators. The entries "ab" and "c" give 2 + 2 * 2 + 3 = 9 bytes. The lengths stand
// together in front, so the texts need a loop of their own.
std::vector<std::uint8_t> encodeTextList(const std::vector<std::string>& entries) {
    std::vector<std::uint8_t> out;
    std::size_t total = 2;
    for (const auto& e : entries) total += 2 + e.size();
    out.reserve(total);
    append16(out, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) append16(out, static_cast<std::uint16_t>(e.size()));
    for (const auto& e : entries) appendBytes(out, e.data(), e.size());
    return out;
}

// Gives the same eight bytes as appendDouble, but in an array on the stack.
std::array<std::uint8_t, 8> numberBytes(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::array<std::uint8_t, 8> out;
    put32(out.data(), static_cast<std::uint32_t>(bits));
    put32(out.data() + 4, static_cast<std::uint32_t>(bits >> 32));
    return out;
}

std::array<std::uint8_t, 8> timeBytes(const plat::Timestamp& t) {
    std::array<std::uint8_t, 8> out;
    put32(out.data(), t.words[0]);
    put32(out.data() + 4, t.words[1]);
    return out;
}

std::vector<std::uint8_t> encodeNumber(double v) {
    const auto bytes = numberBytes(v);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> encodeNumberList(const std::vector<double>& list) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + 8 * list.size());
    append16(out, static_cast<std::uint16_t>(list.size()));
    // The second header word counts ranges in a time list. A number list carries zero there, and
    // decodeNumberList refuses another value.
    append16(out, 0);
    for (double d : list) appendDouble(out, d);
    return out;
}

std::vector<std::uint8_t> encodeTime(const plat::Timestamp& t) {
    const auto bytes = timeBytes(t);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> encodeTimeList(const std::vector<plat::Timestamp>& list) {
    std::vector<std::uint8_t> out;
    out.reserve(4 + sizeof(plat::Timestamp) * list.size());
    append16(out, static_cast<std::uint16_t>(list.size()));
    append16(out, 0);
    for (const auto& t : list) appendTime(out, t);
    return out;
}

// Walks the length table and the texts side by side: `at` starts behind the table and moves on by
// one entry's length per turn. For "ab" and "c" it goes 6, 8, 9, and 9 must be the size of the
// value.
std::optional<std::vector<std::string>> decodeTextList(std::span<const std::uint8_t> v) {
    if (v.size() < 2) return std::nullopt;
    std::size_t count = get16(v.data());
    std::size_t at = 2 + 2 * count;
    // The length table has to fit before the loop reads from it. The count is at most 65535, so
    // the sum above cannot overflow.
    if (v.size() < at) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = get16(v.data() + 2 + 2 * i);
        if (at + n > v.size()) return std::nullopt;
        out.emplace_back(reinterpret_cast<const char*>(v.data() + at), n);
        at += n;
    }
    // Bytes left over after the last entry make the value malformed too, not just a text that runs
    // past the end.
    if (at != v.size()) return std::nullopt;
    return out;
}

std::optional<std::size_t> textListCount(std::span<const std::uint8_t> v) {
    if (v.size() < 2) return std::nullopt;
    std::size_t count = get16(v.data());
    std::size_t at = 2 + 2 * count;
    if (v.size() < at) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = get16(v.data() + 2 + 2 * i);
        if (at + n > v.size()) return std::nullopt;
        at += n;
    }
    if (at != v.size()) return std::nullopt;
    return count;
}

// The whole value is checked first, so the additions and reads below need no bounds checks of
// their own. For entry 1 of "ab" and "c" the text begins at 6 + 2 = 8. The view returned points
// into `v` and lives only as long as those bytes; an entry past the end gives nullopt.
std::optional<std::string_view> textListEntry(std::span<const std::uint8_t> v, std::size_t entry) {
    auto count = textListCount(v);
    if (!count || entry >= *count) return std::nullopt;
    std::size_t at = 2 + 2 * *count;
    for (std::size_t i = 0; i < entry; ++i) at += get16(v.data() + 2 + 2 * i);
    return std::string_view(reinterpret_cast<const char*>(v.data() + at), get16(v.data() + 2 + 2 * entry));
}

std::optional<double> decodeNumber(std::span<const std::uint8_t> v) {
    if (v.size() != 8) return std::nullopt;
    return getDouble(v.data());
}

std::optional<std::vector<double>> decodeNumberList(std::span<const std::uint8_t> v) {
    if (v.size() < 4) return std::nullopt;
    std::size_t count = get16(v.data());
    // The size must match the count exactly: two numbers take 4 + 8 * 2 = 20 bytes, and 19 or 21
    // are refused. This also bounds the reads in the loop below.
    if (get16(v.data() + 2) != 0 || v.size() != 4 + 8 * count) return std::nullopt;
    std::vector<double> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(getDouble(v.data() + 4 + 8 * i));
    return out;
}

std::optional<plat::Timestamp> decodeTime(std::span<const std::uint8_t> v) {
    if (v.size() != 8) return std::nullopt;
    return getTime(v.data());
}

std::optional<std::vector<plat::Timestamp>> decodeTimeList(std::span<const std::uint8_t> v, bool exact) {
    if (v.size() < 4) return std::nullopt;
    std::size_t count = get16(v.data());
    std::size_t ranges = get16(v.data() + 2);
    std::size_t need = 4 + 8 * count + 16 * ranges;
    // With two times and one range the full size is 4 + 16 + 16 = 36. An exact read refuses that
    // because of the range. A loose read asks just for the 20 bytes up to the last time, and does
    // not look at the ranges or whatever else follows.
    if (exact ? (ranges != 0 || v.size() != need) : v.size() < 4 + 8 * count) return std::nullopt;
    std::vector<plat::Timestamp> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(getTime(v.data() + 4 + 8 * i));
    return out;
}

// Unlike an exact decodeTimeList, this accepts a time list with ranges, as long as its size covers
// them to the byte. An object needs at least its descriptor and may have more bytes after it.
// Types not named here pass with whatever bytes they have.
bool wellFormed(std::uint16_t type, std::span<const std::uint8_t> value) {
    switch (type) {
        case plat::type::kTextList: return textListCount(value).has_value();
        case plat::type::kNumber: return value.size() == 8;
        case plat::type::kNumberList: return decodeNumberList(value).has_value();
        case plat::type::kTime: return value.size() == 8;
        case plat::type::kTimeList: {
            if (value.size() < 4) return false;
            std::size_t need = 4 + 8u * get16(value.data()) + 16u * get16(value.data() + 2);
            return value.size() == need;
        }
        case plat::type::kObject: return value.size() >= kObjectDescriptorSize;
        default: return true;
    }
}

// Object class and privileges are written as zero; they fill the descriptor up to its 10 bytes (2
// + 4 + 2 + 2).
std::vector<std::uint8_t> encodeObjectDescriptor(std::uint16_t objectType, std::uint32_t objectId) {
    std::vector<std::uint8_t> out;
    append16(out, objectType);
    append32(out, objectId);
    append16(out, 0);
    append16(out, 0);
    return out;
}

// Reads the first 6 bytes and skips object class and privileges. No size is passed, so the caller
// has to know that the bytes are there, for instance from wellFormed.
plat::ObjectDescriptor decodeObjectDescriptor(const std::uint8_t* p) {
    return plat::ObjectDescriptor{get16(p), get32(p + 2)};
}

std::vector<std::uint8_t> encodeItems(const std::vector<Item>& items) {
    std::vector<std::uint8_t> out;
    std::size_t total = 2;
    // Ten header bytes per item: 2 for the name length, 2 for flags, 2 for type and 4 for the
    // value length. An item with a 4-letter name and an 8-byte value makes a record of 2 + 10 + 4
    // + 8 = 24 bytes.
    for (const auto& i : items) total += 10 + i.name.size() + i.value.size();
    out.reserve(total);
    append16(out, static_cast<std::uint16_t>(items.size()));
    for (const auto& i : items) {
        append16(out, static_cast<std::uint16_t>(i.name.size()));
        append16(out, i.flags);
        append16(out, i.type);
        append32(out, static_cast<std::uint32_t>(i.value.size()));
        appendBytes(out, i.name.data(), i.name.size());
        appendBytes(out, i.value.data(), i.value.size());
    }
    return out;
}

// Writes the same layout as the overload for plain items, but through a pointer into a vector
// sized beforehand. The sum must therefore agree with what the loop writes. It reads through the
// views, so the list may be dirty and is not packed by this.
std::vector<std::uint8_t> encodeItems(const ItemList& items) {
    std::vector<std::uint8_t> out;
    std::size_t total = 2;
    for (const auto& i : items) total += 10 + i.name.size() + i.value.size();
    out.resize(total);
    std::uint8_t* p = out.data();
    put16(p, static_cast<std::uint16_t>(items.size()));
    p += 2;
    for (const auto& i : items) {
        put16(p, static_cast<std::uint16_t>(i.name.size()));
        put16(p + 2, i.flags);
        put16(p + 4, i.type);
        put32(p + 6, static_cast<std::uint32_t>(i.value.size()));
        p += 10;
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!i.name.empty()) std::memcpy(p, i.name.data(), i.name.size());
        p += i.name.size();
        if (!i.value.empty()) std::memcpy(p, i.value.data(), i.value.size());
        p += i.value.size();
    }
    return out;
}

std::optional<ItemList> decodeItems(const std::uint8_t* data, std::size_t size) {
    ItemList list;
    if (!decodeItemsInto(data, size, list)) return std::nullopt;
    return list;
}

namespace {

// Most names and values are short: where both buffers have sixteen bytes left they are copied
// sixteen at a time, in one move, not through a call; the bytes past the end are written over
// by what follows them in the packed form.
inline void copyBytes(std::uint8_t* to, const std::uint8_t* toEnd, const std::uint8_t* from, const std::uint8_t* fromEnd,
                      std::size_t n) {
    // Both ends are checked because a full sixteen bytes are read and written even when n is
    // smaller. Near the end of either buffer the exact copy below takes over. Callers must write
    // front to back, or the surplus would destroy bytes already in place.
    if (n <= 16 && toEnd - to >= 16 && fromEnd - from >= 16) {
        std::memcpy(to, from, 16);
        return;
    }
    std::memcpy(to, from, n);
}

}  // namespace

bool decodeItemsInto(const std::uint8_t* data, std::size_t size, ItemList& list) {
    // The old views go first, since the buffer they point into may be replaced or written over
    // below. A malformed record therefore leaves the list empty, not with its former items.
    list.views_.clear();
    list.changed_.clear();
    list.changedBytes_ = 0;
    list.dirty_ = false;
    list.packedSize_ = 0;
    if (size < 2) return false;
    std::size_t count = get16(data);
    // The packed form holds the same bytes as the record without its count word.
    const std::size_t need = size - 2 ? size - 2 : 1;
    // A buffer that a copy of the list or a holder of packed() still shares is left alone and a
    // new one made, as the bytes are about to be overwritten.
    if (!list.buffer_ || list.buffer_.use_count() != 1 || list.bufferRoom_ < need) {
        list.buffer_ = std::make_shared_for_overwrite<std::uint8_t[]>(need);
        list.bufferRoom_ = need;
    }
    // Every item takes at least its 10 header bytes; the views are filled in place, as a push
    // per item would cost a call each.
    if (count > (size - 2) / 10) return false;
    list.views_.resize(count);
    std::uint8_t* out = list.buffer_.get();
    const std::uint8_t* outEnd = out + (size - 2);
    const std::uint8_t* dataEnd = data + size;
    std::size_t at = 2;
    std::size_t k = 0;
    for (; k < count; ++k) {
        // `at` never passes `size`, so the subtraction cannot wrap. The length check further down
        // subtracts from what is left for the same reason: adding up lengths taken from the record
        // could overflow where size_t has 32 bits.
        if (size - at < 10) break;
        std::size_t nameLength = get16(data + at);
        std::uint16_t flags = get16(data + at + 2);
        std::uint16_t type = get16(data + at + 4);
        std::size_t valueLength = get32(data + at + 6);
        if (size - at - 10 < nameLength || size - at - 10 - nameLength < valueLength) break;
        // An item takes as much room in both forms: 10 header bytes in the record, against 8 plus
        // the type word after the name here. Dropping the count word thus shifts items by 2 and
        // nothing else. The 24-byte record with a 4-letter name and an 8-byte value packs into 22
        // bytes.
        std::size_t offset = at - 2;
        std::uint8_t* p = out + offset;
        put16(p, static_cast<std::uint16_t>(nameLength));
        put16(p + 2, flags);
        // The packed value length counts the type word in front of the value, hence the 2 more
        // than in the record.
        put32(p + 4, static_cast<std::uint32_t>(valueLength + 2));
        copyBytes(p + ItemList::kHeaderSize, outEnd, data + at + 10, dataEnd, nameLength);
        // Must come after the name is copied: a short name is copied as sixteen bytes and may
        // spill over this spot. The value's copy comes after it and starts behind the type word.
        put16(p + ItemList::kHeaderSize + nameLength, type);
        copyBytes(p + ItemList::kHeaderSize + nameLength + 2, outEnd, data + at + 10 + nameLength, dataEnd, valueLength);
        ItemView& v = list.views_[k];
        v.name = std::string_view(reinterpret_cast<const char*>(p + ItemList::kHeaderSize), nameLength);
        v.flags = flags;
        v.type = type;
        v.value = std::span<const std::uint8_t>(p + ItemList::kHeaderSize + nameLength + 2, valueLength);
        at += 10 + nameLength + valueLength;
    }
    // Fewer items than the count says, or bytes left after the last one, make the record
    // malformed. The views are dropped because some of them may not have been filled.
    if (k != count || at != size) {
        list.views_.clear();
        return false;
    }
    list.packedSize_ = size - 2;
    return true;
}

// Makes the same checks as decodeItemsInto but moves no bytes, so the views are good only while
// `data` stays in place and unchanged. `out` keeps its capacity, and a caller that passes the same
// vector again saves the allocation.
bool viewItems(const std::uint8_t* data, std::size_t size, std::vector<ItemView>& out) {
    out.clear();
    if (size < 2) return false;
    const std::size_t count = get16(data);
    // Every item takes at least its 10 header bytes.
    if (count > (size - 2) / 10) return false;
    // Filled in place: a push per item would cost a call each.
    out.resize(count);
    std::size_t at = 2, k = 0;
    // Per item: name length (16), flags (16), type (16), value length (32), name, value.
    for (; k < count && size - at >= 10; ++k) {
        const std::size_t nameLength = get16(data + at);
        const std::size_t valueLength = get32(data + at + 6);
        const std::size_t room = size - at - 10;
        if (room < nameLength || room - nameLength < valueLength) break;
        const std::uint8_t* name = data + at + 10;
        ItemView& v = out[k];
        v.name = std::string_view(reinterpret_cast<const char*>(name), nameLength);
        v.flags = get16(data + at + 2);
        v.type = get16(data + at + 4);
        v.value = std::span<const std::uint8_t>(name + nameLength, valueLength);
        at += 10 + nameLength + valueLength;
    }
    if (k != count || at != size) {
        out.clear();
        return false;
    }
    return true;
}

namespace {
constexpr std::size_t kSpareLists = 4;
constexpr std::size_t kSpareBufferBytes = 64 * 1024;  // a larger buffer is not kept
// Never destroyed: notes still open at exit give their lists back while statics go.
std::vector<ItemList>& spareLists() {
    static auto* lists = new std::vector<ItemList>();
    return *lists;
}
}  // namespace

// Hands out the list given back last, or a new one when the pool is empty. A pooled list has no
// items but may still own a buffer and room for views, which decodeItemsInto picks up.
ItemList takeSpareList() {
    auto& lists = spareLists();
    if (lists.empty()) return ItemList();
    ItemList list = std::move(lists.back());
    lists.pop_back();
    return list;
}

void giveSpareList(ItemList&& list) {
    auto& lists = spareLists();
    // With the pool full the list is not moved from, so the caller's object still holds its items
    // until it is destroyed or reused.
    if (lists.size() >= kSpareLists) return;
    // A buffer still shared (a copy of the list, a memory block) is not this list's to reuse.
    if (list.buffer_ && (list.buffer_.use_count() != 1 || list.bufferRoom_ > kSpareBufferBytes)) {
        list.buffer_.reset();
        list.bufferRoom_ = 0;
    }
    // Clearing the views keeps their capacity, which is part of what the pool saves. The blocks of
    // changed bytes are freed.
    list.changed_.clear();
    list.changedBytes_ = 0;
    list.dirty_ = false;
    list.views_.clear();
    list.packedSize_ = 0;
    lists.push_back(std::move(list));
}

Item ItemView::toItem() const {
    Item it;
    it.name.assign(name);
    it.flags = flags;
    it.type = type;
    it.value.assign(value.begin(), value.end());
    return it;
}

ItemList::ItemList(const std::vector<Item>& items) {
    views_.reserve(items.size());
    for (const Item& it : items)
        views_.push_back({it.name, it.flags, it.type, std::span<const std::uint8_t>(it.value)});
    // The views point into the caller's items until packed into bytes of our own.
    pack();
}

ItemList::ItemList(const ItemList& other) : views_(other.views_) {
    // The copied views of a dirty list may point into blocks that `other` alone owns and will
    // free. Packing copies their bytes into a buffer of this list, and leaves `other` dirty as it
    // was. A clean list needs just a share in the buffer, which keeps the views alive.
    if (other.dirty_) {
        pack();
        return;
    }
    buffer_ = other.buffer_;
    packedSize_ = other.packedSize_;
    bufferRoom_ = other.bufferRoom_;
}

ItemList& ItemList::operator=(const ItemList& other) {
    // The copy is made in full before it is moved in, so this list's old bytes are let go after
    // the new ones are held.
    if (this != &other) *this = ItemList(other);
    return *this;
}

std::uint8_t* ItemList::room(std::size_t n) {
    // A note built item by item (a new statistics document) takes a block or two, not an
    // allocation per item.
    constexpr std::size_t kBlockBytes = 4096;
    // The fill marks are stale after pack() has cleared the blocks, so an empty `changed_` has to
    // force a new one. What is left of the previous block stays unused: with 100 bytes free, a
    // request for 300 starts a new block of 4096. Larger requests get a block of their own size.
    if (changed_.empty() || lastBlockUsed_ + n > lastBlockSize_) {
        lastBlockSize_ = std::max(kBlockBytes, n);
        changed_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(lastBlockSize_));
        lastBlockUsed_ = 0;
    }
    std::uint8_t* at = changed_.back().get() + lastBlockUsed_;
    lastBlockUsed_ += n;
    return at;
}

void ItemList::append(std::string_view name, std::uint16_t flags, std::uint16_t type,
                      std::span<const std::uint8_t> value) {
    // Name and value are copied before the views grow or the list is packed, so both may come from
    // this list's own items. The packing at the end can move the bytes of the other items as well,
    // so views taken earlier do not hold after an append.
    std::uint8_t* bytes = room(name.size() + value.size());
    if (!name.empty()) std::memcpy(bytes, name.data(), name.size());
    if (!value.empty()) std::memcpy(bytes + name.size(), value.data(), value.size());
    views_.push_back({std::string_view(reinterpret_cast<const char*>(bytes), name.size()), flags, type,
                      std::span<const std::uint8_t>(bytes + name.size(), value.size())});
    changedBytes_ += name.size() + value.size();
    dirty_ = true;
    // Bytes of replaced values stay until the next packing: pack before they outgrow the note.
    if (changedBytes_ > std::max<std::size_t>(4096, packedSize_)) pack();
}

void ItemList::assign(std::size_t i, std::uint16_t flags, std::uint16_t type, std::span<const std::uint8_t> value) {
    ItemView& item = views_[i];
    // A value of the old one's size is written over it where this list alone holds its bytes:
    // in a chunk of its own changes, or in a packed buffer that nothing else shares (whose
    // header of the item then says the new type and flags, so the packing stays true).
    if (value.size() == item.value.size()) {
        const std::uint8_t* at = item.value.data();
        // The address tells where the value lives. One in the packed buffer may be seen by copies
        // of the list, so it is written just when this list is the sole owner.
        const bool inBuffer = buffer_ && at >= buffer_.get() && at < buffer_.get() + packedSize_;
        if (!inBuffer || buffer_.use_count() == 1) {
            auto* bytes = const_cast<std::uint8_t*>(at);
            // memmove: the new value may be read from the note's own bytes.
            if (!value.empty()) std::memmove(bytes, value.data(), value.size());
            if (inBuffer) {
                put16(bytes - 2, type);
                // Steps back from the value over type word, name and header to the item's start,
                // then 2 on to its flags. With a 4-letter name at the front of the buffer the
                // value is at 14, so the flags are at 14 - 2 - 4 - 8 + 2 = 2.
                put16(bytes - 2 - item.name.size() - kHeaderSize + 2, flags);
            }
            item.flags = flags;
            item.type = type;
            return;
        }
    }
    // The value has another size or its bytes are shared, so it gets new room and the old bytes
    // stay untouched for whoever still reads them. The name's view is kept, which is why just the
    // value's size is counted below.
    std::uint8_t* bytes = room(value.size());
    if (!value.empty()) std::memcpy(bytes, value.data(), value.size());
    item.flags = flags;
    item.type = type;
    item.value = std::span<const std::uint8_t>(bytes, value.size());
    changedBytes_ += value.size();
    dirty_ = true;
    if (changedBytes_ > std::max<std::size_t>(4096, packedSize_)) pack();
}

// Takes out the view and leaves the bytes where they are until the next packing. Later items move
// down by one, and offsets into the packed bytes hold again only after packed().
void ItemList::erase(std::size_t i) {
    views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(i));
    dirty_ = true;
}

std::size_t ItemList::eraseNamed(std::string_view name) {
    std::size_t gone = std::erase_if(views_, [&](const ItemView& v) { return sameName(v.name, name); });
    // When nothing matches, the list stays clean, and the buffer and the offsets in it remain
    // good.
    if (gone) dirty_ = true;
    return gone;
}

std::vector<Item> ItemList::toItems() const {
    std::vector<Item> out;
    out.reserve(views_.size());
    for (const ItemView& v : views_) out.push_back(v.toItem());
    return out;
}

// Returns a reference to the list's own pointer. A caller that wants the bytes to outlast later
// changes copies it; the higher use count then keeps assign and decodeItemsInto from writing over
// them. A list that was never filled gives a null pointer.
const std::shared_ptr<std::uint8_t[]>& ItemList::packed() {
    if (dirty_) pack();
    return buffer_;
}

// Builds the new buffer beside the old one, because the views still read from the old buffer and
// the changed blocks while they are copied. An item is pointed at its new bytes once they are
// written, and the old storage goes at the very end. A 4-letter name with an 8-byte value takes 8
// + 4 + 2 + 8 = 22 bytes.
void ItemList::pack() {
    std::size_t total = 0;
    for (const ItemView& v : views_) total += kHeaderSize + v.name.size() + 2 + v.value.size();
    auto buffer = std::make_shared_for_overwrite<std::uint8_t[]>(total ? total : 1);
    std::size_t at = 0;
    for (ItemView& v : views_) {
        std::uint8_t* p = buffer.get() + at;
        put16(p, static_cast<std::uint16_t>(v.name.size()));
        put16(p + 2, v.flags);
        put32(p + 4, static_cast<std::uint32_t>(v.value.size() + 2));
        if (!v.name.empty()) std::memcpy(p + kHeaderSize, v.name.data(), v.name.size());
        put16(p + kHeaderSize + v.name.size(), v.type);
        if (!v.value.empty()) std::memcpy(p + kHeaderSize + v.name.size() + 2, v.value.data(), v.value.size());
        v.name = std::string_view(reinterpret_cast<const char*>(p + kHeaderSize), v.name.size());
        v.value = std::span<const std::uint8_t>(p + kHeaderSize + v.name.size() + 2, v.value.size());
        at += kHeaderSize + v.name.size() + 2 + v.value.size();
    }
    buffer_ = std::move(buffer);
    packedSize_ = total;
    bufferRoom_ = total ? total : 1;
    changed_.clear();
    changedBytes_ = 0;
    dirty_ = false;
}

namespace {

// Folds A to Z and nothing else. Pairs such as '@' and '`', which differ in the same bit as upper
// and lower case, get past the quick test in sameName and are told apart here.
bool sameLettersEach(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x == y) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Both pointers must have n readable bytes. A length of 15 is compared as 8, then 4, then 3 single
// letters. The words are loaded with memcpy since names can start at an odd address.
bool sameLetters(const char* a, const char* b, std::size_t n) {
    // Names mostly match in their letter case too: eight equal bytes at a time, letter by
    // letter only where they differ.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y && !sameLettersEach(a + i, b + i, 8)) return false;
    }
    if (i + 4 <= n) {
        std::uint32_t x = 0, y = 0;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y && !sameLettersEach(a + i, b + i, 4)) return false;
        i += 4;
    }
    return sameLettersEach(a + i, b + i, n - i);
}

// Folds the same letters as sameName and nameHash, so two names match there exactly when their
// lowered forms are equal. Other bytes, such as those of UTF-8 letters, pass through unchanged.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace sim::store::values
