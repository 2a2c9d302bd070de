/*
 * Turns raw byte strings into valid UTF-8 and escapes the result for HTML or JSON. htmlEscape and
 * jsonString both pass their input through toUtf8 first, so their loops meet complete sequences
 * only. visibleFormatCharacters and shortened expect UTF-8 already and repair nothing. Escaping
 * belongs last: shortened counts the characters of an escape such as &amp; singly and could cut
 * through it. The functions share no state.
 */
#include "report/Markup.h"

#include <cstdint>
#include <cstdio>

namespace report {
namespace {

// Puts the high bits in the lead byte and six bits in each following byte: 0xE9 becomes C3 A9. The
// value is not checked for surrogates or range, so the caller must pass a valid code point.
void appendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at i (0 when there is none): no overlong forms, no
// surrogates, nothing above U+10FFFF.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so they are
    // refused here along with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // Must come before the loop, which reads up to n - 1 bytes past i.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Two-byte forms need no check because a lead of C2 already gives at least 0x80. ED A0 80
    // decodes to 0xD800 and is refused here.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

std::string toUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t n = sequenceLength(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            // Only one byte is consumed, so a valid sequence right after a bad byte is still
            // recognised.
            appendCodePoint(out, c >= 0xA0 ? c : 0xFFFD);
            ++i;
        }
    }
    return out;
}

std::string htmlEscape(const std::string& bytes) {
    std::string out;
    for (char c : toUtf8(bytes)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string jsonString(const std::string& bytes) {
    const std::string text = toUtf8(bytes);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Holds a backslash, u, four hex digits and the terminating null, seven bytes in all.
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Two here and one from the loop step pass over all three bytes.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool isFormatCharacter(std::uint32_t cp) {
    return cp == 0xAD || (cp >= 0x600 && cp <= 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x8E2 ||
           cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD || (cp >= 0x13430 && cp <= 0x1343F) ||
           (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) || cp == 0xE0001 ||
           (cp >= 0xE0020 && cp <= 0xE007F);
}

std::string visibleFormatCharacters(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = static_cast<unsigned char>(utf8[i]) < 0x80 ? 1 : sequenceLength(utf8, i);
        // ASCII gives 1 and a malformed byte gives 0; both are copied unchanged.
        if (n < 2) {
            out += utf8[i++];
            continue;
        }
        std::uint32_t cp = static_cast<unsigned char>(utf8[i]) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (isFormatCharacter(cp)) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
            // These bytes are U+27E8, and those after the name U+27E9. A soft hyphen comes out
            // between them as U+00AD.
            out += "\xE2\x9F\xA8";
            out += name;
            out += "\xE2\x9F\xA9";
        } else {
            out.append(utf8, i, n);
        }
        i += n;
    }
    return out;
}

// Counts the bytes that start a character and cuts only when one more begins after max, so no
// sequence is split. With max 3, "abc" returns unchanged and "abcd" gives "abc" plus the mark,
// which is not counted in max.
std::string shortened(const std::string& utf8, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (chars == max) return utf8.substr(0, i) + "\xE2\x80\xA6";
        ++chars;
    }
    return utf8;
}

}  // namespace report
