// UNPACK of the VIF units: the shape of a command (write cycle, source consumption, length), the
// specialised element loops that VIF1 uses for the common formats, and the general per-vector path
// with the write mask, ROW and COL, the offset and difference modes and filling write.
#pragma once

#include <cstdint>
#include <vector>

enum class JxoVifUnit : std::uint8_t { Vif1, Vif0 };

// What one UNPACK command writes and reads.
struct JxoVifUnpackShape {
    std::uint32_t num = 0;         // vectors written (a num field of 0 reads as 256)
    std::uint32_t vl = 0;          // element width code
    std::uint32_t components = 0;  // 1 to 4
    std::uint32_t vectorBytes = 0; // bytes of one source vector
    std::uint32_t cl = 1;          // effective write-cycle lengths
    std::uint32_t wl = 1;
    bool filling = false;          // filling write: of every WL written vectors only CL read data
    std::uint32_t consumed = 0;    // source vectors read
    std::uint32_t sourceBytes = 0; // consumed x vectorBytes
    std::uint32_t lengthBytes = 0; // the command word plus the source rounded up to whole words
};

// The shape of the UNPACK command word cmd under the CYCLE register value cycle.
JxoVifUnpackShape jxoVifUnpackShape(JxoVifUnit unit, std::uint32_t cmd, std::uint32_t cycle);

// The registers an UNPACK reads; row is updated by the difference mode (and VIF0's MODE 3).
struct JxoVifUnpackRegisters {
    std::uint32_t mode = 0;
    std::uint32_t mask = 0;
    std::uint32_t* row = nullptr;
    const std::uint32_t* col = nullptr;
};

// Told of every quadword the general path writes: its index, the raw source vector (null for a vector
// without data) and the four words written; rawCopy for the 5-bit formats' raw copy.
using JxoVifUnpackObserver = void (*)(void* context, std::uint32_t dest, const std::uint8_t* sourceVector,
                                      std::uint32_t vectorBytes, const std::uint32_t written[4], bool rawCopy);

// The general path over a command whose whole source data lies at source (checked by the caller).
// base is the first destination quadword; streamBase and streamSize bound VIF1's V3 fourth element.
void jxoVifUnpackGeneral(JxoVifUnit unit, std::uint8_t* vuData, const std::uint8_t* source,
                         const std::uint8_t* streamBase, std::uint32_t streamSize, std::uint32_t cmd,
                         std::uint32_t base, const JxoVifUnpackShape& shape, JxoVifUnpackRegisters& regs, bool hwQuirk,
                         JxoVifUnpackObserver observer = nullptr, void* observerContext = nullptr);

// One of the specialised loops, chosen by format and the three flags; nothing for a combination the
// table lacks. cl and wl are the effective cycle lengths (used when they differ); streamBase and
// streamSize describe the whole buffer being interpreted and bound the read of a V3 fourth element.
void jxoVif1UnpackDispatch(std::uint8_t* vuData, const std::uint8_t* source, const std::uint8_t* streamBase,
                           std::uint32_t streamSize, std::uint32_t num, std::uint32_t base, std::uint32_t cl,
                           std::uint32_t wl, std::uint32_t vl, int components, bool unsignedComponents, bool hwQuirk);

// JXO_VIF_UNPACK_HW_QUIRK: on unless its first character is '0'; read once.
bool vifUnpackHwQuirkEnabled();

// JXO_VU_MATRIX_TRACE: on when set, not empty and not starting with '0'; read once.
bool vuMatrixTraceEnabled();
// Whether the matrix trace watches the destination quadword (JXO_VU_MATRIX_TRACE_DEST).
bool vuMatrixTraceWatch(std::uint32_t quadword);
// The watch list parsed from a JXO_VU_MATRIX_TRACE_DEST value (null or empty: 0x391 and 0x392).
std::vector<std::uint32_t> jxoParseVuMatrixTraceDest(const char* value);
