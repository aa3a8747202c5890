// Metal's A8Unorm keeps a colour's alpha; the Vulkan format behind it (R8) keeps the red channel of
// what a fragment function writes. A fragment module is rewritten for pipelines with such targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jxo::mtl::spirv {

// The module with the four-component float outputs at the locations of `locations` (bit n for
// location n) written as (a, g, b, a): their alpha reaches a one-channel target. The function still
// writes its outputs where it did; the entry point copies them out before it returns. Outputs of
// other types are left as they are. Null with `error` set when the words are not a module this
// can rewrite.
std::optional<std::vector<uint32_t>> alphaIntoRed(const std::vector<uint32_t>& module, uint32_t locations,
                                                  std::string* error);

} // namespace jxo::mtl::spirv
