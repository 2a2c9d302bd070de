// The emulator's timestamps: one representation and one module for every time operation.
// The platform operations of plat/time.h are built on these; the fixture reader and the dump
// use the text forms below.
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

// A point in time from seconds since 1970-01-01T00:00:00Z and hundredths of a second.
plat::Timestamp fromUnix(std::int64_t seconds, int hundredths = 0);
// Seconds since 1970 (UTC) of a point in time; nullopt for the minimum and a no-year value.
std::optional<std::int64_t> toUnix(const plat::Timestamp& t);

// The current time: the frozen clock of notes.ini (SimClock) when set, else the system clock.
plat::Timestamp now();

// Fixture and dump form: "2019-05-01T10:00:00Z" (UTC; parsing also takes offsets such as
// +02:00 and fractions of a second), "minimum" for the fixed value and "*" for a timestamp
// without a year.
std::optional<plat::Timestamp> parseFixtureTime(std::string_view text);
std::string formatFixtureTime(const plat::Timestamp& t);

}  // namespace sim::timecore
