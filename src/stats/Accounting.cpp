#include <cstring>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/time.h"
#include "stats/QuorvelInfo.h"
#include "task/Log.h"
#include "task/Text.h"

namespace {

constexpr int kMailCategory = 0;
constexpr int kCalendarCategory = 1;
constexpr int kNoForm = 9;
constexpr int kUnlisted = 10;

double kilobytes(std::uint32_t bytes) { return static_cast<double>(bytes >> 10); }

plat::Timestamp noTime() {
    plat::Timestamp value{};
    plat::timeConstant(plat::kTimeConstantMinimum, &value);
    return value;
}

bool isText(const NotesDocument& document, const char* item) {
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

YearStats& entryForYear(std::vector<YearStats>& table, std::int32_t year) {
    for (auto& entry : table)
        if (entry.year == year) return entry;
    YearStats fresh;
    fresh.year = year;
    table.push_back(fresh);
    return table.back();
}

}  // namespace

int YearStats::bucketOf(std::uint32_t bytes) {
    for (int bucket = 1; bucket <= 10; ++bucket)
        if (bytes <= static_cast<std::uint32_t>(bucket) * kBucketBytes) return bucket;
    return kBuckets;
}

double YearStats::addAttachment(std::uint32_t bytes) {
    const double kb = kilobytes(bytes);
    const int bucket = bucketOf(bytes);
    AttTotal += kb;
    attCount[bucket - 1] += 1;
    attSize[bucket - 1] += kb;
    return kb;
}

int classifyForm(const std::string& form, const std::vector<FormCategory>& formCategories) {
    if (form.empty()) return kNoForm;
    for (const auto& entry : formCategories)
        for (const auto& name : entry.forms)
            if (equalsIgnoreCase(name, form)) return entry.category;
    return kUnlisted;
}

bool isExcludedFromView(NotesDocument& document) {
    if (!document.hasItem("ExcludeFromView")) return false;
    for (const auto& value : document.getItemValue("ExcludeFromView"))
        if (value == "A") return true;
    return false;
}

bool hasYear(const plat::Timestamp& value) {
    char text[80] = {0};
    std::uint16_t length = 0;
    if (plat::timeToText(nullptr, nullptr, &value, text, sizeof text, &length) != plat::kNoError) text[0] = '\0';
    return text[0] != '\0' && std::strstr(text, "/****") == nullptr;
}

plat::Timestamp QuorvelInfo::convertTextToTime(const std::string& text) {
    plat::Timestamp result = noTime();
    char buffer[81];
    const std::size_t length = text.size() < 80 ? text.size() : 80;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    char* cursor = buffer;
    if (plat::textToTime(nullptr, nullptr, &cursor, sizeof buffer, &result) != plat::kNoError)
        logFormat(1, "Error, QuorvelInfo::convertTextToTime");
    return result;
}

plat::Timestamp QuorvelInfo::getDocDate(NotesDocument& document) {
    for (const char* item : {"DeliveredDate", "PostedDate"}) {
        if (!document.hasItem(item)) continue;
        if (isText(document, item)) return convertTextToTime(document.getItemValueString(item));
        return document.getItemValueTimeDate(item);
    }
    const std::string noteID = document.getNoteID();
    if (document.hasItem("$ICAL_CALENDARINFODOC")) {
        logFormat(debugLevel, "Debug, iCal found - %s in %s - switching to AddedToFile", noteID.c_str(), mfPath.c_str());
        return addedToFileOf(document);
    }
    const plat::Timestamp created = createdOf(document);
    if (hasYear(created)) return created;
    logFormat(debugLevel, "Debug, Created year not found on note %s in %s - switching to $Created", noteID.c_str(),
              mfPath.c_str());
    if (document.hasItem("$Created")) {
        if (isText(document, "$Created")) {
            const plat::Timestamp parsed = convertTextToTime(document.getItemValueString("$Created"));
            if (hasYear(parsed)) return parsed;
        }
        return document.getItemValueTimeDate("$Created");
    }
    logFormat(debugLevel, "Debug, $Created year not found on note %s in %s - switching to AddedToFile", noteID.c_str(),
              mfPath.c_str());
    return addedToFileOf(document);
}

void QuorvelInfo::addDocInfo(NotesDocument& document) {
    try {
        const std::string form = document.getItemValueString("Form");
        const int category = classifyForm(form, config.formCategories);
        std::vector<YearStats>* table = &mailYearStats;
        switch (category) {
            case kMailCategory: break;
            case kCalendarCategory: table = &calendarYearStats; break;
            case kNoForm:
                logFormat(debugLevel, "Debug, 'Form' field not found or empty on note %s in %s - defaulting to 'Memo'",
                          document.getNoteID().c_str(), mfPath.c_str());
                break;
            default: ++skippedCount; return;
        }

        const bool encrypted = isOpenNote(document) && document.document->encrypted;
        if (encrypted) mfEncryptedTotal += 1;
        if (isExcludedFromView(document)) excludedCount += 1;

        plat::LocalTimeFields local{};
        local.value = getDocDate(document);
        if (plat::timeToLocal(&local) != 0) {
            logFormat(1, "Error, QuorvelInfo::addDocInfo unable to convert to local time for %s, skipping note in %s",
                      document.getNoteID().c_str(), mfPath.c_str());
            return;
        }

        const double sizeKB = kilobytes(document.document ? document.document->size : 0);
        if (plat::timeCompare(&config.oldDocumentCutoff, &local.value) > 0) {
            oldCount += 1;
            TotOldSize += sizeKB;
        }

        YearStats& year = entryForYear(*table, local.year);
        year.itmTotal += 1;
        year.noteTotalSize += sizeKB;
        if (encrypted) year.encryptTotal += 1;

        if (isOpenNote(document) && document.document->hasObjects)
            for (std::uint32_t bytes : document.document->attachmentSizes) TotalAtt += year.addAttachment(bytes);

        TotItem += 1;
    } catch (const NotesException& e) {
        logError(e);
    }
}
