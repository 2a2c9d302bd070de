/*
 * Opens the database, accepts its design only when template name and build both match, and looks
 * up replica IDs in a view. checkDesign and hasNonOrphanEntry work on state that open fills, so
 * open comes first.
 */
#include "output/QuorvelDatabase.h"

#include "task/Log.h"
#include "task/Text.h"

namespace {

constexpr const char* kTemplateBuildName = "Quorvel";
constexpr const char* kTemplateBuild = "2.0.1";

}  // namespace

void QuorvelDatabase::open(const std::string& fileName) {
    // Reset before the base open, so a throw there leaves no flags or views from an earlier open.
    opened = false;
    designValid = false;
    allMain = NotesView();
    allMainNonOrphan = NotesView();

    NotesDatabase::open("", fileName);
    opened = isOpen;
    if (!opened) return;
    checkDesign();
    // Opened also for a refused design: the task ends then, but the object stays consistent.
    allMain = getView(kAllMainView);
    allMainNonOrphan = getView(kAllMainNonOrphanView);
}

void QuorvelDatabase::checkDesign() {
    designValid = false;
    if (!isOpen) return;
    // Whole strings are compared: build "2.0.10" is refused.
    if (equalsIgnoreCase(getTemplateBuildName(), kTemplateBuildName) &&
        equalsIgnoreCase(getTemplateBuild(), kTemplateBuild)) {
        designValid = true;
        return;
    }
    logFormat(1, "Error, Design version of %s is incompatable. Replace design with a correct template",
              filePath.c_str());
}

bool QuorvelDatabase::hasNonOrphanEntry(const std::string& replicaId) {
    // A view that is invalid gives the same answer as an ID not found.
    if (allMainNonOrphan.invalid) return false;
    return !allMainNonOrphan.getDocumentByKey(replicaId).invalid;
}
