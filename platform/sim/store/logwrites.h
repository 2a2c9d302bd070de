// SQLite's file layer with the write-ahead log's writes gathered: a commit writes each frame's
// header and page in two calls of its own; here the frames of a commit go to the file in one.
#pragma once

namespace sim::store::sql {

// The name to open connections with (registered on first use; SQLite's own layer underneath).
const char* gatheringVfs();

}  // namespace sim::store::sql
