// What a file read in unchanging mode answered to its design and profile lookups, and the notes
// those named and its icon note, kept after the file is closed: a survey opens every mail file
// a second time in the data folder scan to ask the same, which is then answered without an
// SQLite connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/types.h"
#include "store/facts.h"

namespace sim::store {

struct Recall {
    struct Lookup {
        std::string name;              // design name, or profile key
        bool profile = false;
        std::uint16_t noteClass = 0;   // of a design lookup
        plat::Status status = 0;       // kNoError or kEntryNotFound
        plat::NoteId id = 0;
    };
    // A note as its row stores it; the items are decoded afresh for each open.
    struct Note {
        plat::NoteId id = 0;
        std::uint16_t noteClass = 0;
        std::string profile;
        plat::OriginRecord origin{};
        plat::Timestamp modified{}, added{};
        std::vector<std::uint8_t> items;
    };
    std::vector<Lookup> lookups;
    std::vector<Note> notes;

    // A file keeps at most this much: a few lookups and small notes, not its documents.
    static constexpr std::size_t kMaxLookups = 16;
    static constexpr std::size_t kMaxNotes = 4;
    static constexpr std::size_t kMaxNoteBytes = 4096;

    const Lookup* lookup(const std::string& name, bool profile, std::uint16_t noteClass) const;
    const Note* note(plat::NoteId id) const;
    void rememberLookup(const std::string& name, bool profile, std::uint16_t noteClass, plat::Status status,
                        plat::NoteId id);
    // True for the icon note or a note one of the lookups named, not kept yet: only those are kept.
    bool wants(plat::NoteId id) const;
    void rememberNote(Note note);  // when wanted and small enough
    bool empty() const { return lookups.empty(); }
    std::size_t bytes() const;
};

// The recalls of closed files, each answered only while its file is in the state it was read in.
// Bounded in files and bytes: when full, further files are not kept.
class RecallCache {
public:
    static constexpr std::size_t kCapacity = 16384;
    static constexpr std::size_t kByteBudget = 8u << 20;

    explicit RecallCache(std::size_t capacity = kCapacity, std::size_t byteBudget = kByteBudget)
        : capacity_(capacity), budget_(byteBudget) {}

    // Takes out the recall of the file when `now` is the state it was kept under (a stale one
    // is dropped).
    std::optional<Recall> take(const std::string& key, const FileState& now);
    // Keeps a recall made under `state`, which must prove later changes (settled).
    void keep(const std::string& key, const FileState& state, Recall recall);
    // True when take(key, now) would answer a recall.
    bool holds(const std::string& key, const FileState& now) const;
    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        FileState state;
        Recall recall;
        std::size_t bytes = 0;
    };
    void erase(std::unordered_map<std::string, Entry>::iterator it);

    std::size_t capacity_, budget_;
    std::size_t bytes_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

RecallCache& recallCache();

}  // namespace sim::store
