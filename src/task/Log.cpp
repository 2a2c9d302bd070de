/*
 * Turns messages into prefixed lines of bounded length and hands them to plat::logLine; the public
 * functions all end in writeFormatted, logText and logError by way of writeLine.
 */
#include "task/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "notes/NotesException.h"
#include "plat/task.h"

namespace {

// Becomes part of the printf pattern in writeFormatted, so it must hold no percent sign.
constexpr const char* kPrefix = "Quorvel: ";

// The line is built in a fixed 256-byte buffer: at most 255 characters, always terminated.
void writeFormatted(const char* format, va_list args) {
    char pattern[512];
    std::snprintf(pattern, sizeof pattern, "%s%s", kPrefix, format);
    char line[256];
    std::vsnprintf(line, sizeof line, pattern, args);
    plat::logLine(line, 0);
}

void writeLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeFormatted(format, args);
    va_end(args);
}

}  // namespace

void logText(int condition, std::string text) {
    if (condition == 0) return;
    writeLine("%s", text.c_str());
}

void logFormat(int condition, const char* format, ...) {
    if (condition == 0) return;
    va_list args;
    va_start(args, format);
    writeFormatted(format, args);
    va_end(args);
}

// Context and error text travel as arguments, so a percent sign in them is not read as a
// conversion.
void logError(const NotesException& e) { writeLine("Error, %s - %s", e.context.c_str(), e.errorText.c_str()); }

void logError(const NotesException& e, std::string subject) {
    writeLine("Error, %s - %s (%s)", e.context.c_str(), e.errorText.c_str(), subject.c_str());
}
