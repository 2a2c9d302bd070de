// The additional-information stage's steps for one summary document: the owner's Notes client
// from the directory, the last server access from the user activity database, and the mobile
// devices from the Traveler database.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "notes/NotesDocument.h"
#include "notes/NotesException.h"
#include "notes/NotesView.h"
#include "plat/types.h"

class DirectoryDatabase;

// The client facts of a person document at the chosen index of its ClntDate list.
struct ClientInfo {
    plat::Timestamp date{};
    std::string build;
    std::string machine;
    std::string platform;
};

// One device document of vDeviceS, read once per stage.
struct DeviceRecord {
    std::string provider;
    plat::Timestamp lastSync{};
    std::optional<NotesException> syncReadFailure;  // reported for every owner the device matches
};

// The devices of vDeviceS in view order, read up to the first document that cannot be opened,
// with the positions of each user's devices under the lower-cased user name.
struct DeviceList {
    std::vector<DeviceRecord> devices;
    std::unordered_map<std::string, std::vector<std::size_t>> byUser;
};

DeviceList readDeviceList(NotesView& devicesView);

// Each step reads the summary document's mfOwner and writes its items; an empty owner changes
// nothing. A NotesException is logged and ends the step, so the document is still saved.
void setClientInfo(NotesDocument& summary, DirectoryDatabase& directory);
void setUserActivity(NotesDocument& summary, NotesView& licUsers);
void setDeviceInfo(NotesDocument& summary, const DeviceList& devices, bool devicesViewValid);

// False for an invalid handle or a person document without ClntDate. Otherwise the entry at the
// first index whose date is later than the first entry's (not the latest), index 0 when none is.
bool getClientInfo(NotesDocument& person, ClientInfo& client);
