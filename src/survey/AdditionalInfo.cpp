/*
 * Adds client, last-access and device details to the summary documents already in the allMain
 * view. addAdditionalInfo opens the directory, the license database and the traveler database,
 * reads the device list once, then walks the summaries and lets one setter per source update each
 * before it is saved. The setters find their data by the summary's mfOwner and leave a summary
 * without an owner alone. They log a NotesException themselves, so trouble with one source does
 * not keep the others from the same summary.
 */
#include "survey/AdditionalInfo.h"

#include "notes/NotesDatabase.h"
#include "output/QuorvelDatabase.h"
#include "plat/time.h"
#include "survey/DirectoryDatabase.h"
#include "task/Log.h"
#include "task/TaskGlobals.h"
#include "task/Text.h"

namespace {

constexpr const char* kViewMissingText = "Entry not found in index";

// True when a is strictly after b; equal times give false.
bool later(const plat::Timestamp& a, const plat::Timestamp& b) { return plat::timeCompare(&b, &a) == -1; }

// Lists read from different items need not have the same length, so an index past the end gives an
// empty string.
std::string entryAt(const std::vector<std::string>& values, std::size_t index) {
    return index < values.size() ? values[index] : std::string();
}

}  // namespace

void QuorvelDatabase::addAdditionalInfo(const std::string& serverName) {
    if (stopRequested) return;
    try {
        DirectoryDatabase directory;
        // An exception here goes to the outer handler and ends the stage. Failure to open either
        // of the next two databases is caught on the spot and costs only the details taken from
        // it.
        directory.open(serverName);

        NotesDatabase licenses;
        NotesView licUsers;
        try {
            licenses.open("", "userlicenses.nsf");
        } catch (const NotesException& e) {
            logError(e);
        }
        if (licenses.isOpen) licUsers = licenses.getView("$LicUsers");

        NotesDatabase traveler;
        NotesView devicesView;
        NotesView travelerDb;  // held for the stage only
        DeviceList devices;
        try {
            traveler.open("", "lotustraveler.nsf");
        } catch (const NotesException& e) {
            logError(e);
        }
        if (traveler.isOpen) {
            try {
                devicesView = traveler.getView("vDeviceS");
            } catch (const NotesException& e) {
                logError(e);
            }
            // Read once before the walk, so each summary needs a map lookup instead of another
            // pass over the view.
            if (!devicesView.invalid) devices = readDeviceList(devicesView);
            try {
                travelerDb = traveler.getView("(TravelerDB)");
            } catch (const NotesException& e) {
                // A missing view is accepted without a message; other errors are logged.
                if (e.errorText != kViewMissingText) logError(e);
            }
        }

        logText(1, "Gathering additional information...");
        allMain.refresh();
        for (NotesDocument summary = allMain.getFirstDocument(); !summary.invalid;
             summary = allMain.getNextDocument()) {
            if (!directory.notReady) setClientInfo(summary, directory);
            if (licenses.isOpen) setUserActivity(summary, licUsers);
            // The flag separates an unusable view from an owner without devices: the first leaves
            // the summary's device items as they are, the second removes them.
            if (traveler.isOpen) setDeviceInfo(summary, devices, !devicesView.invalid);
            // Saves whatever the setters managed to write, even if one of them logged an error. An
            // exception from the save itself ends the walk.
            summary.save();
        }
    } catch (const NotesException& e) {
        logError(e);
    }
}

void setClientInfo(NotesDocument& summary, DirectoryDatabase& directory) {
    try {
        std::string owner = summary.getItemValueString("mfOwner");
        if (owner.empty()) return;
        NotesDocument person = directory.usersView.getDocumentByKey(owner);
        if (person.invalid) return;
        ClientInfo client;
        // When the person has no client date, the client items keep their present values, while
        // PDocCreated is still written below.
        if (getClientInfo(person, client)) {
            summary.replaceItemValueTimeDate("clientDate", client.date);
            summary.replaceItemValueText("clientBuild", client.build);
            summary.replaceItemValueText("clientPlatform", client.platform);
            summary.replaceItemValueText("clientMachine", client.machine);
        }
        summary.replaceItemValueTimeDate("PDocCreated", person.document->created);
    } catch (const NotesException& e) {
        logError(e);
    }
}

bool getClientInfo(NotesDocument& person, ClientInfo& client) {
    if (person.invalid || !person.hasItem("ClntDate")) return false;
    std::vector<plat::Timestamp> dates = person.getItemValueTimeDateList("ClntDate");
    // An item that yields no list of dates is read as a single value, together with its three
    // companions.
    if (dates.empty()) {
        client.date = person.getItemValueTimeDate("ClntDate");
        client.build = person.getItemValueString("ClntBld");
        client.machine = person.getItemValueString("ClntMachine");
        client.platform = person.getItemValueString("ClntPltfrm");
        return true;
    }
    std::size_t index = 0;
    for (std::size_t i = 1; i < dates.size(); ++i) {
        if (later(dates[i], dates[0])) {
            index = i;
            break;
        }
    }
    client.date = dates[index];
    // The same index is used for date, build, machine and platform, which belong together by
    // position. With index 2 and only two builds listed, the build is empty.
    client.build = entryAt(person.getItemValue("ClntBld"), index);
    client.machine = entryAt(person.getItemValue("ClntMachine"), index);
    client.platform = entryAt(person.getItemValue("ClntPltfrm"), index);
    return true;
}

void setUserActivity(NotesDocument& summary, NotesView& licUsers) {
    try {
        std::string owner = summary.getItemValueString("mfOwner");
        if (owner.empty()) return;
        NotesDocument activity = licUsers.getDocumentByKey(owner);
        if (activity.invalid) {
            // No activity record means that a LastAccessed left in the summary no longer holds, so
            // it is removed.
            if (summary.hasItem("LastAccessed")) summary.removeItem("LastAccessed");
            return;
        }
        summary.replaceItemValueTimeDate("LastAccessed", activity.getItemValueTimeDate("Timestamp"));
    } catch (const NotesException& e) {
        logError(e);
    }
}

// Builds the device records and an index from lower-cased user name to positions in the list.
// Positions stay valid while the vector grows, which pointers to its elements would not.
DeviceList readDeviceList(NotesView& devicesView) {
    DeviceList list;
    for (NotesDocument device = devicesView.getFirstDocument(); !device.invalid;
         device = devicesView.getNextDocument()) {
        DeviceRecord record;
        record.provider = device.getItemValueString("device_provider");
        try {
            record.lastSync = device.getItemValueTimeDate("lastSyncTime");
        } catch (const NotesException& e) {
            // The failure is stored, so one unreadable sync time does not stop the reading of the
            // other devices. setDeviceInfo raises it when it reaches this record for a matching
            // owner.
            record.syncReadFailure = e;
        }
        // The size before the append is the index the record is about to get: the third device is
        // entered as 2. This line must therefore stay ahead of the push_back into devices.
        list.byUser[toLower(device.getItemValueString("username"))].push_back(list.devices.size());
        list.devices.push_back(std::move(record));
    }
    return list;
}

void setDeviceInfo(NotesDocument& summary, const DeviceList& devices, bool devicesViewValid) {
    try {
        if (summary.invalid) return;
        std::string owner = summary.getItemValueString("mfOwner");
        // Without an owner a device without a user name would be taken for the owner's.
        if (owner.empty()) return;
        if (!devicesViewValid) return;
        std::vector<std::string> providers;
        std::vector<plat::Timestamp> syncTimes;
        plat::Timestamp latest{};
        // The keys were lower-cased by readDeviceList, so the owner must be too.
        auto matches = devices.byUser.find(toLower(owner));
        if (matches != devices.byUser.end()) {
            for (std::size_t index : matches->second) {
                const DeviceRecord& device = devices.devices[index];
                providers.push_back(device.provider);
                // Ends in the handler below before anything is written, so the summary keeps its
                // device items unchanged.
                if (device.syncReadFailure) throw *device.syncReadFailure;
                syncTimes.push_back(device.lastSync);
                // The first device sets latest without a comparison, because its zeroed starting
                // value is not a real sync time. Later devices replace it only when strictly
                // newer.
                if (syncTimes.size() == 1 || later(device.lastSync, latest)) latest = device.lastSync;
            }
        }
        if (!providers.empty()) {
            // Both lists have one entry per device in the same order, so position i names the
            // provider and the sync time of one device.
            summary.replaceItemValueTextList("DeviceList", providers);
            summary.replaceItemValueTimeDateList("DeviceAccess", syncTimes);
            summary.replaceItemValueTimeDate("LastDeviceAccess", latest);
            return;
        }
        // Reached when the view was usable but has no device for the owner; items already in the
        // summary would otherwise go on showing devices.
        for (const char* item : {"DeviceList", "DeviceAccess", "LastDeviceAccess"})
            if (summary.hasItem(item)) summary.removeItem(item);
    } catch (const NotesException& e) {
        logError(e);
    }
}
