// Text helpers for names, owners, forms, servers and paths compared without regard to case.
#pragma once

#include <string>

// A copy cut to at most 256 characters in which only the letters A to Z change.
std::string toLower(std::string text);

// True when the toLower results of a and b are equal.
bool equalsIgnoreCase(const std::string& a, const std::string& b);
