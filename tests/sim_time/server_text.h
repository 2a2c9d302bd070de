// The server's text of a timestamp as the platform gives it, checked for its length.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plat/time.h"

namespace sim_time_test {

inline std::string text(const plat::Timestamp& t) {
    char buffer[80];
    std::uint16_t length = 0;
    EXPECT_EQ(plat::timeToText(nullptr, nullptr, &t, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(length, std::strlen(buffer));
    return buffer;
}

}  // namespace sim_time_test
