// The survey of the mail files of the work queue.
#pragma once

#include <string>

#include "survey/MailFileEntry.h"

class Configuration;
class NotesFileNavigator;
class QuorvelDatabase;
class StatusLine;

// Surveys every entry in order, with progress lines and a stop test after each; after a
// complete pass the Quorvel database loses the mail file entries that were not surveyed.
// directoryComplete false (the queue was built from a directory read that failed partway)
// skips that clean-up with a warning line instead.
void processWorkQueue(WorkQueue& queue, StatusLine& statusLine, const Configuration& configuration,
                      QuorvelDatabase& quorvel, bool directoryComplete = true);

// Opens, checks, gathers, accounts and writes one mail file; reports its own failures.
void processMailFile(MailFileEntry& entry, const Configuration& configuration, QuorvelDatabase& quorvel,
                     NotesFileNavigator& navigator);

// A template build name that, lower-cased, begins with "stdr" and ends with "mail".
bool isMailTemplate(const std::string& templateBuildName);
