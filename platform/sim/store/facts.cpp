/*
 * Reads and builds the newline-separated information buffer, decodes the stored facts, and judges
 * by file times whether facts read earlier still hold. A caller takes a FileState, asks the cache
 * with it and, on a miss, reads the file and remembers the result under that state. The state must
 * be taken before the read, or a change in between would go unnoticed.
 */
#include "store/facts.h"
#include "store/values.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace sim::store {

// Parts count from 0, and a part past the last is empty. In "A\n\n\nB", part 3 skips three
// newlines, starts at offset 4 and gives "B".
std::string infoPart(const char* info, std::size_t size, int part) {
    std::size_t n = 0;
    while (n < size && info[n] != '\0') ++n;
    std::string_view all(info, n);
    std::size_t start = 0;
    for (int i = 0; i < part; ++i) {
        std::size_t nl = all.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    std::size_t end = all.find('\n', start);
    return std::string(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string Facts::infoPart(int part) const { return store::infoPart(info, sizeof info, part); }

void Facts::setStored(const std::uint8_t* storedInfo, const std::uint8_t* r, const std::uint8_t* q) {
    std::memcpy(info, storedInfo, plat::kDbInfoSize);
    // Forces a terminator, so stored bytes that fill the whole buffer still end inside it.
    info[plat::kDbInfoSize - 1] = '\0';
    replica.id[0] = values::get32(r);
    replica.id[1] = values::get32(r + 4);
    replica.flags = values::get16(r + 8);
    replica.cutoffInterval = values::get16(r + 10);
    replica.cutoff = values::getTime(r + 12);
    for (int i = 0; i < 10; ++i) quota.words[i] = values::get32(q + 4 * i);
}

bool composeInfo(const std::string& title, const std::string& inheritsFrom, char (&info)[plat::kDbInfoSize]) {
    // Parts: 0 title, 1 categories, 2 class, 3 design template inherited from.
    std::string text = title;
    // Three newlines leave parts 1 and 2 empty, so that the template name lands in part 3.
    if (!inheritsFrom.empty()) text += "\n\n\n" + inheritsFrom;
    // Cleared before the checks: a refused text leaves an empty buffer, not the old contents.
    std::memset(info, 0, sizeof info);
    if (title.find('\n') != std::string::npos || inheritsFrom.find('\n') != std::string::npos) return false;
    if (text.size() > sizeof info - 1 || text.find('\0') != std::string::npos) return false;
    std::memcpy(info, text.data(), text.size());
    return true;
}

}  // namespace sim::store

namespace sim::store {

namespace {

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileState::Stamp stampOf(const std::string& name) {
    FileState::Stamp s;
    struct stat st {};
    // Any failure of stat counts as absent, and two absent stamps compare equal.
    if (::stat(name.c_str(), &st) != 0) return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = nanoseconds(st.st_mtim);
    s.changedNs = nanoseconds(st.st_ctim);
    return s;
}

}  // namespace

FileState FileState::of(const std::filesystem::path& file) {
    FileState state;
    // The clock is read before the files: a change during the stat calls is then stamped near or
    // after seenNs, and settled() answers false.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state.seenNs = nanoseconds(now);
    const std::string& name = file.native();
    state.file = stampOf(name);
    state.wal = stampOf(name + "-wal");
    state.journal = stampOf(name + "-journal");
    return state;
}

bool FileState::settled() const {
    // Times are stamped from a clock that may lag this one by a tick (a few ms); a file system
    // that keeps whole seconds only shows no nanoseconds.
    std::int64_t latest = 0;
    bool wholeSeconds = true;
    for (const Stamp* s : {&file, &wal, &journal}) {
        if (!s->exists) continue;
        latest = std::max({latest, s->changedNs, s->modifiedNs});
        wholeSeconds = wholeSeconds && s->changedNs % 1'000'000'000 == 0 && s->modifiedNs % 1'000'000'000 == 0;
    }
    // With fine stamps, a change 30 ms before the look is not settled, one 60 ms before is. One
    // stamp with a fraction of a second is enough for the short margin.
    const std::int64_t margin = wholeSeconds ? 2'000'000'000 : 50'000'000;
    return seenNs - latest > margin;
}

const std::optional<Facts>* FactsCache::find(const std::string& key, const FileState& now) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.state.sameAs(now)) return nullptr;
    return &it->second.facts;
}

void FactsCache::remember(const std::string& key, const FileState& state, const std::optional<Facts>& facts) {
    auto it = entries_.find(key);
    if (!state.settled()) {
        // The older entry goes too, since the unsettled state cannot replace it.
        if (it != entries_.end()) entries_.erase(it);
        return;
    }
    if (it != entries_.end()) {
        it->second = Entry{state, facts};
        return;
    }
    // Nothing is evicted for a new file; files already known are still updated above when the
    // cache is full.
    if (entries_.size() < kCapacity) entries_.emplace(key, Entry{state, facts});
}

FactsCache& factsCache() {
    static FactsCache cache;
    return cache;
}

}  // namespace sim::store
