// Reading quorvel.nsf for the report: the views by name, every document they hold opened by
// note ID, each item read only when it is there in the type the writers give it.
#include <algorithm>
#include <cstdio>
#include <set>

#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/env.h"
#include "plat/item.h"
#include "plat/time.h"
#include "report/History.h"
#include "report/Report.h"
#include "task/Text.h"

namespace report {
namespace {

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end of a year and needs no special case. For 1970-01-01 y becomes 1969, era 4, yoe
// 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down;
    // yoe then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Maps March to 0 and February to 11. Adding -3 to an unsigned month wraps, but the sum is
    // right again for m above 2.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// A timestamp as a point in time; none for the fixed "no time" value, a date without a year
// and anything else the platform cannot place.
When timeOf(const plat::Timestamp& value) {
    plat::LocalTimeFields fields{};
    fields.value = value;
    if (plat::timeToLocal(&fields) != 0) return std::nullopt;
    // Checked before the day arithmetic, which has no range checks of its own and converts month
    // and day to unsigned.
    if (fields.month < 1 || fields.month > 12 || fields.day < 1 || fields.day > 31) return std::nullopt;
    Time t;
    const std::int64_t local = daysFromCivil(fields.year, static_cast<unsigned>(fields.month),
                                             static_cast<unsigned>(fields.day)) *
                                   86400 +
                               fields.hour * 3600 + fields.minute * 60 + fields.second;
    // The offset counts minutes east of UTC, so it is subtracted: 12:00 at +120 is 10:00 UTC. The
    // text keeps the local clock time and names the offset, so both forms mean the same instant.
    t.unixSeconds = local - static_cast<std::int64_t>(fields.utcOffsetMinutes) * 60;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", fields.year, fields.month, fields.day,
                          fields.hour, fields.minute, fields.second);
    if (fields.utcOffsetMinutes == 0) {
        std::snprintf(text + n, sizeof text - n, "Z");
    } else {
        // The sign is printed separately, because division and remainder of a negative offset
        // would each carry their own: -330 becomes -05:30.
        const int offset = fields.utcOffsetMinutes < 0 ? -fields.utcOffsetMinutes : fields.utcOffsetMinutes;
        std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", fields.utcOffsetMinutes < 0 ? '-' : '+', offset / 60,
                      offset % 60);
    }
    t.iso = text;
    return t;
}

namespace {

// Typed access to the items of one document. text, number and time look at the item type first and
// return nothing when it does not fit, so a missing number stays distinct from a stored zero; list
// passes on what the document gives without a type check. It keeps only a reference, so the
// document must outlive the reader.
class Reader {
public:
    explicit Reader(const NotesDocument& doc) : doc_(doc) {}

    Text text(const char* name) const {
        const std::string type = doc_.getItemType(name);
        if (type != "TEXT" && type != "TEXT_LIST") return std::nullopt;
        return doc_.getItemValueString(name);
    }
    std::vector<std::string> list(const char* name) const { return doc_.getItemValue(name); }
    Number number(const char* name) const {
        if (doc_.getItemType(name) != "NUMBER") return std::nullopt;
        double value = 0;
        // Unlike the status calls elsewhere here, zero means that no number was obtained.
        if (plat::itemGetNumber(doc_.document->noteHandle, name, &value) == 0) return std::nullopt;
        return value;
    }
    When time(const char* name) const {
        const std::string type = doc_.getItemType(name);
        if (type != "DATE_TIME" && type != "DATE_TIME_LIST") return std::nullopt;
        return timeOf(doc_.getItemValueTimeDate(name));
    }

private:
    const NotesDocument& doc_;
};

// Brings a name to its abbreviated form for comparison. A name the platform refuses comes back
// unchanged, so a comparison still has something to work on.
std::string abbreviated(const std::string& name) {
    char buffer[plat::kMaxNameLength] = {0};
    if (plat::abbreviateName(0, nullptr, name.c_str(), buffer, sizeof buffer, nullptr) != 0) return name;
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// Opens a view by name and turns each way it can fail into a ReportFailure naming the file and the
// view, so the caller gets a usable view or an exception.
NotesView openView(const NotesDatabase& db, const std::string& fileName, const std::string& name) {
    NotesView view;
    try {
        view = db.getView(name);
    } catch (const NotesException& e) {
        // The missing view is recognised by the exact error text. Any other wording falls through
        // to the general message below.
        if (e.getErrorText() == "Entry not found in index")
            throw ReportFailure(fileName + ": has no view " + name + "; is it the Quorvel database?");
        throw ReportFailure(fileName + ": cannot open view " + name + ": " + e.getErrorText());
    }
    if (view.invalid) throw ReportFailure(fileName + ": the index of view " + name + " cannot be read");
    return view;
}

// Opens one document by note ID or throws. The message gives the ID in upper-case hex, so 2314
// reads as 90A.
NotesDocument openDocument(const NotesView& view, plat::NoteId id, const std::string& fileName) {
    NotesDocument doc(id, view.database);
    if (doc.invalid) {
        char text[32];
        std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(id));
        throw ReportFailure(fileName + ": document " + text + " cannot be opened");
    }
    return doc;
}

// Copies a summary document into a row, one item per field. Absent items, or items of another
// type, leave the optional fields empty instead of failing the row. The item names must match the
// stored ones, since a misspelt one would look just like an absent item. noteId later breaks ties
// between equal paths in the sort.
Mailbox readMailbox(const NotesDocument& doc) {
    const Reader r(doc);
    Mailbox m;
    m.noteId = doc.document->noteID;
    m.path = r.text("mfPath");
    m.owner = r.text("mfOwner");
    m.title = r.text("mfTitle");
    m.server = r.text("mfServer");
    m.type = r.text("mfType");
    m.templateName = r.text("mfTemplateName");
    m.repId = r.text("RepID");
    m.sizeKB = r.number("mfSize");
    m.quotaKB = r.number("mfQuota");
    m.warningKB = r.number("mfWarning");
    m.usagePercent = r.number("mfCurrentUsage");
    m.documents = r.number("mfDocCount");
    m.physicalKB = r.number("mfPhysicalSize");
    m.freeMB = r.number("mfFreeSpace");
    m.daosKB = r.number("mfDAOSSize");
    m.daosObjects = r.number("mfDAOSCount");
    m.daosState = r.text("DAOSState");
    m.ftIndex = r.text("mfFTIndex");
    m.replication = r.text("mfReplication");
    m.transLog = r.text("TransLogState");
    m.orphan = r.text("Orphan");
    m.ownerCheck = r.text("mfOwnerCheck");
    m.ftSizeKB = r.number("FTSize");
    m.softDeleteHours = r.number("SoftDeleteExpire");
    m.oooState = r.text("OooState");
    m.oooLeave = r.time("OooLeave");
    m.oooReturn = r.time("OooReturn");
    m.accounted = r.number("TotItem");
    m.oldCount = r.number("oldCount");
    m.oldKB = r.number("TotOldSize");
    m.attachmentsKB = r.number("TotalAtt");
    m.oldMonths = r.number("oldMonth");
    m.encrypted = r.number("mfEncryptedTotal");
    m.hidden = r.number("excludedCount");
    m.docsArchived = r.number("docsArchived");
    m.docsReduced = r.number("docsReduced");
    m.docsDeleted = r.number("docsDeleted");
    m.archLastRun = r.time("archLastRun");
    m.archiveLocation = r.text("arcLocation");
    m.archivePolicyNames = r.list("aProfileName");
    m.archivePolicyPaths = r.list("aProfileLocation");
    m.surveyed = r.time("ItemStatsDate");
    m.clientDate = r.time("clientDate");
    m.clientBuild = r.text("clientBuild");
    m.clientPlatform = r.text("clientPlatform");
    m.clientMachine = r.text("clientMachine");
    m.lastAccessed = r.time("LastAccessed");
    m.lastDeviceSync = r.time("LastDeviceAccess");
    m.devices = r.list("DeviceList");
    return m;
}

// Reads one year of statistics. Mail and calendar documents use the same item names, so the caller
// has to say which kind it is, from the view the document came from.
YearFigures readYear(const NotesDocument& doc, bool calendar) {
    const Reader r(doc);
    YearFigures y;
    y.calendar = calendar;
    y.year = r.number("InfoDate");
    y.documents = r.number("itmTotal");
    y.sizeKB = r.number("noteTotalSize");
    y.attachmentsKB = r.number("AttTotal");
    y.encrypted = r.number("encryptTotal");
    // Items are numbered from 1 and the arrays from 0: att1 and attTot1 fill index 0, att11 and
    // attTot11 index 10. Both arrays must hold at least 11 entries.
    for (int bucket = 1; bucket <= 11; ++bucket) {
        const std::string count = "att" + std::to_string(bucket), size = "attTot" + std::to_string(bucket);
        y.bucketCount[bucket - 1] = r.number(count.c_str());
        y.bucketKB[bucket - 1] = r.number(size.c_str());
    }
    return y;
}

}  // namespace

// Both names are abbreviated before comparing, so a full and a short spelling of one server can
// match whichever side uses which. An empty filter accepts every name.
bool serverMatches(const std::string& filter, const std::string& name) {
    return filter.empty() || equalsIgnoreCase(abbreviated(name), abbreviated(filter));
}

std::string statusText(plat::Status status) {
    // Zeroed so that the text is an empty string if nothing is written; the status number is
    // appended in either case.
    char text[256] = {0};
    plat::errorText(nullptr, status, text, sizeof text);
    return std::string(text) + " (status " + std::to_string(status) + ")";
}

// Builds the whole report: opens the database and three views, reads their documents in one pass,
// then drops unmatched years and sorts the mailboxes. A failure to open the database, a view or a
// document ends the run with ReportFailure, so no partial report is returned.
ServerReport readQuorvelDatabase(const std::string& fileName, const std::string& server) {
    ServerReport report;
    report.serverFilter = server;
    plat::Timestamp now{};
    plat::timeNow(&now);
    // hasNow tells whether report.now was set; an unplaceable clock value does not stop the
    // report.
    if (When t = timeOf(now)) report.now = *t, report.hasNow = true;

    NotesDatabase db;
    try {
        db.open("", fileName);
    } catch (const NotesException& e) {
        throw ReportFailure(fileName + ": cannot be opened: " + e.getErrorText());
    }
    // open can also return without an exception and leave the database closed, so the flag is
    // tested as well.
    if (!db.isOpen) throw ReportFailure(fileName + ": no such database");

    // Abbreviated once here, since fromServer runs for every document.
    const std::string wanted = server.empty() ? "" : abbreviated(server);
    auto fromServer = [&](const Text& name) { return wanted.empty() || equalsIgnoreCase(abbreviated(name.value_or("")), wanted); };

    const NotesView main = openView(db, fileName, "$AllMain");
    const NotesView mailStats = openView(db, fileName, "$AllMailStats");
    const NotesView calStats = openView(db, fileName, "$AllCalStats");

    // The documents of the three views are opened in one pass in note ID order, the order they
    // lie in the file: in the views' order a read of a large quorvel.nsf goes back and forth over
    // all of it, three times. (A view orders the documents of one key by note ID too, and the
    // rows are sorted below.)
    enum class Kind { Summary, Mail, Calendar };
    std::vector<std::pair<plat::NoteId, Kind>> ids;
    ids.reserve(main.noteIDs.size() + mailStats.noteIDs.size() + calStats.noteIDs.size());
    for (plat::NoteId id : main.noteIDs) ids.emplace_back(id, Kind::Summary);
    for (plat::NoteId id : mailStats.noteIDs) ids.emplace_back(id, Kind::Mail);
    for (plat::NoteId id : calStats.noteIDs) ids.emplace_back(id, Kind::Calendar);
    // Pairs compare by note ID first and then by Kind. The kind travels with the ID because it
    // decides below which view opens the document and how it is read.
    std::sort(ids.begin(), ids.end());

    // Rows go compact as they are read; only the sort keys stay whole. Statistics documents
    // belong to their replica ID, as the writers find them: two servers' summaries of one
    // replica share its years, so each (category, year) counts once.
    std::vector<std::pair<std::string, plat::NoteId>> keys;
    std::set<std::string> replicas;
    for (const auto& [id, kind] : ids) {
        const NotesDocument doc = openDocument(kind == Kind::Summary ? main : kind == Kind::Mail ? mailStats : calStats,
                                               id, fileName);
        if (kind == Kind::Summary) {
            const Mailbox m = readMailbox(doc);
            // The filter comes before both push steps. keys and mailboxes must grow together,
            // because the sort below uses one index for both.
            if (!fromServer(m.server)) continue;
            keys.emplace_back(m.path.value_or(""), m.noteId);
            // Gathers replica IDs only from summaries that passed the filter, and settleYears gets
            // this set.
            if (m.repId) replicas.insert(*m.repId);
            report.mailboxes.push_back(m);
            continue;
        }
        const Reader r(doc);
        if (!fromServer(r.text("mfServer"))) continue;
        // Years without a replica ID are left out, as nothing could tie them to a mailbox. In note
        // ID order a year may come before its summary, so whether it belongs to one is settled
        // only after the loop.
        if (const Text repId = r.text("RepID")) report.addYear(*repId, readYear(doc, kind == Kind::Calendar));
    }
    // Years of a replica ID without a summary document are not shown.
    report.settleYears(replicas);
    // Sorts positions instead of rows, by path and then note ID. Paths "b" and "a", read in that
    // order, give order {1, 0}: each entry is the position at which the row was read. Paths
    // compare by bytes, so "Z" sorts before "a", and rows without a path come first.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    report.mailboxes.reorder(order);
    return report;
}

}  // namespace report
