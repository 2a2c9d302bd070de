/*
 * Checks the text side of the task: the console lines of the log functions, the two string helpers
 * and the text a NotesException carries. A log call puts "Quorvel: " before its text and the
 * result is read back from TestServer. The exception tests start a server too, even without
 * console output, because the text for a status is looked up in the runtime when the exception is
 * built.
 */
#include <gtest/gtest.h>

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "server.h"
#include "task/Log.h"
#include "task/Text.h"

namespace {

// The first argument is a condition, not a level: any value but 0 writes the line, negative ones
// included.
TEST(LogLines, ConditionZeroWritesNothing) {
    TestServer server;
    logText(0, "hidden");
    logFormat(0, "hidden %d", 1);
    logText(-1, "shown");
    logFormat(7, "shown %d", 2);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"Quorvel: shown", "Quorvel: shown 2"}));
}

// The prefix takes 9 of the 255 characters and leaves 246 for the text. With "Info, " taking 6
// more, 240 remain for the formatted argument.
TEST(LogLines, CutAt255WithThePrefixCounted) {
    TestServer server;
    logText(1, std::string(300, 'x'));
    logFormat(1, "Info, %s", std::string(300, 'y').c_str());
    // The context alone overfills the line, so the status text and the path are cut off with its
    // end.
    logError(NotesException(std::string(300, 'c'), plat::status::kFileMissing), "mail/a.nsf");
    logText(1, std::string(246, 'z'));  // exactly 255 with the prefix
    ASSERT_EQ(server.lines().size(), 4u);
    for (const auto& line : server.lines()) {
        EXPECT_EQ(line.size(), 255u);
        EXPECT_EQ(line.rfind("Quorvel: ", 0), 0u);
    }
    EXPECT_EQ(server.lines()[0], "Quorvel: " + std::string(246, 'x'));
    EXPECT_EQ(server.lines()[1], "Quorvel: Info, " + std::string(240, 'y'));
}

// Texts and arguments are data, never a format. If one were used as a format, %s and %n would read
// arguments nobody passed.
TEST(LogLines, PercentInTextsIsShownUnchanged) {
    TestServer server;
    logText(1, "mail/%s%d%n 100%");
    logFormat(1, "Info, path %s", "mail/%s.nsf");
    logError(NotesException("Unable to open database mail/%x.nsf", plat::status::kFileMissing), "mail/%x.nsf");
    EXPECT_EQ(server.lines(), (std::vector<std::string>{
                                  "Quorvel: mail/%s%d%n 100%",
                                  "Quorvel: Info, path mail/%s.nsf",
                                  "Quorvel: Error, Unable to open database mail/%x.nsf - File does not exist (mail/%x.nsf)",
                              }));
}

// Without a path the line ends after the error text, with no empty parentheses. The second
// exception brings its own text instead of a status.
TEST(LogLines, ErrorLineForms) {
    TestServer server;
    logError(NotesException("Instance already running", plat::status::kQueueExists));
    logError(NotesException("NotesDatabase::getView", std::string("Database is not open")));
    EXPECT_EQ(server.lines(), (std::vector<std::string>{
                                  "Quorvel: Error, Instance already running - Message queue already exists",
                                  "Quorvel: Error, NotesDatabase::getView - Database is not open",
                              }));
}

TEST(TextHelpers, ToLowerCutsAt256AndChangesOnlyAToZ) {
    // 250 letters and 9 more make 259, so the cut at 256 keeps only the first 6 of the tail, B to
    // G.
    std::string longText = std::string(250, 'A') + "BCDEFGHIJ";
    std::string lowered = toLower(longText);
    EXPECT_EQ(lowered, std::string(250, 'a') + "bcdefg");
    EXPECT_EQ(toLower("CN=Mail01/O=Acme"), "cn=mail01/o=acme");
    EXPECT_EQ(toLower("MAIL\\%S.NSF"), "mail\\%s.nsf");
    EXPECT_EQ(toLower("\xC3\x84RGER"), "\xC3\x84rger");  // bytes outside A to Z stay
    EXPECT_EQ(toLower(""), "");
}

// Only the first 256 characters are compared, matching the cut in toLower. A text that ends within
// them still differs from a longer one, as 255 against 256 characters shows.
TEST(TextHelpers, EqualsIgnoreCase) {
    // Exactly as long as the compared part, so whatever is appended to it lies beyond the limit.
    const std::string base(256, 'q');
    const struct {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"CN=MAIL01/O=ACME", "cn=mail01/o=acme", true},
        {"Memo", "memo", true},
        {"Memo", "Memo ", false},
        {"\xC3\x84", "\xC3\xA4", false},
        {"mAiL\\X.nsf", "MaIl\\x.NSF", true},
        {"a@[", "a`{", false},  // a case bit apart, but no letters
        {"", "", true},
        {base + "A", base + "b", true},   // differ only after the 256th character
        {std::string(255, 'q') + "A", std::string(255, 'q') + "b", false},  // differ at the 256th
        {base, base + "tail", true},
        {std::string(255, 'q'), base, false},
    };
    for (const auto& c : cases) EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a.substr(0, 20) << " / " << c.b.substr(0, 20);
}

// The two top bits are flags. They stay in status, but the lookup ignores them, so a flagged code
// has the same text as the bare one.
TEST(NotesExceptionText, FlagBitsKeptInStatusNotInText) {
    TestServer server;
    const plat::Status codes[] = {plat::status::kQueueExists, plat::status::kFileMissing, plat::status::kEntryNotFound};
    for (plat::Status code : codes) {
        NotesException bare("ctx", code);
        for (plat::Status flags : {0x4000, 0x8000, 0xC000}) {
            NotesException flagged("ctx", static_cast<plat::Status>(code | flags));
            EXPECT_EQ(flagged.status, code | flags);
            EXPECT_EQ(flagged.errorText, bare.errorText);
            EXPECT_FALSE(flagged.errorText.empty());
        }
    }
    EXPECT_EQ(NotesException("x", plat::status::kEntryNotFound).getErrorText(), "Entry not found in index");
    // A code without a text gives an empty string, not a failure.
    EXPECT_EQ(NotesException("x", static_cast<plat::Status>(0x3FFE)).errorText, "");
}

TEST(NotesExceptionText, CopiesAndSystemDetectedFailures) {
    TestServer server;
    NotesException notOpen("NotesDatabase::getSize", std::string("Database is not open"));
    // An exception built from a text has no platform code, so its status is 0.
    EXPECT_EQ(notOpen.status, 0);
    EXPECT_EQ(notOpen.getContext(), "NotesDatabase::getSize");
    EXPECT_EQ(notOpen.getErrorText(), "Database is not open");

    NotesException original("Unable to open database mail/a.nsf", static_cast<plat::Status>(0x8000 | 259));
    try {
        try {
            throw original;
        } catch (const NotesException& e) {
            // A bare throw passes on the same exception object, so the outer handler can compare
            // it with the original.
            throw;
        }
    } catch (const NotesException& again) {
        EXPECT_TRUE(again == original);
        NotesException copy = again;
        EXPECT_EQ(copy.context, original.context);
        EXPECT_EQ(copy.errorText, "File does not exist");
        EXPECT_EQ(copy.status, 0x8000 | 259);
    }
    EXPECT_FALSE(original == notOpen);
}

// The fault line makes the text lookup itself fail. Building the exception must survive that and
// keep the status, or the first error would be lost.
TEST(NotesExceptionText, FailedLookupStillBuildsTheException) {
    TestServer server("SimFault=errorText:1:5\n");
    NotesException e("ctx", plat::status::kFileMissing);
    EXPECT_EQ(e.errorText, "");
    EXPECT_EQ(e.status, plat::status::kFileMissing);
}

}  // namespace
