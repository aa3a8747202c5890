// The VAG sound file decoder: a 48-byte header (big-endian numbers) followed by PS-ADPCM blocks,
// decoded to mono 16-bit PCM. Loop and end marks are ignored: every block present is decoded.
#pragma once

#include <cstdint>
#include <vector>

namespace ps2_vag {

// False for a null or short image or a wrong magic ("VAGp", or its byte reversal); out and rate are
// then untouched. A header rate of 0 means 44,100 Hz.
bool decode(const std::uint8_t* image, std::uint32_t length, std::vector<std::int16_t>& out, std::uint32_t& rate);

} // namespace ps2_vag
