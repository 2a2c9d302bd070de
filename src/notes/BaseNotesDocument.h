// Owner of one open note: opening by note ID with its header facts, new notes, profile
// notes, reading items by name and type, writing, saving, deleting. Exists only under
// std::shared_ptr (created with std::make_shared); the note is closed when the last holder
// lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notes/BaseNotesDatabase.h"
#include "plat/types.h"

class BaseNotesDocument : public std::enable_shared_from_this<BaseNotesDocument> {
public:
    // An existing note, opened by note ID (openNote). Throws NotesException when it cannot be
    // opened or a header fact cannot be read; nothing is left open then.
    BaseNotesDocument(plat::NoteId noteID, DbHandleCell dbHandle);
    // A new note, not yet saved (createNewNote); noteID 0.
    explicit BaseNotesDocument(DbHandleCell dbHandle);
    // The profile note of that name (getProfileNote); userName empty for none.
    BaseNotesDocument(const std::string& profileName, const std::string& userName, DbHandleCell dbHandle);
    // The same, but a profile that cannot be opened leaves the document invalid instead of
    // throwing: most mail files lack most profiles, and a throw per lookup costs more than the open.
    struct NoThrow {};
    BaseNotesDocument(const std::string& profileName, const std::string& userName, NoThrow, DbHandleCell dbHandle);
    // Closes an open note; a close failure is swallowed here.
    ~BaseNotesDocument();
    BaseNotesDocument(const BaseNotesDocument&) = delete;
    BaseNotesDocument& operator=(const BaseNotesDocument&) = delete;

    // Lifecycle. openNote throws "BaseNotesDocument::openNote %lX", "BaseNotesDocument::setCreated",
    // "BaseNotesDocument::setSize" or "BaseNotesDocument::appendObjectInfo %lX"; closeNote
    // throws "BaseNotesDocument::closeNote %lX" and leaves the fields as they were.
    void openNote();
    void closeNote();

    // Readers. A missing item (or an invalid document) gives the empty list or text, the
    // selector-0 timestamp, "UNKNOWN" or false; they never throw for that.
    std::vector<std::string> getItemValue(const std::string& name);
    std::string getItemValueString(const std::string& name);
    // Throws "BaseNotesDocument::getItemValueTimeDate::MIMEConvertRFC822TextItem" when an
    // RFC822 text cannot be converted and "BaseNotesDocument::getItemValueTimeDate" when a
    // DATE_TIME_LIST value cannot be located.
    plat::Timestamp getItemValueTimeDate(const std::string& name);
    std::vector<plat::Timestamp> getItemValueTimeDateList(const std::string& name);
    std::string getItemType(const std::string& name);
    bool hasItem(const std::string& name);
    std::string getNoteID() const;  // "%lX": upper-case hexadecimal, "0" for a new note

    // Writers: each does nothing on an invalid document and throws
    // "BaseNotesDocument::<operation> %lX" (with noteID) when the platform refuses.
    void replaceItemValueText(const std::string& name, const std::string& text);  // at most 65,535 bytes
    void replaceItemValueNumber(const std::string& name, double value);
    void replaceItemValueTimeDate(const std::string& name, const plat::Timestamp& value);
    void replaceItemValueTextList(const std::string& name, const std::vector<std::string>& values);
    // One timestamp: a DATE_TIME item; otherwise a DATE_TIME_LIST item (none: no entries).
    void replaceItemValueTimeDateList(const std::string& name, const std::vector<plat::Timestamp>& values);
    void removeItem(const std::string& name);  // a missing item is no error
    // Stores the note ("BaseNotesDocument::save %lX"); not guarded by invalid.
    void save();
    // Makes a new note in the database ("BaseNotesDocument::createNewNote").
    void createNewNote();
    // Closes the note and deletes it from the database ("BaseNotesDocument::remove %lX");
    // nothing when the note is not open. Leaves the object closed either way.
    void remove();

    DbHandleCell dbHandle;  // the owning database's cell; not owned here
    plat::NoteHandle noteHandle = 0;
    plat::NoteId noteID = 0;
    bool invalid = true;
    bool isOpen = false;
    // Header facts, filled only when an existing note is opened by note ID.
    plat::Timestamp created{};
    plat::Timestamp addedToFile{};
    std::uint32_t size = 0;  // item value lengths plus file attachment sizes, bytes
    bool hasObjects = false;
    std::vector<std::uint32_t> attachmentSizes;  // bytes, in item order
    bool encrypted = false;                      // the note holds a "$SealData" item

private:
    void setCreated();
    void setEncrypted();
    void setSize();
    void appendObjectInfo(plat::ValueLocation value, std::uint32_t valueLength);
    void getProfileNote(const std::string& profileName, const std::string& userName);
    plat::Status openProfileNote(const std::string& profileName, const std::string& userName);
    // Existence test of the readers: the name is cut at 255 characters.
    bool itemExists(const std::string& name) const { return itemExists(name.c_str(), name.size()); }
    bool itemExists(const char* name, std::size_t length) const;
    // The data type the readers branch on, kNoType when the note is not open or lacks the
    // item; the same platform call as getItemType without making its name.
    static constexpr std::uint32_t kNoType = 0x10000;
    std::uint32_t typeOf(const std::string& name) const;
    // Up to most entries of a DATE_TIME_LIST item, from its value in the note's memory.
    std::vector<plat::Timestamp> timeListEntries(const std::string& name, std::uint32_t most);
    // "BaseNotesDocument::<operation> %lX" with a note ID.
    static std::string contextWithId(const char* operation, plat::NoteId id);
    plat::DbHandle db() const { return dbHandle ? *dbHandle : 0; }
};
