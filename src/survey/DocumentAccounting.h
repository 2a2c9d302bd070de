// The document loop that the survey of a mail file, an archive and an orphan share.
#pragma once

#include <vector>

#include "plat/types.h"

class NotesDatabase;
class QuorvelInfo;

// Opens each document in order and accounts it in the record, one at a time; after every
// 100th it yields to the server and, when the server wants the task to stop, sets
// stopRequested and leaves the loop.
void accountDocuments(NotesDatabase& database, const std::vector<plat::NoteId>& noteIDs, QuorvelInfo& info);
