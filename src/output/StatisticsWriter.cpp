// The per-year "mailStats" and "calStats" documents of one surveyed database.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "notes/NotesException.h"
#include "output/QuorvelDatabase.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "stats/QuorvelInfo.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"

namespace {

std::string withNoteId(const char* operation, plat::NoteId id) {
    char context[96];
    std::snprintf(context, sizeof context, "%s %lX", operation, static_cast<unsigned long>(id));
    return context;
}

// Whether a number item that the number read did not answer for is there all the same: a
// NUMBER, or a NUMBER_LIST with an entry. Anything else holds no year.
bool numberValueStored(std::uint16_t type, std::uint32_t valueLength) {
    constexpr std::uint32_t kNumberValue = 2 + 8;
    constexpr std::uint32_t kNumberListWithEntry = 6 + 8;
    return (type == plat::type::kNumber && valueLength >= kNumberValue) ||
           (type == plat::type::kNumberList && valueLength >= kNumberListWithEntry);
}

// InfoDate as a year: 0 when absent. The item holds the year's unsigned 32-bit value, so a
// value up to 2^32 - 1 wraps back to the signed year; anything outside that range, or not a
// number at all, names no year. A number that is stored but cannot be read throws: that
// document's year is unknown, not 0.
std::optional<std::int32_t> readYear(const NotesDocument& doc, const char* operation, plat::NoteId id) {
    double value = 0;
    if (!doc.document) return 0;
    const plat::NoteHandle note = doc.document->noteHandle;
    if (plat::itemGetNumber(note, "InfoDate", &value) == 0) {
        value = 0;
        std::uint16_t type = 0;
        std::uint32_t valueLength = 0;
        const plat::Status status = plat::itemInfo(note, "InfoDate", 8, nullptr, &type, nullptr, &valueLength);
        if (status != plat::kNoError && plat::errorCode(status) != plat::status::kItemNotFound)
            throw NotesException(withNoteId(operation, id), status);
        if (status == plat::kNoError && numberValueStored(type, valueLength))
            throw NotesException(withNoteId(operation, id), std::string("Unable to read InfoDate"));
    }
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::trunc(value);
    if (whole >= 0 && whole <= 4294967295.0)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
    if (whole < 0 && whole >= -2147483648.0) return static_cast<std::int32_t>(whole);
    return std::nullopt;
}

NotesException unreadableDocument(const char* operation, plat::NoteId id) {
    return NotesException(withNoteId(operation, id), std::string("Unable to open statistics document"));
}

// "att1".."att11" and "attTot1".."attTot11", made once instead of formatted for every document.
struct BucketNames {
    std::array<std::string, YearStats::kBuckets> count, size;
    BucketNames() {
        for (std::size_t bucket = 0; bucket < count.size(); ++bucket) {
            count[bucket] = "att" + std::to_string(bucket + 1);
            size[bucket] = "attTot" + std::to_string(bucket + 1);
        }
    }
};

const BucketNames& bucketNames() {
    static const BucketNames names;
    return names;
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
    const BucketNames& names = bucketNames();
    for (std::size_t bucket = 0; bucket < names.count.size(); ++bucket)
        doc.replaceItemValueNumber(names.count[bucket], stats.attCount[bucket]);
    for (std::size_t bucket = 0; bucket < names.size.size(); ++bucket)
        doc.replaceItemValueNumber(names.size[bucket], stats.attSize[bucket]);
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
                const YearMatch match = findYearDocument(noteIDs, stats.year, doc);
                // The year's document may be the one that could not be read: a second one
                // would count the year twice from now on, so the next run updates it instead.
                if (match == YearMatch::unknown) {
                    logFormat(1, "Warning, %s %d of %s not written: a statistics document could not be read - %s",
                              category.form, static_cast<int>(stats.year), info.RepID.c_str(),
                              info.mfPath.c_str());
                    continue;
                }
                if (match == YearMatch::absent) {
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

QuorvelDatabase::YearMatch QuorvelDatabase::findYearDocument(const std::vector<plat::NoteId>& noteIDs,
                                                             std::int32_t year, NotesDocument& document) {
    static const char* const kOperation = "QuorvelDatabase::findYearDocument";
    bool unreadable = false;
    try {
        for (plat::NoteId id : noteIDs) {
            const auto known = yearsRead_.find(id);
            if (known != yearsRead_.end() && known->second != year) continue;
            document = getDocumentByNoteID(id);
            if (document.invalid) {
                logError(unreadableDocument(kOperation, id));
                unreadable = true;
                continue;
            }
            std::optional<std::int32_t> documentYear;
            try {
                documentYear = readYear(document, kOperation, id);
            } catch (const NotesException& e) {
                logError(e);
                unreadable = true;
                continue;
            }
            yearsRead_[id] = documentYear;
            if (documentYear == year) return YearMatch::found;
        }
    } catch (const NotesException& e) {
        logError(e);
        unreadable = true;
    }
    document = NotesDocument();
    return unreadable ? YearMatch::unknown : YearMatch::absent;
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
            std::optional<std::int32_t> year;
            try {
                year = readYear(doc, "QuorvelDatabase::removeStaleYears", id);
            } catch (const NotesException& e) {
                logError(e);
                continue;
            }
            if (!isCurrent(year)) doc.remove();
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}
