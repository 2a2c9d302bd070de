// The time family of the platform interface, on the emulator's timestamps (timecore).
#include "plat/time.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "plat/codes.h"
#include "runtime.h"
#include "time/timecore.h"

namespace plat {

void timeConstant(std::uint16_t selector, Timestamp* out) {
    // Selector 0 is the only fixed value; a fault or an unknown selector also gives it.
    (void)selector;
    SIM_OPERATION("timeConstant");
    if (out) *out = sim::timecore::minimum();
}

void timeNow(Timestamp* out) {
    SIM_OPERATION("timeNow");
    if (simCall_.status) {
        if (out) *out = sim::timecore::minimum();
        return;
    }
    if (out) *out = sim::timecore::now();
}

int timeCompare(const Timestamp* a, const Timestamp* b) {
    // No failure value exists; a fault rule makes the two compare equal.
    SIM_OPERATION("timeCompare");
    if (simCall_.status) return 0;
    const Timestamp none = sim::timecore::minimum();
    return sim::timecore::compare(a ? *a : none, b ? *b : none);
}

Status timeAdjust(Timestamp* value, std::int32_t seconds, std::int32_t minutes, std::int32_t hours,
                  std::int32_t days, std::int32_t months, std::int32_t years) {
    SIM_FAULT_POINT("timeAdjust");
    if (!value) return status::kBadArgument;
    Timestamp t = *value;
    // The change is made on a copy, so a failed adjustment leaves the caller's value as it was.
    if (!sim::timecore::adjust(t, seconds, minutes, hours, days, months, years)) return status::kTimeInvalid;
    *value = t;
    return kNoError;
}

Status timeToText(const void* intl, const void* format, const Timestamp* value, char* buffer,
                  std::uint16_t bufferSize, std::uint16_t* textLength) {
    (void)intl;
    (void)format;
    SIM_FAULT_POINT("timeToText");
    if (!value || !buffer) return status::kBadArgument;
    // This test also keeps bufferSize - 1u below from wrapping round to a huge count.
    if (bufferSize == 0) return status::kBufferTooSmall;
    char text[sim::timecore::kTextSize];
    // Text that does not fit is cut without an error: a 11-byte buffer gets the 10 characters of
    // the date and the terminator. The length reported leaves the terminator out.
    std::size_t n = std::min<std::size_t>(sim::timecore::toText(*value, text), bufferSize - 1u);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    if (textLength) *textLength = static_cast<std::uint16_t>(n);
    return kNoError;
}

Status textToTime(const void* intl, const void* format, char** text, std::uint16_t maxLength,
                  Timestamp* out) {
    (void)intl;
    (void)format;
    SIM_FAULT_POINT("textToTime");
    if (!text || !*text || !out) return status::kBadArgument;
    // Reading stops at maxLength or at an earlier terminator, so the text needs no terminator
    // within maxLength.
    std::string_view view(*text, strnlen(*text, maxLength));
    Timestamp t{};
    std::size_t used = sim::timecore::parseText(view, t);
    // On failure neither *text nor *out changes; on success *text moves past what was read,
    // leading blanks included.
    if (used == 0) return status::kTimeText;
    *text += used;
    *out = t;
    return kNoError;
}

int timeToLocal(LocalTimeFields* fields) {
    SIM_OPERATION("timeToLocal");
    if (simCall_.status) return 1;
    if (!fields) return 1;
    sim::timecore::Local l{};
    if (!sim::timecore::toLocal(fields->value, l)) return 1;
    fields->year = l.year;
    fields->month = l.month;
    fields->day = l.day;
    fields->weekday = l.weekday;
    fields->hour = l.hour;
    fields->minute = l.minute;
    fields->second = l.second;
    fields->hundredth = l.hundredth;
    fields->daylightSaving = l.daylightSaving ? 1 : 0;
    fields->utcOffsetMinutes = l.utcOffsetMinutes;
    return 0;
}

}  // namespace plat
