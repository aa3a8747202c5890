// Title lookups by catalogue serial: exact bytes only, the first of a repeated serial wins.
#include "app/games_database.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GameTitles, ExactLookupFirstRowWins)
{
    struct Case {
        const char* serial;
        const char* title; // null: none
    } cases[] = {
        {"SLUS-20001", "Harbour Lights (USA)"},
        {"SLUS-20002", "Copper Canyon Rally (USA)"}, // listed twice: the first title
        {"SLPS-20007", "Paper Lanterns (Japan) (Rev 2)"},
        {"?", "Demo Disc Sampler (USA)"}, // the first of the "?" rows
        {"SLUS-90731", nullptr},          // the game this program runs has no row
        {"SLUS_907.31", nullptr},         // a boot file name is not a serial
        {"SLUS_200.01", nullptr},
        {"slus-20001", nullptr},
        {"SLUS-20001 ", nullptr},
        {" SLUS-20001", nullptr},
        {"SLUS-2000", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* title = getGameName(c.serial);
        if (c.title) {
            ASSERT_NE(title, nullptr) << c.serial;
            EXPECT_STREQ(title, c.title) << c.serial;
        } else {
            EXPECT_EQ(title, nullptr) << c.serial << " gave " << title;
        }
    }
    EXPECT_EQ(getGameName(nullptr), nullptr);
    // The text stays where it is for the life of the process.
    EXPECT_EQ(getGameName("SLUS-20001"), getGameName(std::string("SLUS-20001").c_str()));
}

} // namespace
