// The data directory listing: every database file below the directory with the summary
// values the listing carries, keyed by the lower-cased $Path. Made once when opened.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "notes/SummaryMap.h"
#include "plat/types.h"

class BaseNotesFileNavigator : public std::enable_shared_from_this<BaseNotesFileNavigator> {
public:
    // Opens and lists the directory (openDirectory). Throws NotesException with context
    // "NotesFileNavigator::openDirectory"; nothing is left open then.
    BaseNotesFileNavigator(const std::string& server, const std::string& directory);
    // Closes the handle when still open; a close failure is swallowed here.
    ~BaseNotesFileNavigator();
    BaseNotesFileNavigator(const BaseNotesFileNavigator&) = delete;
    BaseNotesFileNavigator& operator=(const BaseNotesFileNavigator&) = delete;

    // Clears isOpen and closes the handle; throws "Unable to close local directory".
    void close();

    bool isOpen = false;
    plat::DbHandle directoryHandle = 0;
    std::map<std::string, SummaryMap> entries;  // lower-cased $Path, ascending byte order

    // Search callback: decodes the summary and files it under its lower-cased $Path in the
    // std::map<std::string, SummaryMap> given as context (the first entry of a key stays, an
    // entry without a text $Path gets the empty key); answers 0.
    static plat::Status collectEntry(void* entries, const std::uint8_t* match, const std::uint8_t* summary,
                                     std::uint32_t summaryLength);

private:
    void openDirectory(const std::string& server, const std::string& directory);
};

class NotesFileNavigator {
public:
    // Lists the directory (empty server and directory: the local data directory); a listing
    // held already is closed first. Throws NotesException.
    void open(const std::string& server, const std::string& directory);
    // Closes the handle when open and lets go of the listing. Throws "Unable to close local
    // directory".
    void close();
    // A copy of the summary of a path (letter case ignored, either slash, ".nsf" added when
    // missing); an empty SummaryMap when the path is not listed.
    SummaryMap getSummary(const std::string& path) const;

    bool isOpen = false;
    std::shared_ptr<BaseNotesFileNavigator> base;
};
