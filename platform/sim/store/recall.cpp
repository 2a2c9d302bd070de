/*
 * Keeps the name lookups and notes read from a database file so that a later open can reuse them
 * while the file is unchanged. A Recall gathers them in short lists searched from the front; the
 * cache holds each Recall under a key together with the file's state. keep stores one, and take
 * moves it out again, so a caller that wants it cached further must keep it anew.
 */
#include "store/recall.h"

#include <algorithm>

#include "plat/codes.h"

namespace sim::store {

// The pointer leads into the vector and is good only until the next lookup is remembered.
const Recall::Lookup* Recall::lookup(const std::string& name, bool profile, std::uint16_t noteClass) const {
    for (const Lookup& l : lookups)
        if (l.profile == profile && l.noteClass == noteClass && l.name == name) return &l;
    return nullptr;
}

const Recall::Note* Recall::note(plat::NoteId id) const {
    for (const Note& n : notes)
        if (n.id == id) return &n;
    return nullptr;
}

void Recall::rememberLookup(const std::string& name, bool profile, std::uint16_t noteClass, plat::Status status,
                            plat::NoteId id) {
    if (lookups.size() >= kMaxLookups || lookup(name, profile, noteClass)) return;
    // Failed lookups are remembered too, with the ID set to 0 whatever the caller passed.
    lookups.push_back(Lookup{name, profile, noteClass, status, status == plat::kNoError ? id : 0});
}

bool Recall::wants(plat::NoteId id) const {
    // The icon note is read at every open by its fixed ID.
    return notes.size() < kMaxNotes && !note(id) &&
           (id == plat::kIconNoteId || std::any_of(lookups.begin(), lookups.end(), [&](const Lookup& l) {
                return l.status == plat::kNoError && l.id == id;
            }));
}

void Recall::rememberNote(Note n) {
    // A note other than the icon note is taken only if a remembered lookup led to it, so the
    // lookup has to be remembered first.
    if (n.items.size() <= kMaxNoteBytes && wants(n.id)) notes.push_back(std::move(n));
}

std::size_t Recall::bytes() const {
    std::size_t total = sizeof(Recall);
    for (const Lookup& l : lookups) total += sizeof l + l.name.capacity();
    for (const Note& n : notes) total += sizeof n + n.profile.capacity() + n.items.capacity();
    return total;
}

void RecallCache::erase(std::unordered_map<std::string, Entry>::iterator it) {
    // Takes off exactly what keep added, and before the erase, which ends the iterator.
    bytes_ -= it->second.bytes + it->first.capacity();
    entries_.erase(it);
}

std::optional<Recall> RecallCache::take(const std::string& key, const FileState& now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<Recall> out;
    if (it->second.state.sameAs(now)) out = std::move(it->second.recall);
    // The entry goes even when the state differs, since what it holds no longer fits the file.
    erase(it);
    return out;
}

bool RecallCache::holds(const std::string& key, const FileState& now) const {
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.state.sameAs(now);
}

void RecallCache::keep(const std::string& key, const FileState& state, Recall recall) {
    // The old entry goes first, even if the new one is then refused below.
    if (auto it = entries_.find(key); it != entries_.end()) erase(it);
    if (recall.empty() || !state.settled() || entries_.size() >= capacity_) return;
    // Kept for a while, in their thousands: no room left over from the growth.
    recall.lookups.shrink_to_fit();
    recall.notes.shrink_to_fit();
    // Measured after the shrinking, because bytes() counts capacity and not length.
    const std::size_t size = recall.bytes() + sizeof(Entry);
    if (bytes_ + size + key.capacity() > budget_) return;
    auto [it, added] = entries_.emplace(key, Entry{state, std::move(recall), size});
    // The stored key is a copy whose capacity may differ from the caller's; erase subtracts the
    // copy's, so that one is added.
    bytes_ += size + it->first.capacity();
}

RecallCache& recallCache() {
    static RecallCache cache;
    return cache;
}

}  // namespace sim::store
