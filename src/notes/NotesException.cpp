/*
 * Builds an exception from a platform status, whose text is looked up at once, or from ready text
 * with status 0.
 */
#include "notes/NotesException.h"

#include <utility>

#include "plat/env.h"

NotesException::NotesException(std::string contextText, std::uint16_t statusWord)
    : context(std::move(contextText)), status(statusWord) {
    // Only the lookup masks the flag bits; the stored status keeps them.
    char buffer[256] = {0};
    // The zero-filled buffer reads as an empty string if the lookup writes nothing.
    plat::errorText(nullptr, plat::errorCode(statusWord), buffer, sizeof buffer);
    errorText = buffer;
}

NotesException::NotesException(std::string contextText, std::string text)
    : errorText(std::move(text)), context(std::move(contextText)), status(0) {}

bool operator==(const NotesException& a, const NotesException& b) {
    return a.errorText == b.errorText && a.context == b.context && a.status == b.status;
}
