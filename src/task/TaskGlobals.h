// Process-wide state of a run, shared by the survey stages.
#pragma once

// The debug switch for code that has no Configuration at hand; 0 until the run sets it.
extern int globalDebug;

// Set by a loop that learns that the server wants the task to stop; never reset within a run.
extern bool stopRequested;
