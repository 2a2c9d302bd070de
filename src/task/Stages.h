// The survey stages of a run, entered once the task's claim, status line and configuration are
// in place.
#pragma once

class Configuration;
class StatusLine;

// Opens the Quorvel database and, when it is open and its design accepted, runs the stages in
// order (directory, processing loop, data folder scan, additional information); sets
// globalDebug and clears stopRequested before the stages. Raises NotesException for a failure
// that no stage handles. A Quorvel database that is missing or of a refused design ends the
// run here with "Error, Unable to open Quorvel database (quorvel.nsf)" and "Terminating...".
void runStages(Configuration& configuration, StatusLine& statusLine);
