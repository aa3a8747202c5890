// Present captures: the tick list, the file name and the PPM body.
#include "runtime/ps2_present_dump.h"
#include "runtime/ps2_runtime.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using namespace jxo::present_dump;
using Ticks = std::set<std::uint64_t>;

// Entries are split at commas and judged one by one: blanks around a number are dropped, empty
// entries are skipped, and a bad entry is left out without spoiling its neighbours.
TEST(PresentDump, TickLists)
{
    // "0010" is decimal 10, not octal 8. 18446744073709551615 is the largest 64-bit value and is
    // kept; one more overflows and is dropped. Signs, hex, exponents and inner blanks also make an
    // entry invalid.
    const struct {
        const char* text;
        Ticks ticks;
    } cases[] = {
        {" 20 ,x,0010,, 30\t", {10, 20, 30}},
        {"18446744073709551616,-5,0x10,+7,1e3,1 2", {}},
        {"18446744073709551615", {18446744073709551615ull}},
        {"7", {7}},
        {"7,", {7}},
        {"3,3,1", {1, 3}},
        {"", {}},
        {",", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseRequestedTicks(c.text), c.ticks) << '"' << c.text << '"';
    // A null pointer counts as an empty list.
    EXPECT_TRUE(parseRequestedTicks(nullptr).empty());
}

TEST(PresentDump, FileNameAndItsLimit)
{
    EXPECT_EQ(capturePath("/out", 12, 12, 11), "/out/t12-f12-p11.ppm");
    // The name part is 13 characters, so the folder gets 498 and the whole path is exactly 511,
    // the longest accepted.
    const std::string folder(511 - std::string("/t1-f1-p1.ppm").size(), 'a');
    EXPECT_EQ(capturePath(folder.c_str(), 1, 1, 1).size(), 511u);
    const std::string longer = folder + "a";
    try {
        // Must throw; the failure line after it runs only if the path was accepted or cut short.
        capturePath(longer.c_str(), 1, 1, 1);
        ADD_FAILURE() << "a 512-character name was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "explicit direct capture path is too long");
    }
}

TEST(PresentDump, PpmHoldsTheHeaderAndThreeBytesAPixel)
{
    quorel::testing::TempDir dir;
    // Two pixels of four bytes. The fourth byte of each, 0xFF and 0x80, must not reach the file.
    const std::uint8_t pixels[] = {1, 2, 3, 0xFF, 4, 5, 6, 0x80};
    const std::string path = (dir / "frame.ppm").string();
    ASSERT_EQ(writePpm(path, 2, 1, pixels), PpmWrite::Written);
    std::ifstream in(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length of 17 is 11 header bytes plus 2 x 3 colour bytes.
    EXPECT_EQ(body, std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));

    EXPECT_EQ(writePpm((dir / "missing" / "frame.ppm").string(), 2, 1, pixels), PpmWrite::CannotOpen)
        << "the folder is not created";
    // Where the device exists, opening it succeeds and writing fails, which tells Incomplete apart
    // from CannotOpen. Elsewhere the check is skipped.
    if (std::ifstream("/dev/full")) {
        EXPECT_EQ(writePpm("/dev/full", 2, 1, pixels), PpmWrite::Incomplete) << "a device that takes nothing";
    }
}

// Only tick 1 is on the list, so the call for 2 returns quietly while the call for 1 has no direct
// present to capture and must throw.
TEST(PresentDump, ACaptureBeforeAnyDirectPresentIsRefused)
{
    quorel::testing::TempDir dir;
    ::setenv("JXO_PRESENT_DUMP", dir.path().c_str(), 1);
    ::setenv("JXO_PRESENT_DUMP_TICKS", "1", 1);
    PS2Runtime runtime;                              // its scripted bridge driver has presented nothing
    runtime.captureDirectPresentationIfRequested(2); // not requested: nothing asked of the bridge
    try {
        runtime.captureDirectPresentationIfRequested(1);
        ADD_FAILURE() << "the capture went ahead";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "explicit direct capture requested at field 1 before any direct GPU present");
    }
}

} // namespace
