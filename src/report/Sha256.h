// SHA-256 (FIPS 180-4) and Base64, for the page's Content-Security-Policy: its own script and
// style are allowed by the hash of their text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace report {

std::array<std::uint8_t, 32> sha256(const std::string& bytes);
std::string base64(const std::string& bytes);
// "sha256-<Base64 of the digest>", as a CSP source names a text.
std::string cspHash(const std::string& text);

}  // namespace report
