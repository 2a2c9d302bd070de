// A small quorvel.nsf with hostile names: markup, quotes, commas, a percent sign, line breaks,
// Latin-1 bytes and a script end tag; a summary lacking most items; another server's summary
// of the same replica.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "plat/codes.h"

namespace report_test {

using nlohmann::json;

inline const std::string kHostileOwner = "CN=O'Brien \"Bob\", <b>&amp;</b> 100%/O=Acme";
inline const std::string kHostileTitle = "line one\nline two\r\nthird, \"quoted\"";
// Latin-1 bytes and a script end tag: not UTF-8, and must not end the page's data block.
inline const std::string kLatin1Owner = "M\xFCller </script><script>alert(1)</script> \x85";
inline const std::string kLatin1OwnerUtf8 = "M\xC3\xBCller </script><script>alert(1)</script> \xEF\xBF\xBD";

// A right-to-left override that would show "CN=Bob emcA=O/exe.png", and a title a spreadsheet
// would run as a command.
inline const std::string kBidiOwner = "CN=Bob \xE2\x80\xAEgnp.exe/O=Acme";
inline const std::string kBidiOwnerShown = "CN=Bob \xE2\x9F\xA8U+202E\xE2\x9F\xA9gnp.exe/O=Acme";
inline const std::string kFormulaTitle = "=cmd|' /C calc'!A0";

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) out += digits[b >> 4], out += digits[b & 15];
    return out;
}

inline json summary(const std::string& repId, const std::string& path, json items, const std::string& server = "CN=Mail01/O=Acme") {
    json base = {{"Form", "Main"},      {"RepID", repId}, {"mfType", "0"},   {"mfServer", server}, {"mfPath", path},
                 {"mfSize", 1000},      {"mfQuota", 2000}, {"mfWarning", 900}, {"mfCurrentUsage", 80.5},
                 {"mfDocCount", 12},    {"OooState", "1"}, {"Orphan", "0"}};
    for (auto it = items.begin(); it != items.end(); ++it) base[it.key()] = it.value();
    return json{{"items", base}};
}

inline json yearDocument(const std::string& form, const std::string& repId, int year, int documents) {
    json items = {{"Form", form}, {"RepID", repId}, {"mfServer", "CN=Mail01/O=Acme"}, {"InfoDate", year},
                  {"itmTotal", documents}, {"noteTotalSize", documents * 10}, {"AttTotal", 2048}, {"encryptTotal", 1}};
    for (int b = 1; b <= 11; ++b) {
        items["att" + std::to_string(b)] = b == 3 ? 2 : 0;
        items["attTot" + std::to_string(b)] = b == 3 ? 5000 : 0;
    }
    return json{{"items", items}};
}

// Three mailboxes of this server (hostile names, Latin-1 bytes, a summary lacking most
// items) and one of another server.
inline json hostileServer() {
    json quorvel = {{"design", "quorvel"},
                    {"documents",
                     {summary("00000000000000A1", "mail/a<b>&c.nsf", {{"mfOwner", kHostileOwner}, {"mfTitle", kHostileTitle}}),
                      summary("00000000000000A2", "mail/m\xC3\xBCller.nsf",
                              {{"mfOwner", {{"type", plat::type::kText}, {"hex", hex(kLatin1Owner)}}},
                               {"mfSize", 5000}}),
                      json{{"items", {{"Form", "Main"}, {"RepID", "00000000000000A3"}, {"mfPath", "mail/bare.nsf"},
                                      {"mfServer", "CN=Mail01/O=Acme"}}}},
                      // Another server's summary of the first replica: both show its years.
                      summary("00000000000000A1", "mail/other.nsf", json::object(), "CN=Mail02/O=Acme"),
                      yearDocument("mailStats", "00000000000000A1", 2024, 7),
                      yearDocument("mailStats", "00000000000000A1", 2019, 3),
                      yearDocument("calStats", "00000000000000A1", 2025, 4)}}};
    return json{{"server", "CN=Mail01/O=Acme"},
                {"timezone", "UTC"},
                {"clock", "2026-12-21T07:00:00Z"},
                {"databases", {{"quorvel.nsf", quorvel}}}};
}

}  // namespace report_test
