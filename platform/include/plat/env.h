// Environment and error texts: the server's names and the text for a status code.
#pragma once

#include "plat/types.h"

namespace plat {

constexpr std::size_t kMaxNameLength = 256;  // names and paths, terminator included

// Copies the server's full (canonical) name, terminated, into a buffer of kMaxNameLength bytes.
Status getServerName(char* buffer);

// Abbreviates a distinguished name ("CN=Mail01/O=Acme" gives "Mail01/Acme"). flags and
// templateName are reserved (0, nullptr). The result is cut to fit outSize and terminated;
// outLength (optional) receives its length.
Status abbreviateName(std::uint32_t flags, const char* templateName, const char* name, char* out,
                      std::uint16_t outSize, std::uint16_t* outLength);

// Copies the text for an error code (status & kErrorMask) into buffer, terminated and cut to fit
// bufferSize; returns its length. An unknown code gives the empty text. module is reserved.
std::uint16_t errorText(const void* module, Status code, char* buffer, std::uint16_t bufferSize);

// Builds the network path of a file on a server into out (kMaxNameLength bytes). An empty or
// null server gives the local path; port is reserved (nullptr).
Status buildNetPath(const char* port, const char* server, const char* file, char* out);

}  // namespace plat
