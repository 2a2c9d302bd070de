// Database-level facts that a database file holds beside its notes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "plat/types.h"

namespace sim::store {

// The DAOS figures that the directory listing reports for a file.
struct DaosFigures {
    double storedBytes = 0;
    double objectCount = 0;
    std::variant<double, std::string> state = 0.0;  // a number or a text, as given
};

struct Facts {
    char info[plat::kDbInfoSize] = {};  // parts separated by '\n', NUL-terminated
    std::uint32_t options = 0;
    plat::ReplicaRecord replica{};
    plat::QuotaRecord quota{};
    std::uint32_t allocatedBytes = 0;
    std::uint32_t freeBytes = 0;
    std::uint32_t ftIndexBytes = 0;
    bool logged = false;
    std::optional<DaosFigures> daos;
    plat::Status openStatus = 0;

    std::string infoPart(int part) const;
    // Takes the information buffer, replica and quota records from the bytes the file stores
    // them as (kDbInfoSize, 20 and 40 bytes; the caller checks the sizes).
    void setStored(const std::uint8_t* storedInfo, const std::uint8_t* storedReplica, const std::uint8_t* storedQuota);
};

// Builds an information buffer from its parts; false when they do not fit its 127 bytes.
bool composeInfo(const std::string& title, const std::string& inheritsFrom, char (&info)[plat::kDbInfoSize]);
// One part of an information buffer (parts are separated by '\n').
std::string infoPart(const char* info, std::size_t size, int part);

// What the file system says about a database file and its companions (-wal, -journal). Facts
// read under one state still hold under an equal state: SQLite changes the file, or its -wal,
// whenever it commits, and every change moves the change time.
struct FileState {
    struct Stamp {
        bool exists = false;
        bool regular = false;  // a file, not a folder or a device
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modifiedNs = 0, changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp file, wal, journal;
    std::int64_t seenNs = 0;  // when the state was taken (not compared)

    static FileState of(const std::filesystem::path& file);
    bool sameAs(const FileState& o) const { return file == o.file && wal == o.wal && journal == o.journal; }
    // False while a change may still leave the times as they are (the file system stamps with a
    // coarse clock): the state proves nothing about later changes then.
    bool settled() const;
};

// The facts (or the damage) last read from each database file, for the directory listings;
// an entry is answered only while the file's state is the one it was read under. Bounded:
// when full, further files are not remembered.
class FactsCache {
public:
    // Ten thousand mailboxes with their archives: past the capacity a file's facts are read
    // again by every listing and open of a run. About 650 bytes an entry.
    static constexpr std::size_t kCapacity = 16384;

    // The facts remembered for the file in this state: none (not known), or a damaged file
    // (an empty optional inside).
    const std::optional<Facts>* find(const std::string& key, const FileState& now) const;
    void remember(const std::string& key, const FileState& state, const std::optional<Facts>& facts);
    void forget(const std::string& key) { entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        FileState state;
        std::optional<Facts> facts;
    };
    std::unordered_map<std::string, Entry> entries_;
};

FactsCache& factsCache();

}  // namespace sim::store
