// Conversions that keep the server's zone between calls: a zone change must show at once, the
// arithmetic used for UTC must agree with the C library, and the text must keep its form at
// the edges of the range and for values without a year.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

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

// Checks time conversions while the Timezone setting changes under them. A Server writes a
// notes.ini into a temporary directory and starts a runtime on it; the tests then switch the zone
// through the runtime's settings and convert the same or neighbouring instants again. Results are
// compared as text, as text read back to UTC, and as split local fields, against fixed tables or
// against the C library's gmtime_r and localtime_r. The zone belongs to the runtime in force and
// not to a Server object, so setZone needs a live Server.
class Server {
public:
    explicit Server(const std::string& ini) {
        // The extra lines are appended as they stand, so each needs its own newline, and an empty
        // string leaves the file without a Timezone entry. The file has to be written before the
        // session starts on the directory, which is why session_ is an optional filled in here.
        writeFile(dir_.path() / "notes.ini", "ServerName=CN=Mail01/O=Acme\n" + ini);
        session_.emplace(dir_.path());
    }
    static void setZone(const std::string& zone) { sim::Runtime::get().settings().set("Timezone", zone); }

private:
    // Declared before session_ so that it is destroyed after it: the runtime ends while its
    // directory object still exists.
    TempDir dir_;
    std::optional<RuntimeSession> session_;
};

// A fixture that does not parse records a failure and yields the minimum value, so the test goes
// on without reading an empty optional.
plat::Timestamp at(const std::string& fixture) {
    auto t = tc::parseFixtureTime(fixture);
    EXPECT_TRUE(t.has_value()) << fixture;
    return t.value_or(tc::minimum());
}

using sim_time_test::text;

// Reads local text in the zone now set and returns the instant as UTC text, so expectations do not
// depend on the zone. In Berlin "07/01/2019 12:00:00" becomes "2019-07-01T10:00:00Z". The call
// takes the address of a char pointer, hence the writable copy, and a 16-bit length, so the text
// must stay below 65536 characters.
std::string parsedAsUtc(const std::string& local) {
    std::string copy = local;
    char* p = copy.data();
    plat::Timestamp out{};
    EXPECT_EQ(plat::textToTime(nullptr, nullptr, &p, static_cast<std::uint16_t>(copy.size()), &out), 0) << local;
    return tc::formatFixtureTime(out);
}

// Months and weekdays count from 1, with Sunday as weekday 1, and offset is in minutes east of
// UTC, so New York in winter has -300. The defaulted comparison covers every member, so a new
// field takes part in all checks.
struct Fields {
    int year, month, day, weekday, hour, minute, second, dst, offset;
    bool operator==(const Fields&) const = default;
};

// Lets a failed comparison print readable values; numbers are not padded, as in "2019-3-31 wd1
// 3:0:0 dst1 120".
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << f.year << "-" << f.month << "-" << f.day << " wd" << f.weekday << " " << f.hour << ":" << f.minute
              << ":" << f.second << " dst" << f.dst << " " << f.offset;
}

// The structure is both input and output: value goes in, and the call fills the other fields in
// place.
Fields local(const plat::Timestamp& t) {
    plat::LocalTimeFields f{};
    f.value = t;
    EXPECT_EQ(plat::timeToLocal(&f), 0);
    return {f.year, f.month, f.day, f.weekday, f.hour, f.minute, f.second, f.daylightSaving, f.utcOffsetMinutes};
}

// The instant and the text to parse stay fixed, so only the setting can explain a different
// result. The last step returns to Berlin after other zones have been in force.
TEST(ZoneCache, SettingChangedBetweenConversionsShowsAtOnce) {
    Server server("Timezone=Europe/Berlin\n");
    const plat::Timestamp t = at("2019-07-01T10:00:00Z");
    const struct {
        const char* zone;
        const char* text;
        const char* parsed;  // "07/01/2019 12:00:00" read back in that zone
        const char* current;
    } steps[] = {
        {"Europe/Berlin", "07/01/2019 12:00:00", "2019-07-01T10:00:00Z", "Europe/Berlin"},
        {"America/New_York", "07/01/2019 06:00:00", "2019-07-01T16:00:00Z", "America/New_York"},
        {"UTC", "07/01/2019 10:00:00", "2019-07-01T12:00:00Z", "UTC"},
        {"Asia/Tokyo", "07/01/2019 19:00:00", "2019-07-01T03:00:00Z", "Asia/Tokyo"},
        {"Mars/Olympus", "07/01/2019 10:00:00", "2019-07-01T12:00:00Z", "UTC"},  // unknown: UTC
        {"Europe/Berlin", "07/01/2019 12:00:00", "2019-07-01T10:00:00Z", "Europe/Berlin"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.zone);
        Server::setZone(step.zone);
        EXPECT_EQ(tc::currentZone(), step.current);
        EXPECT_EQ(text(t), step.text);
        EXPECT_EQ(parsedAsUtc("07/01/2019 12:00:00"), step.parsed);
    }
}

// Follows one instant through a Berlin runtime, no runtime, Berlin again and a runtime without a
// zone. In January Berlin is one hour ahead, so 10:00 UTC reads 11:00 there.
TEST(ZoneCache, ANewRuntimeOrNoneReadsItsOwnZone) {
    const plat::Timestamp t = at("2019-01-15T10:00:00Z");
    {
        Server berlin("Timezone=Europe/Berlin\n");
        EXPECT_EQ(text(t), "01/15/2019 11:00:00");
    }
    // The first Server ended with its scope, so its Berlin zone must be gone as well.
    EXPECT_EQ(tc::currentZone(), "UTC") << "no runtime";
    EXPECT_EQ(text(t), "01/15/2019 10:00:00");
    {
        Server berlin("Timezone=Europe/Berlin\n");
        EXPECT_EQ(text(t), "01/15/2019 11:00:00");
    }
    {
        Server noZone("");  // no Timezone line at all: UTC
        EXPECT_EQ(tc::currentZone(), "UTC");
        EXPECT_EQ(text(t), "01/15/2019 10:00:00");
    }
}

// Instants come in pairs one second apart around a change. In Berlin's spring 01:59:59 at offset
// 60 is followed by 03:00:00 at 120; in autumn 02:59:59 at 120 is followed by 02:00:00 at 60.
TEST(ZoneCache, DaylightSavingEdgesEitherSide) {
    Server server("Timezone=UTC\n");
    const struct {
        const char* zone;
        const char* time;
        Fields expected;
        const char* text;
    } cases[] = {
        {"Europe/Berlin", "2019-03-31T00:59:59Z", {2019, 3, 31, 1, 1, 59, 59, 0, 60}, "03/31/2019 01:59:59"},
        {"Europe/Berlin", "2019-03-31T01:00:00Z", {2019, 3, 31, 1, 3, 0, 0, 1, 120}, "03/31/2019 03:00:00"},
        {"Europe/Berlin", "2019-10-27T00:59:59Z", {2019, 10, 27, 1, 2, 59, 59, 1, 120}, "10/27/2019 02:59:59"},
        {"Europe/Berlin", "2019-10-27T01:00:00Z", {2019, 10, 27, 1, 2, 0, 0, 0, 60}, "10/27/2019 02:00:00"},
        {"UTC", "2019-03-31T01:00:00Z", {2019, 3, 31, 1, 1, 0, 0, 0, 0}, "03/31/2019 01:00:00"},
        {"America/New_York", "2019-03-10T06:59:59Z", {2019, 3, 10, 1, 1, 59, 59, 0, -300}, "03/10/2019 01:59:59"},
        {"America/New_York", "2019-03-10T07:00:00Z", {2019, 3, 10, 1, 3, 0, 0, 1, -240}, "03/10/2019 03:00:00"},
        {"America/New_York", "2019-11-03T05:59:59Z", {2019, 11, 3, 1, 1, 59, 59, 1, -240}, "11/03/2019 01:59:59"},
        {"America/New_York", "2019-11-03T06:00:00Z", {2019, 11, 3, 1, 1, 0, 0, 0, -300}, "11/03/2019 01:00:00"},
        {"Europe/Berlin", "2019-10-27T01:00:00Z", {2019, 10, 27, 1, 2, 0, 0, 0, 60}, "10/27/2019 02:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.time);
        Server::setZone(c.zone);
        EXPECT_EQ(local(at(c.time)), c.expected);
        EXPECT_EQ(text(at(c.time)), c.text);
    }
    // Local wall-clock times next to the changes, read back in each zone in turn.
    const struct {
        const char* zone;
        const char* local;
        const char* utc;
    } reads[] = {
        {"Europe/Berlin", "03/31/2019 01:59:59", "2019-03-31T00:59:59Z"},
        {"Europe/Berlin", "03/31/2019 03:00:00", "2019-03-31T01:00:00Z"},
        {"UTC", "03/31/2019 02:30:00", "2019-03-31T02:30:00Z"},
        {"Europe/Berlin", "10/27/2019 02:30:00", "2019-10-27T00:30:00Z"},  // repeated: first occurrence
        {"Europe/Berlin", "10/27/2019 03:00:00", "2019-10-27T02:00:00Z"},
        {"America/New_York", "03/10/2019 02:30:00", "2019-03-10T07:30:00Z"},  // skipped: moved forward
        {"America/New_York", "11/03/2019 01:30:00", "2019-11-03T05:30:00Z"},
        {"UTC", "11/03/2019 01:30:00", "2019-11-03T01:30:00Z"},
    };
    // A repeated hour takes the offset in force before the change: 01:30 in New York on November 3
    // is read at -240 and gives 05:30 UTC. A skipped time also uses the earlier offset: 02:30 on
    // March 10 is read at -300 and gives 07:30 UTC, which New York shows as 03:30.
    for (const auto& r : reads) {
        SCOPED_TRACE(std::string(r.zone) + " " + r.local);
        Server::setZone(r.zone);
        EXPECT_EQ(parsedAsUtc(r.local), r.utc);
    }
}

TEST(ZoneCache, FirstAndLastYearInZonesEastAndWest) {
    Server server("Timezone=UTC\n");
    const struct {
        const char* zone;
        const char* time;
        const char* text;
        int weekday;
    } cases[] = {
        {"UTC", "0001-01-02T00:00:00Z", "01/02/0001 00:00:00", 3},
        {"UTC", "9999-12-30T23:59:59Z", "12/30/9999 23:59:59", 5},
        {"Asia/Tokyo", "0001-01-02T00:00:00Z", "01/02/0001 09:18:59", 3},
        {"Asia/Tokyo", "9999-12-30T23:59:59Z", "12/31/9999 08:59:59", 6},
        {"America/New_York", "0001-01-02T00:00:00Z", "01/01/0001 19:03:58", 2},
        {"America/New_York", "9999-12-30T23:59:59Z", "12/30/9999 18:59:59", 5},
        {"UTC", "0001-01-02T00:00:00.99Z", "01/02/0001 00:00:00", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.time);
        Server::setZone(c.zone);
        EXPECT_EQ(text(at(c.time)), c.text);
        EXPECT_EQ(local(at(c.time)).weekday, c.weekday);
        // Text carries no fraction, so the expected value goes through whole Unix seconds first;
        // the case with .99 must come back as the full second.
        EXPECT_EQ(parsedAsUtc(c.text), tc::formatFixtureTime(tc::fromUnix(*tc::toUnix(at(c.time)))));
    }
}

TEST(ZoneCache, UtcFieldsAgreeWithTheCLibrary) {
    Server server("Timezone=UTC\n");
    // The listed seconds sit at day, leap-day and range edges: 951868799 is the last second of
    // 2000-02-29, while -2203891201 and -2203891200 straddle the end of February 1900, which had
    // no 29th.
    std::vector<std::int64_t> seconds = {-62135510400, -62135510399, -62135424001, -2203891200, -2203891201,
                                         -86401,       -86400,       -1,           0,           951782400,
                                         951868799,    253402214399, 253402214398, 253402128000};
    // Steps of a prime number of seconds reach every weekday, hour and leap rule across the range.
    for (std::int64_t s = -62135510400; s <= 253402214399; s += 987654321) seconds.push_back(s);
    for (std::int64_t s : seconds) {
        SCOPED_TRACE(s);
        const std::time_t tt = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        // The C structure counts years from 1900 and months and weekdays from 0, so each is
        // shifted to the form Fields uses.
        const Fields expected{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_hour,
                              tm.tm_min,         tm.tm_sec,     0,          0};
        // A second argument of 42 must leave all the fields unchanged, even for seconds before
        // 1970.
        EXPECT_EQ(local(tc::fromUnix(s, 42)), expected);
        char reference[64];
        std::snprintf(reference, sizeof reference, "%02d/%02d/%04d %02d:%02d:%02d", expected.month, expected.day,
                      expected.year, expected.hour, expected.minute, expected.second);
        EXPECT_EQ(text(tc::fromUnix(s)), reference);
    }
}

TEST(ZoneCache, DatesWithoutAYearKeepTheirTextInEveryZone) {
    Server server("Timezone=UTC\n");
    // Builds a value straight from its two words, which allows contents that noYear does not
    // produce.
    auto raw = [](std::uint32_t low, std::uint32_t high) { return plat::Timestamp{{low, high}}; };
    // The low word counts hundredths of a second, so 4320000 reads as 12:00:00 and 8640000 as
    // 24:00:00; kNoTimeOfDay drops the time part. Month and day sit in the two lowest bytes of the
    // high word, and when either is zero both print as stars. Hours are not wrapped: 0xFFFFFFFE is
    // 42949672 whole seconds, or 11930:27:52.
    const struct {
        plat::Timestamp value;
        const char* text;
    } cases[] = {
        {*tc::noYear(5, 1, tc::kNoTimeOfDay), "05/01/****"},
        {*tc::noYear(5, 1, 4320000), "05/01/**** 12:00:00"},
        {*tc::noYear(2, 29, 8639999), "02/29/**** 23:59:59"},
        {*tc::noYear(0, 0, tc::kNoTimeOfDay), "**/**/****"},
        {*tc::noYear(0, 0, 0), "**/**/**** 00:00:00"},
        {tc::noYear(), "**/**/****"},
        // Stored words that no constructor makes still read as they always have.
        {raw(tc::kNoTimeOfDay, 0x80000007u), "**/**/****"},
        {raw(0xFFFFFFFEu, 0x8000FFFFu), "255/255/**** 11930:27:52"},
        {raw(8640000u, 0x80000101u), "01/01/**** 24:00:00"},
        {tc::minimum(), ""},
    };
    // A date without a year is no point in time, so no zone may shift it, and both text functions
    // must agree.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
        Server::setZone(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.text);
            EXPECT_EQ(text(c.value), c.text);
            EXPECT_EQ(tc::toText(c.value), c.text);
        }
    }
}

// Fields as the C library gives them with TZ set the way the emulator sets it for a zone.
Fields libraryFields(const std::string& zone, std::int64_t s) {
    // TZ is process-wide state, and tzset has to follow the change because localtime_r is not
    // required to look at the variable itself.
    setenv("TZ", (":" + zone).c_str(), 1);
    tzset();
    const std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // tm_gmtoff is in seconds and the division drops the remainder towards zero, so an offset of
    // -17762 seconds becomes -296 minutes. A negative tm_isdst, meaning unknown, counts as no
    // daylight saving.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_hour, tm.tm_min, tm.tm_sec,
            tm.tm_isdst > 0 ? 1 : 0, static_cast<int>(tm.tm_gmtoff / 60)};
}

TEST(ZoneCache, EveryTransitionEdgeAgreesWithTheCLibrary) {
    Server server("Timezone=UTC\n");
    constexpr std::int64_t kFrom = -5364662400;  // 1800-01-01
    constexpr std::int64_t kTo = 4102444800;     // 2100-01-01
    // Three days and a bit over an hour, so the samples drift through the time of day. Only the
    // two ends of a step are compared, so a step must stay shorter than the gap between changes
    // that cancel out.
    constexpr std::int64_t kStep = 3 * 86400 + 3607;
    // The zones bring unusual rules: Lord Howe shifts by half an hour, Apia once skipped a whole
    // day, and the right/ variant counts leap seconds.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                             "Pacific/Apia", "Africa/Casablanca", "Europe/Dublin", "America/St_Johns",
                             "Antarctica/Troll", "right/Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        Server::setZone(zone);
        // An unknown name falls back to UTC, so without this stop the loop could compare UTC with
        // UTC and pass.
        ASSERT_EQ(tc::currentZone(), zone);
        std::vector<std::int64_t> checks = {-62135510400, -62135510399, 253402214399, 253402214398, 253402128000};
        auto differ = [&](std::int64_t a, std::int64_t b) {
            const Fields x = libraryFields(zone, a), y = libraryFields(zone, b);
            return x.offset != y.offset || x.dst != y.dst;
        };
        for (std::int64_t s = kFrom; s + kStep <= kTo; s += kStep) {
            checks.push_back(s);
            if (!differ(s, s + kStep)) continue;
            // The first second of the new offset, then both sides of it.
            std::int64_t lo = s, hi = s + kStep;
            // Halves the step while lo keeps the fields' offset and flag of s and hi differs from
            // them. After about 18 rounds they are adjacent and hi is the first second after the
            // change.
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (differ(s, mid) ? hi : lo) = mid;
            }
            checks.insert(checks.end(), {hi - 1, hi, hi + 1});
        }
        // Far dates, where the zone's rule string takes over from its table.
        for (std::int64_t s = kTo; s < 253402214399; s += std::int64_t{97} * 365 * 86400 + 12345) checks.push_back(s);
        // Every mismatch is counted but only the first five are printed, which keeps a broadly
        // wrong zone from flooding the log.
        int mismatches = 0;
        for (std::int64_t s : checks) {
            const Fields expected = libraryFields(zone, s);
            const Fields got = local(tc::fromUnix(s));
            if (got != expected && ++mismatches <= 5) ADD_FAILURE() << "at " << s << ": " << got << " != " << expected;
        }
        EXPECT_EQ(mismatches, 0);
        // The walk alone adds about 36000 samples per zone; far fewer would mean that the loop had
        // stopped covering the range.
        EXPECT_GT(checks.size(), 30000u);
    }
}

}  // namespace
