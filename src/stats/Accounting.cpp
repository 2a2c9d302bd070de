/*
 * Sorts the documents of a database into per-year mail or calendar tables and adds their sizes,
 * attachments and flags to the running totals of a QuorvelInfo. addDocInfo drives the work:
 * classifyForm picks the table, getDocDate picks the date, the local year of that date picks the
 * YearStats entry, and addAttachment fills the size buckets in it. Tables, totals, cutoff, form
 * categories and the path used in messages live in the record, so setMailFileInfo has to run
 * before the first document of a database is accounted.
 */
#include <algorithm>
#include <cstring>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/time.h"
#include "stats/QuorvelInfo.h"
#include "task/Log.h"
#include "task/Text.h"

namespace {

// The first two values are categories that the configured form table may hold. kNoForm and
// kUnlisted are answers classifyForm gives without a table match, so a configured category of 9
// would be handled as a missing form.
constexpr int kMailCategory = 0;
constexpr int kCalendarCategory = 1;
constexpr int kNoForm = 9;
constexpr int kUnlisted = 10;

// The shift drops the remainder: 1535 bytes give 1 and 1023 bytes give 0. Totals are sums of such
// rounded figures, so they can be below the rounded sum of the bytes.
double kilobytes(std::uint32_t bytes) { return static_cast<double>(bytes >> 10); }

// Item names read for every document, made once instead of a string per call.
const std::string kForm = "Form";
const std::string kExcludeFromView = "ExcludeFromView";
const std::string kDeliveredDate = "DeliveredDate";
const std::string kPostedDate = "PostedDate";
const std::string kCalendarInfo = "$ICAL_CALENDARINFODOC";
const std::string kCreatedItem = "$Created";

// The task never sets a locale, so lower case is the "C" locale's: A-Z only. Folding those
// here spares a library call per letter of every form name compared.
char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// equalsIgnoreCase without its two lower-cased copies: the same first 256 characters.
bool sameForm(const std::string& a, const std::string& b) {
    // Names longer than 256 characters match when their first 256 do, so a 300-character name
    // equals its own 256-character prefix. Shorter names need equal lengths.
    constexpr std::size_t kCompared = 256;
    const std::size_t n = std::min(a.size(), kCompared);
    if (n != std::min(b.size(), kCompared)) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i] && lowerLetter(a[i]) != lowerLetter(b[i])) return false;
    return true;
}

// Serves as the date of a handle without a note and as the starting value of a text parse.
plat::Timestamp noTime() {
    plat::Timestamp value{};
    plat::timeConstant(plat::kTimeConstantMinimum, &value);
    return value;
}

// Decides how a date item has to be read: text goes through convertTextToTime, other types are
// read as time values.
bool isText(const NotesDocument& document, const std::string& item) {
    const std::string type = document.getItemType(item);
    return type == "TEXT" || type == "TEXT_LIST";
}

// Header facts of the note; a handle without a note has none, which dates it nowhere.
bool isOpenNote(const NotesDocument& document) { return document.document && document.document->isOpen; }
plat::Timestamp createdOf(const NotesDocument& document) {
    return document.document ? document.document->created : noTime();
}
plat::Timestamp addedToFileOf(const NotesDocument& document) {
    return document.document ? document.document->addedToFile : noTime();
}

// The reference points into the table and is good until the next entry is appended to it. A year
// not seen before gets a zeroed entry at the end, so the table is in order of first appearance,
// not sorted by year.
YearStats& entryForYear(std::vector<YearStats>& table, std::int32_t year) {
    for (auto& entry : table)
        if (entry.year == year) return entry;
    YearStats fresh;
    fresh.year = year;
    table.push_back(fresh);
    return table.back();
}

}  // namespace

// Upper limits are inclusive: 1048576 bytes fall in bucket 1, 1048577 in bucket 2, and anything
// above 10485760 in bucket 11. The largest product, 10 * 0x100000, fits easily in 32 bits.
int YearStats::bucketOf(std::uint32_t bytes) {
    for (int bucket = 1; bucket <= 10; ++bucket)
        if (bytes <= static_cast<std::uint32_t>(bucket) * kBucketBytes) return bucket;
    return kBuckets;
}

// The bucket comes from the exact bytes, not from the rounded kilobytes. For 3000000 bytes kb is
// 2929 and the bucket is 3, so index 2 of both arrays grows. The answer lets the caller add the
// same figure to its overall total.
double YearStats::addAttachment(std::uint32_t bytes) {
    const double kb = kilobytes(bytes);
    const int bucket = bucketOf(bytes);
    AttTotal += kb;
    attCount[bucket - 1] += 1;
    attSize[bucket - 1] += kb;
    return kb;
}

// An empty form is answered before the table is searched, so a blank name in the configuration has
// no effect. The order of the entries matters when two of them list the same form.
int classifyForm(const std::string& form, const std::vector<FormCategory>& formCategories) {
    if (form.empty()) return kNoForm;
    for (const auto& entry : formCategories)
        for (const auto& name : entry.forms)
            if (sameForm(name, form)) return entry.category;
    return kUnlisted;
}

bool isExcludedFromView(NotesDocument& document) {
    if (!document.hasItem(kExcludeFromView)) return false;
    for (const auto& value : document.getItemValue(kExcludeFromView))
        if (value == "A") return true;
    return false;
}

bool hasYear(const plat::Timestamp& value) {
    char text[80] = {0};
    std::uint16_t length = 0;
    // A failed conversion is turned into empty text, so it answers false just as a date without a
    // year does.
    if (plat::timeToText(nullptr, nullptr, &value, text, sizeof text, &length) != plat::kNoError) text[0] = '\0';
    return text[0] != '\0' && std::strstr(text, "/****") == nullptr;
}

// Failure to parse is logged and not thrown, so one bad date text does not end the accounting of
// its document.
plat::Timestamp QuorvelInfo::convertTextToTime(const std::string& text) {
    plat::Timestamp result = noTime();
    char buffer[81];
    // At most 80 characters are copied, which leaves the last of the 81 bytes for the terminator.
    const std::size_t length = text.size() < 80 ? text.size() : 80;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    char* cursor = buffer;
    if (plat::textToTime(nullptr, nullptr, &cursor, sizeof buffer, &result) != plat::kNoError)
        logFormat(1, "Error, QuorvelInfo::convertTextToTime");
    return result;
}

// Item presence decides for the delivered and posted dates: the first of them found is used as it
// reads, without a hasYear check and without falling back to a later source. The year check
// applies to the creation date and to a $Created text.
plat::Timestamp QuorvelInfo::getDocDate(NotesDocument& document) {
    // Pointers keep the loop from copying the two strings for every document.
    for (const std::string* item : {&kDeliveredDate, &kPostedDate}) {
        if (!document.hasItem(*item)) continue;
        if (isText(document, *item)) return convertTextToTime(document.getItemValueString(*item));
        return document.getItemValueTimeDate(*item);
    }
    // The presence of the item is enough; its value is not read.
    if (document.hasItem(kCalendarInfo)) {
        if (debugLevel)
            logFormat(debugLevel, "Debug, iCal found - %s in %s - switching to AddedToFile", document.getNoteID().c_str(),
                      mfPath.c_str());
        return addedToFileOf(document);
    }
    const plat::Timestamp created = createdOf(document);
    if (hasYear(created)) return created;
    if (debugLevel)
        logFormat(debugLevel, "Debug, Created year not found on note %s in %s - switching to $Created",
                  document.getNoteID().c_str(), mfPath.c_str());
    if (document.hasItem(kCreatedItem)) {
        if (isText(document, kCreatedItem)) {
            const plat::Timestamp parsed = convertTextToTime(document.getItemValueString(kCreatedItem));
            if (hasYear(parsed)) return parsed;
        }
        return document.getItemValueTimeDate(kCreatedItem);
    }
    if (debugLevel)
        logFormat(debugLevel, "Debug, $Created year not found on note %s in %s - switching to AddedToFile",
                  document.getNoteID().c_str(), mfPath.c_str());
    return addedToFileOf(document);
}

void QuorvelInfo::addDocInfo(NotesDocument& document) {
    try {
        const std::string form = document.getItemValueString(kForm);
        const int category = classifyForm(form, config.formCategories);
        // Mail is the default table, which also takes the documents whose form is missing or
        // empty.
        std::vector<YearStats>* table = &mailYearStats;
        switch (category) {
            case kMailCategory: break;
            case kCalendarCategory: table = &calendarYearStats; break;
            case kNoForm:
                if (debugLevel)
                    logFormat(debugLevel, "Debug, 'Form' field not found or empty on note %s in %s - defaulting to 'Memo'",
                              document.getNoteID().c_str(), mfPath.c_str());
                break;
            // Leaves before any other counter is touched, so a document with an unlisted form
            // shows up in skippedCount alone.
            default: ++skippedCount; return;
        }

        // These two counts come before the date is converted, so they include notes that are
        // skipped below for an unusable date and are absent from TotItem.
        const bool encrypted = isOpenNote(document) && document.document->encrypted;
        if (encrypted) mfEncryptedTotal += 1;
        if (isExcludedFromView(document)) excludedCount += 1;

        plat::LocalTimeFields local{};
        // The timestamp has to be in place before timeToLocal, which works on the same structure;
        // local.year is read from it afterwards.
        local.value = getDocDate(document);
        if (plat::timeToLocal(&local) != 0) {
            logFormat(1, "Error, QuorvelInfo::addDocInfo unable to convert to local time for %s, skipping note in %s",
                      document.getNoteID().c_str(), mfPath.c_str());
            return;
        }

        const double sizeKB = kilobytes(document.document ? document.document->size : 0);
        // Positive means the cutoff is later than the document date. A document dated exactly at
        // the cutoff is not old.
        if (plat::timeCompare(&config.oldDocumentCutoff, &local.value) > 0) {
            oldCount += 1;
            TotOldSize += sizeKB;
        }

        // Looked up after the date has converted, so a skipped note leaves no empty year behind.
        // Nothing is appended to the table after this in the call, which keeps the reference
        // valid.
        YearStats& year = entryForYear(*table, local.year);
        year.itmTotal += 1;
        year.noteTotalSize += sizeKB;
        if (encrypted) year.encryptTotal += 1;

        if (isOpenNote(document) && document.document->hasObjects)
            for (std::uint32_t bytes : document.document->attachmentSizes) TotalAtt += year.addAttachment(bytes);

        // Last on purpose of order: a document that throws in an earlier step is not counted here.
        TotItem += 1;
    } catch (const NotesException& e) {
        logError(e);
    }
}
