/*
 * Checks the platform's time calls: reading and writing text, calendar shifts, local fields,
 * comparison and the clock. Tests that call the platform first start a runtime on a temporary
 * server folder whose notes.ini sets the zone, and keep it alive until the test or loop pass ends.
 * Text goes in through `parse` and comes back through `text`, which both follow the server's zone.
 * Start values and expected results use the fixture format instead, which reads a time without an
 * offset as UTC, so a zone error in the platform cannot hide in the expectation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "plat/codes.h"
#include "plat/time.h"
#include "runtime.h"
#include "server_text.h"
#include "testing.h"
#include "time/timecore.h"

namespace {

namespace tc = sim::timecore;
using testing_support::RuntimeSession;
using testing_support::TempDir;
using testing_support::writeFile;

// An unreadable text is recorded as a failure but does not stop the test: ASSERT macros need a
// void function, so the minimum stands in and the caller carries on.
plat::Timestamp fixtureTime(const std::string& text) {
    auto t = tc::parseFixtureTime(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(tc::minimum());
}

// A started runtime on a server folder with the given zone (and optional extra notes.ini lines).
class ZonedServer {
public:
    // The file must be complete before the session starts, because a setting such as SimClock
    // already decides whether the start succeeds. Lines in `extra` bring their own line ends.
    explicit ZonedServer(const std::string& zone, const std::string& extra = "") {
        writeFile(dir_.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\nTimezone=" + zone + "\n" + extra);
        session_.emplace(dir_.path());
    }

private:
    // Declared before the session so that it is destroyed after it: the runtime ends while its
    // folder still exists.
    TempDir dir_;
    // Optional because the session can only be built in the constructor's body, once notes.ini has
    // been written.
    std::optional<RuntimeSession> session_;
};

// Reads from a copy, since the call takes a writable pointer and moves it past what it has read.
// How far it moved is lost here; tests that care about the position call textToTime themselves.
std::optional<plat::Timestamp> parse(const std::string& text, plat::Status* status = nullptr) {
    std::string copy = text;
    char* p = copy.data();
    plat::Timestamp out = tc::noYear();
    plat::Status s = plat::textToTime(nullptr, nullptr, &p, static_cast<std::uint16_t>(copy.size()), &out);
    if (status) *status = s;
    if (s != 0) return std::nullopt;
    return out;
}

using sim_time_test::text;

struct TextCase {
    const char* input;
    const char* utc;         // formatFixtureTime of the result
    const char* serverText;  // timeToText of the result, in Europe/Berlin
};

// Berlin is one hour ahead of UTC in winter and two in summer. A text without an offset is local,
// so 12:00 on 1 May becomes 10:00Z, while 08:30 on 15 January becomes 07:30Z. A text with a zone
// is converted twice: 10:00 EST is 15:00Z, written as 17:00 in Berlin.
TEST(TimeText, ParsesEveryFormAndRoundTrips) {
    ZonedServer server("Europe/Berlin");
    const TextCase cases[] = {
        {"2019-05-01T10:00:00Z", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"2019-05-01T12:00:00+02:00", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"2019-05-01T05:00:00-0500", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"2019-05-01T12:00:00", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"2019-01-15 08:30", "2019-01-15T07:30:00Z", "01/15/2019 08:30:00"},
        {"2019-01-15", "2019-01-14T23:00:00Z", "01/15/2019 00:00:00"},
        {"2019-05-01T10:00:00.25Z", "2019-05-01T10:00:00.25Z", "05/01/2019 12:00:00"},
        {"05/01/2019 12:00:00", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"12/31/2019 23:59:59", "2019-12-31T22:59:59Z", "12/31/2019 23:59:59"},
        {"5/1/2019", "2019-04-30T22:00:00Z", "05/01/2019 00:00:00"},
        {"Wed, 01 May 2019 10:00:00 +0200", "2019-05-01T08:00:00Z", "05/01/2019 10:00:00"},
        {"1 May 2019 10:00 GMT", "2019-05-01T10:00:00Z", "05/01/2019 12:00:00"},
        {"Thu, 02 May 19 10:00:00 EST", "2019-05-02T15:00:00Z", "05/02/2019 17:00:00"},
        {"  Mon, 31 Dec 2018 23:00:00 -0000", "2018-12-31T23:00:00Z", "01/01/2019 00:00:00"},
        {"0001-01-02T00:00:00Z", "0001-01-02T00:00:00Z", "01/02/0001 00:53:28"},  // local mean time
        {"1850-06-01T12:00:00Z", "1850-06-01T12:00:00Z", "06/01/1850 12:53:28"},
        {"9999-12-30T23:59:59Z", "9999-12-30T23:59:59Z", "12/31/9999 00:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto t = parse(c.input);
        // Fatal, because the value is dereferenced in the lines that follow.
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(tc::formatFixtureTime(*t), c.utc);
        std::string written = text(*t);
        EXPECT_EQ(written, c.serverText);
        // The server's own text reads back as the same second.
        auto again = parse(written);
        ASSERT_TRUE(again.has_value()) << written;
        // Compared in whole seconds because the server's text has no hundredths: 10:00:00.25Z is
        // written as 12:00:00 and reads back without the quarter second.
        EXPECT_EQ(tc::toUnix(*again), tc::toUnix(*t));
    }
}

// A time without a year still keeps the month, day and time of day it was given, and 02/29 is
// accepted because no year contradicts it. The fixture format writes all of these as a single
// star, so only the server's text can show that the parts survived.
TEST(TimeText, NoYearAndMinimum) {
    ZonedServer server("Europe/Berlin");
    const char* noYearTexts[] = {"05/01/**** 12:00:00", "02/29/****", "**/**/****", "**/**/**** 08:15:00"};
    for (const char* input : noYearTexts) {
        SCOPED_TRACE(input);
        auto t = parse(input);
        ASSERT_TRUE(t.has_value());
        EXPECT_TRUE(tc::isNoYear(*t));
        EXPECT_EQ(text(*t), input);
        EXPECT_EQ(tc::formatFixtureTime(*t), "*");
    }
    EXPECT_EQ(text(tc::noYear()), "**/**/****");
    EXPECT_NE(text(tc::noYear()).find("/****"), std::string::npos);
    EXPECT_EQ(text(tc::minimum()), "");

    EXPECT_TRUE(tc::isMinimum(fixtureTime("minimum")));
    EXPECT_TRUE(tc::isNoYear(fixtureTime("*")));
    EXPECT_EQ(tc::formatFixtureTime(tc::minimum()), "minimum");
}

// Covers impossible dates, such as 29 February in a year that is not a leap year, and the ends of
// the range: 0001-01-01 and 9999-12-31 are refused, while 0001-01-02 and 9999-12-30 are read in
// the round trip test.
TEST(TimeText, RefusesWhatItCannotRead) {
    ZonedServer server("UTC");
    const char* bad[] = {"", "   ", "hello", "2019-13-01", "2019-02-29", "02/30/2019", "13/01/2019",
                         "Wed, 32 May 2019 10:00:00 +0200", "01 Foo 2019 10:00", "10:00:00", "05/01/19**",
                         "0000-12-31T00:00:00Z", "0001-01-01T00:00:00Z", "9999-12-31T00:00:00Z"};
    for (const char* input : bad) {
        SCOPED_TRACE(input);
        std::string copy = input;
        char* p = copy.data();
        // Starts from a recognisable time so that a refused text which still wrote to the output
        // would be noticed. The pointer must stay where it was too.
        plat::Timestamp out = fixtureTime("2000-01-01T00:00:00Z");
        EXPECT_EQ(plat::textToTime(nullptr, nullptr, &p, static_cast<std::uint16_t>(copy.size()), &out),
                  plat::status::kTimeText);
        EXPECT_EQ(p, copy.data());
        EXPECT_EQ(tc::formatFixtureTime(out), "2000-01-01T00:00:00Z");
    }
    // The fixture reader is stricter than the platform's: it refuses a trailing blank, the
    // month/day/year form and an offset of one digit.
    for (const char* input : {"2019-05-01T10:00:00Z ", "May 1 2019", "01/05/2019", "2019-05-01T10:00:00+2"})
        EXPECT_FALSE(tc::parseFixtureTime(input).has_value()) << input;
    // A fixture time without an offset is UTC, whatever the server's zone.
    EXPECT_EQ(tc::formatFixtureTime(fixtureTime("2019-05-01T10:00:00")), "2019-05-01T10:00:00Z");
}

// The first call may see the whole input but stops at the comma, after 20 characters. The second
// may see only 10, exactly the date, so the time behind it is ignored and the result is midnight.
TEST(TimeText, MovesPastWhatItReadAndKeepsToMaxLength) {
    ZonedServer server("UTC");
    std::string input = "2019-05-01T10:00:00Z, rest";
    char* p = input.data();
    plat::Timestamp out{};
    ASSERT_EQ(plat::textToTime(nullptr, nullptr, &p, static_cast<std::uint16_t>(input.size()), &out), 0);
    EXPECT_STREQ(p, ", rest");
    EXPECT_EQ(tc::formatFixtureTime(out), "2019-05-01T10:00:00Z");

    p = input.data();
    ASSERT_EQ(plat::textToTime(nullptr, nullptr, &p, 10, &out), 0);
    EXPECT_EQ(p, input.data() + 10);
    EXPECT_EQ(tc::formatFixtureTime(out), "2019-05-01T00:00:00Z");
}

// On 27 October 02:30 happens twice, at 00:30Z with summer time and at 01:30Z after it; the
// earlier is expected. On 31 March 02:30 does not exist: read with the winter offset it is 01:30Z,
// which the clock in Berlin shows as 03:30.
TEST(TimeText, LocalTimesAroundDaylightSavingChanges) {
    ZonedServer server("Europe/Berlin");
    // The hour repeated in October reads as its first (summer time) occurrence.
    EXPECT_EQ(tc::formatFixtureTime(*parse("10/27/2019 02:30:00")), "2019-10-27T00:30:00Z");
    // The hour skipped in March moves forward by the gap.
    auto skipped = parse("03/31/2019 02:30:00");
    EXPECT_EQ(tc::formatFixtureTime(*skipped), "2019-03-31T01:30:00Z");
    EXPECT_EQ(text(*skipped), "03/31/2019 03:30:00");
}

// Six bytes hold five characters and the terminator, and the reported length leaves the terminator
// out. A size of zero has no room even for that, so it is an error and not a cut text.
TEST(TimeText, CutToTheBuffer) {
    ZonedServer server("UTC");
    plat::Timestamp t = fixtureTime("2019-05-01T10:00:00Z");
    char small[6];
    std::uint16_t length = 99;
    ASSERT_EQ(plat::timeToText(nullptr, nullptr, &t, small, sizeof small, &length), 0);
    EXPECT_STREQ(small, "05/01");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(plat::timeToText(nullptr, nullptr, &t, small, 0, &length), plat::status::kBufferTooSmall);
}

// The shifts stand here as days, months, years, hours, but timeAdjust takes seconds, minutes,
// hours, days, months, years. Keep the two orders apart when adding a case.
struct ShiftCase {
    const char* zone;
    const char* from;
    int days, months, years, hours;
    const char* to;
};

// Calendar units are applied to the local date and time, then converted back. 30 April 10:00Z is
// 12:00 in Berlin; a month earlier 12:00 is winter time, hence 11:00Z. Adding 24 hours skips that
// step and leaves the UTC time of day alone.
TEST(TimeAdjust, CalendarShifts) {
    const ShiftCase cases[] = {
        // The 31st moves to the target month's last day.
        {"UTC", "2019-01-31T12:00:00Z", 0, 1, 0, 0, "2019-02-28T12:00:00Z"},
        {"UTC", "2020-01-31T12:00:00Z", 0, 1, 0, 0, "2020-02-29T12:00:00Z"},
        {"UTC", "2019-03-31T12:00:00Z", 0, -1, 0, 0, "2019-02-28T12:00:00Z"},
        {"UTC", "2020-03-31T12:00:00Z", 0, -1, 0, 0, "2020-02-29T12:00:00Z"},
        {"UTC", "2019-05-31T12:00:00Z", 0, 1, 0, 0, "2019-06-30T12:00:00Z"},
        {"UTC", "2020-02-29T12:00:00Z", 0, 0, 1, 0, "2021-02-28T12:00:00Z"},
        {"UTC", "2020-02-29T12:00:00Z", 0, 0, 4, 0, "2024-02-29T12:00:00Z"},
        {"UTC", "2019-05-15T10:00:00Z", 0, -13, 0, 0, "2018-04-15T10:00:00Z"},
        {"UTC", "2019-05-15T10:00:00Z", 0, -120, 0, 0, "2009-05-15T10:00:00Z"},
        {"UTC", "2019-12-15T10:00:00Z", 0, 1, 0, 0, "2020-01-15T10:00:00Z"},
        {"UTC", "2019-12-31T23:00:00Z", 1, 0, 0, 0, "2020-01-01T23:00:00Z"},
        // Months move the local date: 1 February 00:30 in Berlin is still 31 January in UTC.
        {"Europe/Berlin", "2019-01-31T23:30:00Z", 0, 1, 0, 0, "2019-02-28T23:30:00Z"},
        // Local wall-clock time is kept across a daylight saving change ...
        {"Europe/Berlin", "2019-04-30T10:00:00Z", 0, -1, 0, 0, "2019-03-30T11:00:00Z"},
        {"Europe/Berlin", "2019-03-30T11:00:00Z", 1, 0, 0, 0, "2019-03-31T10:00:00Z"},
        {"Europe/Berlin", "2019-10-26T10:00:00Z", 1, 0, 0, 0, "2019-10-27T11:00:00Z"},
        // ... while hours are elapsed time.
        {"Europe/Berlin", "2019-03-30T11:00:00Z", 0, 0, 0, 24, "2019-03-31T11:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.from);
        ZonedServer server(c.zone);
        plat::Timestamp t = fixtureTime(c.from);
        ASSERT_EQ(plat::timeAdjust(&t, 0, 0, c.hours, c.days, c.months, c.years), 0);
        EXPECT_EQ(tc::formatFixtureTime(t), c.to);
    }
}

TEST(TimeAdjust, KeepsHundredthsAndRefusesWhatIsNoPointInTime) {
    ZonedServer server("UTC");
    plat::Timestamp t = fixtureTime("2019-01-31T12:00:00.42Z");
    // Seconds and minutes combine with the month in one call: 31 January is cut to 28 February,
    // and 90 seconds take 12:00:00 to 12:01:30.
    ASSERT_EQ(plat::timeAdjust(&t, 30, 1, 0, 0, 1, 0), 0);
    EXPECT_EQ(tc::formatFixtureTime(t), "2019-02-28T12:01:30.42Z");

    // The minimum and the two yearless values have no date to count from. The last two are valid
    // times, but the shift would take them into year 10000 or year 0. A refused shift must leave
    // the value as it was.
    struct {
        plat::Timestamp value;
        int months;
    } refused[] = {{tc::minimum(), 1}, {tc::noYear(), 1}, {*tc::noYear(5, 1, 0), 1},
                   {fixtureTime("9999-12-15T00:00:00Z"), 1}, {fixtureTime("0001-01-15T00:00:00Z"), -1}};
    for (auto& c : refused) {
        plat::Timestamp before = c.value;
        EXPECT_EQ(plat::timeAdjust(&c.value, 0, 0, 0, 0, c.months, 0), plat::status::kTimeInvalid);
        EXPECT_EQ(tc::compare(c.value, before), 0);
    }
}

// The expected fields are listed by position: date, weekday, time, hundredths, daylight saving
// flag, offset in minutes. Weekdays count from Sunday as 1, and the offset includes summer time,
// so New York in July has -240 and 03:00Z on the 4th is 23:00 on the 3rd.
TEST(TimeLocal, FieldsInTheServersZone) {
    const struct {
        const char* zone;
        const char* time;
        plat::LocalTimeFields expected;
    } cases[] = {
        {"Europe/Berlin", "2019-05-01T10:00:00.07Z", {2019, 5, 1, 4 /* Wednesday */, 12, 0, 0, 7, 1, 120, {}}},
        {"Europe/Berlin", "2019-01-15T10:00:00Z", {2019, 1, 15, 3 /* Tuesday */, 11, 0, 0, 0, 0, 60, {}}},
        {"Europe/Berlin", "2019-12-31T23:30:59Z", {2020, 1, 1, 4, 0, 30, 59, 0, 0, 60, {}}},
        {"America/New_York", "2019-07-04T03:00:00Z", {2019, 7, 3, 4, 23, 0, 0, 0, 1, -240, {}}},
        {"UTC", "2024-02-29T00:00:00Z", {2024, 2, 29, 5, 0, 0, 0, 0, 0, 0, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.time);
        ZonedServer server(c.zone);
        plat::LocalTimeFields f{};
        f.value = fixtureTime(c.time);
        ASSERT_EQ(plat::timeToLocal(&f), 0);
        const auto& e = c.expected;
        // Compared as one list so that a failure prints all the fields together; the input
        // timestamp is left out.
        EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.weekday, f.hour, f.minute, f.second, f.hundredth,
                                    f.daylightSaving, f.utcOffsetMinutes}),
                  std::vector<int>({e.year, e.month, e.day, e.weekday, e.hour, e.minute, e.second, e.hundredth,
                                    e.daylightSaving, e.utcOffsetMinutes}));
    }
}

TEST(TimeLocal, MinimumAndNoYearCannotBeBrokenDown) {
    ZonedServer server("UTC");
    plat::LocalTimeFields f{};
    plat::timeConstant(plat::kTimeConstantMinimum, &f.value);
    EXPECT_NE(plat::timeToLocal(&f), 0);
    f.value = *tc::noYear(5, 1, 0);
    EXPECT_NE(plat::timeToLocal(&f), 0);
    f.value = tc::noYear();
    EXPECT_NE(plat::timeToLocal(&f), 0);
}

// The minimum sorts before real times and a value without a year after them, so code that sorts or
// takes a maximum must expect yearless values at the end.
TEST(TimeValues, MinimumOrderAndClock) {
    ZonedServer server("UTC", "SimClock=2026-12-21T07:00:00Z\n");
    plat::Timestamp zero;
    plat::timeConstant(plat::kTimeConstantMinimum, &zero);
    EXPECT_EQ(zero.words[0], 0u);
    EXPECT_EQ(zero.words[1], 0u);

    plat::Timestamp now{};
    plat::timeNow(&now);
    EXPECT_EQ(tc::formatFixtureTime(now), "2026-12-21T07:00:00Z");
    plat::Timestamp earlier = fixtureTime("0001-01-02T00:00:01Z");
    plat::Timestamp year = tc::noYear();
    EXPECT_EQ(plat::timeCompare(&zero, &earlier), -1);
    EXPECT_EQ(plat::timeCompare(&earlier, &now), -1);
    EXPECT_EQ(plat::timeCompare(&now, &earlier), 1);
    EXPECT_EQ(plat::timeCompare(&now, &now), 0);
    EXPECT_EQ(plat::timeCompare(&year, &now), 1);
}

TEST(TimeValues, FrozenClockFollowsItsSetting) {
    // Servers one after the other in one process, each with its own clock setting (or an
    // empty one, which leaves the system clock). One that is no time does not start at all.
    TempDir unusable;
    writeFile(unusable.path() / "notes.ini", "SimClock=not a time\n");
    std::string message;
    EXPECT_NE(sim::Runtime::start(unusable.path(), &message), 0);
    EXPECT_NE(message.find("SimClock 'not a time'"), std::string::npos) << message;
    // The first time comes again after the pass on the system clock, to show that neither clock
    // outlives its server. Each server is destroyed at the end of its pass, before the next one
    // starts.
    for (const char* clock : {"2026-12-21T07:00:00Z", "2027-01-05T23:59:59Z", "", "2026-12-21T07:00:00Z"}) {
        ZonedServer server("UTC", std::string("SimClock=") + clock + "\n");
        plat::Timestamp now{};
        plat::timeNow(&now);
        if (std::string_view(clock).empty()) {
            auto seconds = tc::toUnix(now);
            ASSERT_TRUE(seconds.has_value());
            // The two clocks are read one after the other, so a few seconds' difference is
            // allowed.
            EXPECT_LE(std::abs(*seconds - static_cast<std::int64_t>(std::time(nullptr))), 5);
        } else {
            EXPECT_EQ(tc::formatFixtureTime(now), clock);
        }
    }
}

TEST(TimeValues, SystemClockWithoutFrozenTime) {
    ZonedServer server("UTC");
    plat::Timestamp now{};
    plat::timeNow(&now);
    auto seconds = tc::toUnix(now);
    ASSERT_TRUE(seconds.has_value());
    EXPECT_LE(std::abs(*seconds - static_cast<std::int64_t>(std::time(nullptr))), 5);
}

// Needs no server. The number is 2019-05-01T10:00:00Z; the hundredths are kept in the timestamp
// but dropped by toUnix. Values that are no point in time convert to nothing, and a zone name must
// lead to a zone, not to a region or a path elsewhere.
TEST(TimeValues, UnixConversionAndZoneNames) {
    EXPECT_EQ(tc::toUnix(tc::fromUnix(1556704800, 5)), 1556704800);
    EXPECT_EQ(tc::hundredthsOf(tc::fromUnix(1556704800, 5)), 5);
    EXPECT_FALSE(tc::toUnix(tc::minimum()).has_value());
    EXPECT_FALSE(tc::toUnix(tc::noYear()).has_value());
    EXPECT_TRUE(tc::knownZone("Europe/Berlin"));
    EXPECT_TRUE(tc::knownZone("UTC"));
    for (const char* bad : {"", "Mars/Olympus", "../../etc/passwd", "/etc/passwd", "Europe"})
        EXPECT_FALSE(tc::knownZone(bad)) << bad;
}

TEST(TimeFaults, EveryOperationPassesTheFaultPoint) {
    ZonedServer server("UTC");
    plat::Timestamp t = fixtureTime("2019-05-01T10:00:00Z");
    char buffer[64] = "unchanged";
    std::string input = "2019-05-01";
    char* p = input.data();
    // Each rule makes the first call of the named operation fail with its own status, so a result
    // can be traced to its rule.
    sim::faults().add("timeToText", 1, 0x0123);
    sim::faults().add("textToTime", 1, 0x0124);
    sim::faults().add("timeAdjust", 1, 0x0125);
    sim::faults().add("timeToLocal", 1, 0x0126);
    sim::faults().add("timeNow", 1, 0x0127);
    EXPECT_EQ(plat::timeToText(nullptr, nullptr, &t, buffer, sizeof buffer, nullptr), 0x0123);
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(plat::textToTime(nullptr, nullptr, &p, 10, &t), 0x0124);
    EXPECT_EQ(plat::timeAdjust(&t, 0, 0, 0, 0, 1, 0), 0x0125);
    // Also covers the failed textToTime above, which had the same output: reading the date would
    // have left midnight here.
    EXPECT_EQ(tc::formatFixtureTime(t), "2019-05-01T10:00:00Z");
    plat::LocalTimeFields f{};
    f.value = t;
    EXPECT_NE(plat::timeToLocal(&f), 0);
    plat::Timestamp now = t;
    plat::timeNow(&now);
    // The result of timeNow is not looked at; the fault shows as the minimum, replacing the time
    // that was put in beforehand.
    EXPECT_TRUE(tc::isMinimum(now));
    // Only the first call was ruled.
    EXPECT_EQ(plat::timeToLocal(&f), 0);
    EXPECT_EQ(plat::timeAdjust(&t, 0, 0, 0, 0, 1, 0), 0);
}

}  // namespace
