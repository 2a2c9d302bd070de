// Console and log lines. Every line begins "Quorvel: " and holds at most 255 characters.
#pragma once

#include <string>

class NotesException;

// Writes "Quorvel: <text>" when condition is non-zero; a "%" in the text is shown unchanged.
void logText(int condition, std::string text);

// Writes "Quorvel: " + format, formatted with the arguments by printf rules, when condition is
// non-zero. The format is always a literal; outside values travel as arguments.
void logFormat(int condition, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "Quorvel: Error, <context> - <errorText>".
void logError(const NotesException& e);

// "Quorvel: Error, <context> - <errorText> (<subject>)".
void logError(const NotesException& e, std::string subject);
