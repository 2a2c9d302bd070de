/*
 * Lists the databases below a directory once and answers path lookups from memory.
 * NotesFileNavigator::open() makes the shared base, whose constructor opens the directory as a
 * database handle and runs a search that feeds collectEntry(). getSummary() brings a path into the
 * form of the map keys and copies the entry out. The handle stays open until close() or the base's
 * destructor, though lookups do not use it.
 */
#include "notes/NotesFileNavigator.h"

#include <algorithm>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "plat/env.h"
#include "task/Text.h"

namespace {

const char* const kOpenContext = "NotesFileNavigator::openDirectory";
const std::string kDatabaseSuffix = ".nsf";

}  // namespace

BaseNotesFileNavigator::BaseNotesFileNavigator(const std::string& server, const std::string& directory) {
    entries.clear();
    openDirectory(server, directory);
}

BaseNotesFileNavigator::~BaseNotesFileNavigator() {
    if (!isOpen) return;
    try {
        close();
    } catch (const NotesException&) {
        // Destruction cannot pass the failure on.
    }
}

void BaseNotesFileNavigator::openDirectory(const std::string& server, const std::string& directory) {
    char netPath[plat::kMaxNameLength] = {0};
    plat::Status status = plat::buildNetPath(nullptr, server.c_str(), directory.c_str(), netPath);
    if (status != plat::kNoError) {
        isOpen = false;
        throw NotesException(kOpenContext, status);
    }
    plat::DbHandle handle = 0;
    status = plat::dbOpen(netPath, &handle);
    if (status != plat::kNoError) {
        isOpen = false;
        throw NotesException(kOpenContext, status);
    }
    // Stored only after a successful open, so a failed dbOpen leaves directoryHandle at 0.
    directoryHandle = handle;
    isOpen = true;
    status = plat::dbSearch(directoryHandle, 0, nullptr, plat::kSearchSummary | plat::kSearchFileType,
                            plat::kFileAnyDatabase | plat::kFileRecursive | plat::kFileNoParentEntries, nullptr,
                            &BaseNotesFileNavigator::collectEntry, &entries, nullptr);
    if (status != plat::kNoError) {
        // This runs inside the constructor, and a throw from there means no destructor call, so
        // the handle must be closed here or it would leak.
        isOpen = false;
        plat::dbClose(directoryHandle);  // the search failure is the one to report
        directoryHandle = 0;
        throw NotesException(kOpenContext, status);
    }
}

plat::Status BaseNotesFileNavigator::collectEntry(void* context, const std::uint8_t*, const std::uint8_t* summary,
                                                  std::uint32_t summaryLength) {
    // The context is the address of entries given to dbSearch; this cast must name that member's
    // exact type.
    auto* listing = static_cast<std::map<std::string, SummaryMap>*>(context);
    SummaryMap values;
    values.decode(summary, summaryLength);
    std::string path = toLower(values.get("$Path").toText());
    listing->emplace(std::move(path), std::move(values));
    return plat::kNoError;
}

void BaseNotesFileNavigator::close() {
    // Cleared before dbClose, so that after a failed close the destructor does not try a second
    // time.
    isOpen = false;
    if (directoryHandle == 0) return;
    plat::Status status = plat::dbClose(directoryHandle);
    if (status != plat::kNoError) throw NotesException("Unable to close local directory", status);
    directoryHandle = 0;
}

void NotesFileNavigator::open(const std::string& server, const std::string& directory) {
    if (base) close();
    // If the new listing throws, this object stays closed and empty, since the old one is already
    // gone.
    base = std::make_shared<BaseNotesFileNavigator>(server, directory);
    isOpen = base->isOpen;
}

void NotesFileNavigator::close() {
    // The base is moved out first, so this object lets go of the listing even when the close
    // throws.
    std::shared_ptr<BaseNotesFileNavigator> held = std::move(base);
    const bool wasOpen = isOpen;
    isOpen = false;
    if (wasOpen && held) held->close();
}

SummaryMap NotesFileNavigator::getSummary(const std::string& path) const {
    // Example: "Apps/Orders" becomes "apps\orders.nsf", the form in which collectEntry() files a
    // listed path.
    std::string key = toLower(path);
    // The listing writes the server's separator; a path typed with '/' names the same file.
    std::replace(key.begin(), key.end(), '/', '\\');
    // The size test comes first because the subtraction is unsigned and would wrap for keys under
    // four characters. Another extension is kept: "a.ntf" becomes "a.ntf.nsf".
    if (key.size() < kDatabaseSuffix.size() || key.compare(key.size() - kDatabaseSuffix.size(), kDatabaseSuffix.size(),
                                                           kDatabaseSuffix) != 0)
        key += kDatabaseSuffix;
    if (!base) return SummaryMap();
    auto it = base->entries.find(key);
    return it == base->entries.end() ? SummaryMap() : it->second;
}
