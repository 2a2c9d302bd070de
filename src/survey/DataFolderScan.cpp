#include "survey/DataFolderScan.h"

#include <optional>

#include "notes/BaseNotesDatabase.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "notes/NotesFileNavigator.h"
#include "notes/NotesView.h"
#include "output/QuorvelDatabase.h"
#include "stats/QuorvelInfo.h"
#include "survey/DocumentAccounting.h"
#include "survey/ProcessingLoop.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/StatusLine.h"
#include "task/TaskGlobals.h"
#include "task/TaskQueue.h"
#include "task/Text.h"

namespace {

// Every person and mail-in database document of the whole directory that names a mail file,
// whichever server it is on.
constexpr const char* kDirectorySearch = "SELECT (Type = \"Person\" | Form = \"Database\") & MailFile != \"\"";
constexpr const char* kJournalingTemplate = "StdMailJournaling";

// Assigned from a string object: assigning the literal trips a false -Wrestrict in g++ 12.
void markOrphan(QuorvelInfo& info) {
    static const std::string flag = "1";
    info.Orphan = flag;
}

std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

constexpr char kLongPathLine[] = "Warning, Path longer than 255 characters, not surveyed - %s";

// A path for the end of that line: too long a path keeps its beginning and its file name with
// "..." between, so that the line stays within 255 characters and still names the file.
std::string shortenedPath(const std::string& path) {
    // sizeof counts the terminating null, so the 3 takes off that and the two characters of %s: 60
    // - 3 = 57, which leaves 255 - 9 - 57 = 189 characters for the path.
    constexpr std::size_t kRoom = 255 - 9 - (sizeof kLongPathLine - 3);  // "Quorvel: ", the text without %s
    if (path.size() <= kRoom) return path;
    constexpr std::size_t kHead = kRoom / 3;
    // With room for 189, the head is 63 characters and the tail 189 - 63 - 3 = 123. A path of 300
    // characters thus becomes 63 + 3 + 123 = 189, and a file name of up to 123 characters stays
    // whole.
    return path.substr(0, kHead) + "..." + path.substr(path.size() - (kRoom - kHead - 3));
}

// What one scan holds from its start to its end.
struct Scan {
    Scan(const Configuration& c, QuorvelDatabase& q, StatusLine& s) : configuration(c), quorvel(q), statusLine(s) {}

    const Configuration& configuration;
    QuorvelDatabase& quorvel;
    StatusLine& statusLine;
    NotesDatabase directory;
    NotesView users;
    std::vector<plat::NoteId> directoryDocuments;
    std::optional<std::unordered_set<std::string>> directoryMailFiles;  // read at the first orphan candidate
    NotesDatabase candidate;
    QuorvelInfo info;
    MailFileEntry entry;
    std::vector<MailFileEntry> archives;
    std::vector<MailFileEntry> orphans;
    // Their replica IDs, exact bytes: each candidate is checked against those found before it.
    std::unordered_set<std::string> archiveReplicas;
    std::unordered_set<std::string> orphanReplicas;

    bool archiveSwitch() const { return configuration.archiveScan || configuration.archiveDocumentScan; }
    bool orphanSwitch() const { return configuration.orphanScan || configuration.orphanDocumentScan; }

    void surveyArchive(const std::string& path, const SummaryMap& summary);
    void surveyOrphan(const std::string& path, const SummaryMap& summary);
    bool listedInDirectory(const std::string& path);
    void survey(const std::string& path);
};

void Scan::surveyArchive(const std::string& path, const SummaryMap& summary) {
    entry = MailFileEntry{};
    entry.mailFile = path;
    entry.kind = MailFileKind::Archive;
    entry.replicaId = candidate.getReplicaID();
    archives.push_back(entry);
    archiveReplicas.insert(entry.replicaId);

    info.setMailFileInfo(candidate, entry, configuration, summary);
    if (info.mfOwner.empty()) {
        logFormat(1, "Warning, Archive owner has not be configured - %s", path.c_str());
        markOrphan(info);
    } else if (users.getDocByKey(info.mfOwner) == 0) {
        logFormat(1, "Warning, Archive owner (%s) not listed in Dominio directory - %s", info.mfOwner.c_str(),
                  path.c_str());
        markOrphan(info);
    }
    survey(path);
}

void Scan::surveyOrphan(const std::string& path, const SummaryMap& summary) {
    if (!isMailTemplate(candidate.getTemplateBuildName()) || stopRequested || !orphanSwitch()) return;
    if (isTemplateFile(path)) return;
    if (candidate.getTemplateName() == kJournalingTemplate) return;
    std::string replicaId = candidate.getReplicaID();
    if (orphanReplicas.count(replicaId) != 0) return;
    if (quorvel.hasNonOrphanEntry(replicaId)) return;
    if (listedInDirectory(path)) return;

    logFormat(1, "Warning, Orphan mail file located - %s", path.c_str());
    entry = MailFileEntry{};
    entry.mailFile = path;
    entry.kind = MailFileKind::Orphan;
    entry.replicaId = replicaId;
    orphans.push_back(entry);
    orphanReplicas.insert(replicaId);

    info.setMailFileInfo(candidate, entry, configuration, summary);
    markOrphan(info);
    survey(path);
}

bool Scan::listedInDirectory(const std::string& path) {
    // The optional tells "not read yet" from "read and empty". If the reading throws, it stays
    // unset and the next candidate tries again.
    if (!directoryMailFiles) directoryMailFiles = readDirectoryMailFiles(directoryDocuments, directory);
    return isListedInDirectory(*directoryMailFiles, path);
}

// Common end of both paths. It works on the candidate and info as the caller left them, so
// setMailFileInfo and markOrphan have to come before it.
void Scan::survey(const std::string& path) {
    logFormat(1, "Processing %s...", path.c_str());
    statusLine.setTextFormat("Processing %s...", path.c_str());
    scanDocuments(candidate, configuration, quorvel, info);
}

}  // namespace

void scanDataFolder(const Configuration& configuration, QuorvelDatabase& quorvel, StatusLine& statusLine) {
    NotesFileNavigator navigator;
    try {
        logText(1, "Scanning data folder...");
        navigator.open("", "");
        Scan scan(configuration, quorvel, statusLine);
        bool walked = false;
        if (navigator.isOpen) {
            scan.directory.open("", "names.nsf");
            if (scan.directory.isOpen) {
                scan.users = scan.directory.getView("$Users");
                scan.directoryDocuments = scan.directory.base->search(kDirectorySearch);
            }
        }
        if (navigator.isOpen && scan.directory.isOpen && !scan.users.invalid) {
            walked = true;
            for (const auto& [path, summary] : navigator.base->entries) {
                try {
                    if (yieldToServer()) {
                        stopRequested = true;
                        walked = false;
                        break;
                    }
                    if (configuration.isSystemDatabase(path) || stopRequested) continue;
                    // The open would cut the path and reach another file or none: say so
                    // instead of dropping the database without a word. The key is cut at 256
                    // characters; the listing's own $Path names the file whole. A template is
                    // never an archive or orphan to survey, so it is passed over in silence.
                    if (path.size() > kMaxDatabaseName) {
                        const std::string whole = summary.get("$Path").toText();
                        const std::string& named = whole.empty() ? path : whole;
                        if (!isTemplateFile(named)) logFormat(1, kLongPathLine, shortenedPath(named).c_str());
                        continue;
                    }
                    scan.candidate.open("", path);
                    if (!scan.candidate.isOpen) continue;
                    if (scan.candidate.isArchiveDatabase()) {
                        if (scan.archiveSwitch() && !stopRequested &&
                            scan.archiveReplicas.count(scan.candidate.getReplicaID()) == 0)
                            scan.surveyArchive(path, summary);
                    } else {
                        scan.surveyOrphan(path, summary);
                    }
                } catch (const NotesException& e) {
                    logError(e, path);
                }
            }
        }
        if (walked && !stopRequested) {
            if (scan.archiveSwitch()) {
                statusLine.setText("Database cleanup - archive entries...");
                logText(1, "Cleaning up Quorvel database - archive entries...");
                quorvel.cleanArchiveEntries(scan.archives, configuration.fullServerName);
            }
            if (scan.orphanSwitch()) {
                statusLine.setText("Database cleanup - orphan entries...");
                logText(1, "Cleaning up Quorvel database - orphan entries...");
                quorvel.cleanOrphanEntries(scan.orphans, configuration.fullServerName);
            }
        }
    } catch (const NotesException& e) {
        logError(e);
    }
    // Also after a failure, so that a stop asked for meanwhile keeps the later stages from
    // starting.
    bool terminate = isTerminationRequested();
    if (yieldToServer()) terminate = true;
    if (terminate) {
        stopRequested = true;
        logText(1, "Terminating...");
        statusLine.setText("Terminating...");
    }
    try {
        if (navigator.isOpen) navigator.close();
    } catch (const NotesException& e) {
        logError(e);
    }
}

// The document count is added whether or not the documents are opened, and the summary is written
// in both cases; statistics are written only after accounting. A stop partway through accounting
// does not suppress either write.
void scanDocuments(NotesDatabase& candidate, const Configuration& configuration, QuorvelDatabase& quorvel,
                   QuorvelInfo& info) {
    std::vector<plat::NoteId> ids = candidate.base->getAllDocuments();
    info.mfDocCount += static_cast<double>(ids.size());
    // Either document switch is enough, whichever kind the candidate is.
    if (configuration.archiveDocumentScan || configuration.orphanDocumentScan) {
        accountDocuments(candidate, ids, info);
        logFormat(globalDebug, "Debug, Processed %d of %d documents in %s",
                  static_cast<int>(ids.size() - info.skippedCount), static_cast<int>(ids.size()),
                  info.mfPath.c_str());
        quorvel.writeStatistics(info);
    }
    quorvel.writeSummary(info, configuration);
}

std::unordered_set<std::string> readDirectoryMailFiles(const std::vector<plat::NoteId>& searchResult,
                                                       NotesDatabase& directory) {
    std::unordered_set<std::string> mailFiles;
    for (plat::NoteId id : searchResult) {
        NotesDocument document = directory.getDocumentByNoteID(id);
        // Brings the value to the form isListedInDirectory looks up: "Mail\Sales" becomes
        // "mail/sales" here and "mail/sales.nsf" below. An empty value ends up as ".nsf".
        std::string mail = slashed(toLower(document.getItemValueString("MailFile")));
        if (!endsWith(mail, ".nsf")) mail += ".nsf";
        mailFiles.insert(std::move(mail));
    }
    return mailFiles;
}

bool isListedInDirectory(const std::unordered_set<std::string>& directoryMailFiles, const std::string& path) {
    // The path gets the same lower case and slashes as the set, but no added ending, since the
    // listing already gives the file name in full. A change to the form on one side must be made
    // on the other, or listed mail files would be reported as orphans.
    return directoryMailFiles.count(slashed(toLower(path))) > 0;
}

// Only the end is lowered: toLower keeps 256 characters, and a longer path would lose its ending.
bool isTemplateFile(const std::string& path) {
    return endsWith(toLower(path.substr(path.size() > 4 ? path.size() - 4 : 0)), ".ntf");
}
