/*
 * Checks that the demo data in examples/demo.json is well formed and that the directory design
 * finds the documents it should. JSON items become formula values in toValue and are gathered into
 * a SampleNote by toNote. The first test runs this conversion over the profiles and documents of
 * each database, and the second runs view and search formulas over the documents of names.nsf. A
 * bad item is recorded as a test failure without ending the run, so a single run can report
 * several.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "formula/formula.h"
#include "sample_note.h"
#include "testing.h"
#include "time/timecore.h"

namespace {

using namespace formula_test;
using nlohmann::json;
using sim::formula::Formula;

json readJson(const std::filesystem::path& file) {
    // If the file can't be opened, parse finds no input and throws, so the test fails here and
    // doesn't go on with an empty document.
    std::ifstream in(file);
    return json::parse(in);
}

// Gives nullopt both for JSON that isn't a string and for a text that parseFixtureTime refuses, so
// callers need a single check.
std::optional<plat::Timestamp> timeOf(const json& j) {
    if (!j.is_string()) return std::nullopt;
    return sim::timecore::parseFixtureTime(j.get<std::string>());
}

// An item value in the fixture encoding; nullopt for anything the encoding does not have.
std::optional<Value> toValue(const json& j) {
    if (j.is_string()) return text(j.get<std::string>());
    if (j.is_number()) return number(j.get<double>());
    if (j.is_array()) {
        std::vector<std::string> list;
        for (const auto& e : j) {
            // One element that isn't a string rejects the whole array. An empty array passes and
            // becomes a text value without entries.
            if (!e.is_string()) return std::nullopt;
            list.push_back(e.get<std::string>());
        }
        return texts(list);
    }
    // Null and booleans end here, as they are neither text, number, array nor object.
    if (!j.is_object()) return std::nullopt;
    // Asking for exactly one key means that an object with a stray extra field is refused and not
    // read in part.
    if (j.size() == 1 && j.contains("time")) {
        auto t = timeOf(j["time"]);
        // The optional is spelled out because a Value and nullopt have no common type for the two
        // branches.
        return t ? std::optional<Value>(Value::time(*t)) : std::nullopt;
    }
    if (j.size() == 1 && j.contains("times") && j["times"].is_array()) {
        std::vector<plat::Timestamp> list;
        for (const auto& e : j["times"]) {
            auto t = timeOf(e);
            if (!t) return std::nullopt;
            list.push_back(*t);
        }
        return Value::timeList(list);
    }
    if (j.size() == 1 && j.contains("numbers") && j["numbers"].is_array()) {
        std::vector<double> list;
        for (const auto& e : j["numbers"]) {
            if (!e.is_number()) return std::nullopt;
            list.push_back(e.get<double>());
        }
        return numbers(list);
    }
    // Both kinds are reduced to their plain text, so a formula can't tell them from an ordinary
    // text item.
    for (const char* key : {"rfc822", "richtext"})
        if (j.size() == 1 && j.contains(key) && j[key].is_string()) return text(j[key].get<std::string>());
    // The hex digits are passed on as text without being decoded. A negative or fractional type
    // number fails the unsigned check.
    if (j.size() == 2 && j.contains("type") && j["type"].is_number_unsigned() && j.contains("hex") && j["hex"].is_string())
        return text(j["hex"].get<std::string>());
    return std::nullopt;
}

SampleNote toNote(const json& items, const std::string& where) {
    std::vector<std::pair<std::string, Value>> list;
    for (const auto& [name, value] : items.items()) {
        // An item that can't be converted is reported with its place and left out, and the note is
        // built from the others.
        auto v = toValue(value);
        EXPECT_TRUE(v.has_value()) << where << "." << name << " is not in the fixture encoding: " << value.dump();
        if (v) list.emplace_back(name, *v);
    }
    return SampleNote(std::move(list));
}

class DemoFixture : public ::testing::Test {
protected:
    // gtest creates a new fixture object for each test, so the file is read again and no test sees
    // changes made by another.
    json demo = readJson(testing_support::sourcePath("examples/demo.json"));
};

TEST_F(DemoFixture, EveryItemAndTimeUsesTheFixtureEncoding) {
    ASSERT_TRUE(timeOf(demo.at("clock")).has_value());
    EXPECT_EQ(demo.at("server"), "CN=Mail01/O=Acme");
    EXPECT_EQ(demo.at("timezone"), "Europe/Berlin");
    for (const auto& [path, db] : demo.at("databases").items()) {
        // A design is optional; where one is named, it is the name of a template file without its
        // .json ending.
        if (db.contains("design")) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(QUORVEL_TEMPLATES_DIR) / (db["design"].get<std::string>() + ".json"))) << path;
        }
        // The default makes a database without this key loop zero times. The named copy must
        // outlive the loop, since items() only refers to the JSON it was called on.
        const json profiles = db.value("profiles", json::object());
        // Called for the checks inside toNote; the note it returns isn't needed.
        for (const auto& [name, items] : profiles.items()) toNote(items, path + ".profiles." + name);
        const json documents = db.value("documents", json::array());
        std::size_t i = 0;
        for (const auto& doc : documents) {
            std::string where = path + ".documents[" + std::to_string(i++) + "]";
            toNote(doc.value("items", json::object()), where);
            for (const char* key : {"created", "addedToFile"}) {
                if (doc.contains(key)) {
                    EXPECT_TRUE(timeOf(doc[key]).has_value()) << where << "." << key;
                }
            }
            const json attachments = doc.value("attachments", json::array());
            for (const auto& size : attachments) EXPECT_TRUE(size.is_number_unsigned()) << where;
        }
    }
}

// What the work queue, the data folder scan and the look-ups of the demo find through the
// directory design's views and the directory search formula.
TEST_F(DemoFixture, DirectoryViewsAndSearchFindTheIntendedDocuments) {
    json design = readJson(std::filesystem::path(QUORVEL_TEMPLATES_DIR) / "directory.json");
    // Compiles the selection and key formulas of the named view. For an unknown name it records a
    // failure and returns a pair that selects nothing, so the checks after it still run.
    auto view = [&](const std::string& name) {
        for (const auto& v : design.at("views"))
            if (v.at("name") == name) return std::make_pair(*Formula::compile(v.at("selection").get<std::string>()), *Formula::compile(v.at("key").get<std::string>()));
        ADD_FAILURE() << "no view " << name;
        return std::make_pair(*Formula::compile("@False"), *Formula::compile("\"\""));
    };
    // Changes only the letters A to Z, so the result doesn't depend on the locale.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    auto [mailUsers, mailUsersKey] = view("Mail Users");
    auto [mailIn, mailInKey] = view("Mail-In Databases");
    auto [users, usersKey] = view("$Users");
    Formula search = *Formula::compile("SELECT (Type = \"Person\" | Form = \"Database\") & MailFile != \"\"");

    std::set<std::string> underThisServer, mailInDatabases, searched, userKeys;
    const json& docs = demo.at("databases").at("names.nsf").at("documents");
    for (std::size_t i = 0; i < docs.size(); ++i) {
        SampleNote note = toNote(docs[i].at("items"), "names.nsf");
        const json& items = docs[i].at("items");
        // FullName may be a list or a single text. The first entry stands for the document in the
        // sets below, and a missing item gives an empty name.
        std::string name = items.contains("FullName") && items["FullName"].is_array() ? items["FullName"][0].get<std::string>()
                                                                                     : items.value("FullName", "");
        if (mailUsers.selects(note))
            for (const auto& key : sim::formula::keyTexts(mailUsersKey.evaluate(note)))
                if (lower(key) == "mail01/acme") underThisServer.insert(name);
        // The whole key list is compared, so a document with a second key beside Databases
        // wouldn't count.
        if (mailIn.selects(note) && sim::formula::keyTexts(mailInKey.evaluate(note)) == std::vector<std::string>{"Databases"})
            mailInDatabases.insert(name);
        if (search.selects(note)) searched.insert(name);
        if (users.selects(note))
            for (const auto& key : sim::formula::keyTexts(usersKey.evaluate(note))) userKeys.insert(key);
    }
    EXPECT_EQ(underThisServer, (std::set<std::string>{"CN=John Doe/O=Acme", "CN=Jane Roe/O=Acme", "CN=Ina Net/O=Acme",
                                                      "CN=Eve Empty/O=Acme", "CN=Gary Gone/O=Acme",
                                                      "CN=Walter Wrong/O=Acme", "CN=Dora Damaged/O=Acme"}));
    EXPECT_EQ(mailInDatabases, (std::set<std::string>{"Sales", "Support"}));
    // Eve Empty is in the view's set above but must not be in the search's, so the two look-ups
    // aren't interchangeable.
    EXPECT_EQ(searched.count("CN=Eve Empty/O=Acme"), 0u);
    EXPECT_EQ(searched.count("CN=Max Mustermann/O=Acme"), 1u);
    EXPECT_EQ(searched.count("Support"), 1u);
    // This counts distinct names: documents that share a name would count once.
    EXPECT_EQ(searched.size(), 9u);
    // the archive owners: one listed, one not
    EXPECT_EQ(userKeys.count("CN=John Doe/O=Acme"), 1u);
    EXPECT_EQ(userKeys.count("CN=Fred Former/O=Acme"), 0u);
}

}  // namespace
