// The date chain of a document across zone changes within one process, at the first and last
// year, and the form comparison on names longer than the part that is compared.
#include "stats_support.h"

#include "runtime.h"

namespace stats_test {
namespace {

using testing_support::FixtureServer;
using Years = std::vector<std::pair<std::int32_t, double>>;

json doc(const std::string& noteId, const json& items, const std::string& created) {
    return {{"noteId", noteId}, {"created", created}, {"items", items}};
}

TEST(ClassifyFormLongNames, TheFirst256CharactersDecide) {
    const std::string stem(256, 'x');
    const std::vector<FormCategory> table = {FormCategory{{stem + "Tail"}, 0}, FormCategory{{"Memo"}, 1}};
    const struct {
        std::string form;
        int category;
    } cases[] = {
        {std::string(256, 'X'), 0},        // the tail is past what is compared
        {stem + "other tail", 0},
        {std::string(255, 'x'), 10},       // one short
        {std::string(255, 'x') + "y", 10}, // differs at the last compared character
        {"MEMO", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyForm(c.form, table), c.category) << c.form.size() << " characters";
}

class DateChainTest : public QuietConsole {};

TEST_F(DateChainTest, YearsFollowTheZoneInForceWhenEachDocumentIsCounted) {
    json yearless = doc("1C", {{"Form", "Memo"}, {"$Created", {{"time", "2019-06-01T00:00:00Z"}}}}, "*");
    FixtureServer server(mailServer(
        {{"mail/d.nsf",
          {{"documents",
            json::array({doc("10", {{"Form", "Memo"}, {"DeliveredDate", {{"time", "2019-12-31T23:30:00Z"}}}},
                             "2019-01-01T00:00:00Z"),
                         doc("14", {{"Form", "Memo"}}, "0001-01-02T00:00:00Z"),
                         doc("18", {{"Form", "Memo"}}, "9999-12-30T23:59:59Z"), yearless})}}}}));
    Gathered g("mail/d.nsf", personEntry("CN=Ann/O=Acme"), runConfiguration({"-d"}));
    const struct {
        const char* zone;
        Years years;  // in the order first met
    } steps[] = {
        {"UTC", {{2019, 2}, {1, 1}, {9999, 1}}},
        {"Europe/Berlin", {{2020, 1}, {1, 1}, {9999, 1}, {2019, 1}}},
        {"America/New_York", {{2019, 2}, {1, 1}, {9999, 1}}},
        {"Asia/Tokyo", {{2020, 1}, {1, 1}, {9999, 1}, {2019, 1}}},
        {"UTC", {{2019, 2}, {1, 1}, {9999, 1}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.zone);
        sim::Runtime::get().settings().set("Timezone", step.zone);
        sim::clearConsole();
        g.info.mailYearStats.clear();
        g.accountAll();
        Years years;
        for (const auto& y : g.info.mailYearStats) years.emplace_back(y.year, y.itmTotal);
        EXPECT_EQ(years, step.years);
        EXPECT_EQ(lines(), std::vector<std::string>{"Quorvel: Debug, Created year not found on note 1C in mail/d.nsf - "
                                                    "switching to $Created"});
    }
}

}  // namespace
}  // namespace stats_test
