// The report of quorvel.nsf: its summary and statistics documents read through the access
// layer into plain values, and the forms an administrator reads them in (the console table,
// the self-contained HTML page, CSV files).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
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
    // From the history, when the report has one: growth over the last 30 days and the local
    // dates ("2027-01-21") it reaches its warning and its limit at that rate.
    Number growthKBPerDay;
    Text reachesWarning, reachesLimit;
};

// Every member of a mailbox, for the compact form below: a figure added to Mailbox (one read
// from another database, say) is one more line here and then rides along in every list.
template <class M, class F>
void eachField(M& m, F&& f) {
    f(m.noteId);
    f(m.path), f(m.owner), f(m.title), f(m.server), f(m.type), f(m.templateName), f(m.repId);
    f(m.sizeKB), f(m.quotaKB), f(m.warningKB), f(m.usagePercent), f(m.documents), f(m.physicalKB), f(m.freeMB);
    f(m.daosKB), f(m.daosObjects), f(m.daosState), f(m.ftIndex), f(m.replication), f(m.transLog), f(m.orphan);
    f(m.ownerCheck), f(m.ftSizeKB), f(m.softDeleteHours), f(m.oooState), f(m.oooLeave), f(m.oooReturn);
    f(m.accounted), f(m.oldCount), f(m.oldKB), f(m.attachmentsKB), f(m.oldMonths), f(m.encrypted), f(m.hidden);
    f(m.docsArchived), f(m.docsReduced), f(m.docsDeleted), f(m.archLastRun), f(m.archiveLocation);
    f(m.archivePolicyNames), f(m.archivePolicyPaths), f(m.surveyed), f(m.clientDate), f(m.clientBuild);
    f(m.clientPlatform), f(m.clientMachine), f(m.lastAccessed), f(m.lastDeviceSync), f(m.devices);
    f(m.growthKBPerDay), f(m.reachesWarning), f(m.reachesLimit);
}

// Mailboxes kept as compact rows (whole numbers as variable-length integers, texts as their
// bytes), unpacked one at a time: a server of 50,000 mailboxes takes tens of MB, not a GB of
// optional strings. Iterating hands out each Mailbox by value.
class MailboxList {
public:
    void push_back(const Mailbox& m);
    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    Mailbox operator[](std::size_t i) const;
    // Rearranges the rows: order[k] is the row that becomes row k.
    void reorder(const std::vector<std::size_t>& order);
    // Rewrites every row through change (a figure from elsewhere added to each mailbox, say).
    template <class Change>
    void update(Change&& change) {
        MailboxList changed;
        changed.starts_.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) {
            Mailbox m = (*this)[i];
            change(m);
            changed.push_back(m);
        }
        *this = std::move(changed);
    }

    class const_iterator {
    public:
        const_iterator(const MailboxList* list, std::size_t at) : list_(list), at_(at) {}
        Mailbox operator*() const { return (*list_)[at_]; }
        const_iterator& operator++() { return ++at_, *this; }
        bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

    private:
        const MailboxList* list_;
        std::size_t at_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::string bytes_;
    std::vector<std::uint64_t> starts_;  // of each row in bytes_, in the list's order
};

struct History;

struct ServerReport {
    std::string serverFilter;  // as asked for; empty: every server's documents
    MailboxList mailboxes;     // by path (bytes), then note ID
    Time now;                  // when the report was made, the platform's clock
    bool hasNow = false;
    const History* history = nullptr;  // the nights kept, when the report has a history

    // The statistics of a replica ID, mail first, then calendar, each by year; each (category,
    // year) once, however many servers hold a replica of it.
    std::vector<YearFigures> yearsOf(const Text& repId) const;
    // One statistics document of a replica ID, packed as it is read (a server of 10,000
    // mailboxes holds some 200,000); settleYears() then keeps the replica IDs of `keep`, and
    // orders each one's years as yearsOf gives them, the first read of each (category, year).
    void addYear(const std::string& repId, const YearFigures& year);
    void settleYears(const std::set<std::string>& keep);
    const std::map<std::string, std::string>& packedYears() const { return years_; }

private:
    std::map<std::string, std::string> years_;  // replica ID -> its years, packed one after the other
};

// Reads quorvel.nsf of the running platform's data folder: every summary document of
// $AllMain and the statistics documents of $AllMailStats and $AllCalStats. A non-empty
// server keeps the documents whose mfServer names that server (letter case ignored, canonical
// or abbreviated form). Throws ReportFailure for a missing or damaged database, a missing
// view or a document that cannot be read.
ServerReport readQuorvelDatabase(const std::string& fileName, const std::string& server);

// The console table: one line per mailbox, or a line saying there is none.
std::string tableText(const ServerReport& report);

// RFC 4180 CSV: one row per summary document with the columns of the page's table, and one
// row per replica ID, category and year. A text cell a spreadsheet would evaluate (it begins
// with =, +, -, @, TAB or CR) is written behind a ' unless raw; raw writes every byte as stored.
void writeMailboxesCsv(std::ostream& out, const ServerReport& report, bool raw = false);
void writeYearsCsv(std::ostream& out, const ServerReport& report, bool raw = false);
std::string mailboxesCsv(const ServerReport& report, bool raw = false);
std::string yearsCsv(const ServerReport& report, bool raw = false);

// The self-contained HTML page, written as it is made.
void writeHtmlPage(std::ostream& out, const ServerReport& report);
std::string htmlPage(const ServerReport& report);

struct Options {
    std::string server;    // only this server's documents; empty: all
    std::string htmlFile;  // each file: empty for none
    std::string csvFile;
    std::string csvYearsFile;
    bool csvRaw = false;  // CSV cells exactly as stored, even those a spreadsheet evaluates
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
// The share of the quota the mailbox uses, in percent; none without a size or a quota above 0.
Number quotaPercent(const Mailbox& m);

}  // namespace report
