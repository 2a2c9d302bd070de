/*
 * Copies the settings held in a database's profile documents into the QuorvelInfo record.
 * setCalendarProfile and setOutOfOfficeProfile fetch two profiles and keep them in the record;
 * setProfileOwner and the out-of-office setters read from those kept documents, so they must run
 * after the fetch for the same database. setArchiveInfo stands apart: it fetches its own profile
 * and the policies that profile names, and keeps none of these documents.
 */
#include <algorithm>

#include "notes/NotesDatabase.h"
#include "plat/codes.h"
#include "plat/item.h"
#include "plat/time.h"
#include "stats/QuorvelInfo.h"

namespace {

const char* const kCalendarProfile = "CalendarProfile";
const char* const kOutOfOfficeProfile = "outofofficeprofile";
const char* const kArchiveProfile = "archive profile";

// Profiles without the item keep "2", which the summary reads as "not set".
std::string flagOrTwo(const NotesDocument& profile, const char* item) {
    return profile.hasItem(item) ? profile.getItemValueString(item) : std::string("2");
}

// Answers 0 for an invalid profile, a handle without a note, or a zero return from itemGetNumber,
// which is taken as "no number". A caller cannot tell these cases from a stored 0.
double numberItem(const NotesDocument& profile, const char* item) {
    double value = 0;
    if (profile.invalid || !profile.document) return 0;
    if (plat::itemGetNumber(profile.document->noteHandle, item, &value) == 0) return 0;
    return value;
}

plat::Timestamp noTime() {
    plat::Timestamp value{};
    plat::timeConstant(plat::kTimeConstantMinimum, &value);
    return value;
}

}  // namespace

void QuorvelInfo::setCalendarProfile(NotesDatabase& database) {
    calendarProfile = database.getProfileDocument(kCalendarProfile);
}

void QuorvelInfo::setOutOfOfficeProfile(NotesDatabase& database) {
    outOfOfficeProfile = database.getProfileDocument(kOutOfOfficeProfile);
}

void QuorvelInfo::setProfileOwner() { profileOwner = calendarProfile.getItemValueString("Owner"); }

void QuorvelInfo::setOutOfOfficeState() { OooState = flagOrTwo(outOfOfficeProfile, "TaskState"); }

void QuorvelInfo::setOutOfOfficeTexts() {
    OooSub = outOfOfficeProfile.getItemValueString("GeneralSubject");
    OooBody = outOfOfficeProfile.getItemValueString("GeneralMessage");
    AltSubject = outOfOfficeProfile.getItemValueString("SpecialSubject");
    AltBody = outOfOfficeProfile.getItemValueString("SpecialBody");
    AltAddText = outOfOfficeProfile.getItemValueString("SpecialMessage");
}

void QuorvelInfo::setOutOfOfficeListsAndDates() {
    IgnoreList = outOfOfficeProfile.getItemValue("IgnoreFromList");
    IgnoreSubjectList = outOfOfficeProfile.getItemValue("IgnoreSubjectPhrase");
    AltTo = outOfOfficeProfile.getItemValue("SpecialPeople");
    OooLeave = outOfOfficeProfile.getItemValueTimeDate("FirstDayOut");
    OooReturn = outOfOfficeProfile.getItemValueTimeDate("FirstDayBack");
    InetIgnore = flagOrTwo(outOfOfficeProfile, "ExcludeInternetEmail");
}

void QuorvelInfo::setArchiveInfo(NotesDatabase& database) {
    // Everything is reset first because the record is reused: a database without an archive
    // profile leaves through the return below and must not show the previous database's figures.
    archLastRun = noTime();
    docsArchived = 0;
    docsDeleted = 0;
    docsReduced = 0;
    arcLocation.clear();
    aProfileLocation.clear();
    aProfileName.clear();
    aProfileState.clear();

    NotesDocument profile = database.getProfileDocument(kArchiveProfile);
    if (profile.invalid) return;
    archLastRun = profile.getItemValueTimeDate("ArchLastRunTime");
    docsArchived = numberItem(profile, "ArchLastRunDocsArchived");
    docsDeleted = numberItem(profile, "ArchLastRunDocsDeleted");
    docsReduced = numberItem(profile, "ArchLastRunDocsReduced");
    arcLocation = profile.getItemValueString("ArchiveOnClientOrServer");

    // Without a policy list the run figures read above stay and the three policy lists remain
    // empty.
    if (!profile.hasItem("ArchivePrivatePolicyList")) return;
    std::vector<std::string> names = profile.getItemValue("ArchivePrivatePolicyList");
    // Policies are recorded in the reverse of their stored order: A, B, C is read as C, B, A. The
    // vector is a local copy, so the item itself is unchanged.
    std::reverse(names.begin(), names.end());
    for (const auto& name : names) {
        NotesDocument policy = database.getProfileDocument(name);
        // A name without a valid profile adds nothing to any list. The others add one entry to
        // each of the three, so one index describes the same policy in all of them.
        if (policy.invalid) continue;
        aProfileName.push_back(policy.getItemValueString("FullName"));
        aProfileLocation.push_back(policy.getItemValueString("ArchivePath"));
        aProfileState.push_back(policy.getItemValueString("ArcEnbl"));
    }
}
