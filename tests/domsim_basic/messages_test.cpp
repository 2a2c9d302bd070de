// domsim's own messages for a verb it does not know and for numbers out of range.
#include <gtest/gtest.h>

#include <string>

#include "testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::binPath;
using testing_support::CommandResult;
using testing_support::runCommand;
using testing_support::TempDir;

using testing_support::domsim;

// Verbs every build has; others may join the list in its alphabetical order.
const char* const kVerbs[] = {"create", "dump", "generate", "load", "report", "show", "tell"};

// Each row gives the arguments and the start of the expected message, up to where the list of
// verbs begins; the loop then checks the list itself against kVerbs. The 'Dump' row shows that
// verbs are case-sensitive.
TEST(DomsimMessages, AnUnknownVerbNamesItselfAndTheVerbs) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"frobnicate", "x"}, "domsim: unknown verb 'frobnicate'; the verbs are "},
        {{"Dump", "x", "names.nsf"}, "domsim: unknown verb 'Dump'; the verbs are "},
        {{}, "domsim: no verb given; the verbs are "},
        {{"-x", "dump"}, "domsim: '-x' is no option of domsim itself; options follow the verb, and the verbs are "},
    };
    for (const auto& c : cases) {
        auto run = domsim(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        // Fatal, because the search below starts at the message's length and needs an output at
        // least that long. It also rules out an empty output, for which find and size() - 1 would
        // both give npos in the newline check.
        ASSERT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        std::size_t at = c.message.size();
        for (const char* verb : kVerbs) {
            const auto found = run.err.find(verb, at);
            EXPECT_NE(found, std::string::npos) << verb << " in order in: " << run.err;
            // Each search begins where the last verb was found, so the names must come in this
            // order while other verbs may stand between them. A missing verb leaves the position
            // alone, and the later ones are still checked.
            if (found != std::string::npos) at = found;
        }
    }
    EXPECT_EQ(domsim({"--help"}).exitCode, 0);
}

TEST(DomsimMessages, NumbersOutOfRangeSayTheRange) {
    TempDir work;
    const std::string dir = (work.path() / "server").string();
    // A value that reads as a whole number is answered with the limit it breaks, other text is
    // quoted back: '-5' gets the minimum, '2.5' and '+1' the quoted form. 99999999999999999999
    // does not fit in 64 bits and still counts as too large, not as malformed.
    const struct {
        std::string option, value, message;
    } cases[] = {
        {"--mailfiles", "0", "--mailfiles must be at least 1"},
        {"--mailfiles", "-5", "--mailfiles must be at least 1"},
        {"--mailfiles", "abc", "--mailfiles must be a whole number of at least 1, not 'abc'"},
        {"--mailfiles", "2.5", "--mailfiles must be a whole number of at least 1, not '2.5'"},
        {"--mailfiles", "0x10", "--mailfiles must be a whole number of at least 1, not '0x10'"},
        {"--mailfiles", "2147483648", "--mailfiles must be at most 2147483647"},
        {"--docs", "-1", "--docs must be at least 0"},
        {"--docs", "1e3", "--docs must be a whole number of at least 0, not '1e3'"},
        {"--docs", "99999999999999999999", "--docs must be at most 2147483647"},
        {"--seed", "-1", "--seed must be at least 0"},
        {"--seed", "18446744073709551616", "--seed must be at most 18446744073709551615"},
        {"--seed", "+1", "--seed must be a whole number of at least 0, not '+1'"},
    };
    for (const auto& c : cases) {
        auto run = domsim({"generate", dir, c.option, c.value});
        EXPECT_NE(run.exitCode, 0) << c.option << " " << c.value;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message);
        EXPECT_LT(run.err.size(), 120u) << run.err;
        // The rows share one directory name, so a refused run must leave nothing there for the
        // next row or for the accepted run below.
        EXPECT_FALSE(fs::exists(dir)) << c.option << " " << c.value;
    }

    auto made = domsim({"generate", dir, "--mailfiles", "1", "--docs", "0", "--seed", "18446744073709551615"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(fs::exists(fs::path(dir) / "notes.ini"));
    auto help = domsim({"generate", "--help"});
    EXPECT_NE(help.out.find("--mailfiles N=20"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("(a whole number of at least 1)"), std::string::npos) << help.out;
}

}  // namespace
