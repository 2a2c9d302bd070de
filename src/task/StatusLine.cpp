/*
 * Keeps one status line for the task, with notCreated as the guard that makes create work once and
 * the setters do nothing before it.
 */
#include "task/StatusLine.h"

#include <cstdarg>
#include <cstdio>

#include "plat/task.h"

namespace {

constexpr std::size_t kMaxPlainText = 254;

std::string cut(std::string text, std::size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

}  // namespace

void StatusLine::create(std::string taskName, std::string text) {
    if (!notCreated) return;
    taskName = cut(std::move(taskName), kMaxPlainText);
    text = cut(std::move(text), kMaxPlainText);
    // Fills module and previousLine, which the next calls need to remove the old line and install
    // the new one.
    plat::queryTaskDefaults(&module, &previousLine);
    plat::deleteStatusLine(previousLine);
    line = plat::createStatusLine(taskName.c_str());
    plat::setDefaultStatusLine(module, line);
    // Must come before setText, which returns at once while notCreated is true.
    notCreated = false;
    if (!text.empty()) setText(text);
}

void StatusLine::setText(std::string text) {
    if (notCreated) return;
    plat::setStatusText(cut(std::move(text), kMaxPlainText).c_str());
}

void StatusLine::setTextFormat(const char* format, ...) {
    if (notCreated) return;
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    plat::setStatusText(buffer);
}
