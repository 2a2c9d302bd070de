// The record of one surveyed database: its facts, profile settings, document counters and
// per-year tables, with a copy of the run's configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notes/NotesDocument.h"
#include "plat/types.h"
#include "stats/YearStats.h"
#include "task/Configuration.h"

class NotesDatabase;
class SummaryMap;
struct MailFileEntry;

class QuorvelInfo {
public:
    // Gathers everything of one database in a fixed order and resets every counter; the
    // record may be reused for any number of databases. For an archive or orphan the entry's
    // fullName becomes the owner the database names for itself. NotesException passes on.
    void setMailFileInfo(NotesDatabase& database, MailFileEntry& entry, const Configuration& configuration,
                         const SummaryMap& summary);

    // Accounts one open document; a NotesException is logged and ends the call.
    void addDocInfo(NotesDocument& document);

    // The date that dates a document (delivered, posted, iCal arrival, created, $Created,
    // added to file, in that order of preference).
    plat::Timestamp getDocDate(NotesDocument& document);

    // Parses a text date (its first 80 characters); the fixed value 0 when it cannot.
    plat::Timestamp convertTextToTime(const std::string& text);

    // Profile steps of the gathering.
    void setCalendarProfile(NotesDatabase& database);
    void setOutOfOfficeProfile(NotesDatabase& database);
    void setArchiveInfo(NotesDatabase& database);
    void setProfileOwner();
    // Out-of-office fields, each group at its place in the gathering: the state; the subjects
    // and bodies; the lists, the two dates and the Internet setting.
    void setOutOfOfficeState();
    void setOutOfOfficeTexts();
    void setOutOfOfficeListsAndDates();

    std::string mfFTIndex;
    std::string DAOSState;
    std::string mfReplication;
    std::string OooState;
    std::string profileOwner;
    std::string RepID;
    std::string mfTemplateName;
    std::string mfTitle;
    std::string OooSub;
    std::string OooBody;
    std::string AltSubject;
    std::string AltBody;
    std::string AltAddText;
    std::string mfIconFlags;
    std::string InetIgnore;
    std::string mfOwnerCheck;
    std::string mfArchCheck;
    std::string mfOwner;
    std::string mfPath;
    std::string mfServer;
    std::string mfType;
    std::string TransLogState;
    std::string Orphan;
    std::vector<std::string> IgnoreList;
    std::vector<std::string> IgnoreSubjectList;
    std::vector<std::string> AltTo;
    plat::Timestamp OooLeave{};
    plat::Timestamp OooReturn{};
    double mfSize = 0;
    double mfQuota = 0;
    double mfWarning = 0;
    double FTSize = 0;
    double TotItem = 0;
    double TotalAtt = 0;
    double mfEncryptedTotal = 0;
    double excludedCount = 0;
    double oldCount = 0;
    double TotOldSize = 0;
    double mfDocCount = 0;
    double mfPhysicalSize = 0;
    double mfCurrentUsage = 0;
    double mfDAOSSize = 0;
    double mfDAOSCount = 0;
    double mfFreeSpace = 0;
    double SoftDeleteExpire = 0;
    std::uint32_t skippedCount = 0;
    // Set when every document was accounted in this run: only then are the counters current.
    bool documentsAccounted = false;
    std::int32_t debugLevel = 0;
    NotesDocument calendarProfile;
    NotesDocument outOfOfficeProfile;
    std::vector<YearStats> calendarYearStats;
    std::vector<YearStats> mailYearStats;
    Configuration config;
    plat::Timestamp archLastRun{};
    double docsArchived = 0;
    double docsDeleted = 0;
    double docsReduced = 0;
    std::string arcLocation;
    std::vector<std::string> aProfileName;
    std::vector<std::string> aProfileLocation;
    std::vector<std::string> aProfileState;
};

// 0 mail, 1 calendar (the category of the first table entry that lists the form, letter case
// ignored), 9 for an empty form, 10 for a form no entry lists.
int classifyForm(const std::string& form, const std::vector<FormCategory>& formCategories);

// True when the document has ExcludeFromView with an entry exactly "A".
bool isExcludedFromView(NotesDocument& document);

// True when the timestamp's text is not empty and holds no "/****".
bool hasYear(const plat::Timestamp& value);
