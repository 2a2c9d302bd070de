// The task's line in the server's task status list.
#pragma once

#include <string>

#include "plat/types.h"

class StatusLine {
public:
    // Replaces the task's default status line by a new one for taskName and shows text on it
    // (when not empty). Only the first call does anything.
    void create(std::string taskName, std::string text);
    // Plain text, cut to 254 characters; a "%" is shown unchanged. Nothing before create.
    void setText(std::string text);
    // printf-style, cut to 255 characters. Nothing before create.
    void setTextFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    plat::StatusLineHandle previousLine = 0;
    plat::StatusLineHandle line = 0;
    plat::ModuleHandle module = 0;
    bool notCreated = true;
};
