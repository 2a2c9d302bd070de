// Byte layouts of stored item values and of the note records the store keeps, all
// little-endian. Every decoder checks the bounds of what it is given.
#pragma once

#include <array>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/codes.h"
#include "plat/types.h"

namespace sim::store::values {

// Whole-word loads and stores where the host is little-endian, byte by byte elsewhere.
inline std::uint16_t get16(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);
        return;
    }
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
        return;
    }
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void append16(std::vector<std::uint8_t>& out, std::uint16_t v);
void append32(std::vector<std::uint8_t>& out, std::uint32_t v);
void appendBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size);
void appendDouble(std::vector<std::uint8_t>& out, double v);
void appendTime(std::vector<std::uint8_t>& out, const plat::Timestamp& t);
double getDouble(const std::uint8_t* p);
plat::Timestamp getTime(const std::uint8_t* p);

// One item of a note: its value is stored without the type word, which is kept apart.
struct Item {
    std::string name;
    std::uint16_t flags = plat::kItemSummary;
    std::uint16_t type = plat::type::kText;
    std::vector<std::uint8_t> value;
};

// One-value items (summary flag set).
Item textItem(std::string name, std::string_view text);
Item textListItem(std::string name, const std::vector<std::string>& entries);
Item numberItem(std::string name, double v);
Item timeItem(std::string name, const plat::Timestamp& t);
Item timeListItem(std::string name, const std::vector<plat::Timestamp>& list);

// Values (without the type word).
// A NUMBER's and a TIME's value without an allocation, for the writes of one item.
std::array<std::uint8_t, 8> numberBytes(double v);
std::array<std::uint8_t, 8> timeBytes(const plat::Timestamp& t);
std::vector<std::uint8_t> encodeText(std::string_view text);
std::vector<std::uint8_t> encodeTextList(const std::vector<std::string>& entries);
std::vector<std::uint8_t> encodeNumber(double v);
std::vector<std::uint8_t> encodeNumberList(const std::vector<double>& list);
std::vector<std::uint8_t> encodeTime(const plat::Timestamp& t);
std::vector<std::uint8_t> encodeTimeList(const std::vector<plat::Timestamp>& list);

// nullopt for a value that does not hold the layout (too short, lengths past the end, ranges).
std::optional<std::vector<std::string>> decodeTextList(std::span<const std::uint8_t> value);
// The same checks as decodeTextList without copying the entries out.
std::optional<std::size_t> textListCount(std::span<const std::uint8_t> value);
std::optional<std::string_view> textListEntry(std::span<const std::uint8_t> value, std::size_t entry);
std::optional<double> decodeNumber(std::span<const std::uint8_t> value);
std::optional<std::vector<double>> decodeNumberList(std::span<const std::uint8_t> value);
std::optional<plat::Timestamp> decodeTime(std::span<const std::uint8_t> value);
// Entries only; a list that carries ranges decodes to nullopt when exact is set.
std::optional<std::vector<plat::Timestamp>> decodeTimeList(std::span<const std::uint8_t> value,
                                                           bool exact = true);
// True when a value of that type is well formed (types without a fixed layout always are).
bool wellFormed(std::uint16_t type, std::span<const std::uint8_t> value);

// Stored object descriptor of an object item (after its type word): object type (16), object
// ID (32), object class (16), privileges (16).
constexpr std::uint16_t kObjectDescriptorSize = 10;
std::vector<std::uint8_t> encodeObjectDescriptor(std::uint16_t objectType, std::uint32_t objectId);
plat::ObjectDescriptor decodeObjectDescriptor(const std::uint8_t* stored);

// The item name that file attachments and other objects carry.
constexpr const char* kObjectItemName = "$FILE";
// Sealed (encrypted) content: the store's own type word for the $SealData item.
constexpr std::uint16_t kSealDataType = 0x0A01;

// One item of an ItemList; name and value stay valid until the list is changed.
struct ItemView {
    std::string_view name;
    std::uint16_t flags = plat::kItemSummary;
    std::uint16_t type = plat::type::kText;
    std::span<const std::uint8_t> value;

    Item toItem() const;
};

// The items of a loaded note, packed in one buffer in the form an open note hands out to item
// walks: per item name length (16), flags (16), value length with the type word (32), name,
// type (16), value. Loading a note thus costs one allocation, not one per item. Items changed
// since the last packing are held apart (the buffer itself is never written, so copies of the
// list may share it) until the list is packed again.
class ItemList {
public:
    static constexpr std::size_t kHeaderSize = 8;  // before the name; the type word follows it

    ItemList() = default;
    ItemList(const std::vector<Item>& items);  // implicit: lists made by hand in the tools
    ItemList(const ItemList& other);
    ItemList& operator=(const ItemList& other);
    ItemList(ItemList&&) noexcept = default;
    ItemList& operator=(ItemList&&) noexcept = default;

    std::size_t size() const { return views_.size(); }
    bool empty() const { return views_.empty(); }
    const ItemView& operator[](std::size_t i) const { return views_[i]; }
    std::vector<ItemView>::const_iterator begin() const { return views_.begin(); }
    std::vector<ItemView>::const_iterator end() const { return views_.end(); }

    void append(std::string_view name, std::uint16_t flags, std::uint16_t type, std::span<const std::uint8_t> value);
    void append(const Item& item) { append(item.name, item.flags, item.type, item.value); }
    // Gives item i new flags, type and value; its name stays as it was.
    void assign(std::size_t i, std::uint16_t flags, std::uint16_t type, std::span<const std::uint8_t> value);
    void erase(std::size_t i);
    // Erases the items whose name is `name` (letter case ignored); answers how many went.
    std::size_t eraseNamed(std::string_view name);
    std::vector<Item> toItems() const;

    // The packed bytes (packing first when the list changed) and where item i begins in them.
    // offsetOf holds only while the list is packed (nothing changed since packed()).
    const std::shared_ptr<std::uint8_t[]>& packed();
    std::size_t packedSize() const { return packedSize_; }
    std::size_t offsetOf(std::size_t i) const {
        return static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(views_[i].name.data()) - buffer_.get()) -
               kHeaderSize;
    }

private:
    friend bool decodeItemsInto(const std::uint8_t* data, std::size_t size, ItemList& list);
// The items of a record as views on the record's own bytes, for a look that copies nothing;
// false, with out empty, for a record that decodeItems refuses.
bool viewItems(const std::uint8_t* data, std::size_t size, std::vector<ItemView>& out);
    friend void giveSpareList(ItemList&& list);
    void pack();
    // Room for n changed bytes that keep their address until the next packing.
    std::uint8_t* room(std::size_t n);

    std::shared_ptr<std::uint8_t[]> buffer_;
    std::size_t packedSize_ = 0;
    std::size_t bufferRoom_ = 0;  // bytes the buffer was made with
    std::vector<ItemView> views_;
    // Bytes (name, value) of items changed since packing, in blocks that keep their address;
    // the last one is filled up to lastBlockUsed_ of lastBlockSize_.
    std::vector<std::unique_ptr<std::uint8_t[]>> changed_;
    std::size_t lastBlockUsed_ = 0, lastBlockSize_ = 0;
    std::size_t changedBytes_ = 0;
    bool dirty_ = false;
};

// The items of a note as the store keeps them in one record: count (16), then per item name
// length (16), flags (16), type (16), value length (32), name, value.
std::vector<std::uint8_t> encodeItems(const std::vector<Item>& items);
std::vector<std::uint8_t> encodeItems(const ItemList& items);
std::optional<ItemList> decodeItems(const std::uint8_t* data, std::size_t size);
// The same into an existing list, which keeps its room for the views and, when nothing else
// shares it and it is large enough, its buffer; false (the list left empty) for a malformed record.
bool decodeItemsInto(const std::uint8_t* data, std::size_t size, ItemList& list);
// The items of a record as views on the record's own bytes, for a look that copies nothing;
// false, with out empty, for a record that decodeItems refuses.
bool viewItems(const std::uint8_t* data, std::size_t size, std::vector<ItemView>& out);

// Lists of closed notes kept for the next loads (a few, with small buffers), so that opening
// a note after another one allocates nothing for its items.
ItemList takeSpareList();
void giveSpareList(ItemList&& list);

// Names compare without regard to letter case (A to Z only, as the server does). Inline so
// that the many lookups of a name against items of another length cost no call.
bool sameLetters(const char* a, const char* b, std::size_t n);
inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // Letter case is one bit: first or last letters that differ in another one end the compare
    // here (many names begin alike, with "$").
    if ((((a[0] ^ b[0]) | (a.back() ^ b.back())) & ~0x20) != 0) return false;
    return sameLetters(a.data(), b.data(), a.size());
}
std::string lowerAscii(std::string_view s);
// A name's hash with A to Z folded: equal for names that match (sameName).
inline std::uint64_t nameHash(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

}  // namespace sim::store::values
