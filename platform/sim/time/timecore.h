// The emulator's timestamps: one representation and one module for every time operation.
// The platform operations of plat/time.h are built on these; the fixture reader and the dump
// use the text forms below.
//
// Representation (the two words of plat::Timestamp):
// - A point in time is the number of hundredths of a second since 0001-01-01T00:00:00 UTC,
//   words[0] the low and words[1] the high 32 bits (bit 31 of words[1] always clear). Only
//   0001-01-02 to 9999-12-30 (UTC) are made, so that local time stays within years 1..9999.
// - Both words 0 is the minimum, the fixed value of selector 0 ("no time"). It is earlier
//   than every other value.
// - A timestamp without a year has bit 31 of words[1] set; bits 8..15 of words[1] hold the
//   month and bits 0..7 the day (0 and 0 for "any date"), words[0] the time of day in
//   hundredths, or kNoTimeOfDay when it has none. It compares later than every point in time.
//
// Time zone: notes.ini `Timezone=` (an IANA name such as Europe/Berlin, daylight saving
// included; default UTC) of the running server; UTC when no runtime is started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plat/types.h"

namespace sim::timecore {

plat::Timestamp minimum();                 // the fixed value of selector 0 ("no time")
bool isMinimum(const plat::Timestamp& t);
plat::Timestamp noYear();                  // a timestamp without a year (its text holds "/****")
bool isNoYear(const plat::Timestamp& t);

constexpr std::uint32_t kNoTimeOfDay = 0xFFFFFFFF;
// A timestamp without a year for a month and day (0, 0: any date) and a time of day in
// hundredths (kNoTimeOfDay: none). nullopt for fields out of range.
std::optional<plat::Timestamp> noYear(int month, int day, std::uint32_t timeOfDay);

// A point in time from seconds since 1970-01-01T00:00:00Z and hundredths of a second; the
// minimum for a value outside the range above.
plat::Timestamp fromUnix(std::int64_t seconds, int hundredths = 0);
// Seconds since 1970 (UTC) of a point in time; nullopt for the minimum and a no-year value.
std::optional<std::int64_t> toUnix(const plat::Timestamp& t);
// The hundredths part (0..99) of a point in time; 0 for the minimum and a no-year value.
int hundredthsOf(const plat::Timestamp& t);

// The current time: the frozen clock of notes.ini (SimClock) when set, else the system clock.
plat::Timestamp now();

// -1, 0, 1 as the representation above orders the values.
int compare(const plat::Timestamp& a, const plat::Timestamp& b);

// True for a time zone name this machine knows (an IANA name with tzdata installed, or UTC).
bool knownZone(std::string_view name);
// The server's zone name in use ("UTC" without a runtime).
std::string currentZone();

// Local time fields in the server's time zone; false for the minimum and a no-year value.
struct Local {
    int year, month, day, weekday /* 1 = Sunday */, hour, minute, second, hundredth;
    bool daylightSaving;
    int utcOffsetMinutes;
};
bool toLocal(const plat::Timestamp& t, Local& out);

// Shifts a point in time. Years, months and days move the local calendar date in the server's
// zone and keep the wall-clock time (a day across a daylight saving change is 23 or 25 hours);
// a day the target month lacks becomes that month's last day, so 31 January plus one month is
// 28 or 29 February and 31 March minus one month likewise. Hours, minutes and seconds are
// then added as elapsed time. False (value unchanged) for the minimum, a no-year value or a
// result outside the range above.
bool adjust(plat::Timestamp& t, std::int64_t seconds, std::int64_t minutes, std::int64_t hours,
            std::int64_t days, std::int64_t months, std::int64_t years);

// The server's text form, in local time: "05/01/2019 12:00:00" (MM/DD/YYYY HH:MM:SS, 24-hour,
// hundredths dropped); the minimum gives ""; a no-year value gives "05/01/**** 12:00:00",
// "05/01/****", or "**/**/****" for any date.
std::string toText(const plat::Timestamp& t);
// The same into a buffer, terminated; answers the length (the text is cut to kTextSize - 1).
constexpr std::size_t kTextSize = 48;
std::size_t toText(const plat::Timestamp& t, char (&out)[kTextSize]);

// Parses the start of text: ISO 8601 ("2019-05-01T10:00:00Z", "2019-05-01T12:00:00+02:00",
// "2019-05-01 10:00", "2019-05-01", fractions of a second), the server's text form (above,
// the time part optional) and RFC 822 dates ("Wed, 01 May 2019 10:00:00 +0200", weekday and
// seconds optional, zones +hhmm, UT, GMT, Z and the US zones). Leading blanks are skipped.
// Without a zone the time is local time in the server's zone (an hour that a daylight saving
// change repeats reads as its first occurrence, one that it skips moves forward). Answers the
// number of bytes read, 0 when the text holds none of these forms.
std::size_t parseText(std::string_view text, plat::Timestamp& out);

// Fixture and dump form: "2019-05-01T10:00:00Z" (UTC; parsing also takes offsets such as
// +02:00 and fractions of a second), "minimum" for the fixed value and "*" for a timestamp
// without a year. A time without an offset is read as UTC here. Hundredths are written as
// ".25" when not zero.
std::optional<plat::Timestamp> parseFixtureTime(std::string_view text);
std::string formatFixtureTime(const plat::Timestamp& t);

}  // namespace sim::timecore
