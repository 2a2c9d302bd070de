// The scan of the data folder for archives and orphaned mail files.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "plat/types.h"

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

// The "MailFile" values of the directory documents of a search result, each as the orphan test
// compares it: lower case (cut at 256 characters), forward slashes, ending in ".nsf". A document
// that cannot be opened counts with an empty value. Read once per scan, so that each orphan
// candidate costs a set look-up instead of opening every directory document again.
std::unordered_set<std::string> readDirectoryMailFiles(const std::vector<plat::NoteId>& searchResult,
                                                       NotesDatabase& directory);

// True when a directory document of the search result (as readDirectoryMailFiles gave them)
// names path as its mail file.
bool isListedInDirectory(const std::unordered_set<std::string>& directoryMailFiles, const std::string& path);

// True for a design template file (".ntf", letter case ignored): never an orphaned mail file.
bool isTemplateFile(const std::string& path);
