// The facts of a database file read straight from its pages, for the directory listing: a
// listing of ten thousand files would otherwise open ten thousand SQLite connections, each
// parsing the whole schema, for one row of one table.
#pragma once

#include <filesystem>
#include <optional>

#include "store/facts.h"

namespace sim::store::pages {

// The facts as SQLite would read them from a file that nobody writes (no -wal, no -journal),
// when the file holds exactly this server's schema and both fact rows sit whole in their
// tables' root pages; nullopt for anything else (another layout, damage, a failed read), which
// the caller then reads through SQLite. The caller checks afterwards that the file did not
// change meanwhile.
std::optional<Facts> readFacts(const std::filesystem::path& file);

}  // namespace sim::store::pages
