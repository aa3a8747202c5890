// Explicit captures of directly presented frames, written as PPM images: the fields to capture come
// from JXO_PRESENT_DUMP_TICKS, the folder from JXO_PRESENT_DUMP. A capture is a counted read-back
// through the bridge, so the run's verdict can check that every request completed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace jxo::present_dump {

// Field indices of a comma-separated list of decimal numbers; blanks around an entry are dropped,
// and empty or malformed entries are skipped without a message. A null text gives an empty set.
std::set<std::uint64_t> parseRequestedTicks(const char* text);

// The file name of a capture: "<folder>/t<tag>-f<field>-p<present>.ppm"; throws when it would exceed
// 511 characters.
std::string capturePath(const char* folder, std::uint64_t tag, std::uint64_t field, std::uint64_t present);

// Writes `width` x `height` RGBA pixels (rows packed, top first) as a binary PPM, dropping alpha.
// A file that cannot be opened, or is not written whole, is reported; a partial file stays.
enum class PpmWrite { Written, CannotOpen, Incomplete };
PpmWrite writePpm(const std::string& path, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

} // namespace jxo::present_dump
