// The keys a view gives a document are the same whether its selection's leading text test
// turns the document away first or the whole formula is evaluated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/viewindex.h"

namespace {

using sim::store::ViewDesign;
using sim::store::values::Item;
using sim::store::values::ItemList;
using sim::store::values::numberItem;
using sim::store::values::textItem;
using sim::store::values::textListItem;

ViewDesign design(const std::string& selection) {
    return ViewDesign::fromItems(0x20A, ItemList(ViewDesign::toItems("V", selection, "Key", false)));
}

TEST(ViewKeys, TheLeadingTextTestChangesNoDocumentsKeys) {
    struct Formula {
        const char* text;
        bool hasTest;
    };
    const Formula formulas[] = {
        {"SELECT Form = \"Memo\"", true},
        {"SELECT \"Memo\" = Form", true},
        {"SELECT form = \"Memo\" & Key = \"k\"", true},
        {"SELECT Form = \"Memo\" & Key != \"\" & !(Other = \"x\")", true},
        {"SELECT Form = \"Memo\" : \"Reply\"", false},
        {"SELECT Form = \"\"", true},
        {"SELECT Form = \"Memo\" | Key = \"k\"", false},
        {"SELECT Form != \"Memo\"", false},
        {"SELECT !(Form = \"Memo\")", false},
        {"SELECT Form = 1", false},
        {"@True; SELECT Form = \"Memo\"", true},
        {"SELECT Form = \"Memo\"; @Left(Key; \"(\")", true},
    };
    struct Note {
        const char* what;
        std::vector<Item> items;
    };
    const std::vector<Note> notes = {
        {"its form", {textItem("Form", "Memo"), textItem("Key", "k")}},
        {"another form", {textItem("Form", "Reply"), textItem("Key", "k")}},
        {"the form in other letters", {textItem("Form", "memo"), textItem("Key", "k")}},
        {"no form", {textItem("Key", "k")}},
        {"an empty form", {textItem("Form", ""), textItem("Key", "k")}},
        {"the form in a list", {textListItem("Form", {"Reply", "Memo"}), textItem("Key", "k")}},
        {"a form list without it", {textListItem("Form", {"Reply", "Note"}), textItem("Key", "k")}},
        {"an empty form list", {textListItem("Form", {}), textItem("Key", "k")}},
        {"a number form", {numberItem("Form", 1), textItem("Key", "k")}},
        {"two forms, the first another", {textItem("Form", "Reply"), textItem("FORM", "Memo"), textItem("Key", "k")}},
        {"a form list with it, then another form",
         {textListItem("Form", {"Memo"}), textItem("Form", "Reply"), textItem("Key", "k")}},
        {"two forms, the first its", {textItem("form", "Memo"), textItem("Form", "Reply"), textItem("Key", "k")}},
        {"its form, other keys", {textItem("Form", "Memo"), textListItem("Key", {"b", "a", "B"})}},
    };
    for (const Formula& formula : formulas) {
        SCOPED_TRACE(formula.text);
        const ViewDesign tested = design(formula.text);
        ASSERT_TRUE(tested.usable()) << tested.compileError;
        EXPECT_EQ(tested.selectionTest.has_value(), formula.hasTest);
        ViewDesign evaluated = tested;
        evaluated.selectionTest.reset();
        for (const Note& note : notes) {
            SCOPED_TRACE(note.what);
            const ItemList items(note.items);
            EXPECT_EQ(tested.keysFor(items), evaluated.keysFor(items));
        }
    }
    // The test does turn documents away: a selected one keeps its keys, another form gets none.
    const ViewDesign memo = design("SELECT Form = \"Memo\" & Key != \"\"");
    EXPECT_EQ(memo.keysFor(ItemList(notes[0].items)), std::vector<std::string>{"k"});
    EXPECT_TRUE(memo.keysFor(ItemList(notes[1].items)).empty());
}

}  // namespace
