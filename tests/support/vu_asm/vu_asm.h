// A small VU assembler for tests: one slot per line, "upper | lower", with slot flags and labels.
//
//   [label:] UPPER [| LOWER] [!e] [!m] [!d] [!t]
//
// UPPER is an FMAC mnemonic with an optional ".dest" (default xyzw): "add.xyz vf1, vf2, vf3",
// "maddw.x vf1, vf2, vf3", "mulq vf1, vf2, q", "mula.xyzw acc, vf1, vf2", "opmula acc, vf1, vf2",
// "itof4 vf1, vf2", "clip vf1, vf2", "nop". LOWER is a lower mnemonic: "lq.xyzw vf1, 2(vi3)",
// "iaddiu vi1, vi2, 0x7fff", "ibne vi1, vi2, loop", "div q, vf1x, vf2y", "esin p, vf3z",
// "xgkick vi1", "fcand vi1, 0x3f", "nop", or "loi <float or 0xBITS>" (I bit: the lower word is a
// float immediate). A missing lower half is the lower no-op. Branch targets are labels or signed
// slot offsets. "#" starts a comment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vutest {

struct Slot {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
};

// Throws std::invalid_argument naming the line for text it cannot assemble.
std::vector<Slot> assemble(const std::string& text);

// One slot from one line (no labels).
Slot assembleSlot(const std::string& line);

// Writes slots little-endian into code memory at a byte offset.
void place(std::uint8_t* code, std::uint32_t offset, const std::vector<Slot>& slots);

// The transform-and-kick loop: `count` vertices from data address 0 through the matrix at `matrix`
// (four quadwords; LQ, MULA/MADD chain, DIV with MULq, ITOF/FTOI), stored behind a GIF tag at `tag`,
// one XGKICK of that tag and the E bit.
std::string transformAndKickProgram(unsigned count, unsigned matrix, unsigned tag);

} // namespace vutest
