// Wraps a 2048-byte-sector image into 2352-byte frames: sync, header and user data. MODE1 frames
// get their parity rebuilt (the error-detection code stays zero); MODE2 frames carry a form 1
// subheader and zero parity.
//
//     disc_frame_writer MODE1|MODE2 IN.iso OUT.bin [LEADING_FRAMES]
//
// LEADING_FRAMES zero-filled frames with headers come first (a pregap inside the file).
#include "platform/chd/chd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint8_t bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

void frame(std::uint8_t* out, unsigned address, bool mode1, const std::uint8_t* user)
{
    std::memset(out, 0, 2352);
    static const std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(out, kSync, 12);
    const unsigned a = address + 150;
    out[12] = bcd(a / 4500);
    out[13] = bcd((a / 75) % 60);
    out[14] = bcd(a % 75);
    out[15] = mode1 ? 1 : 2;
    if (mode1) {
        std::memcpy(out + 16, user, 2048);
        quorel::chd::detail::regenerateEcc(out);
    } else {
        static const std::uint8_t kSubheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
        std::memcpy(out + 16, kSubheader, 8);
        std::memcpy(out + 24, user, 2048);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MODE1|MODE2 IN.iso OUT.bin [LEADING_FRAMES]\n", argv[0]);
        return 2;
    }
    const bool mode1 = std::string(argv[1]) == "MODE1";
    const unsigned leading = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 0;
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!in || !out) {
        std::perror("disc_frame_writer");
        return 1;
    }
    std::vector<std::uint8_t> user(2048), raw(2352);
    unsigned address = 0;
    for (; address < leading; ++address) {
        std::fill(user.begin(), user.end(), 0);
        frame(raw.data(), address, mode1, user.data());
        std::fwrite(raw.data(), 1, raw.size(), out);
    }
    std::size_t n = 0;
    while ((n = std::fread(user.data(), 1, user.size(), in)) > 0) {
        std::fill(user.begin() + static_cast<std::ptrdiff_t>(n), user.end(), 0);
        frame(raw.data(), address++, mode1, user.data());
        std::fwrite(raw.data(), 1, raw.size(), out);
    }
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
