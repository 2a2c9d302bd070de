// The per-year "mailStats" and "calStats" documents of one surveyed database.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "notes/NotesException.h"
#include "output/QuorvelDatabase.h"
#include "plat/item.h"
#include "stats/QuorvelInfo.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"

namespace {

// InfoDate as a year: 0 when absent. The item holds the year's unsigned 32-bit value, so a
// value up to 2^32 - 1 wraps back to the signed year; anything outside that range, or not a
// number at all, names no year.
std::optional<std::int32_t> readYear(const NotesDocument& doc) {
    double value = 0;
    if (!doc.document || plat::itemGetNumber(doc.document->noteHandle, "InfoDate", &value) == 0) value = 0;
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    if (whole >= 0 && whole <= 4294967295.0)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
    if (whole < 0 && whole >= -2147483648.0) return static_cast<std::int32_t>(whole);
    return std::nullopt;
}

NotesException unreadableDocument(const char* operation, plat::NoteId id) {
    char context[96];
    std::snprintf(context, sizeof context, "%s %lX", operation, static_cast<unsigned long>(id));
    return NotesException(context, std::string("Unable to open statistics document"));
}

void writeYearItems(const NotesDocument& doc, const char* form, const YearStats& stats, const QuorvelInfo& info) {
    doc.replaceItemValueText("Form", form);
    doc.replaceItemValueTimeDate("ItemStatsDate", info.config.startTime);
    doc.replaceItemValueText("RepID", info.RepID);
    doc.replaceItemValueText("mfServer", info.mfServer);
    doc.replaceItemValueText("mfOwner", info.mfOwner);
    doc.replaceItemValueNumber("InfoDate", static_cast<double>(static_cast<std::uint32_t>(stats.year)));
    doc.replaceItemValueNumber("itmTotal", stats.itmTotal);
    doc.replaceItemValueNumber("AttTotal", stats.AttTotal);
    doc.replaceItemValueNumber("noteTotalSize", stats.noteTotalSize);
    doc.replaceItemValueNumber("encryptTotal", stats.encryptTotal);
    char name[16];
    for (int bucket = 1; bucket <= YearStats::kBuckets; ++bucket) {
        std::snprintf(name, sizeof name, "att%d", bucket);
        doc.replaceItemValueNumber(name, stats.attCount[bucket - 1]);
    }
    for (int bucket = 1; bucket <= YearStats::kBuckets; ++bucket) {
        std::snprintf(name, sizeof name, "attTot%d", bucket);
        doc.replaceItemValueNumber(name, stats.attSize[bucket - 1]);
    }
}

}  // namespace

void QuorvelDatabase::writeStatistics(const QuorvelInfo& info) {
    if (stopRequested) return;
    struct Category {
        const char* view;
        const char* form;
        const std::vector<YearStats>& years;
    };
    const Category categories[] = {{kMailStatsView, "mailStats", info.mailYearStats},
                                   {kCalendarStatsView, "calStats", info.calendarYearStats}};
    try {
        for (const Category& category : categories) {
            // Taken before anything is written, so documents made below are never removed below.
            const std::vector<plat::NoteId> noteIDs = getViewForKeyLookups(category.view).getAllDocsByKey(info.RepID);
            yearsRead_.clear();
            for (const YearStats& stats : category.years) {
                NotesDocument doc;
                if (!findYearDocument(noteIDs, stats.year, doc)) {
                    doc = newDocument();
                    if (doc.invalid)
                        throw NotesException("QuorvelDatabase::writeStatistics",
                                             std::string("Unable to create statistics document"));
                }
                writeYearItems(doc, category.form, stats, info);
                doc.save();
            }
            removeStaleYears(noteIDs, category.years);
        }
    } catch (const NotesException& e) {
        logError(e);
    }
    yearsRead_.clear();
}

bool QuorvelDatabase::findYearDocument(const std::vector<plat::NoteId>& noteIDs, std::int32_t year,
                                       NotesDocument& document) {
    try {
        for (plat::NoteId id : noteIDs) {
            const auto known = yearsRead_.find(id);
            if (known != yearsRead_.end() && known->second != year) continue;
            document = getDocumentByNoteID(id);
            if (document.invalid) {
                logError(unreadableDocument("QuorvelDatabase::findYearDocument", id));
                continue;
            }
            const std::optional<std::int32_t> documentYear = readYear(document);
            yearsRead_[id] = documentYear;
            if (documentYear == year) return true;
        }
    } catch (const NotesException& e) {
        logError(e);
    }
    document = NotesDocument();
    return false;
}

void QuorvelDatabase::removeStaleYears(const std::vector<plat::NoteId>& noteIDs, const std::vector<YearStats>& years) {
    try {
        auto isCurrent = [&years](const std::optional<std::int32_t>& year) {
            for (const YearStats& stats : years)
                if (year == stats.year) return true;
            return false;
        };
        for (plat::NoteId id : noteIDs) {
            // A document already read with a year that stays needs nothing done.
            if (const auto known = yearsRead_.find(id); known != yearsRead_.end() && isCurrent(known->second)) continue;
            NotesDocument doc = getDocumentByNoteID(id);
            if (doc.invalid) {
                logError(unreadableDocument("QuorvelDatabase::removeStaleYears", id));
                continue;
            }
            if (!isCurrent(readYear(doc))) doc.remove();
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}
