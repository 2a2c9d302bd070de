// A formula compares an item's one text where it lies in the note; what it selects, and the
// keys a view gives, are those of the item's value read into a copy.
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

// The note's items through item() alone, as a source that cannot show a text in place.
class CopiedItems : public sim::formula::ItemSource {
public:
    explicit CopiedItems(const ItemList& items) : items_(items) {}
    // Only this lookup is passed on. Whatever else the base class offers keeps its default answer,
    // so a formula has to take its texts from the value filled in here.
    bool item(std::string_view name, sim::formula::Value& out) const override { return items_.item(name, out); }

private:
    sim::store::NoteItemSource items_;
};

// Builds a design as it would be stored, by writing the items of a view keyed on Key and reading
// them back, so the selection is compiled from its item's text.
ViewDesign design(const std::string& selection) {
    return ViewDesign::fromItems(0x20A, ItemList(ViewDesign::toItems("V", selection, "Key", false)));
}

TEST(ViewKeys, TextsComparedInPlaceSelectAsCopiedOnes) {
    // The formulas put the literal on either side, vary the letter case of the item's name, and
    // add lists, negation, a number, ordering and statements before or after the selection, so
    // that both simple comparisons and ones needing full evaluation are covered.
    const char* const formulas[] = {
        "SELECT Form = \"Memo\"",
        "SELECT \"Memo\" = Form",
        "SELECT form = \"Memo\" & Key = \"k\"",
        "SELECT Form = \"Memo\" & Key != \"\" & !(Other = \"x\")",
        "SELECT Form = \"Memo\" : \"Reply\"",
        "SELECT Form = \"\"",
        "SELECT Form = \"Memo\" | Key = \"k\"",
        "SELECT Form != \"Memo\"",
        "SELECT !(Form = \"Memo\")",
        "SELECT Form = 1",
        "@True; SELECT Form = \"Memo\"",
        "SELECT Form = \"Memo\"; @Left(Key; \"(\")",
        "SELECT Form < \"N\"",
        "SELECT \"N\" > Form",
        "SELECT Form >= \"Memo\" & \"Reply\" <= Form",
    };
    struct Note {
        const char* what;
        std::vector<Item> items;
    };
    // The shapes that could make the two ways differ: a missing, empty, numeric or multi-value
    // Form, and two items whose names are equal but for case, in either order.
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
    for (const char* formula : formulas) {
        SCOPED_TRACE(formula);
        const ViewDesign view = design(formula);
        // Stops here when the formula did not compile, because the selection is dereferenced
        // below.
        ASSERT_TRUE(view.usable()) << view.compileError;
        for (const Note& note : notes) {
            SCOPED_TRACE(note.what);
            const ItemList items(note.items);
            // The two answers are compared with each other and not with a written result: 15
            // formulas on 13 notes give 195 pairs. Both sources read the same items, so a
            // difference can come only from how the text is reached.
            EXPECT_EQ(view.selection->selects(sim::store::NoteItemSource(items)), view.selection->selects(CopiedItems(items)));
        }
    }
    // A selected document keeps its keys, another form gets none.
    const ViewDesign memo = design("SELECT Form = \"Memo\" & Key != \"\"");
    // Relies on the order of the list above: the first note has Form Memo and the second Reply.
    // Both hold "k" in Key, so the second gets no keys because of its form and not for want of a
    // value.
    EXPECT_EQ(memo.keysFor(ItemList(notes[0].items)), std::vector<std::string>{"k"});
    EXPECT_TRUE(memo.keysFor(ItemList(notes[1].items)).empty());
}

}  // namespace
