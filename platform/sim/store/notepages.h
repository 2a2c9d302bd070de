// The notes of a file that nobody writes, read straight from its pages: the survey reads every
// note of thousands of files once, and SQLite's statement machinery costs several times what
// walking the b-tree does. Answers only what it can vouch for; kUnsure sends the caller to SQLite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plat/types.h"
#include "store/btree.h"

namespace sim::store {

// The columns of a notes row as the reads decode them, from SQLite or from the pages. Bytes
// point into the statement or the page (or the reader's buffer) until the next read.
struct NoteColumns {
    struct Bytes {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };
    std::int64_t id = 0;
    std::int64_t noteClass = 0;
    bool hasProfile = false;
    std::string_view profile;
    Bytes origin, modified, added, items;  // items only when asked for
};

class NotePages {
public:
    // Nullptr for a file that cannot be mapped or does not hold exactly this server's schema.
    static std::unique_ptr<NotePages> open(const std::filesystem::path& file);

    btree::Found note(plat::NoteId id, bool withItems, NoteColumns& out);
    btree::Found deleted(plat::NoteId id);  // kRow: the ID is among the deleted notes
    btree::Found object(std::uint32_t id, std::int64_t& type, std::int64_t& size);
    // The design note of that name (letter case aside, A to Z only) of the lowest class among
    // `classes`, as the design name lookup orders them.
    btree::Found design(std::string_view name, std::uint16_t classes, plat::NoteId& id);
    // The profile note of that key (letter case aside) with the lowest ID.
    btree::Found profile(std::string_view key, plat::NoteId& id);

    // The notes in ID order after a given ID.
    class Walk {
    public:
        Walk(NotePages& pages, plat::NoteId after) : pages_(&pages), walk_(pages.notes_, after) {}
        btree::Found next(bool withItems, NoteColumns& out);

    private:
        NotePages* pages_;
        btree::Table::Walk walk_;
    };

private:
    struct Roots {
        std::uint32_t notes = 0, deleted = 0, objects = 0, designNames = 0, profiles = 0;
    };
    NotePages(std::unique_ptr<btree::MappedFile> file, const Roots& roots)
        : file_(std::move(file)),
          notes_(*file_, roots.notes),
          deleted_(*file_, roots.deleted),
          objects_(*file_, roots.objects),
          designNames_(roots.designNames),
          profiles_(roots.profiles) {}
    // The columns of a notes row; kUnsure for a row not as this server writes it.
    btree::Found decode(std::int64_t rowid, const btree::Payload& row, bool withItems, NoteColumns& out);
    btree::Found lookup(const btree::Table& table, std::int64_t rowid, std::size_t columns);

    // The entries of the design name or profile index under their names folded from A to Z,
    // each name's in index order; made at the first lookup, kUnsure when the index does not add
    // up (every lookup then goes to SQLite, as a walk per lookup would send it).
    struct NameTable {
        btree::Found state = btree::Found::kUnsure;
        struct Entry {
            std::int64_t rank = 0, value = 0;
        };
        std::unordered_map<std::string, std::vector<Entry>> byName;
    };
    // The value of the lowest-ranked entry of that name that `takes` accepts.
    template <typename Takes>
    static btree::Found lowest(const NameTable& table, std::string_view name, Takes takes, std::int64_t& value);
    const NameTable& names(std::optional<NameTable>& table, std::uint32_t root, std::size_t columns);

    std::unique_ptr<btree::MappedFile> file_;
    btree::Table notes_, deleted_, objects_;
    std::uint32_t designNames_, profiles_;  // roots of the two indexes
    std::optional<NameTable> designTable_, profileTable_;
    std::vector<std::uint8_t> spill_;
    std::vector<btree::Value> columns_;
};

}  // namespace sim::store
