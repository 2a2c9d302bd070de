#include "task/Stages.h"

void runStages(Configuration&, StatusLine&) {}
