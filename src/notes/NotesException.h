// The one exception type of the system: every platform failure travels as a NotesException.
#pragma once

#include <cstdint>
#include <string>

class NotesException {
public:
    // After a failed platform call: errorText is the platform's text for the status.
    NotesException(std::string context, std::uint16_t status);
    // For failures the system detects itself ("Database is not open"); status 0.
    NotesException(std::string context, std::string errorText);

    std::string getErrorText() const { return errorText; }
    std::string getContext() const { return context; }

    std::string errorText;
    std::string context;
    std::uint16_t status = 0;  // exactly as the platform returned it, flag bits included
};

bool operator==(const NotesException& a, const NotesException& b);
