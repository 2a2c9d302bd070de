/*
 * Fills a QuorvelInfo for one database from the open database, its mail file entry, the run's
 * configuration and the summary values, then clears the counters and year tables for the documents
 * that follow. The order of the steps matters: the profiles are fetched before the fields read
 * from them, and the owner is settled before it is compared. The call has to return normally
 * before addDocInfo is used, since the reset comes near its end.
 */
#include "stats/QuorvelInfo.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "notes/NotesDatabase.h"
#include "notes/SummaryMap.h"
#include "survey/MailFileEntry.h"
#include "task/Log.h"
#include "task/Text.h"

namespace {

// A summary figure that is no count (not finite, or below zero) cannot be a size or an
// object count; it is reported and taken as 0 rather than written into every total.
double daosFigure(const SummaryMap& summary, const char* name, const std::string& path) {
    const SummaryValue value = summary.get(name);
    // A missing or non-numeric value gives 0 without a message; the warning below is for numbers
    // that cannot be counts.
    if (value.empty || value.typeName != "NUMBER") return 0;
    // The isfinite test is needed for NaN, which a comparison with 0 alone would let through.
    if (!std::isfinite(value.number) || value.number < 0) {
        logFormat(1, "Warning, %s of %s is not a count - taken as 0", name, path.c_str());
        return 0;
    }
    return value.number;
}

}  // namespace

void QuorvelInfo::setMailFileInfo(NotesDatabase& database, MailFileEntry& entry, const Configuration& configuration,
                                  const SummaryMap& summary) {
    // The previous database's profiles go first, so that a failure below does not keep that
    // database open through them.
    calendarProfile = NotesDocument();
    outOfOfficeProfile = NotesDocument();

    mfOwner = entry.fullName;
    mfPath = entry.mailFile;
    mfServer = configuration.fullServerName;
    // addDocInfo takes the form categories and the old-document cutoff from this copy.
    config = configuration;
    RepID = database.getReplicaID();
    mfSize = database.getSize();
    const plat::QuotaRecord& quota = database.base->quotaRecord;
    mfWarning = static_cast<double>(quota.words[plat::kQuotaWarning]);
    mfQuota = static_cast<double>(quota.words[plat::kQuotaLimit]);

    // A 32-bit value needs at most 11 characters and a terminator, so 24 bytes are enough.
    char type[24];
    std::snprintf(type, sizeof type, "%" PRId64, static_cast<std::int64_t>(static_cast<std::int32_t>(entry.kind)));
    mfType = type;

    mfCurrentUsage = database.base->usagePercent;
    // Needed before mfPhysicalSize is worked out below. A figure of 2048 is kept as 2.
    mfDAOSSize = daosFigure(summary, "$DAOSSTOREDBYTES", mfPath) / 1024;
    mfDAOSCount = daosFigure(summary, "$DAOSOBJCOUNT", mfPath);
    DAOSState = summary.get("$DAOSSTATE").toText();
    if (DAOSState.empty()) DAOSState = "1";
    mfFreeSpace = database.base->freeSpaceKB / 1024;
    mfPhysicalSize = mfSize - mfDAOSSize;
    mfTemplateName = database.getTemplateName();
    mfTitle = database.getTitle();
    mfFTIndex = "2";
    if (database.isFullTextIndexed()) mfFTIndex = "1";
    FTSize = database.base->ftSizeKB;

    setCalendarProfile(database);
    setOutOfOfficeProfile(database);

    SoftDeleteExpire = database.softDeleteExpireHours;
    TransLogState = database.base->logged ? "1" : "0";

    setArchiveInfo(database);

    mfArchCheck = "0";
    if (database.isArchiveDatabase()) mfArchCheck = "1";

    // Reads the calendar profile fetched above and has to precede both uses of profileOwner below.
    setProfileOwner();
    if (entry.kind == MailFileKind::Archive || entry.kind == MailFileKind::Orphan) {
        mfOwner = profileOwner;
        // The entry is changed as well, so the owner check further down compares the name with
        // itself and gives "0" for these kinds.
        entry.fullName = profileOwner;
    }

    setOutOfOfficeState();

    mfReplication = "2";
    if (database.isReplication()) mfReplication = "1";

    setOutOfOfficeTexts();

    mfIconFlags = database.getIconFlags();

    setOutOfOfficeListsAndDates();

    mfOwnerCheck = "0";
    // "1" means that the entry's name and the owner in the calendar profile differ by more than
    // letter case.
    if (!equalsIgnoreCase(entry.fullName, profileOwner)) mfOwnerCheck = "1";

    Orphan = "0";

    oldCount = 0;
    TotOldSize = 0;
    TotItem = 0;
    TotalAtt = 0;
    mfEncryptedTotal = 0;
    excludedCount = 0;
    mfDocCount = 0;
    skippedCount = 0;
    calendarYearStats.clear();
    mailYearStats.clear();

    debugLevel = configuration.debug;
}
