// Timestamps: the fixed values, the current time, comparison, shifting, text forms and the
// break-down into local time fields (in the server's time zone).
#pragma once

#include "plat/types.h"

namespace plat {

// The fixed value of a selector; kTimeConstantMinimum stands for "no time".
void timeConstant(std::uint16_t selector, Timestamp* out);

// The current time (frozen when the server's settings say so).
void timeNow(Timestamp* out);

// -1 when a is earlier than b, 0 when equal, 1 when later.
int timeCompare(const Timestamp* a, const Timestamp* b);

// Shifts a timestamp in place. Months and years follow the calendar; a day that the target
// month lacks becomes that month's last day (31 March minus one month is 28 or 29 February).
Status timeAdjust(Timestamp* value, std::int32_t seconds, std::int32_t minutes, std::int32_t hours,
                  std::int32_t days, std::int32_t months, std::int32_t years);

// Writes the server's text form of a timestamp, in local time, cut to bufferSize - 1 and
// terminated. The minimum gives the empty text; a timestamp without a year holds "/****".
// intl and format are reserved (nullptr).
Status timeToText(const void* intl, const void* format, const Timestamp* value, char* buffer,
                  std::uint16_t bufferSize, std::uint16_t* textLength);

// Parses a text (at most maxLength bytes from *text) into a timestamp and moves *text past what
// it read. Takes ISO 8601, the form timeToText writes and RFC 822 dates; anything else answers
// status::kTimeText and leaves *out unchanged.
Status textToTime(const void* intl, const void* format, char** text, std::uint16_t maxLength,
                  Timestamp* out);

// Fills the local time fields of fields->value. Non-zero (failure) for the minimum, for a
// timestamp without a year and for anything else that is no point in time.
int timeToLocal(LocalTimeFields* fields);

}  // namespace plat
