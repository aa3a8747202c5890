// The GS's 4 MiB local memory with its palette (CLUT) cache. This holds the memory image and the
// records the GS state refers to; the pixel-format tables and the swizzled readers and writers build
// on it.
#pragma once

#include "GSRegs.h"
#include "Types.h"
#include "GSVector.h"

// Addressing record of one buffer (base block, width in 64-pixel units, pixel format).
struct GSOffset
{
	u32 bp;
	u32 bw;
	u32 psm;
};

// Combined frame and depth pixel offsets of a FRAME/ZBUF pair.
struct GSPixelOffset4
{
	u32 fbp, zbp, fpsm, zpsm, bw;
};

class GSClut
{
public:
	// Forgets every loaded palette so the next CLUT load happens whatever the registers say.
	void Reset() { m_valid = false; }
	bool IsValid() const { return m_valid; }

private:
	bool m_valid = false;
};

class GSLocalMemory
{
public:
	static constexpr u32 m_vmsize = 1024 * 1024 * 4;

	GSLocalMemory();
	~GSLocalMemory();
	GSLocalMemory(const GSLocalMemory&) = delete;
	GSLocalMemory& operator=(const GSLocalMemory&) = delete;

	u8* vm8() const { return m_vm8; }
	u32* vm32() const { return reinterpret_cast<u32*>(m_vm8); }

	GSClut m_clut;

private:
	u8* m_vm8;
};
