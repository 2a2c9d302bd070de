// The survey stages of a run, entered once the task's claim, status line and configuration are
// in place.
#pragma once

class Configuration;
class StatusLine;

// Opens the Quorvel database and, when it is open and its design accepted, runs the stages in
// order (directory, processing loop, data folder scan, additional information); sets
// globalDebug and clears stopRequested before the stages. Raises NotesException for a failure
// that no stage handles. Not built yet: it does nothing, so a run goes straight to shutdown.
void runStages(Configuration& configuration, StatusLine& statusLine);
