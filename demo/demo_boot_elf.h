// The demo game's boot executable, generated at build time (build/demo/demo_boot.elf).
#pragma once

namespace jxo::demo {

// Its SHA-256, 64 lowercase hexadecimal characters.
extern const char kBootElfSha256[];

} // namespace jxo::demo
