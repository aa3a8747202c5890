// A small sound bank image for the sound tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace soundtest {

// A VAB image: 2 programs of 64 (byte 0 is not 0x70), three size entries (the first 0), version 7
// (sizes in 8-byte units), and a body whose first sample is a loud looping block run.
struct Vab {
    std::vector<uint8_t> header;
    std::vector<uint8_t> body;
};

inline Vab MakeVab()
{
    Vab v;
    v.header.assign(32 + 64 * 16 + 2 * 512 + 3 * 2, 0);
    v.header[0] = 0x00;
    v.header[1] = 0x42, v.header[2] = 0x41, v.header[3] = 0x56;
    v.header[4] = 7;
    v.header[18] = 2;
    v.header[22] = 2;
    v.header[32 + 16 * 0] = 1; // tone counts: program 0 has one, program 2 three
    v.header[32 + 16 * 2] = 3;
    const size_t sizes = 32 + 64 * 16 + 2 * 512;
    const uint16_t entries[3] = {0, 0x100, 0x80};
    std::memcpy(&v.header[sizes], entries, sizeof(entries));
    v.body.assign(0xC00, 0);
    for (size_t b = 0; b < 0x800; b += 16) {
        v.body[b] = 0x00;
        v.body[b + 1] = b == 0 ? 0x04 : (b + 16 == 0x800 ? 0x03 : 0x00);
        for (size_t k = 2; k < 16; k++)
            v.body[b + k] = static_cast<uint8_t>(k & 1 ? 0x77 : 0x99);
    }
    return v;
}

} // namespace soundtest
