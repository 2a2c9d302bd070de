// The history database: opened or made through the platform, checked before anything is
// written, a night added as parts and a header, and read back for the page and the CSV.
#include "report/History.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "notes/NotesDatabase.h"
#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "plat/item.h"
#include "plat/memory.h"
#include "plat/note.h"
#include "plat/task.h"
#include "plat/time.h"
#include "report/Columns.h"
#include "report/HistoryItems.h"
#include "task/Text.h"

namespace report {
namespace {

// Written into a new database as its template name, and compared by checkLayout when a database
// has no layout profile: changing it would make such a database count as foreign.
constexpr const char* kDesign = "QuorvelHistory";
constexpr const char* kTitle = "Quorvel history";
constexpr const char* kLockName = "MQ$QUORVELHISTORY";
constexpr const char* kLayoutProfile = "QuorvelHistoryLayout";

// The platform's error text may be empty; the context of the exception then stands in, so that a
// message does not end in empty brackets.
std::string failureText(const NotesException& e) { return e.getErrorText().empty() ? e.getContext() : e.getErrorText(); }

// Only one report adds to a history at a time; the claim of a killed one is freed with it.
class AddLock {
public:
    // The lock is a named queue: creating a name that exists already fails, which tells the second
    // report that a first one is at work. The name is a constant and not made from the file, so
    // adds to two different histories keep each other out as well.
    explicit AddLock(const std::string& file) {
        const plat::Status s = plat::queueCreate(kLockName, 0, 0);
        if (plat::errorCode(s) == plat::status::kQueueExists)
            throw ReportFailure(file + ": another report is adding to this history now; nothing was changed, run "
                                       "this one again when it has finished");
        if (s != plat::kNoError) throw ReportFailure(file + ": cannot take the history's lock: " + statusText(s));
        // The handle is needed just to close the queue again; if opening fails it stays 0 and the
        // destructor passes it over.
        if (plat::queueOpen(kLockName, 0, &queue_) != plat::kNoError) queue_ = 0;
    }
    ~AddLock() {
        if (queue_) plat::queueClose(queue_, 0);
    }
    // A copy would close the same queue a second time, and free the lock while the other object
    // still counts on it.
    AddLock(const AddLock&) = delete;
    AddLock& operator=(const AddLock&) = delete;

private:
    plat::QueueHandle queue_ = 0;
};

struct Header {
    plat::NoteId id = 0;
    std::string server, run;
    std::int64_t surveyed = 0;
    // Tells a header without a survey time from one surveyed at second 0 of 1970.
    bool hasSurveyed = false;
    std::vector<plat::NoteId> parts;  // in part order
    NightTotals totals;
};

// Server names are compared without regard to case, times to the second. A header without a survey
// time matches no night.
bool sameNight(const Header& h, const std::string& server, std::int64_t surveyed) {
    return h.hasSurveyed && h.surveyed == surveyed && equalsIgnoreCase(h.server, server);
}

// Answers 0 for an item that is absent, of another type, unreadable or not finite, so callers
// cannot tell these from a stored 0. checkLayout builds on that: a profile whose version comes out
// as 0 is refused as damaged.
double numberItem(const NotesDocument& doc, const char* name) {
    double value = 0;
    if (doc.getItemType(name) != "NUMBER" || plat::itemGetNumber(doc.document->noteHandle, name, &value) == 0 ||
        !std::isfinite(value))
        return 0;
    return value;
}

// The history's views: its design, made with the database. A night is found by its header
// alone; the parts view finds what a cut-short add left.
const plat::ViewSpec kViews[] = {
    {"$Nights", "SELECT Form = \"Night\"", "Server"},
    {"$NightParts", "SELECT Form = \"NightPart\"", "Run"},
};

struct Opened {
    // Members are destroyed in reverse order, so the headers and views go before the database they
    // were read from.
    NotesDatabase db;
    NotesView nights, parts;
    std::vector<Header> headers;
};

std::vector<Header> readHeaders(const Opened& h, const std::string& file) {
    std::vector<Header> out;
    for (plat::NoteId id : h.nights.noteIDs) {
        const NotesDocument doc(id, h.db.base);
        // One header that cannot be opened refuses the whole history. Skipping it would make its
        // night look absent, and addSnapshot would then take its parts for leftovers and delete
        // them.
        if (doc.invalid) throw ReportFailure(file + ": the header of a night cannot be opened");
        Header n;
        n.id = id;
        n.server = doc.getItemValueString("Server");
        n.run = doc.getItemValueString("Run");
        if (doc.getItemType("Surveyed") == "DATE_TIME")
            if (When w = timeOf(doc.getItemValueTimeDate("Surveyed")))
                n.surveyed = w->unixSeconds, n.hasSurveyed = true, n.totals.surveyed = *w;
        // The part IDs are stored as doubles. Values outside the range above 0 and below 2 to the
        // power of 32 are dropped before the cast, because converting a double that does not fit
        // the integer type is undefined.
        for (double part : items::readNumbers(doc.document->noteHandle, "PartIDs"))
            if (part > 0 && part < 4294967296.0) n.parts.push_back(static_cast<plat::NoteId>(part));
        NightTotals& t = n.totals;
        t.server = n.server;
        t.mailboxes = numberItem(doc, "Mailboxes");
        t.sizeKB = numberItem(doc, "SizeKB");
        t.daosKB = numberItem(doc, "DaosKB");
        t.documents = numberItem(doc, "Documents");
        // The index is the mailbox type's digit, 0 to 3, by which writeNight adds the sizes up;
        // both places must keep the same order of items.
        t.kindKB[0] = numberItem(doc, "PersonKB");
        t.kindKB[1] = numberItem(doc, "MailInKB");
        t.kindKB[2] = numberItem(doc, "ArchiveKB");
        t.kindKB[3] = numberItem(doc, "OrphanKB");
        t.below = numberItem(doc, "Below");
        t.warning = numberItem(doc, "Warning");
        t.over = numberItem(doc, "Over");
        t.noQuota = numberItem(doc, "NoQuota");
        out.push_back(std::move(n));
    }
    return out;
}

// Refuses, before anything is written, a database that is not a history of this layout: its
// layout is a profile, found without any view, so a newer layout with other views is still
// told apart from a foreign database. An empty database of this design is one whose making
// was cut short: its layout is written now.
void checkLayout(Opened& h, const std::string& file, bool mayWrite) {
    const NotesDocument profile(kLayoutProfile, h.db.base);
    // A version of 0 stands for no profile as well as for one without a usable number;
    // profile.invalid tells the two apart below.
    const double version = profile.invalid ? 0 : numberItem(profile, "LayoutVersion");
    if (!profile.invalid) {
        // This test comes before the views are touched, since a newer layout may have other views
        // and would otherwise be reported as no history at all.
        if (version > kHistoryLayout)
            throw ReportFailure(file + ": is a history of a newer layout (" + plainNumber(version) +
                                ") than this report reads (" + std::to_string(kHistoryLayout) + "); it was left as it is");
        if (version < 1) throw ReportFailure(file + ": its history layout profile is damaged; it was left as it is");
    }
    try {
        h.nights = h.db.getView(kViews[0].name);
        h.parts = h.db.getView(kViews[1].name);
    } catch (const NotesException&) {
        throw ReportFailure(file + ": is not a Quorvel history database (design \"" + h.db.getTemplateName() + "\"" +
                            (profile.invalid ? std::string() : ", its views are missing") + "); it was left as it is");
    }
    if (h.nights.invalid || h.parts.invalid) throw ReportFailure(file + ": the index of its views cannot be read");
    // With a profile of a known version and both views readable the check is done. What follows
    // deals with a database that has the views but no profile.
    if (!profile.invalid) return;
    // Without a profile, a single night or part, or another template name, is enough to refuse;
    // writing a profile would otherwise claim a database that holds something else.
    if (!h.nights.noteIDs.empty() || !h.parts.noteIDs.empty() || !equalsIgnoreCase(h.db.getTemplateName(), kDesign))
        throw ReportFailure(file + ": is not a Quorvel history database (design \"" + h.db.getTemplateName() +
                            "\"); it was left as it is");
    // A reader accepts the empty history but leaves the profile to the next add.
    if (!mayWrite) return;
    plat::NoteHandle note = 0;
    const std::string name = kLayoutProfile;
    plat::Status s = plat::profileOpen(h.db.base->handle(), name.c_str(), static_cast<std::uint16_t>(name.size()), "", 0, 0, &note);
    if (s == plat::kNoError) {
        const double layout = kHistoryLayout;
        // Each step runs if the one before succeeded, so s keeps the first failure. The note is
        // closed either way, and the failure is thrown after that.
        s = plat::itemSetNumber(note, "LayoutVersion", &layout);
        if (s == plat::kNoError) s = plat::itemSetText(note, "Design", kDesign, static_cast<std::uint16_t>(std::strlen(kDesign)));
        if (s == plat::kNoError) s = plat::noteUpdate(note, 0);
        plat::noteClose(note);
    }
    if (s != plat::kNoError) throw ReportFailure(file + ": cannot write its layout profile: " + statusText(s));
}

void openHistory(NotesDatabase& db, const std::string& file, bool create) {
    try {
        db.open("", file);
    } catch (const NotesException& e) {
        throw ReportFailure(file + ": cannot be opened as a history database (" + failureText(e) +
                            "); it was left as it is");
    }
    // When open returns without throwing and the database is still not open, the file counts as
    // absent: a reader stops here, an add goes on to make it.
    if (db.isOpen) return;
    if (!create) throw ReportFailure(file + ": no such history database");
    // The buffer is zeroed because memcpy brings no terminator. It takes four lines, the title,
    // two empty ones and the design, 32 bytes in all, so kDbInfoSize must be larger than that.
    char info[plat::kDbInfoSize] = {0};
    const std::string parts = std::string(kTitle) + "\n\n\n" + kDesign;
    std::memcpy(info, parts.data(), parts.size());
    plat::DbHandle handle = 0;
    if (plat::Status s = plat::dbCreate(file.c_str(), info, kViews, static_cast<std::uint16_t>(std::size(kViews)), &handle))
        throw ReportFailure(file + ": cannot be made: " + statusText(s));
    // The handle from the creation is closed and the file opened again through NotesDatabase, so
    // that the rest works on one kind of object whether the history is new or old.
    plat::dbClose(handle);
    try {
        db.open("", file);
    } catch (const NotesException& e) {
        throw ReportFailure(file + ": cannot be opened after it was made: " + failureText(e));
    }
    if (!db.isOpen) throw ReportFailure(file + ": was made but cannot be found");
}

// 64 random bits as 16 hexadecimal digits, plus one byte for the terminator. The text goes into
// the header and the parts of a night and so ties them together.
std::string newRun() {
    std::random_device device;
    std::mt19937_64 bits((static_cast<std::uint64_t>(device()) << 32) ^ device());
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(bits()));
    return text;
}

// The nights quorvel.nsf holds: per server, the summaries of its newest survey run.
struct NightToAdd {
    std::string server;
    Time surveyed;
    std::vector<Mailbox> mailboxes;
};
// Goes through the mailboxes once. A newer survey time throws away what was gathered for the
// server and starts afresh, an older one is passed over. For times 100, 200, 100, 200 the list is
// started, cleared, left alone and added to, and ends with the two mailboxes of 200. Servers come
// out in the order of their lower-case names.
std::vector<NightToAdd> nightsOf(const ServerReport& state) {
    std::map<std::string, NightToAdd> byServer;
    for (const Mailbox m : state.mailboxes) {
        // Without a server, a time or a replica ID a mailbox cannot be placed in a night or
        // followed from one to the next, so it is left out.
        if (!m.server || m.server->empty() || !m.surveyed || !m.repId) continue;
        NightToAdd& n = byServer[toLower(*m.server)];
        // An empty server name marks an entry the map has just made, so its first mailbox starts
        // the night whatever its time.
        if (n.server.empty() || m.surveyed->unixSeconds > n.surveyed.unixSeconds) {
            n.server = *m.server;
            n.surveyed = *m.surveyed;
            n.mailboxes.clear();
        }
        if (m.surveyed->unixSeconds == n.surveyed.unixSeconds) n.mailboxes.push_back(m);
    }
    std::vector<NightToAdd> out;
    for (auto& [key, n] : byServer) out.push_back(std::move(n));
    return out;
}

// An unknown number is stored as -1, which keeps it apart from a real 0. Those who read it back
// test for values below 0: forecast ignores such sizes and historyCsvRow leaves the field blank.
double known(const Number& n) { return n && std::isfinite(*n) ? *n : -1; }

// The conversion takes a pointer it may move, hence the local copy of the text. The time is the
// same for all documents of a night, so a text that cannot be converted shows at the first one,
// before anything is saved.
void writeTime(const NotesDocument& doc, const char* name, const Time& t) {
    plat::Timestamp stamp{};
    std::string iso = t.iso;
    char* text = iso.data();
    if (plat::textToTime(nullptr, nullptr, &text, static_cast<std::uint16_t>(iso.size()), &stamp) != plat::kNoError)
        throw ReportFailure("the survey time " + t.iso + " cannot be written");
    doc.replaceItemValueTimeDate(name, stamp);
}

// A new document of a night: its form, and the server, survey time and run it belongs to.
NotesDocument nightDocument(NotesDatabase& db, const char* form, const NightToAdd& night, const std::string& run) {
    NotesDocument doc = db.newDocument();
    if (doc.invalid) throw ReportFailure("cannot make a document");
    doc.replaceItemValueText("Form", form);
    doc.replaceItemValueText("Server", night.server);
    writeTime(doc, "Surveyed", night.surveyed);
    doc.replaceItemValueText("Run", run);
    return doc;
}

// Saves the parts first and the header last. Since a night is found by its header, an add that is
// cut short leaves parts that no reader counts. The caller owns the list of written IDs and sees
// them even when this throws, so that it can delete them.
void writeNight(NotesDatabase& db, const NightToAdd& night, const std::string& run, std::vector<plat::NoteId>& written) {
    NightTotals totals;
    std::size_t part = 0;
    // The test for part 0 lets a night without mailboxes run once, so that it too gets a part.
    for (std::size_t from = 0; from < night.mailboxes.size() || part == 0;) {
        items::Lists lists;
        std::size_t to = from;
        while (to < night.mailboxes.size() && to - from < kPartMailboxes) {
            const Mailbox& m = night.mailboxes[to];
            // The first mailbox of a part is taken without asking whether it fits; if it were
            // refused, the part would stay empty and the loop would not move on.
            if (to > from && !lists.fits(m.repId.value_or(""), m.path.value_or(""), m.owner.value_or(""))) break;
            // The nine numbers are told apart by their position alone, so changing their order
            // would store figures under each other's meaning.
            lists.add(m.repId.value_or(""), m.path.value_or(""), m.owner.value_or(""), m.type.value_or(""),
                      {known(m.sizeKB), known(m.quotaKB), known(m.warningKB), known(m.documents), known(m.oldCount),
                       known(m.oldKB), known(m.attachmentsKB), known(m.daosKB), known(m.usagePercent)});
            ++to;
        }
        NotesDocument doc = nightDocument(db, "NightPart", night, run);
        doc.replaceItemValueNumber("Part", static_cast<double>(part));
        items::writeLists(doc.document->noteHandle, lists);
        doc.save();
        // The ID the save gave it, which the header lists.
        plat::NoteId id = 0;
        if (plat::Status st = plat::noteGetInfo(doc.document->noteHandle, plat::info::kNoteId, &id, sizeof id))
            throw NotesException("the ID of a saved part", st);
        // Noted right after the save, so that a failure in a later part or in the header still
        // finds this one to delete.
        written.push_back(id);
        ++part;
        from = to;
        if (night.mailboxes.empty()) break;
    }
    for (const Mailbox& m : night.mailboxes) {
        const double size = known(m.sizeKB);
        if (size >= 0) {
            totals.sizeKB += size;
            const std::string t = m.type.value_or("");
            // A type other than the digits 0 to 3 counts in the night's size but in none of the
            // four kinds, so the kinds may add up to less than the total.
            if (t.size() == 1 && t[0] >= '0' && t[0] <= '3') totals.kindKB[t[0] - '0'] += size;
        }
        // The test for more than 0 also shows that the number is present, since known answers -1
        // for an absent one; the value may then be read directly.
        if (known(m.daosKB) > 0) totals.daosKB += *m.daosKB;
        if (known(m.documents) > 0) totals.documents += *m.documents;
        const std::string q = quotaState(m);
        // A comparison adds 1 or 0. The words must be those quotaState returns; a mailbox in
        // another state is counted in none of the four.
        totals.below += q == "below warning";
        totals.warning += q == "warning";
        totals.over += q == "over limit";
        totals.noQuota += q == "no quota";
    }
    NotesDocument doc = nightDocument(db, "Night", night, run);
    doc.replaceItemValueNumber("Parts", static_cast<double>(part));
    // A double holds whole numbers of 32 bits exactly, so the IDs come back unchanged in
    // readHeaders.
    items::writeNumbers(doc.document->noteHandle, "PartIDs", std::vector<double>(written.begin(), written.end()));
    doc.replaceItemValueNumber("Mailboxes", static_cast<double>(night.mailboxes.size()));
    doc.replaceItemValueNumber("SizeKB", totals.sizeKB);
    doc.replaceItemValueNumber("DaosKB", totals.daosKB);
    doc.replaceItemValueNumber("Documents", totals.documents);
    doc.replaceItemValueNumber("PersonKB", totals.kindKB[0]);
    doc.replaceItemValueNumber("MailInKB", totals.kindKB[1]);
    doc.replaceItemValueNumber("ArchiveKB", totals.kindKB[2]);
    doc.replaceItemValueNumber("OrphanKB", totals.kindKB[3]);
    doc.replaceItemValueNumber("Below", totals.below);
    doc.replaceItemValueNumber("Warning", totals.warning);
    doc.replaceItemValueNumber("Over", totals.over);
    doc.replaceItemValueNumber("NoQuota", totals.noQuota);
    doc.save();
}

std::string nightText(const std::string& server, const Time& t) { return server + " surveyed " + t.iso; }

// Opens (for an add: makes when absent) and checks the history and reads its nights' headers.
void openChecked(Opened& h, const std::string& file, bool forAdd) {
    // openHistory turns its own exceptions into ReportFailure; those of the check and the headers
    // are turned below. The headers come last because checkLayout fills the views they are read
    // from.
    openHistory(h.db, file, forAdd);
    try {
        checkLayout(h, file, forAdd);
        h.headers = readHeaders(h, file);
    } catch (const NotesException& e) {
        throw ReportFailure(file + ": cannot be read: " + failureText(e) + "; it was left as it is");
    }
}

}  // namespace

AddResult addSnapshot(const std::string& file, const ServerReport& state) {
    AddResult result;
    // Taken before the file is opened and declared before the database, so it is given up after
    // the database has gone. It also guards the deletion at the end: the parts of another add
    // still under way have no header yet and would look like leftovers.
    AddLock lock(file);
    Opened h;
    openChecked(h, file, true);
    const std::vector<Header>& headers = h.headers;
    NotesDatabase& db = h.db;

    // Parts no header names are what a killed add left: no reader counts them.
    std::set<plat::NoteId> named;
    for (const Header& n : headers) named.insert(n.parts.begin(), n.parts.end());
    // Collected from the view as it was read on opening, before a new night is written, so the
    // parts added below cannot be among them.
    std::vector<plat::NoteId> leftovers;
    for (plat::NoteId id : h.parts.noteIDs)
        if (!named.count(id)) leftovers.push_back(id);

    for (const NightToAdd& night : nightsOf(state)) {
        bool kept = false;
        // Comparing with the headers read at the start is enough, because nightsOf gives one night
        // per server and two nights of this call cannot be the same.
        for (const Header& n : headers) kept = kept || sameNight(n, night.server, night.surveyed.unixSeconds);
        if (kept) {
            result.lines.push_back("History " + file + ": night of " + nightText(night.server, night.surveyed) +
                                   " is kept already");
            continue;
        }
        std::vector<plat::NoteId> written;
        try {
            writeNight(db, night, newRun(), written);
        } catch (const NotesException& e) {
            // What was written of this night goes again; a part that cannot go stays headerless.
            for (plat::NoteId id : written) plat::noteDelete(db.base->handle(), id, 0);
            throw ReportFailure(file + ": the night of " + nightText(night.server, night.surveyed) +
                                " could not be added (" + failureText(e) + "); the history holds the nights it held");
        }
        result.lines.push_back("History " + file + ": added the night of " + nightText(night.server, night.surveyed) +
                               " (" + std::to_string(night.mailboxes.size()) + " mailboxes)");
    }
    // Comes after the nights are in: an add that fails above leaves the leftovers for a later one.
    for (plat::NoteId id : leftovers) plat::noteDelete(db.base->handle(), id, 0);
    return result;
}

// A binary search, which needs the order readHistory sorts by: lower-case server, then replica ID.
// It yields the first entry not below the key, which may be another mailbox, hence the comparison
// afterwards. The pointer is good while the list of mailboxes is unchanged.
const MailboxSeries* History::find(const std::string& server, const std::string& repId) const {
    auto it = std::lower_bound(mailboxes.begin(), mailboxes.end(), std::make_pair(toLower(server), repId),
                               [](const MailboxSeries& s, const std::pair<std::string, std::string>& key) {
                                   const std::string sv = toLower(s.server);
                                   return sv != key.first ? sv < key.first : s.repId < key.second;
                               });
    if (it == mailboxes.end() || !equalsIgnoreCase(it->server, server) || it->repId != repId) return nullptr;
    return &*it;
}

// Reads the headers of the matching nights, chooses the nights whose mailboxes are read, gathers a
// series per mailbox from their parts, and then works out changes and forecasts. With a visitor
// every chosen night is read and its mailboxes are passed on in order of time; without one, just a
// selection.
History readHistory(const std::string& file, const std::string& server, const NightVisitor* eachMailbox) {
    History history;
    history.file = file;
    Opened opened;
    openChecked(opened, file, false);
    NotesDatabase& db = opened.db;
    std::vector<const Header*> nights;
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const Header& h : opened.headers) {
        if (!h.hasSurveyed || !serverMatches(server, h.server)) continue;
        if (!seen.insert({toLower(h.server), h.surveyed}).second) continue;  // one run of a night counts
        nights.push_back(&h);
    }
    // From here on a night is known by its index in this order, which history.nights, history.read
    // and the series share. Later steps rely on the times rising.
    std::stable_sort(nights.begin(), nights.end(), [](const Header* a, const Header* b) {
        return a->surveyed != b->surveyed ? a->surveyed < b->surveyed : toLower(a->server) < toLower(b->server);
    });
    for (const Header* h : nights) history.nights.push_back(h->totals);

    // Which nights' mailboxes are read: the window, each server's two newest, a sample of the rest.
    const std::size_t count = nights.size();
    history.read.assign(count, eachMailbox != nullptr);
    std::map<std::string, std::vector<std::size_t>> ofServer;
    // Indices are added in rising order, so the last in each list is the server's newest night.
    for (std::size_t i = 0; i < count; ++i) ofServer[toLower(nights[i]->server)].push_back(i);
    std::map<std::string, std::int64_t> newest;
    for (auto& [s, list] : ofServer) {
        newest[s] = nights[list.back()]->surveyed;
        // The two newest are read whatever their age, because the new and gone mailboxes are found
        // by comparing them.
        for (std::size_t k = list.size() >= 2 ? list.size() - 2 : 0; k < list.size(); ++k) history.read[list[k]] = true;
    }
    std::vector<std::size_t> older;
    for (std::size_t i = 0; i < count; ++i) {
        // The window is counted back from each server's own newest night, not from today, so a
        // server surveyed long ago still has its growth worked out.
        if (nights[i]->surveyed >= newest[toLower(nights[i]->server)] - std::int64_t{kGrowthWindowDays} * 86400)
            history.read[i] = true;
        else if (!history.read[i])
            older.push_back(i);
    }
    // Spreads the picks evenly over the older nights. If kSampledNights were 10, then 100 older
    // nights would give the indices 0, 10, 20 up to 90; with ten or fewer, each is taken.
    for (std::size_t k = 0; k < kSampledNights && !older.empty(); ++k) {
        const std::size_t pick = older.size() <= kSampledNights ? k : k * older.size() / kSampledNights;
        if (pick < older.size()) history.read[older[pick]] = true;
    }

    // Holds positions and not pointers, because the list of mailboxes moves in memory as it grows.
    std::unordered_map<std::string, std::size_t> seriesOf;
    for (std::size_t i = 0; i < count; ++i) {
        if (!history.read[i]) continue;
        const Header& h = *nights[i];
        for (plat::NoteId id : h.parts) {
            NotesDocument doc(id, db.base);
            if (doc.invalid) throw ReportFailure(file + ": a part of the night of " + nightText(h.server, h.totals.surveyed) + " cannot be opened");
            items::readLists(doc.document->noteHandle, [&](const NightMailbox& m) {
                // Called before the test for a repeated replica, so a visitor sees both listings
                // while the series keeps the first.
                if (eachMailbox) (*eachMailbox)(history.nights[i], m);
                const std::string key = toLower(h.server) + '\n' + m.repId;
                auto [it, fresh] = seriesOf.emplace(key, history.mailboxes.size());
                if (fresh) {
                    history.mailboxes.emplace_back();
                    history.mailboxes.back().server = h.server;
                    history.mailboxes.back().repId = m.repId;
                }
                MailboxSeries& s = history.mailboxes[it->second];
                if (!s.nights.empty() && s.nights.back() == i) return;  // a replica listed twice in one night
                // Nights come in order of time, so the path, owner and type left at the end are
                // those of the latest night read.
                s.path = m.path, s.owner = m.owner, s.type = m.type;
                // The lists grow together: entry k of the sizes, documents, quotas and warnings
                // belongs to the night at entry k here.
                s.nights.push_back(static_cast<std::uint32_t>(i));
                s.size.push_back(static_cast<float>(m.size));
                s.docs.push_back(static_cast<float>(m.docs));
                s.quota.push_back(static_cast<float>(m.quota));
                s.warning.push_back(static_cast<float>(m.warning));
            });
        }
    }
    // This order is what History::find searches by. It makes the positions in seriesOf stale,
    // which are not used after this.
    std::sort(history.mailboxes.begin(), history.mailboxes.end(), [](const MailboxSeries& a, const MailboxSeries& b) {
        const std::string sa = toLower(a.server), sb = toLower(b.server);
        return sa != sb ? sa < sb : a.repId < b.repId;
    });

    // Growth and dates for the mailboxes of each server's newest night; new and gone ones.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> lastTwo;  // newest, previous night index (-1)
    for (auto& [s, list] : ofServer)
        lastTwo[s] = {static_cast<std::int64_t>(list.back()),
                      list.size() >= 2 ? static_cast<std::int64_t>(list[list.size() - 2]) : -1};
    for (MailboxSeries& s : history.mailboxes) {
        const auto [last, previous] = lastTwo[toLower(s.server)];
        const bool onLast = !s.nights.empty() && s.nights.back() == static_cast<std::uint32_t>(last);
        // Both newest nights were read above, so a mailbox absent from one was not listed in it,
        // rather than not looked at.
        const bool onPrevious =
            previous >= 0 && std::find(s.nights.begin(), s.nights.end(), static_cast<std::uint32_t>(previous)) != s.nights.end();
        // With a single night there is nothing to compare and no mailbox counts as new. The last
        // field is true for a new mailbox and false for one that has gone.
        if (previous >= 0 && onLast != onPrevious)
            history.changes.push_back({s.server, s.repId, s.path, s.owner, onLast});
        if (!onLast) continue;
        // Unknown sizes, stored below 0, are left out, so they do not pull the growth down.
        std::vector<SizePoint> points;
        for (std::size_t k = 0; k < s.nights.size(); ++k)
            if (s.size[k] >= 0) points.push_back({history.nights[s.nights[k]].surveyed.unixSeconds, s.size[k]});
        const NightTotals& newestNight = history.nights[static_cast<std::size_t>(last)];
        // The mailbox is on the newest night here, so the last warning and quota are that night's.
        // An unknown one is below 0, for which forecast gives no date.
        s.forecast = forecast(points, newestNight.surveyed.unixSeconds, s.warning.back(), s.quota.back(),
                              isoOffsetSeconds(newestNight.surveyed.iso));
    }
    return history;
}

void applyHistory(ServerReport& report, const History& history) {
    // Just the address is kept, so the history must outlive the report's use of it.
    report.history = &history;
    // The compact rows are made anew with the figures: a row is a copy, not a place to write.
    MailboxList rows;
    // Each row is unpacked into m, completed and packed again in the same order; one without a
    // series goes over unchanged. The old list is replaced after the loop, since the loop still
    // reads from it.
    for (Mailbox m : report.mailboxes) {
        const MailboxSeries* s = m.server && m.repId ? history.find(*m.server, *m.repId) : nullptr;
        if (s) {
            m.growthKBPerDay = s->forecast.growthKBPerDay;
            if (s->forecast.warningDay) m.reachesWarning = isoDate(*s->forecast.warningDay);
            if (s->forecast.limitDay) m.reachesLimit = isoDate(*s->forecast.limitDay);
        }
        rows.push_back(m);
    }
    report.mailboxes = std::move(rows);
}

// Reads the offset from the last six characters: "+05:30" gives 330 minutes, 19800 seconds, and
// "-03:00" gives -10800. A text ending in Z or without an offset gives 0; the colon test keeps the
// "-05-17" of a plain date from passing for one.
std::int64_t isoOffsetSeconds(const std::string& iso) {
    if (iso.empty() || iso.back() == 'Z' || iso.size() < 6) return 0;
    const std::string tail = iso.substr(iso.size() - 6);
    if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return 0;
    auto digit = [&](std::size_t i) { return tail[i] >= '0' && tail[i] <= '9' ? tail[i] - '0' : 0; };
    const std::int64_t minutes = (digit(1) * 10 + digit(2)) * 60 + digit(4) * 10 + digit(5);
    return (tail[0] == '-' ? -minutes : minutes) * 60;
}

std::string isoDate(std::int64_t day) {
    // Civil date from days since 1970 (Howard Hinnant's algorithm).
    const std::int64_t z = day + 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 146096
    // first rounds days before the start downwards, where plain division would round towards zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months are counted from March, so that the leap day ends the year: 0 is March, 10 January
    // and 11 February. January and February belong to the next calendar year, hence the year plus
    // one below. Day 0 comes out as year 1969, month 10, day 1, and so as 1970-01-01.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y + (m <= 2)), m, d);
    return text;
}

// Fits a straight line by least squares through the sizes inside the window and carries it on from
// the last one. The points must be in order of time, as the first and last of them are taken by
// position. Sizes 100, 110 and 120 on days 0, 1 and 2 give a spread of 6 and a slope of 60 / 6 =
// 10 KB a day; a threshold of 150 is then reached 3 days after the last.
Forecast forecast(const std::vector<SizePoint>& points, std::int64_t windowEnd, double warningKB, double quotaKB,
                  std::int64_t offsetSeconds) {
    Forecast f;
    const std::int64_t windowStart = windowEnd - std::int64_t{kGrowthWindowDays} * 86400;
    std::vector<SizePoint> in;
    for (const SizePoint& p : points)
        if (p.unixSeconds >= windowStart && p.unixSeconds <= windowEnd && p.sizeKB >= 0) in.push_back(p);
    // Fewer than three points give an empty forecast, without growth or dates.
    if (in.size() < 3) return f;
    // Days from the first point keep the sums small, so the fit loses no precision.
    const double t0 = static_cast<double>(in.front().unixSeconds);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const SizePoint& p : in) {
        const double x = (static_cast<double>(p.unixSeconds) - t0) / 86400.0;
        sx += x, sy += p.sizeKB, sxx += x * x, sxy += x * p.sizeKB;
    }
    const double n = static_cast<double>(in.size());
    const double spread = n * sxx - sx * sx;
    // The spread is 0 when the points share one time, and the slope would be divided by it.
    // Written as a negation, the test also stops a value that is not a number.
    if (!(spread > 1e-9)) return f;
    const double slope = (n * sxy - sx * sy) / spread;
    f.growthKBPerDay = slope;
    // A mailbox that shrinks or stands still keeps its growth figure but gets no dates.
    if (!(slope > 0)) return f;
    const SizePoint& last = in.back();
    // Adding the offset before rounding down gives the day at the place of the survey: 23:30 UTC
    // with an offset of one hour belongs to the next day.
    auto dayOf = [&](double unixSeconds) {
        return static_cast<std::int64_t>(std::floor((unixSeconds + static_cast<double>(offsetSeconds)) / 86400.0));
    };
    auto reaches = [&](double threshold) -> std::optional<std::int64_t> {
        // Covers both a threshold of 0 and an unknown one, stored as -1.
        if (!(threshold > 0)) return std::nullopt;
        // Walks back over all the points, not just those of the window. Sizes 90, 110, 95, 120,
        // 130 with a threshold of 100 give the night of 120: the earlier 110 does not count, as
        // the size fell below again.
        if (last.sizeKB >= threshold) {
            // Past it already: since the first of the nights it has stayed past it.
            std::size_t k = points.size();
            while (k > 0 && points[k - 1].unixSeconds <= windowEnd && points[k - 1].sizeKB >= threshold) --k;
            while (k < points.size() && points[k].unixSeconds > windowEnd) ++k;
            return dayOf(static_cast<double>(k < points.size() ? points[k].unixSeconds : last.unixSeconds));
        }
        // Counted from the last measured size, not from the fitted line's value at that time, so
        // the date agrees with the size the reader sees.
        const double days = (threshold - last.sizeKB) / slope;
        if (days > 365.0 * 100) return std::nullopt;  // a century off is no date to plan with
        return dayOf(static_cast<double>(last.unixSeconds) + days * 86400.0);
    };
    f.warningDay = reaches(warningKB);
    f.limitDay = reaches(quotaKB);
    return f;
}

// The names and their order must match the fields of historyCsvRow, fifteen in both.
std::string historyCsvHeader() {
    return "Server,Replica ID,Path,Kind,Surveyed,Size KB,Quota KB,Warning KB,Documents,Owner,Old documents,Old KB,"
           "Attachments KB,DAOS KB,Usage %\r\n";
}

std::string historyCsvRow(const NightTotals& night, const NightMailbox& m, bool raw) {
    // An unknown number becomes an empty field, so that it does not read as 0 in a spreadsheet.
    auto num = [](double v) { return v < 0 ? std::string() : plainNumber(v); };
    std::string out;
    const std::string fields[] = {csvText(night.server, raw), csvText(m.repId, raw), csvText(m.path, raw),
                                  csvText(m.type.empty() ? std::string() : kindName(m.type), raw), night.surveyed.iso,
                                  num(m.size), num(m.quota), num(m.warning), num(m.docs), csvText(m.owner, raw),
                                  num(m.oldDocs), num(m.oldKB), num(m.attKB), num(m.daosKB), num(m.usage)};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i) out += ',';
        out += fields[i];
    }
    return out + "\r\n";
}

}  // namespace report
