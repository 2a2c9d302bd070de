/*
 * Packs parallel lists of texts and numbers into typed items of a note and unpacks them again.
 * Entry k of each list belongs to the same mailbox, so the lists have to stay equally long. On the
 * way out, Lists collects one mailbox per add and writeLists turns each list into one item; fits
 * has to be asked before add, which itself never refuses a mailbox. On the way in, readLists
 * copies each item out of the platform's memory, decodes it and passes the mailboxes on one by
 * one.
 */
#include "report/HistoryItems.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "plat/memory.h"

namespace report::items {
namespace {

// The order is shared with Lists::numbers and with the field pointers in readLists, so a new name
// must go in at the same index in all three places.
const char* const kNumberNames[kNumberLists] = {"Size", "Quota", "Warning", "Docs", "OldDocs",
                                                "OldKB", "AttKB", "DaosKB", "Usage"};

// Low byte first: 300 becomes 2C 01. Higher bits are dropped, so 65536 would be written as 0;
// counts and lengths have to stay at or below 65535.
void put16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The type travels as an argument, so value starts at the count; what valueOf returns starts with
// the type word, which puts the same fields two bytes later there.
void append(plat::NoteHandle note, const char* name, std::uint16_t type, const std::vector<std::uint8_t>& value) {
    const plat::Status s = plat::itemAppend(note, 0, name, static_cast<std::uint16_t>(std::strlen(name)), type,
                                            value.data(), static_cast<std::uint32_t>(value.size()));
    if (s != plat::kNoError) throw NotesException(std::string("history list ") + name, s);
}

void appendTexts(plat::NoteHandle note, const char* name, const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> value;
    // The count, then a length for each text, then the characters with no separators: "ab" and "c"
    // become 02 00, 02 00, 01 00, 61 62 63.
    put16(value, texts.size());
    for (const std::string& t : texts) put16(value, t.size());
    for (const std::string& t : texts) value.insert(value.end(), t.begin(), t.end());
    append(note, name, plat::type::kTextList, value);
}

}  // namespace

void writeNumbers(plat::NoteHandle note, const char* name, const std::vector<double>& numbers) {
    std::vector<std::uint8_t> value;
    put16(value, numbers.size());
    put16(value, 0);
    const std::size_t at = value.size();
    value.resize(at + numbers.size() * 8);
    for (std::size_t i = 0; i < numbers.size(); ++i) std::memcpy(value.data() + at + i * 8, &numbers[i], 8);
    append(note, name, plat::type::kNumberList, value);
}

namespace {

// The value of an item (its type word first) copied out of the note's memory; empty when
// the note lacks it.
std::vector<std::uint8_t> valueOf(plat::NoteHandle note, const char* name) {
    plat::ValueLocation where{};
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    if (plat::itemInfo(note, name, static_cast<std::uint16_t>(std::strlen(name)), nullptr, &type, &where, &length) !=
        plat::kNoError)
        return {};
    const auto* base = static_cast<const std::uint8_t*>(plat::memLock(where.memory));
    if (!base) return {};
    std::vector<std::uint8_t> out;
    const std::uint32_t size = plat::memSize(where.memory);
    // Comparing length with size - offset can't wrap, as offset + length could in 32 bits. With
    // size 100, offset 90 and length 20 the copy is skipped and out stays empty, but the lock is
    // still released.
    if (where.offset <= size && length <= size - where.offset) out.assign(base + where.offset, base + where.offset + length);
    plat::memUnlock(where.memory);
    return out;
}

std::vector<std::string> readTexts(plat::NoteHandle note, const char* name) {
    const std::vector<std::uint8_t> v = valueOf(note, name);
    std::vector<std::string> out;
    if (v.size() < 4 || get16(v.data()) != plat::type::kTextList) return out;
    const std::size_t count = get16(v.data() + 2);
    std::size_t at = 4 + 2 * count;
    if (at > v.size()) return out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = get16(v.data() + 4 + 2 * i);
        // A text that runs past the value discards the whole list, also the texts already read, so
        // no half-read list reaches readLists.
        if (length > v.size() - at) return {};
        out.emplace_back(reinterpret_cast<const char*>(v.data() + at), length);
        at += length;
    }
    return out;
}

}  // namespace

std::vector<double> readNumbers(plat::NoteHandle note, const char* name) {
    const std::vector<std::uint8_t> v = valueOf(note, name);
    std::vector<double> out;
    if (v.size() < 6 || get16(v.data()) != plat::type::kNumberList) return out;
    const std::size_t count = get16(v.data() + 2);
    if (get16(v.data() + 4) != 0 || v.size() - 6 < count * 8) return out;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(&out[i], v.data() + 6 + i * 8, 8);
        if (!std::isfinite(out[i])) out[i] = -1;
    }
    return out;
}

bool Lists::fits(const std::string& repId, const std::string& path, const std::string& owner) const {
    // The 2 is the new text's length word and the 4 the type and count words. For the numbers,
    // 7499 entries take 59998 bytes and pass, while 7500 would take 60006.
    auto under = [](std::size_t bytes, std::size_t more) { return bytes + more + 2 + 4 <= kMaxListBytes; };
    return repIds.size() < 0xFFFF && under(repIdBytes, repId.size()) && under(pathBytes, path.size()) &&
           under(ownerBytes, owner.size()) && (numbers[0].size() + 1) * 8 + 6 <= kMaxListBytes;
}

void Lists::add(const std::string& repId, const std::string& path, const std::string& owner, const std::string& kind,
                const std::array<double, kNumberLists>& values) {
    // A name longer than a list can hold is cut: the part must stay one the server takes.
    auto cut = [](const std::string& t) { return t.size() > kMaxListBytes / 2 ? t.substr(0, kMaxListBytes / 2) : t; };
    repIds.push_back(cut(repId));
    paths.push_back(cut(path));
    owners.push_back(cut(owner));
    kinds.push_back(cut(kind));
    // Counted after the cut and with the 2-byte length word, so that the sums match what
    // appendTexts writes and fits can rely on them.
    repIdBytes += repIds.back().size() + 2;
    pathBytes += paths.back().size() + 2;
    ownerBytes += owners.back().size() + 2;
    for (std::size_t i = 0; i < kNumberLists; ++i) numbers[i].push_back(values[i]);
}

void writeLists(plat::NoteHandle note, const Lists& lists) {
    appendTexts(note, "RepID", lists.repIds);
    appendTexts(note, "Path", lists.paths);
    appendTexts(note, "Owner", lists.owners);
    appendTexts(note, "Kind", lists.kinds);
    for (std::size_t i = 0; i < kNumberLists; ++i) writeNumbers(note, kNumberNames[i], lists.numbers[i]);
}

void readLists(plat::NoteHandle note, const std::function<void(const NightMailbox&)>& take) {
    const std::vector<std::string> repIds = readTexts(note, "RepID");
    std::vector<std::string> texts[3] = {readTexts(note, "Path"), readTexts(note, "Owner"), readTexts(note, "Kind")};
    for (auto& t : texts)
        if (t.size() != repIds.size()) t.assign(repIds.size(), std::string());
    std::array<std::vector<double>, kNumberLists> numbers;
    for (std::size_t i = 0; i < kNumberLists; ++i) {
        numbers[i] = readNumbers(note, kNumberNames[i]);
        if (numbers[i].size() != repIds.size()) numbers[i].assign(repIds.size(), -1);
    }
    // One object is reused for the whole loop, so take must copy what it wants to keep after it
    // returns.
    NightMailbox m;
    for (std::size_t k = 0; k < repIds.size(); ++k) {
        m.repId = repIds[k];
        m.path = texts[0][k];
        m.owner = texts[1][k];
        m.type = texts[2][k];
        double* fields[kNumberLists] = {&m.size, &m.quota, &m.warning, &m.docs, &m.oldDocs, &m.oldKB,
                                        &m.attKB, &m.daosKB, &m.usage};
        for (std::size_t i = 0; i < kNumberLists; ++i) *fields[i] = numbers[i][k];
        take(m);
    }
}

}  // namespace report::items
