// The game's command line where it chooses a world: the numbers --world
// takes, and the day --daily counts, in UTC whatever the local zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/command_line.h"

namespace {

TEST(World, TakesWholeNumbersOfThirtyTwoBits)
{
    EXPECT_EQ(parse_command_line({"--world", "0"}).world, 0u);
    EXPECT_EQ(parse_command_line({"--world", "4294967295", "--record", "x.demo"}).world, 4294967295u);
    EXPECT_FALSE(parse_command_line({}).world);
    EXPECT_TRUE(parse_command_line({"--daily", "--fullscreen"}).daily);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--world"}, {"--world", "-1"}, {"--world", "4294967296"}, {"--world", "1e3"}, {"--world", "abc"},
             {"--world", " 5"}, {"--world", "+5"}, {"--world", "99999999999"}, {"--world", "5", "--play", "x.demo"},
             {"--daily", "x.demo"}, {"--world", "5", "--daily"}})
        EXPECT_THROW(parse_command_line(args), CommandLineError) << args.back();
}

// A minute either side of midnight UTC on 2026-12-16 (day 20803), with the
// local zone as far ahead of UTC and as far behind it as zones go.
TEST(World, TodaysIsTheDayInUtc)
{
    const std::time_t midnight = 20803LL * 24 * 60 * 60;
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(world_of_day(midnight - 60), 20802u) << zone;
        EXPECT_EQ(world_of_day(midnight), 20803u) << zone;
        EXPECT_EQ(world_of_day(midnight + 60), 20803u) << zone;
    }
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(world_of_day(0), 0u);
    EXPECT_EQ(world_of_day(86399), 0u);
    EXPECT_EQ(world_of_day(86400), 1u);
}

}  // namespace
