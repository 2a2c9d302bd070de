// Error texts of the emulated server.
#pragma once

#include "plat/types.h"

namespace sim {

// The text for an error code (flag bits ignored); "" for a code without text.
const char* errorTextFor(plat::Status code);

}  // namespace sim
