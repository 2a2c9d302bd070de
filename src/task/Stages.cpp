/*
 * Runs the survey stages over one work queue, one directory and one Quorvel database, which the
 * stages are handed in turn. A refused Quorvel database ends the run before the directory is
 * opened.
 */
#include "task/Stages.h"

#include "output/QuorvelDatabase.h"
#include "survey/DataFolderScan.h"
#include "survey/DirectoryDatabase.h"
#include "survey/MailFileEntry.h"
#include "survey/ProcessingLoop.h"
#include "task/Configuration.h"
#include "task/Log.h"
#include "task/StatusLine.h"
#include "task/TaskGlobals.h"

namespace {

constexpr const char* kQuorvelFile = "quorvel.nsf";

}  // namespace

void runStages(Configuration& configuration, StatusLine& statusLine) {
    // Live for the whole run, released in reverse order.
    WorkQueue queue;
    DirectoryDatabase directory;
    QuorvelDatabase quorvel;

    quorvel.open(kQuorvelFile);
    if (!quorvel.opened || !quorvel.designValid) {
        logFormat(1, "Error, Unable to open Quorvel database (%s)", kQuorvelFile);
        logText(1, "Terminating...");
        return;
    }

    // Opened also with "-S", when nothing reads it.
    directory.open(configuration.fullServerName);
    globalDebug = configuration.debug;
    // Cleared before the first stage, because the tests further down read it to skip work after a
    // stop.
    stopRequested = false;

    if (!configuration.databaseProcessingDisabled) {
        buildWorkQueue(directory, configuration, queue, statusLine);
        processWorkQueue(queue, statusLine, configuration, quorvel, directory.viewReadFailures == 0);
    }

    // One scan serves all four switches, so any of them starts it.
    if ((configuration.archiveScan || configuration.archiveDocumentScan || configuration.orphanScan ||
         configuration.orphanDocumentScan) &&
        !stopRequested) {
        statusLine.setText("Scanning data folder...");
        scanDataFolder(configuration, quorvel, statusLine);
    }

    // Runs whatever the switches say and after a stop too, unlike the scan before it and the step
    // after it.
    quorvel.removeStatisticsWithoutSummary(configuration.fullServerName);

    if (configuration.addAccessInformation && !stopRequested) {
        statusLine.setText("Adding additional info...");
        quorvel.addAdditionalInfo(configuration.fullServerName);
    }
}
