// The facts of a database file read straight from its pages, for the directory listing: a
// listing of ten thousand files would otherwise open ten thousand SQLite connections, each
// parsing the whole schema, for one row of one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "store/btree.h"
#include "store/facts.h"

namespace sim::store::pages {

// A database file opened for reading, its first bytes read at once: the header, and with pages
// of up to 4 KiB the schema and the roots of the fact tables. The header check and the facts
// are answered from the one read.
class File {
public:
    explicit File(const std::filesystem::path& file);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // What the first read brought: fewer bytes for a short file, none for one that could not
    // be opened or read.
    std::span<const std::uint8_t> start() const { return {lead_.get(), leadSize_}; }

    // Reads the geometry from the header; false for a layout this reader does not take.
    bool readGeometry();
    // Reads page `number` (counted from 1); false when it is not in the file.
    bool read(std::uint32_t number, std::vector<std::uint8_t>& page) const;
    std::uint32_t usable() const { return g_.usable; }

private:
    // The schema and the roots of the two fact tables are pages 1 to 3 of every file this
    // server makes: with pages of up to 4 KiB, one read brings them with the header.
    static constexpr std::size_t kLeadBytes = 16384;
    int fd_;
    btree::Geometry g_;
    // Read over at once: not cleared first.
    std::unique_ptr<std::uint8_t[]> lead_ = std::make_unique_for_overwrite<std::uint8_t[]>(kLeadBytes);
    std::size_t leadSize_ = 0;
};

// The facts as SQLite would read them from a file that nobody writes (no -wal, no -journal),
// when the file holds exactly this server's schema and both fact rows sit whole in their
// tables' root pages; nullopt for anything else (another layout, damage, a failed read), which
// the caller then reads through SQLite. The caller checks afterwards that the file did not
// change meanwhile.
std::optional<Facts> readFacts(File& file);
std::optional<Facts> readFacts(const std::filesystem::path& file);

}  // namespace sim::store::pages
