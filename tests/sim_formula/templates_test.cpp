/*
 * Checks the JSON template files by compiling the formulas of their views and running them on
 * sample notes. Two tests look at the JSON alone: the template facts of four named files, and the
 * exact set of view names in one of them. The last test compiles the views into a list, then looks
 * each sample case up there by design and view name and compares selection and keys with what the
 * case expects. While doing so it notes which outcomes were expected for each view, so a compiled
 * view without both a matching and a non-matching sample fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formula/formula.h"
#include "sample_note.h"

namespace {

using namespace formula_test;
using sim::formula::CompileError;
using sim::formula::Formula;

// A file that cannot be opened gives the parser no input, so the parse throws and the test that
// asked fails.
nlohmann::json readJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

std::filesystem::path templatesDir() { return QUORVEL_TEMPLATES_DIR; }

struct CompiledView {
    // The design is the file name without ".json". Together with the view name it is what a sample
    // case is matched by.
    std::string design, name;
    Formula selection, key;
};

// Every view of every template file, compiled; a formula that does not compile fails the test.
std::vector<CompiledView> compileAllViews() {
    std::vector<CompiledView> views;
    for (const auto& entry : std::filesystem::directory_iterator(templatesDir())) {
        if (entry.path().extension() != ".json") continue;
        std::string design = entry.path().stem().string();
        nlohmann::json db = readJson(entry.path());
        // A file without "views" adds nothing here, because the default is an empty array. A view
        // without "name", "selection" or "key" throws from at().
        for (const auto& view : db.value("views", nlohmann::json::array())) {
            std::string name = view.at("name").get<std::string>();
            // Each formula has its own error, so when both fail to compile both messages are
            // printed.
            CompileError selectionError, keyError;
            auto selection = Formula::compile(view.at("selection").get<std::string>(), &selectionError);
            auto key = Formula::compile(view.at("key").get<std::string>(), &keyError);
            // EXPECT is needed because a fatal ASSERT returns no value and this function returns a
            // list. It also lets the loop go on and report the other broken formulas.
            EXPECT_TRUE(selection.has_value()) << design << " " << name << ": " << selectionError.message;
            EXPECT_TRUE(key.has_value()) << design << " " << name << ": " << keyError.message;
            // A view with a broken formula is left out of the list, so a sample case naming it
            // later fails as not in the templates.
            if (selection && key) views.push_back({design, name, *selection, *key});
        }
    }
    return views;
}

TEST(Templates, EachFileIsOneDatabaseWithTemplateBuildAndViews) {
    // Keyed by file name without extension; the pair holds the expected template name and build.
    const std::map<std::string, std::pair<std::string, std::string>> builds = {
        {"directory", {"StdR9Names", "9.0.1"}},
        {"userlicenses", {"UserLicenses", "9.0.1"}},
        {"traveler", {"LotusTraveler", "9.0.1"}},
        {"quorvel", {"Quorvel", "2.0.1"}},
    };
    for (const auto& [design, build] : builds) {
        nlohmann::json db = readJson(templatesDir() / (design + ".json"));
        // The at() calls below need an object, so the test ends here for any other kind of JSON.
        ASSERT_TRUE(db.is_object()) << design;
        EXPECT_EQ(db.at("templateBuild").at("name"), build.first) << design;
        EXPECT_EQ(db.at("templateBuild").at("build"), build.second) << design;
        EXPECT_TRUE(db.at("title").is_string()) << design;
        EXPECT_TRUE(db.at("inheritsFrom").is_string()) << design;
        std::set<std::string> names;
        for (const auto& view : db.at("views")) {
            EXPECT_TRUE(view.at("categorized").is_boolean()) << design;
            // insert() gives false in second when the set already holds the name, which is how a
            // repeated view name is found.
            EXPECT_TRUE(names.insert(view.at("name").get<std::string>()).second) << design << " repeats a view name";
        }
    }
}

TEST(Templates, QuorvelHasExactlyTheSevenViews) {
    nlohmann::json db = readJson(templatesDir() / "quorvel.json");
    std::set<std::string> names;
    for (const auto& view : db.at("views")) names.insert(view.at("name"));
    // Comparing whole sets catches a missing view as well as an additional one. A name listed
    // twice would collapse into one entry here; the uniqueness check in the test above covers
    // that.
    EXPECT_EQ(names, (std::set<std::string>{"$AllMain", "$AllMainNonOrphan", "$AllMainMailByServer",
                                            "$AllMainArchiveByServer", "$AllMainOrphanByServer",
                                            "$AllMailStats", "$AllCalStats"}));
}

struct ViewCase {
    const char* design;
    const char* view;
    SampleNote note;
    bool selected;
    // Expected key texts in order. For a note that is not selected the key formula is not
    // evaluated, so the list stays empty.
    std::vector<std::string> keys;  // only for selected notes
};

// Any time would do: no expected key below contains it.
const plat::Timestamp kSomeTime{{1, 2}};
const Value kOwner = text("CN=John Doe/O=Acme");

// The type argument is what tells these notes apart: with "0" to "2" the note belongs to
// $AllMainNonOrphan, with "3" to $AllMainOrphanByServer. RepID and mfServer must stay equal to rep
// and server in the test below, which are the expected keys.
SampleNote summary(const char* type) {
    return {{"Form", text("Main")}, {"RepID", text("000000AB00000001")}, {"mfType", text(type)},
            {"mfServer", text("CN=Mail01/O=Acme")}};
}

// Has the same RepID as a summary note but no mfType, so the form has to keep the two kinds apart
// in the views.
SampleNote statistics(const char* form) {
    return {{"Form", text(form)}, {"RepID", text("000000AB00000001")}, {"InfoDate", number(2019)}};
}

TEST(Templates, ViewsSelectAndKeySampleNotes) {
    // The two full names and the short name become three keys in $Users, in that order. In Mail
    // Users the server "CN=Mail01/O=Acme" appears in its short form, "Mail01/Acme".
    const SampleNote person{{"Form", text("Person")}, {"Type", text("Person")},
                            {"FullName", texts({"CN=John Doe/O=Acme", "John Doe"})}, {"ShortName", text("jdoe")},
                            {"MailServer", text("CN=Mail01/O=Acme")}, {"MailSystem", text("1")},
                            {"MailFile", text("mail/jdoe")}};
    // Lacks the mail items and the short name. It must drop out of Mail Users yet stay in $Users,
    // where the missing ShortName still gives a second, empty key.
    const SampleNote personWithoutServer{{"Form", text("Person")}, {"Type", text("Person")},
                                         {"FullName", text("CN=Jane Roe/O=Acme")}};
    // Its expected key, "Databases", is in none of its items, so the view's formula has to supply
    // that text itself.
    const SampleNote mailIn{{"Form", text("Database")}, {"FullName", text("Sales")},
                            {"MailServer", text("CN=Mail01/O=Acme")}, {"MailFile", text("mail/sales")}};
    const SampleNote device{{"Form", text("Device")}, {"username", kOwner}, {"device_provider", text("Apple")},
                            {"lastSyncTime", Value::time(kSomeTime)}};
    const std::string rep = "000000AB00000001", server = "CN=Mail01/O=Acme";
    const ViewCase cases[] = {
        {"directory", "Mail Users", person, true, {"Mail01/Acme"}},
        {"directory", "Mail Users", personWithoutServer, false, {}},
        {"directory", "Mail Users", mailIn, false, {}},
        {"directory", "Mail-In Databases", mailIn, true, {"Databases"}},
        {"directory", "Mail-In Databases", person, false, {}},
        {"directory", "$Users", person, true, {"CN=John Doe/O=Acme", "John Doe", "jdoe"}},
        {"directory", "$Users", personWithoutServer, true, {"CN=Jane Roe/O=Acme", ""}},
        {"directory", "$Users", mailIn, false, {}},
        {"userlicenses", "$LicUsers", {{"UserName", kOwner}, {"Timestamp", Value::time(kSomeTime)}}, true, {"CN=John Doe/O=Acme"}},
        {"userlicenses", "$LicUsers", {{"Timestamp", Value::time(kSomeTime)}}, false, {}},
        {"traveler", "vDeviceS", device, true, {"CN=John Doe/O=Acme"}},
        {"traveler", "vDeviceS", {{"Form", text("Settings")}, {"username", kOwner}}, false, {}},
        {"traveler", "(TravelerDB)", device, true, {"Apple"}},
        {"traveler", "(TravelerDB)", {{"Form", text("Settings")}}, false, {}},
        {"quorvel", "$AllMain", summary("3"), true, {rep}},
        {"quorvel", "$AllMain", statistics("mailStats"), false, {}},
        {"quorvel", "$AllMainNonOrphan", summary("0"), true, {rep}},
        {"quorvel", "$AllMainNonOrphan", summary("1"), true, {rep}},
        {"quorvel", "$AllMainNonOrphan", summary("2"), true, {rep}},
        {"quorvel", "$AllMainNonOrphan", summary("3"), false, {}},
        {"quorvel", "$AllMainNonOrphan", {{"Form", text("Main")}, {"RepID", text(rep)}}, false, {}},
        {"quorvel", "$AllMainMailByServer", summary("0"), true, {server}},
        {"quorvel", "$AllMainMailByServer", summary("1"), true, {server}},
        {"quorvel", "$AllMainMailByServer", summary("2"), false, {}},
        {"quorvel", "$AllMainMailByServer", summary("3"), false, {}},
        {"quorvel", "$AllMainArchiveByServer", summary("2"), true, {server}},
        {"quorvel", "$AllMainArchiveByServer", summary("0"), false, {}},
        {"quorvel", "$AllMainOrphanByServer", summary("3"), true, {server}},
        {"quorvel", "$AllMainOrphanByServer", summary("1"), false, {}},
        {"quorvel", "$AllMailStats", statistics("mailStats"), true, {rep}},
        {"quorvel", "$AllMailStats", statistics("calStats"), false, {}},
        {"quorvel", "$AllCalStats", statistics("calStats"), true, {rep}},
        {"quorvel", "$AllCalStats", summary("0"), false, {}},
    };
    std::vector<CompiledView> views = compileAllViews();
    // With no views the last loop would run zero times and check nothing.
    ASSERT_FALSE(views.empty());
    // Maps design and view name to the outcomes its cases expect. Being a set of bool, it has at
    // most two members.
    std::map<std::string, std::set<bool>> outcomes;
    for (const auto& c : cases) {
        std::string where = std::string(c.design) + " " + c.view;
        auto view = std::find_if(views.begin(), views.end(),
                                 [&](const CompiledView& v) { return v.design == c.design && v.name == c.view; });
        // Fatal, because the iterator is dereferenced right after.
        ASSERT_NE(view, views.end()) << where << " is not in the templates";
        EXPECT_EQ(view->selection.selects(c.note), c.selected) << where;
        if (c.selected) {
            EXPECT_EQ(sim::formula::keyTexts(view->key.evaluate(c.note)), c.keys) << where;
        }
        // Stores the expected outcome, not the actual one, so a wrong selection is reported once
        // and does not also show up as a missing sample.
        outcomes[where].insert(c.selected);
    }
    for (const auto& view : views) {
        std::string where = view.design + " " + view.name;
        // Indexing the map creates an empty set for a view that no case mentions, so its size is 0
        // and it fails here. A view added to a template therefore needs two samples in the table
        // above.
        EXPECT_EQ(outcomes[where].size(), 2u) << where << " needs a matching and a non-matching sample";
    }
}

}  // namespace
