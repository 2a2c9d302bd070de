// The task's main routine: one pass over the server, always ending with "Shutdown" and 0.
#include "notes/NotesException.h"
#include "plat/task.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/NameTables.h"
#include "task/Stages.h"
#include "task/StatusLine.h"
#include "task/TaskQueue.h"

namespace {

constexpr const char* kVersion = "2.0.1";
constexpr const char* kTaskName = "Quorvel";
constexpr const char* kInitialStatus = "Initializing";
constexpr const char* kQueueName = "MQ$QUORVEL";

// Pairs each form table with its category number; the tables are copied, so the configuration owns
// its lists.
void installNameTables(Configuration& configuration) {
    configuration.formCategories.push_back(FormCategory{mailForms, 0});
    configuration.formCategories.push_back(FormCategory{calendarForms, 1});
    configuration.systemDatabases = systemDatabaseNames;
}

}  // namespace

plat::Status taskMain(plat::ModuleHandle, int argc, char* argv[]) {
    TaskQueue queue;
    StatusLine statusLine;
    Configuration configuration;

    logFormat(1, "--- Quorvel v%s an Ostramere Project ---", kVersion);
    try {
        // The claim comes first: a second instance throws here, before it touches the status line
        // or reads the configuration.
        queue.open(kQueueName);
        statusLine.create(kTaskName, kInitialStatus);
        configuration.initialize(argc, argv);
        installNameTables(configuration);
        // Needs the name tables installed, since the stages get them only through configuration.
        runStages(configuration, statusLine);
    } catch (const NotesException& e) {
        logError(e);
    }
    logText(1, "Shutdown");
    // Reached after a caught NotesException too; does nothing when open threw, as notOpen is then
    // still true.
    queue.close();
    return 0;
}
