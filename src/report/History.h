// The history database: one snapshot of quorvel.nsf per survey run, kept so that the report can
// show the server and each mailbox over the nights and forecast when a mailbox reaches its quota.
//
// Layout (version kHistoryLayout), documents only, no views (the report reads them all):
//   "HistoryLayout"  one: LayoutVersion, Design; a newer version is refused and left unchanged.
//   "NightPart"      up to kPartMailboxes mailboxes of one night, every item under 64 KB:
//                    Server, Surveyed, Run, Part and the lists RepID, Path, Owner, Kind (mfType),
//                    Size, Quota, Warning, Docs, OldDocs, OldKB, AttKB, DaosKB, Usage (-1 for an
//                    item the summary lacked).
//   "Night"          written after its parts, so a night is kept exactly when its header is:
//                    Server, Surveyed, Run, Parts, Mailboxes and the server's totals. Parts of a
//                    run without a header are a killed add's; the next add removes them.
// A snapshot adds documents and changes none that is there: earlier nights stay as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plat/types.h"
#include "report/Report.h"

namespace report {

constexpr int kHistoryLayout = 1;
constexpr std::size_t kPartMailboxes = 1000;
constexpr int kGrowthWindowDays = 30;

// One mailbox on one night; -1 stands for an item its summary lacked.
struct NightMailbox {
    std::string repId, path, owner, type;
    double size = -1, quota = -1, warning = -1, docs = -1, oldDocs = -1, oldKB = -1, attKB = -1, daosKB = -1,
           usage = -1;
};

// One night of one server, with the totals its header keeps.
struct NightTotals {
    std::string server;
    Time surveyed;
    double mailboxes = 0, sizeKB = 0, daosKB = 0, documents = 0;
    double kindKB[4] = {};  // person, mail-in, archive, orphan
    double below = 0, warning = 0, over = 0, noQuota = 0;
};

// The growth of a mailbox over the window and the local days (since 1970) it reaches its
// warning and its limit at that rate; none without enough nights, growth or quota.
struct Forecast {
    Number growthKBPerDay;
    std::optional<std::int64_t> warningDay, limitDay;
};

// One mailbox over the nights the report read (see History::read).
struct MailboxSeries {
    std::string server, repId, path, owner, type;  // as on the newest night that holds it
    std::vector<std::uint32_t> nights;             // indexes into History::nights, ascending
    std::vector<float> size, docs, quota, warning;  // one value per entry of nights
    Forecast forecast;
};

struct History {
    std::string file;
    std::vector<NightTotals> nights;        // by survey time, then server
    std::vector<bool> read;                 // per night: its mailboxes are in the series
    std::vector<MailboxSeries> mailboxes;   // by server, then replica ID
    // Mailboxes of a server's newest night that its previous night lacks, and the reverse.
    struct Change {
        std::string server, repId, path, owner;
        bool isNew = false;
    };
    std::vector<Change> changes;
    std::vector<std::string> added;  // what this report added, one line per night, for the console

    const MailboxSeries* find(const std::string& server, const std::string& repId) const;
};

// What adding a snapshot did.
struct AddResult {
    std::vector<std::string> lines;  // "added night ..." / "already kept ..."
};

// Opens the history database at a path relative to the data folder, making it when absent,
// adds the nights of `state` it lacks, and answers what it did. Throws ReportFailure for a
// database that is not a history database, of a newer layout, locked by another report, or
// that cannot be written (nothing kept of a night that failed half-way).
AddResult addSnapshot(const std::string& file, const ServerReport& state);

// Reads the history: every night's totals, and the mailboxes of the nights of the last
// kGrowthWindowDays days, of each server's two newest nights and of at most kSampledNights
// older ones spread over the rest (what the page draws). With eachMailbox, every night's
// mailboxes are read and handed to it in night order. `server` filters as the report does.
constexpr std::size_t kSampledNights = 30;
using NightVisitor = std::function<void(const NightTotals&, const NightMailbox&)>;
History readHistory(const std::string& file, const std::string& server, const NightVisitor* eachMailbox = nullptr);

// Least squares over the points (seconds since 1970 UTC, KB, by time) of the window that ends
// at windowEnd: at least 3 points; dates at that rate from the newest size, none when it does
// not grow or the threshold is 0. A size past a threshold already gives the first night since
// which it has stayed past it. offsetSeconds is the server's UTC offset for the dates.
struct SizePoint {
    std::int64_t unixSeconds;
    double sizeKB;
};
Forecast forecast(const std::vector<SizePoint>& points, std::int64_t windowEnd, double warningKB, double quotaKB,
                  std::int64_t offsetSeconds);

// "2027-01-21" for a day since 1970.
std::string isoDate(std::int64_t day);
// The UTC offset in seconds of an ISO 8601 time with its offset ("...+01:00", "...Z").
std::int64_t isoOffsetSeconds(const std::string& iso);

// A platform timestamp as a point in time (none for "no time" and a date without a year).
When timeOf(const plat::Timestamp& value);
// True when a report filtered to `filter` (empty: every server) shows the server `name`.
bool serverMatches(const std::string& filter, const std::string& name);
// The platform's text for a status, with its code.
std::string statusText(plat::Status status);

// Gives each mailbox of the report its growth and dates from the history, and points the
// report at it.
void applyHistory(ServerReport& report, const History& history);

// The page's sections of the history (charts, lists) and its data for the drill-down; empty
// without a history.
std::string historySections(const ServerReport& report);
std::string historyData(const ServerReport& report);
extern const char* const kHistoryScript;

// The history's CSV: one row per mailbox per night kept.
std::string historyCsvHeader();
std::string historyCsvRow(const NightTotals& night, const NightMailbox& m, bool raw = false);

}  // namespace report
