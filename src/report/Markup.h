// Text made safe for the HTML page: valid UTF-8 out of the platform's byte strings, and the
// escapes of HTML text and of JSON inside a script element.
#pragma once

#include <cstdint>
#include <string>

namespace report {

// Valid UTF-8 sequences stay; any other byte is read as Latin-1 (0xA0 to 0xFF) or, for the
// control range 0x80 to 0x9F, shown as U+FFFD. So a name in a one-byte character set still
// reads right and no byte can break the page.
std::string toUtf8(const std::string& bytes);

// For HTML text and attribute values (quotes included); takes bytes, gives UTF-8.
std::string htmlEscape(const std::string& bytes);

// A JSON string literal (quotes included) that may stand inside <script>: <, >, &, U+2028
// and U+2029 are written as \u escapes, so no text can close the element.
std::string jsonString(const std::string& bytes);

// Invisible format characters (bidi embeddings, overrides and isolates, marks, zero-width
// characters, soft hyphen, byte order mark, tags) shown as "\u27E8U+202E\u27E9", so that a name
// can neither hide nor reorder anything. Takes and gives UTF-8.
std::string visibleFormatCharacters(const std::string& utf8);
bool isFormatCharacter(std::uint32_t cp);

// At most max characters of UTF-8 text, "…" marking a cut.
std::string shortened(const std::string& utf8, std::size_t max);

}  // namespace report
