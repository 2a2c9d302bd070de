// The document handle the system passes around: whether a note could be had, a shared
// reference to the database it came from and a shared reference to the note's owner. Copies
// share one BaseNotesDocument and so one note handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "notes/BaseNotesDocument.h"
#include "plat/types.h"

class BaseNotesDatabase;

class NotesDocument {
public:
    // Empty: invalid, holds nothing.
    NotesDocument() = default;
    // Each construction keeps the database, makes the BaseNotesDocument and turns any
    // NotesException from that into invalid; none of them throws it.
    NotesDocument(plat::NoteId noteID, std::shared_ptr<BaseNotesDatabase> database);            // existing note
    explicit NotesDocument(std::shared_ptr<BaseNotesDatabase> database);                        // new note
    NotesDocument(const std::string& profileName, std::shared_ptr<BaseNotesDatabase> database);  // profile note

    // Readers, forwarded; without a BaseNotesDocument they give the missing-item values.
    std::vector<std::string> getItemValue(const std::string& name) const;
    std::string getItemValueString(const std::string& name) const;
    plat::Timestamp getItemValueTimeDate(const std::string& name) const;
    std::vector<plat::Timestamp> getItemValueTimeDateList(const std::string& name) const;
    std::string getItemType(const std::string& name) const;
    bool hasItem(const std::string& name) const;
    std::string getNoteID() const;

    // Writers, forwarded; without a BaseNotesDocument they do nothing.
    void replaceItemValueText(const std::string& name, const std::string& text) const;
    void replaceItemValueNumber(const std::string& name, double value) const;
    void replaceItemValueTimeDate(const std::string& name, const plat::Timestamp& value) const;
    void replaceItemValueTextList(const std::string& name, const std::vector<std::string>& values) const;
    void replaceItemValueTimeDateList(const std::string& name, const std::vector<plat::Timestamp>& values) const;
    void removeItem(const std::string& name) const;
    void save() const;
    void remove() const;

    bool invalid = true;
    std::shared_ptr<BaseNotesDatabase> database;
    std::shared_ptr<BaseNotesDocument> document;  // empty when construction failed
};
