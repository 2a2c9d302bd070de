/*
 * Defines the two process-wide flags that runStages sets before the stages.
 */
#include "task/TaskGlobals.h"

int globalDebug = 0;
bool stopRequested = false;
