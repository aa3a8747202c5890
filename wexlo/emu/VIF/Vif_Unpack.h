// The VIF's UNPACK: the setup that decodes the command word, the transfer step that collects data
// arriving over several transfers and runs the whole unpack at once, the interpreter loop that writes
// it vector by vector into VU data memory, and each unit's holding area with its reset.
#pragma once

#include "common/Types.h"

#include <array>

// One routine of the unpack recompiler's cache: the unpack shape it was built for and its entry.
struct nVifBlock
{
	u8 vectorCount; // NUM's low byte (0: 256 vectors)
	u8 unpackType;  // bits 0-4 the command's low bits (format, mask flag), bit 5 unsigned
	u16 length;     // bytes of VU memory the routine writes, at most 0xFFFF
	u32 mask;       // MASK when masking applies, else 0
	u8 mode;        // MODE's low byte
	u8 aligned;     // the write-alignment byte (only bit 0 outside V3-16)
	u8 cl;
	u8 wl;
	u32 reserved;
	const u8* code; // null ends a chain

	// Bytes 0-1: the chain index; bytes 4-7 and 8-11: the two keys a hit compares.
	u16 HashKey() const { return static_cast<u16>(vectorCount | (unpackType << 8)); }
	u32 Key0() const { return mask; }
	u32 Key1() const { return mode | (aligned << 8) | (cl << 16) | (static_cast<u32>(wl) << 24); }
};
static_assert(sizeof(nVifBlock) == 24);

// The recompiler's cache of one unit: a chain of blocks per 16-bit hash key, each ended by a block
// whose code is null.
struct HashBucket
{
	static constexpr u32 Slots = 65536;
	nVifBlock* chains[Slots] = {};

	HashBucket() = default;
	HashBucket(const HashBucket&) = delete;
	HashBucket& operator=(const HashBucket&) = delete;
	// Releases every chain.
	~HashBucket() { Clear(); }
	// Releases every chain and leaves each key null.
	void Clear();
	// Releases every chain and gives each key a fresh one holding only the end marker.
	void reset();
	// Appends a block to the chain of its hash key.
	void add(const nVifBlock& block);
	// The first block of the chain with the given keys and a routine; null on a miss (or before the
	// first reset).
	const nVifBlock* find(u16 hash, u32 key0, u32 key1) const
	{
		const nVifBlock* b = chains[hash];
		if (!b)
			return nullptr;
		for (; b->code; b++)
		{
			if (b->Key0() == key0 && b->Key1() == key1)
				return b;
		}
		return nullptr;
	}
};

struct nVifStruct
{
	// The largest UNPACK (256 vectors of V4-32) plus spare bytes: the V3 formats read one element past
	// their vector, and a vector that fills a filling write reads the next unconsumed one.
	static constexpr u32 BufferBytes = 4096;
	static constexpr u32 SpareBytes = 32;

	alignas(16) u8 buffer[BufferBytes + SpareBytes];
	u32 bufferedBytes; // held in `buffer`; 0 outside an open UNPACK whose data is split
	u32 unitIndex;
	// The unit's code area: routines go at codeWritePtr; a compilation that starts at or past
	// codeEndPtr resets the unit's cache first.
	u8* codeWritePtr;
	u8* codeEndPtr;
	HashBucket blockCache;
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
// The whole unpack, with `data` holding all of it: the recompiler's routine for the unit's unpack
// shape (compiled on first use), or the interpreter where the routine would write past the end of
// VU memory.
template <int idx>
void dVifUnpack(const u8* data, bool isFill);
// The whole unpack through the interpreter.
void _nVifUnpack(int idx, const u8* data, u32 mode, bool isFill);

// Empties the unit's holding area and the generator's cache.
void resetNewVif(int idx);
// Empties the recompiler's cache of the unit and rewinds its code area.
void dVifReset(int idx);

// How far past `data` the interpreter reads for the unit's current unpack (the data it holds is at
// least that long).
u32 nVifReadSpan(int idx, bool isFill);
