// The server directory (names.nsf) as the survey uses it.
#pragma once

#include <string>

#include "notes/NotesDatabase.h"
#include "notes/NotesView.h"
#include "survey/MailFileEntry.h"

class Configuration;
class StatusLine;

class DirectoryDatabase : public NotesDatabase {
public:
    // Opens names.nsf on the local server and its $Users view. A missing names.nsf leaves the
    // object not ready without a message; other failures raise NotesException.
    void open(const std::string& serverFullName);

    // Appends an entry for every qualifying document under key in the view; a NotesException
    // is logged and ends this view's look-up (entries appended before it stay).
    void addEntries(const std::string& viewName, const std::string& key, MailFileKind kind,
                    WorkQueue& queue);

    NotesView usersView;
    std::string fullServerName;
    bool notReady = true;
    // Views whose look-up failed in this run: the queue then lacks some of this server's
    // mail files, so a clean-up against it would remove entries that are still current.
    int viewReadFailures = 0;
};

// Appends every directory entry of this server to the queue: persons of "Mail Users", then
// mail-in databases of "Mail-In Databases".
void buildWorkQueue(DirectoryDatabase& directory, const Configuration& configuration, WorkQueue& queue,
                    StatusLine& statusLine);
