// The VIF's UNPACK: the setup that decodes the command word, the transfer step that collects data
// arriving over several transfers and runs the whole unpack at once, the interpreter loop that writes
// it vector by vector into VU data memory, and each unit's holding area with its reset.
#pragma once

#include "common/Types.h"

#include <array>

// One entry of the unpack code generator's cache; this library has no generator on this host.
struct nVifBlock;

// The generator's cache of routines: chains of blocks indexed by a 16-bit key.
struct HashBucket
{
	static constexpr u32 Slots = 65536;
	nVifBlock* chains[Slots] = {};

	HashBucket() = default;
	HashBucket(const HashBucket&) = delete;
	HashBucket& operator=(const HashBucket&) = delete;
	// Releases every chain.
	~HashBucket() { Clear(); }
	void Clear();
};

struct nVifStruct
{
	// The largest UNPACK (256 vectors of V4-32) plus spare bytes: the V3 formats read one element past
	// their vector, and a vector that fills a filling write reads the next unconsumed one.
	static constexpr u32 BufferBytes = 4096;
	static constexpr u32 SpareBytes = 32;

	alignas(16) u8 buffer[BufferBytes + SpareBytes];
	u32 bufferedBytes; // held in `buffer`; 0 outside an open UNPACK whose data is split
	u32 unit;
	u8* codeWritePtr;
	u8* codeEndPtr;
	HashBucket blocks;
};
extern nVifStruct nVif[2];

// Bytes per packed vector, by format (the command byte's low four bits).
extern const u8 nVifT[16];

// An element routine: one packed vector at `src` (any alignment) into the four words at `dest`.
using UnpackFunc = void (*)(u32* dest, const void* src);
// [unit 2][MODE 4][USN 2][mask 2][format 16].
extern const std::array<UnpackFunc, 512> VIFfuncTable;

// The interpreter loops, by unit * 4 + (MODE != 0) * 2 + fill.
using UnpackLoopFunc = void (*)(const u8* data);
extern const std::array<UnpackLoopFunc, 8> UnpackLoopTable;

// Phase 0 of UNPACK: decodes CODE into the unit's payload state. The command word is not read.
template <int idx>
void vifUnpackSetup(const u32* data);
// Phase 1: takes the data at `data` (at most the packet's words); returns the words it consumed.
template <int idx>
int nVifUnpack(const u8* data);
// The whole unpack, with `data` holding all of it: the generator's entry, which on this host runs
// the interpreter.
template <int idx>
void dVifUnpack(const u8* data, bool isFill);
// The whole unpack through the interpreter.
void _nVifUnpack(int idx, const u8* data, u32 mode, bool isFill);

// Empties the unit's holding area and the generator's cache.
void resetNewVif(int idx);
// Empties the generator's cache and rewinds its code area.
void dVifReset(int idx);
