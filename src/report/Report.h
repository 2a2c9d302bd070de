// The report of quorvel.nsf: its summary and statistics documents read through the access
// layer into plain values, and the forms an administrator reads them in (the console table,
// the self-contained HTML page, CSV files).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace report {

// A failure the report cannot go past: the message says what and where.
class ReportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A point in time: seconds since 1970 (UTC) and the server's local text form in ISO 8601
// with its offset ("2026-12-21T08:00:00+01:00").
struct Time {
    std::int64_t unixSeconds = 0;
    std::string iso;
};

// An item that a document lacks (or holds in another type) stays empty: it is shown as "-",
// never as a number it does not hold.
using Number = std::optional<double>;
using Text = std::optional<std::string>;
using When = std::optional<Time>;

// One statistics document: a mailbox's documents of one category and year.
struct YearFigures {
    bool calendar = false;  // form "calStats"; otherwise "mailStats"
    Number year, documents, sizeKB, attachmentsKB, encrypted;
    Number bucketCount[11], bucketKB[11];
};

// One summary document (form "Main") with the items a report shows.
struct Mailbox {
    std::uint32_t noteId = 0;
    Text path, owner, title, server, type, templateName, repId;
    Number sizeKB, quotaKB, warningKB, usagePercent, documents, physicalKB, freeMB, daosKB, daosObjects;
    Text daosState, ftIndex, replication, transLog, orphan, ownerCheck;
    Number ftSizeKB, softDeleteHours;
    Text oooState;
    When oooLeave, oooReturn;
    Number accounted, oldCount, oldKB, attachmentsKB, oldMonths, encrypted, hidden;
    Number docsArchived, docsReduced, docsDeleted;
    When archLastRun;
    Text archiveLocation;
    std::vector<std::string> archivePolicyNames, archivePolicyPaths;
    When surveyed;
    When clientDate;
    Text clientBuild, clientPlatform, clientMachine;
    When lastAccessed, lastDeviceSync;
    std::vector<std::string> devices;
    std::vector<YearFigures> years;  // mail first, then calendar, each by year
    // From the history, when the report has one: growth over the last 30 days and the local
    // dates ("2027-01-21") it reaches its warning and its limit at that rate.
    Number growthKBPerDay;
    Text reachesWarning, reachesLimit;
};

struct History;

struct ServerReport {
    std::string serverFilter;     // as asked for; empty: every server's documents
    std::vector<Mailbox> mailboxes;  // by path (bytes), then note ID
    Time now;                        // when the report was made, the platform's clock
    bool hasNow = false;
    const History* history = nullptr;  // the nights kept, when the report has a history
};

// Reads quorvel.nsf of the running platform's data folder: every summary document of
// $AllMain and the statistics documents of $AllMailStats and $AllCalStats. A non-empty
// server keeps the documents whose mfServer names that server (letter case ignored, canonical
// or abbreviated form). Throws ReportFailure for a missing or damaged database, a missing
// view or a document that cannot be read.
ServerReport readQuorvelDatabase(const std::string& fileName, const std::string& server);

// The console table: one line per mailbox, or a line saying there is none.
std::string tableText(const ServerReport& report);

// RFC 4180 CSV: one row per mailbox with the columns of the page's table, and one row per
// mailbox, category and year. Texts are written as their bytes are.
std::string mailboxesCsv(const ServerReport& report);
std::string yearsCsv(const ServerReport& report);

// The self-contained HTML page.
std::string htmlPage(const ServerReport& report);

struct Options {
    std::string server;    // only this server's documents; empty: all
    std::string htmlFile;  // each file: empty for none
    std::string csvFile;
    std::string csvYearsFile;
    std::string historyFile;     // a database path of the server: add the survey to it, report with it
    std::string csvHistoryFile;  // one row per mailbox per night kept (needs historyFile)
};

// Reads quorvel.nsf, writes the files the options ask for and answers the console table.
// Throws ReportFailure when the database cannot be read or a file cannot be written.
std::string run(const Options& options);

// The mailbox kind of an mfType code ("person", "mail-in", "archive", "orphan").
std::string kindName(const Text& mfType);
// "over limit", "warning", "below warning" or "no quota"; "-" when the size is unknown.
std::string quotaState(const Mailbox& m);
// Whole numbers for sizes and counts, decimals for a percentage; "-" when absent.
std::string formatNumber(const Number& value, int decimals = 0);

}  // namespace report
