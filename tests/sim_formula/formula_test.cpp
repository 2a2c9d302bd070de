/*
 * Tests the formula language from source text to result: a formula is compiled, then run against
 * sample notes to give a selection, a value or a status. Tables of cases drive most tests, and the
 * formula text is added to each failed check there to show which row broke. Values are compared as
 * the text that describe makes of them, which includes the kind, so a number 3 and a text 3 don't
 * pass for each other. Later tests cover evaluation failures, error positions, copies and moves,
 * size limits and key texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/formula.h"
#include "plat/codes.h"
#include "sample_note.h"
#include "time/timecore.h"

namespace {

using namespace formula_test;
using sim::formula::CompileError;
using sim::formula::Formula;

// Prints only the list that belongs to the value's kind, so leftovers in the other lists don't
// show. No entries at all gives texts[], while one empty text gives texts["",]; several tests
// depend on that difference.
std::string describe(const Value& v) {
    std::string out;
    switch (v.kind) {
        case Value::Kind::Text:
            out = "texts[";
            for (const auto& s : v.texts) out += "\"" + s + "\",";
            break;
        case Value::Kind::Number:
            out = "numbers[";
            for (double n : v.numbers) out += sim::formula::numberText(n) + ",";
            break;
        case Value::Kind::Time:
            out = "times[";
            for (const auto& t : v.times) out += sim::formula::timeText(t) + ",";
            break;
    }
    return out + "]";
}

// Compiles a formula that is expected to be valid. If it isn't, the failure is recorded and @False
// is returned, so a loop over cases has a usable formula and goes on to its next row.
Formula compiled(const std::string& text) {
    CompileError error;
    auto f = Formula::compile(text, &error);
    if (!f) {
        ADD_FAILURE() << "does not compile: " << text << ": " << error.message;
        return *Formula::compile("@False");
    }
    return *f;
}

// The document that most tables run against, built on first use and then shared. NoValues exists
// but has no entries, whereas Missing, used by many formulas, isn't defined here at all; the two
// behave differently in lists and in @IsAvailable. SampleNote keeps a record of the names it was
// asked for, so a test that checks that record needs a note of its own.
const SampleNote& person() {
    static const SampleNote note{
        {"Form", text("Person")},
        {"Type", text("Person")},
        {"FullName", texts({"CN=John Doe/O=Acme", "John Doe"})},
        {"ShortName", text("jdoe")},
        {"MailServer", text("CN=Mail01/O=Acme")},
        {"MailFile", text("mail/jdoe")},
        {"MailSystem", text("1")},
        {"Count", number(3)},
        {"Flags", numbers({0, 2})},
        {"Zeros", numbers({0, 0})},
        {"NoValues", texts({})},
    };
    return note;
}

struct SelectCase {
    const char* formula;
    bool selected;
};

TEST(FormulaSelect, OperatorsAndFunctionsOnAPersonDocument) {
    // Some rows need working out. !Form is true because a text is never true. !Form = "Memo" is
    // read as (!Form) = "Memo", a truth value against a text, and so is false. Type = "Person" |
    // Form = "Memo" & MailSystem = "2" is true | (false & false), hence true; with the brackets
    // moved it is (true | false) & false, hence false. "B" < "a" holds because capitals come first
    // in character order. Count > "2" is false, as a number and a text have no order between them.
    const SelectCase cases[] = {
        {"SELECT @All", true},
        {"@True", true},
        {"@False", false},
        {"select Form = \"Person\"", true},
        // items are named without regard to case, texts are compared exactly
        {"form = \"Person\"", true},
        {"Form = \"person\"", false},
        {"Form != \"Person\"", false},
        {"Form != \"Memo\"", true},
        // multi-value: any pair; != is the negation of =
        {"FullName = \"John Doe\"", true},
        {"FullName != \"John Doe\"", false},
        {"FullName != \"Jane Roe\"", true},
        {"FullName = \"Jane Roe\" : \"John Doe\"", true},
        {"FullName = \"Jane Roe\" : \"Max\"", false},
        // a missing item, and an item without values, is the empty text
        {"Missing = \"\"", true},
        {"Missing != \"\"", false},
        {"Missing = \"x\"", false},
        {"NoValues = \"\"", true},
        // numbers numerically; text against number never equal
        {"Count = 3", true},
        {"Count = 3.0", true},
        {"Count = 0.3e1", true},
        {"Count = \"3\"", false},
        {"Count != \"3\"", true},
        {"Count > 2", true},
        {"Count < 2", false},
        {"Count >= 3", true},
        {"Count <= 3", true},
        {"Count > \"2\"", false},
        {"-Count < 0", true},
        {"Count = --3", true},
        {"Flags = 2", true},
        {"Flags > 5", false},
        {"\"b\" > \"a\"", true},
        {"\"B\" < \"a\"", true},
        {"\"ab\" <= \"ab\"", true},
        // truth: a non-zero number; a text is never true
        {"Flags", true},
        {"Zeros", false},
        {"!Flags", false},
        {"SELECT \"1\"", false},
        {"!Form", true},
        {"Form = \"Person\" & MailSystem = \"1\"", true},
        {"Form = \"Memo\" & MailSystem = \"1\"", false},
        {"Form = \"Memo\" | MailSystem = \"1\"", true},
        {"Form = \"Memo\" | MailSystem = \"2\"", false},
        // & binds tighter than |
        {"Type = \"Person\" | Form = \"Memo\" & MailSystem = \"2\"", true},
        {"(Type = \"Person\" | Form = \"Memo\") & MailSystem = \"2\"", false},
        // ! binds tighter than =, ':' tighter than =
        {"!Form = \"Memo\"", false},
        {"!(Form = \"Memo\")", true},
        {"MailSystem = \"2\" : \"1\"", true},
        // statements: SELECT counts wherever it stands, else the last statement
        {"Form = \"Memo\"; SELECT Type = \"Person\"", true},
        {"SELECT Form = \"Memo\"; Type = \"Person\"", false},
        {"Form = \"Memo\"; Type = \"Person\"", true},
        {"SELECT @All;", true},
        // functions
        {"@If(MailSystem = \"1\"; @True; @False)", true},
        {"@If(Form = \"Memo\"; 1; Form = \"Person\"; 2; 0) = 2", true},
        {"@If(Form = \"Memo\"; 1; 0)", false},
        {"@IsAvailable(MailFile)", true},
        {"@IsAvailable(mailfile)", true},
        {"@IsAvailable(Missing)", false},
        {"@isavailable(NoValues)", true},
        {"@Name([Abbreviate]; MailServer) = \"Mail01/Acme\"", true},
        {"@Name([CN]; MailServer) = \"Mail01\"", true},
        {"@LowerCase(Form) = \"person\"", true},
        {"@UpperCase(Form) = \"PERSON\"", true},
        {"@Contains(FullName; \"Doe\")", true},
        {"@Contains(FullName; \"doe\")", false},
        {"@Contains(FullName; \"x\" : \"/O=\")", true},
        {"@Begins(MailFile; \"mail/\")", true},
        {"@Begins(MailFile; \"jdoe\")", false},
        {"@Elements(FullName) = 2", true},
        {"@Elements(Missing) = 0", true},
        {"@Trim(\"  a   b \") = \"a b\"", true},
        {"@Text(Count) = \"3\"", true},
        {"@Left(MailFile; 4) = \"mail\"", true},
        {"@Right(MailFile; 4) = \"jdoe\"", true},
        {"@Left(MailFile; \"/\") = \"mail\"", true},
        {"@Right(MailFile; \"/\") = \"jdoe\"", true},
        {" \n\tSELECT\n  Form\n=\"Person\"\n", true},
    };
    for (const auto& c : cases) {
        // The same shared note serves all rows, so no row may depend on what an earlier one did.
        EXPECT_EQ(compiled(c.formula).selects(person()), c.selected) << c.formula;
    }
}

TEST(FormulaSelect, DirectorySearchFormula) {
    const std::string formula = "SELECT (Type = \"Person\" | Form = \"Database\") & MailFile != \"\"";
    Formula f = compiled(formula);
    // Each row carries its own document, since here the formula stays the same and the note
    // varies.
    struct Case {
        const char* what;
        SampleNote note;
        bool selected;
    };
    // Persons qualify by Type and mail-in databases by Form, and either way MailFile must hold
    // something. An absent MailFile reads as the empty text, so it fails the != "" test just as an
    // empty one does. The group has a mail file but fails the first half of the condition.
    const Case cases[] = {
        {"person with a mail file", {{"Form", text("Person")}, {"Type", text("Person")}, {"MailFile", text("mail/jdoe")}}, true},
        {"person with an empty mail file", {{"Form", text("Person")}, {"Type", text("Person")}, {"MailFile", text("")}}, false},
        {"person without a mail file", {{"Form", text("Person")}, {"Type", text("Person")}}, false},
        {"mail-in database", {{"Form", text("Database")}, {"FullName", text("Sales")}, {"MailFile", text("mail/sales.nsf")}}, true},
        {"mail-in database without a mail file", {{"Form", text("Database")}}, false},
        {"group with a mail file", {{"Form", text("Group")}, {"Type", text("Group")}, {"MailFile", text("mail/g")}}, false},
        {"document without items", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(f.selects(c.note), c.selected) << c.what;
    // The source text comes back unchanged, not rebuilt from the compiled form.
    EXPECT_EQ(f.text(), formula);
}

struct ValueCase {
    const char* formula;
    Value expected;
};

TEST(FormulaEvaluate, KeyColumnValues) {
    // An item without values adds nothing to a list, so NoValues : ShortName is just jdoe, but a
    // missing item evaluates to one empty text. List functions work entry by entry:
    // @Left(FullName; 2) gives CN and Jo. @Trim also drops entries that end up empty. O=Acme has
    // no common name and gives an empty text, while Plain is returned as it is. @UpperCase leaves
    // ä alone. A comparison yields the number 1 when true. "1; 2" gives its last statement, but
    // "SELECT 1; 2" gives what SELECT chose.
    const ValueCase cases[] = {
        {"FullName : ShortName", texts({"CN=John Doe/O=Acme", "John Doe", "jdoe"})},
        {"\"Databases\"", texts({"Databases"})},
        {"@Name([Abbreviate]; MailServer)", texts({"Mail01/Acme"})},
        {"@Name([Abbreviate]; FullName)", texts({"John Doe/Acme", "John Doe"})},
        {"@Name([CN]; \"CN=John Doe/OU=Sales/O=Acme\" : \"Jane Roe/Acme\" : \"O=Acme\" : \"Plain\")",
         texts({"John Doe", "Jane Roe", "", "Plain"})},
        {R"("a\"b" : "c\\d" : "")", texts({"a\"b", "c\\d", ""})},
        {"Missing", texts({""})},
        {"NoValues", texts({})},
        {"NoValues : ShortName", texts({"jdoe"})},
        {"Count : 4.5", numbers({3, 4.5})},
        {"Count : Flags", numbers({3, 0, 2})},
        {"-Flags", numbers({-0.0, -2})},
        {"@Trim(\" x \" : \"\" : \"  \")", texts({"x"})},
        {"@If(Form = \"Memo\"; \"mail\"; \"other\")", texts({"other"})},
        {"@Elements(FullName : ShortName)", numbers({3})},
        {"@Text(Flags)", texts({"0", "2"})},
        {"@Text(Form)", texts({"Person"})},
        {"@LowerCase(FullName)", texts({"cn=john doe/o=acme", "john doe"})},
        {"@UpperCase(\"ä-b\")", texts({"ä-B"})},
        {"@Left(\"abc\"; 10)", texts({"abc"})},
        {"@Right(\"abc\"; 0)", texts({""})},
        {"@Left(\"abc\"; -1)", texts({""})},
        {"@Left(\"a/b\"; \"x\")", texts({""})},
        {"@Left(FullName; 2)", texts({"CN", "Jo"})},
        {"Form = \"Person\"", numbers({1})},
        {"1; 2", numbers({2})},
        {"SELECT 1; 2", numbers({1})},
    };
    for (const auto& c : cases) {
        Value v = compiled(c.formula).evaluate(person());
        // Both sides go through describe, so a mismatch prints readable values and a difference in
        // kind counts too.
        EXPECT_EQ(describe(v), describe(c.expected)) << c.formula;
    }
}

TEST(FormulaEvaluate, FailureSelectsNothingAndYieldsNoValue) {
    // Each row fails on the shared person, through a number given to a text function, a list of
    // mixed kinds, a negated text or an argument without entries. A failure is not the same as
    // false: in the second row, negation must not turn it into true. In "@UpperCase(Count); @True"
    // the first statement fails the whole formula although the last one is fine. In the final row
    // the left side of | is false, so the failing right side is evaluated.
    const char* failing[] = {
        "@UpperCase(Count) = \"3\"",
        "!(@UpperCase(Count) = \"3\")",
        "@Name([Abbreviate]; Count)",
        "Form : Count",
        "-Form",
        "@Left(MailFile; NoValues)",
        "@Contains(Count; \"3\")",
        "@UpperCase(Count); @True",
        "@IsAvailable(Missing) | @LowerCase(Count) = \"\"",
    };
    for (const char* text : failing) {
        Formula f = compiled(text);
        EXPECT_FALSE(f.selects(person())) << text;
        // Filled beforehand to show that a failure empties the output and doesn't leave an old
        // value that could be taken for a result.
        Value out = Value::text("stale");
        EXPECT_EQ(f.evaluateInto(person(), out), plat::status::kFormulaEval) << text;
        EXPECT_EQ(describe(out), describe(texts({}))) << text;
        // evaluate has no status to return, so a caller sees a failure only as a text value
        // without entries.
        EXPECT_EQ(describe(f.evaluate(person())), describe(texts({}))) << text;
    }
}

TEST(FormulaEvaluate, ShortCircuitSkipsTheFailingSide) {
    // Upper-casing a number fails the whole formula, so true can only come out here if the right
    // side was never evaluated.
    EXPECT_TRUE(compiled("@True | @UpperCase(Count) = \"\"").selects(person()));
    EXPECT_FALSE(compiled("@False & @UpperCase(Count) = \"\"").selects(person()));
    // Only the chosen branch of @If is evaluated; the other would fail.
    EXPECT_TRUE(compiled("@If(@True; 1; @UpperCase(Count))").selects(person()));
}

TEST(FormulaEvaluate, TimesCompareInTimeOrder) {
    auto at = [](const char* text) { return *sim::timecore::parseFixtureTime(text); };
    plat::Timestamp early = at("2019-05-01T10:00:00Z"), late = at("2026-01-02T03:04:05Z");
    SampleNote note{{"Sent", Value::timeList({early, late})}, {"Late", Value::time(late)}, {"Early", Value::time(early)},
                    {"None", Value::time(sim::timecore::minimum())}};
    // Sent holds both times, and a comparison is true if any pair satisfies it: Sent = Late
    // matches through the second entry, and Sent > Early through the same one. The minimum time
    // sorts before an ordinary one. A text that spells the same moment still isn't equal to a
    // time.
    const SelectCase cases[] = {
        {"Sent = Late", true},
        {"Early = Late", false},
        {"Early != Late", true},
        {"Early < Late", true},
        {"Late < Early", false},
        {"Late >= Early", true},
        {"Sent > Early", true},
        {"None < Early", true},
        {"Sent = \"2019-05-01T10:00:00Z\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(compiled(c.formula).selects(note), c.selected) << c.formula;
    EXPECT_EQ(describe(compiled("Sent").evaluate(note)), describe(Value::timeList({early, late})));
    // @Text turns each time into its own text, written in UTC with a closing Z, in the order of
    // the list.
    EXPECT_EQ(describe(compiled("@Text(Sent)").evaluate(note)), describe(texts({"2019-05-01T10:00:00Z", "2026-01-02T03:04:05Z"})));
}

TEST(FormulaEvaluate, ItemNamesArePassedAsWritten) {
    SampleNote note{{"MailFile", text("x")}};
    // $Conflict is missing, so @IsAvailable gives 0 and the comparison with 0 is true. The left
    // side has to be true as well, or & would skip the right side and the second name would never
    // be asked for.
    EXPECT_TRUE(compiled("mAiLfIlE = \"x\" & @IsAvailable($Conflict) = 0").selects(note));
    // The formula hands on names in their written case and in order of evaluation. Matching
    // mAiLfIlE to MailFile is therefore the note's job, and a note that compares names exactly
    // would not find the item.
    EXPECT_EQ(note.asked(), (std::vector<std::string>{"mAiLfIlE", "$Conflict"}));
}

TEST(FormulaEvaluate, ReusedOutputHoldsOnlyTheNewValue) {
    Formula f = compiled("Key");
    SampleNote numbersNote{{"Key", numbers({1, 2})}};
    SampleNote textNote{{"Key", texts({"a"})}};
    // One output value is passed through three evaluations, changing from numbers to a text to the
    // empty text. Each evaluation has to replace the previous content, not add to it.
    Value out;
    ASSERT_EQ(f.evaluateInto(numbersNote, out), plat::kNoError);
    EXPECT_EQ(describe(out), "numbers[1,2,]");
    ASSERT_EQ(f.evaluateInto(textNote, out), plat::kNoError);
    EXPECT_EQ(describe(out), "texts[\"a\",]");
    // describe shows only the list of the current kind, so the numbers left from the first note
    // need this separate check.
    EXPECT_TRUE(out.numbers.empty());
    // The note has no Key item, which counts as one empty text, so the result is a list with one
    // entry and not an empty list.
    ASSERT_EQ(f.evaluateInto(SampleNote{}, out), plat::kNoError);
    EXPECT_EQ(describe(out), "texts[\"\",]");
}

TEST(FormulaCompile, CopiesAndMovesEvaluateAlike) {
    Formula original = compiled("SELECT Form = \"Person\"");
    Formula copy = original;
    // The copy was taken before this move, so it must keep working without anything from the
    // original.
    Formula moved = std::move(original);
    // Starts with a formula that selects nothing, so the checks below pass only if the assignment
    // replaces it.
    Formula assigned = compiled("@False");
    assigned = copy;
    for (const Formula* f : {&copy, &moved, &assigned}) {
        EXPECT_TRUE(f->selects(person()));
        EXPECT_FALSE(f->selects(SampleNote{{"Form", text("Memo")}}));
        EXPECT_EQ(f->text(), "SELECT Form = \"Person\"");
    }
    // a moved-from formula is empty: it selects nothing instead of crashing
    Formula emptied = compiled("@True");
    Formula taker = std::move(emptied);
    Value out;
    EXPECT_FALSE(emptied.selects(person()));
    // The status is the one that a failed evaluation gives, so callers need no separate case for
    // an emptied formula.
    EXPECT_EQ(emptied.evaluateInto(person(), out), plat::status::kFormulaEval);
    EXPECT_TRUE(taker.selects(person()));
}

// A source text and the error it must give. Line and column count from 1 and offset from 0, so on
// the first line the column is offset + 1. Length covers the part at fault and is 0 where the text
// ends too early.
struct ErrorCase {
    std::string formula;
    plat::Status status;
    int line, column, offset, length;
};

TEST(FormulaCompile, ErrorsGiveStatusAndPosition) {
    using plat::status::kFormulaFunction;
    using plat::status::kFormulaSyntax;
    const ErrorCase cases[] = {
        {"Form = ", kFormulaSyntax, 1, 8, 7, 0},
        {"Form = \"Memo", kFormulaSyntax, 1, 8, 7, 5},
        {"@Foo(Form)", kFormulaFunction, 1, 1, 0, 4},
        {"Form = \"a\" &\n  @Bar", kFormulaFunction, 2, 3, 15, 4},
        {"a & (@upper(b))", kFormulaFunction, 1, 6, 5, 6},
        {"Form # \"x\"", kFormulaSyntax, 1, 6, 5, 1},
        {"Form = \"a\" + \"b\"", kFormulaSyntax, 1, 12, 11, 1},
        {"(Form = \"x\"", kFormulaSyntax, 1, 12, 11, 0},
        {"Form = \"x\")", kFormulaSyntax, 1, 11, 10, 1},
        {"Form \"x\"", kFormulaSyntax, 1, 6, 5, 3},
        {"SELECT", kFormulaSyntax, 1, 7, 6, 0},
        {"SELECT a;\nSELECT b", kFormulaSyntax, 2, 1, 10, 6},
        {"a = SELECT", kFormulaSyntax, 1, 5, 4, 6},
        {"", kFormulaSyntax, 1, 1, 0, 0},
        {"a ;; b", kFormulaSyntax, 1, 4, 3, 1},
        {"@", kFormulaSyntax, 1, 1, 0, 1},
        {"@1", kFormulaSyntax, 1, 1, 0, 1},
        {"a <> b", kFormulaSyntax, 1, 4, 3, 1},
        {"Form := \"x\"", kFormulaSyntax, 1, 7, 6, 1},
        {"1e999", kFormulaSyntax, 1, 1, 0, 5},
        {"@If(a; b)", kFormulaSyntax, 1, 1, 0, 3},
        {"@If(a; b; c; d)", kFormulaSyntax, 1, 1, 0, 3},
        {"@LowerCase(a; b)", kFormulaSyntax, 1, 1, 0, 10},
        {"@Contains(a)", kFormulaSyntax, 1, 1, 0, 9},
        {"@Name([Upper]; a)", kFormulaSyntax, 1, 8, 7, 5},
        {"@Name(a)", kFormulaSyntax, 1, 7, 6, 1},
        {"@Name([CN] a)", kFormulaSyntax, 1, 12, 11, 1},
        {"@All()", kFormulaSyntax, 1, 5, 4, 1},
        {"@IsAvailable(\"x\")", kFormulaSyntax, 1, 14, 13, 3},
        {"@IsAvailable(a : b)", kFormulaSyntax, 1, 16, 15, 1},
        {"@Trim", kFormulaSyntax, 1, 6, 5, 0},
        {"\"abc\\", kFormulaSyntax, 1, 1, 0, 5},
    };
    for (const auto& c : cases) {
        CompileError error;
        // Stands for a record left from earlier use; the failed compile has to overwrite it with
        // its own status.
        error.status = 1;
        auto f = Formula::compile(c.formula, &error);
        EXPECT_FALSE(f.has_value()) << c.formula;
        EXPECT_EQ(error.status, c.status) << c.formula;
        EXPECT_EQ(error.line, c.line) << c.formula;
        EXPECT_EQ(error.column, c.column) << c.formula;
        EXPECT_EQ(error.offset, c.offset) << c.formula;
        EXPECT_EQ(error.length, c.length) << c.formula;
        // The wording isn't fixed here, only that there is a message.
        EXPECT_FALSE(error.message.empty()) << c.formula;
    }
}

TEST(FormulaCompile, SuccessClearsTheErrorAndNoErrorRecordIsNeeded) {
    CompileError error;
    // Left from an earlier failure: a successful compile must reset both status and message, so
    // that one record can serve several compiles.
    error.status = plat::status::kFormulaSyntax;
    error.message = "old";
    ASSERT_TRUE(Formula::compile("@All", &error).has_value());
    EXPECT_EQ(error.status, 0);
    EXPECT_TRUE(error.message.empty());
    // The error record may be omitted; the failure then shows only as an empty result.
    EXPECT_FALSE(Formula::compile("Form =").has_value());
}

TEST(FormulaCompile, NestingAndLengthAreBounded) {
    // Builds a formula of a given depth: nested(2) is ((@True)), and negated(2) below is !!@False.
    auto nested = [](int depth) { return std::string(depth, '(') + "@True" + std::string(depth, ')'); };
    auto negated = [](int depth) { return std::string(depth, '!') + "@False"; };
    // Depth 60 must compile and 1000 must not; the tests leave open where between them the limit
    // lies.
    ASSERT_TRUE(Formula::compile(nested(60)).has_value());
    EXPECT_TRUE(Formula::compile(nested(60))->selects(SampleNote{}));
    // An odd number of negations turns @False into true, so this also shows that none of the 61 is
    // lost.
    EXPECT_TRUE(Formula::compile(negated(61))->selects(SampleNote{}));
    // Brackets and negations each add a level, so both must meet the limit.
    for (const std::string& deep : {nested(1000), negated(1000)}) {
        CompileError error;
        EXPECT_FALSE(Formula::compile(deep, &error).has_value());
        EXPECT_EQ(error.status, plat::status::kFormulaSyntax);
        // Depth shares its status with other syntax errors, so only the message tells a user what
        // to change.
        EXPECT_NE(error.message.find("deeply"), std::string::npos) << error.message;
    }
    CompileError error;
    // The text has 8 + 70000 + 1 = 70009 characters. The error is placed at the length limit,
    // offset 65535, and not at the opening quote as it would be for an unclosed text.
    EXPECT_FALSE(Formula::compile("Form = \"" + std::string(70000, 'x') + "\"", &error).has_value());
    EXPECT_EQ(error.status, plat::status::kFormulaSyntax);
    EXPECT_EQ(error.offset, 65535);
}

TEST(FormulaKeyTexts, OneTextPerValue) {
    struct Case {
        Value value;
        std::vector<std::string> keys;
    };
    // Keys keep the order and number of the entries, so an empty text stays as a key and a value
    // without entries gives none. Numbers are written without needless digits, 3 and not 3.0, and
    // 1e21 takes the exponent form. Times are converted to UTC: 12:00 at +02:00 becomes 10:00Z.
    // The two special times have no date to print and give the fixed texts "minimum" and "*".
    const Case cases[] = {
        {texts({"b", "", "a"}), {"b", "", "a"}},
        {texts({}), {}},
        {numbers({3, 0.5, -2, 1e21, 0.1, 1234567.25}), {"3", "0.5", "-2", "1e+21", "0.1", "1234567.25"}},
        {Value::timeList({*sim::timecore::parseFixtureTime("2019-05-01T12:00:00+02:00"), sim::timecore::minimum(),
                          sim::timecore::noYear()}),
         {"2019-05-01T10:00:00Z", "minimum", "*"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::formula::keyTexts(c.value), c.keys) << describe(c.value);
}

}  // namespace
