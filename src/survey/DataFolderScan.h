// The scan of the data folder for archives and orphaned mail files.
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"
#include "survey/MailFileEntry.h"

class Configuration;
class NotesDatabase;
class QuorvelDatabase;
class QuorvelInfo;
class StatusLine;

void scanDataFolder(const Configuration& configuration, QuorvelDatabase& quorvel, StatusLine& statusLine);

// Counts the candidate's documents (and accounts them when a document scan switch is on) and
// writes its statistics and summary.
void scanDocuments(NotesDatabase& candidate, const Configuration& configuration, QuorvelDatabase& quorvel,
                   QuorvelInfo& info);

// True when a directory document of the search result names path as its mail file.
bool isListedInDirectory(const std::vector<plat::NoteId>& searchResult, NotesDatabase& directory,
                         const std::string& path);

// True when an entry's replicaId equals replicaId exactly.
bool containsReplica(const std::vector<MailFileEntry>& entries, const std::string& replicaId);
