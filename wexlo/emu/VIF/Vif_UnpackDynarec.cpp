// The VIF unpack recompiler: each unit's cache of routines keyed by unpack shape, the dispatcher
// that runs a routine (compiling it on a miss) or hands the unpack to the interpreter, the routine
// builder's loop, row and column set-up, write masks and MODE, and the recompiler's save-state
// block.
#include "wexlo/emu/VIF/Vif_UnpackNEON.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/arm64/RoutineRunner.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"

#include <algorithm>
#include <cstring>

using namespace vixl::aarch64;

namespace
{
	// Each unit's code area in the code block, and how much of it routines may start in: a
	// compilation starting later resets the unit first, which leaves the rest of the unit's
	// 0x800000 bytes for the routine being compiled.
	constexpr size_t kCodeAreaOffset[2] = {0x6000000, 0x6800000};
	constexpr size_t kCodeAreaBytes = 0x7C0000;
	// The room a routine started before the reset point may fill: up to the next unit's area.
	constexpr size_t kCodeAreaRoom = 0x800000;
	static_assert(kCodeAreaOffset[0] + kCodeAreaRoom <= kCodeAreaOffset[1]);
	static_assert(kCodeAreaOffset[1] + kCodeAreaRoom <= SysMemory::CodeSize);

	constexpr u32 kVuMemBytes[2] = {0x1000, 0x4000};
	constexpr u32 kWriteAddrMask[2] = {0xFF0, 0x3FF0};

	// The bytes after an unpack's data that the routines' loads may touch: a load reads at most 16
	// bytes from the source position of a vector (the V3 w lane and the S and V2 group loads reach
	// past the vector's own bytes).
	constexpr u32 kLoadReach = 16;

	// Where data is copied when the bytes after it might not be readable: the largest unpack's data
	// and the reach of its loads.
	alignas(16) thread_local u8 s_staging[256 * 16 + kLoadReach];

	u32 Vectors(u8 vectorCount)
	{
		return vectorCount ? vectorCount : 256;
	}
	u32 WriteLength(u8 wl)
	{
		return wl ? wl : 256;
	}

	bool Within(const u8* p, size_t n, const u8* base, size_t size)
	{
		return base && p >= base && static_cast<size_t>(p - base) <= size && n <= size - static_cast<size_t>(p - base);
	}
} // namespace

// ---- the cache ---------------------------------------------------------------------------------

void HashBucket::reset()
{
	Clear();
	for (nVifBlock*& chain : chains)
	{
		chain = static_cast<nVifBlock*>(_aligned_malloc(sizeof(nVifBlock), 16));
		pxAssertRel(chain, "Failed to allocate HashBucket Chain on reset");
		std::memset(chain, 0, sizeof(nVifBlock));
	}
}

void HashBucket::add(const nVifBlock& block)
{
	const u16 key = block.HashKey();
	nVifBlock* chain = chains[key];
	u32 n = 0;
	if (chain)
	{
		while (chain[n].code)
			n++;
	}
	chain = static_cast<nVifBlock*>(
		wexlo_aligned_realloc(chain, sizeof(nVifBlock) * (n + 2), 64, chain ? sizeof(nVifBlock) * (n + 1) : 0));
	pxAssertRel(chain, "Failed to allocate HashBucket Chain");
	chains[key] = chain;
	chain[n] = block;
	std::memset(&chain[n + 1], 0, sizeof(nVifBlock));
	if (n + 1 >= 4)
		DevCon.Warning("recVifUnpk: Bucket 0x%04x has %d micro-programs", key, static_cast<int>(n + 1));
}

void dVifReset(int idx)
{
	nVifStruct& v = nVif[idx];
	v.blockCache.reset();
	v.codeWritePtr = SysMemory::GetCodePtr(kCodeAreaOffset[idx]);
	v.codeEndPtr = v.codeWritePtr ? v.codeWritePtr + kCodeAreaBytes : nullptr;
}

// ---- the routine builder -------------------------------------------------------------------------

void mVUmergeRegs(const VRegister& dest, const VRegister& src, int xyzw, bool, bool)
{
	xyzw &= 0xF;
	if (xyzw == 0 || dest.Is(src))
		return;
	if (xyzw == 0xF)
	{
		armAsm->Mov(dest.V16B(), src.V16B());
		return;
	}
	if (xyzw == 8)
	{
		armAsm->Ins(dest.V4S(), 0, src.V4S(), 0);
		return;
	}
	// Lanes x, y, z, w are bits 8, 4, 2, 1; a pair of a half moves as one 64-bit lane.
	for (int half = 0; half < 2; half++)
	{
		const int bits = (xyzw >> (2 - 2 * half)) & 3; // 2: the half's first lane, 1: its second
		if (bits == 3)
			armAsm->Ins(dest.V2D(), half, src.V2D(), half);
		else if (bits)
		{
			const int lane = 2 * half + (bits == 2 ? 0 : 1);
			armAsm->Ins(dest.V4S(), lane, src.V4S(), lane);
		}
	}
}

VifUnpackNEON_Dynarec::VifUnpackNEON_Dynarec(const nVifStruct& vif_, const nVifBlock& vifBlock_)
	: fillMode(((vifBlock_.wl - 1) & 0xFF) >= vifBlock_.cl)
	, modeOp(vifBlock_.mode & 3)
	, vectorProtected(false)
	, vectorInputMasked(false)
	, unit(vif_)
	, block(vifBlock_)
	, cyclePos(0)
{
	unsignedInput = (block.unpackType >> 5) & 1;
	maskFlag = (block.unpackType >> 4) & 1;
	alignment = block.aligned;
}

namespace
{
	// The 8-bit mask field of a cycle position, and its lanes (x = 8 ... w = 1) whose 2-bit field is v.
	u32 MaskField(u32 mask, u32 cyclePos)
	{
		return (mask >> (8 * std::min(cyclePos, 3u))) & 0xFF;
	}
	u32 LanesOf(u32 field, u32 v)
	{
		u32 lanes = 0;
		for (u32 i = 0; i < 4; i++)
		{
			if (((field >> (2 * i)) & 3) == v)
				lanes |= 8u >> i;
		}
		return lanes;
	}
} // namespace

void VifUnpackNEON_Dynarec::LoadRowAndColumns(u32 wlx) const
{
	const vifStruct& vif = GetVif(static_cast<int>(unit.unitIndex));
	const u32 mask = block.mask;
	const u32 rowBits = mask & 0x55555555u & ~(mask >> 1);
	if ((maskFlag && rowBits) || modeOp)
		armLoadPtr(q6, vif.row);

	const u32 colBits = (mask >> 1) & ~mask & 0x55555555u;
	if (!maskFlag || !colBits)
		return;
	armLoadPtr(q2, vif.col);
	if (wlx > 1 && (colBits & 0x5500u))
		armAsm->Dup(q3.V4S(), q2.V4S(), 1);
	if (wlx > 2 && (colBits & 0x550000u))
		armAsm->Dup(q4.V4S(), q2.V4S(), 2);
	if (wlx > 3 && (colBits & 0x55000000u))
		armAsm->Dup(q5.V4S(), q2.V4S(), 3);
	if (colBits & 0x55u)
		armAsm->Dup(q2.V4S(), q2.V4S(), 0);
}

void VifUnpackNEON_Dynarec::DecideVector()
{
	vectorProtected = false;
	vectorInputMasked = false;
	if (!maskFlag)
		return;
	const u32 field = MaskField(block.mask, cyclePos);
	vectorProtected = field == 0xFF;
	vectorInputMasked = LanesOf(field, 0) == 0;
}

void VifUnpackNEON_Dynarec::PreStep(int fmt)
{
	if (fmt == 9 || fmt == 10)
		loopIteration++;
	else if (fmt == 3 || fmt == 7 || fmt == 11)
		Console.Warning("Vpu/Vif: Invalid Unpack %d", fmt);
}

void VifUnpackNEON_Dynarec::PostStep(int fmt)
{
	if (fmt <= 2)
		loopIteration = (loopIteration + 1) & 3;
	else if ((fmt >= 4 && fmt <= 6) || fmt == 8)
		loopIteration = (loopIteration + 1) & 1;
	else if (fmt == 3 || fmt == 7 || fmt == 11)
		Console.Warning("Vpu/Vif: Invalid Unpack %d", fmt);
}

void VifUnpackNEON_Dynarec::CompileRoutine()
{
	const u32 wlx = WriteLength(block.wl);
	const int fmt = block.unpackType & 0xF;
	const u32 run = fillMode ? block.cl : wlx;
	const u32 period = fillMode ? wlx : block.cl;
	// A format without data has no vector to write; it stores nothing, as the interpreter does.
	const bool invalid = nVifT[fmt] == 0;
	u32 left = Vectors(block.vectorCount);
	if (fmt == 15)
		modeOp = 0;
	iterationCount = 0;

	LoadRowAndColumns(wlx);

	u32 dst = 0, src = 0;
	while (left > 0)
	{
		DecideVector();
		if (invalid)
			vectorProtected = true;
		dstOperand = MemOperand(x0, dst);
		srcOperand = MemOperand(x1, src);
		if (cyclePos < run)
		{
			PreStep(fmt);
			xUnpack(fmt);
			xMovDest();
			PostStep(fmt);
			dst += 16;
			src += nVifT[fmt];
			left--;
			if (++cyclePos >= period)
				cyclePos = 0;
		}
		else if (fillMode)
		{
			xUnpack(fmt);
			xMovDest();
			dst += 16;
			left--;
			if (++cyclePos >= period)
				cyclePos = 0;
		}
		else
		{
			dst += 16 * (period - run);
			cyclePos = 0;
		}
	}

	if (modeOp >= 2)
		armStorePtr(q6, GetVif(static_cast<int>(unit.unitIndex)).row);
	armAsm->Ret();
}

// The lanes of one 32-bit or 64-bit piece of the vector, stored without touching protected lanes.
void VifUnpackNEON_Dynarec::StoreUnprotectedLanes(const VRegister& regX, u32 protectedLanes) const
{
	for (u32 lane = 0; lane < 4;)
	{
		if (protectedLanes & (8u >> lane))
		{
			lane++;
			continue;
		}
		const bool pair = (lane & 1) == 0 && !(protectedLanes & (8u >> (lane + 1)));
		if (lane == 0)
			armAsm->Str(pair ? regX.D() : regX.S(), dstOperand);
		else
		{
			armGetMemOperandInRegister(RSCRATCHADDR, dstOperand, 4 * lane);
			if (pair)
				armAsm->St1(regX.V2D(), lane / 2, MemOperand(RSCRATCHADDR));
			else
				armAsm->St1(regX.V4S(), lane, MemOperand(RSCRATCHADDR));
		}
		lane += pair ? 2 : 1;
	}
}

void VifUnpackNEON_Dynarec::doMaskWrite(const VRegister& regX) const
{
	const u32 cc = std::min(cyclePos, 3u);
	const u32 field = MaskField(block.mask, cyclePos);
	const u32 rowLanes = maskFlag ? LanesOf(field, 1) : 0;
	const u32 colLanes = maskFlag ? LanesOf(field, 2) : 0;
	const u32 protectedLanes = maskFlag ? LanesOf(field, 3) : 0;

	if (maskFlag)
	{
		mVUmergeRegs(regX, q6, static_cast<int>(rowLanes));
		mVUmergeRegs(regX, armQRegister(static_cast<int>(2 + cc)), static_cast<int>(colLanes));
	}

	if (modeOp)
	{
		const u32 otherLanes = rowLanes | colLanes | protectedLanes;
		if (otherLanes)
		{
			const int dataLanes = static_cast<int>(~otherLanes & 0xF);
			armAsm->Movi(q7.V16B(), 0);
			if (modeOp == 3)
				mVUmergeRegs(q6, regX, dataLanes);
			else
			{
				mVUmergeRegs(q7, q6, dataLanes);
				armAsm->Add(regX.V4S(), regX.V4S(), q7.V4S());
				if (modeOp == 2)
					mVUmergeRegs(q6, regX, dataLanes);
			}
		}
		else if (modeOp == 3)
			armAsm->Mov(q6.V16B(), regX.V16B());
		else
		{
			armAsm->Add(regX.V4S(), regX.V4S(), q6.V4S());
			if (modeOp == 2)
				armAsm->Mov(q6.V16B(), regX.V16B());
		}
	}

	if (protectedLanes)
		StoreUnprotectedLanes(regX, protectedLanes);
	else
		armAsm->Str(regX.Q(), dstOperand);
}

// ---- the dispatcher ------------------------------------------------------------------------------

namespace
{
	// The block an unpack of the unit's current state is keyed by (its code not yet set).
	template <int idx>
	nVifBlock UnpackKey(bool isFill)
	{
		const vifStruct& vif = GetVifX<idx>();
		nVifBlock b{};
		b.unpackType = static_cast<u8>((vif.command & 0x1F) | ((vif.unpackUnsigned & 1) << 5));
		b.vectorCount = static_cast<u8>(vifRegRead(idx, VifReg::NUM) & 0xFF);
		b.mask = (isFill || (vif.command & 0x10)) ? vifRegRead(idx, VifReg::MASK) : 0;
		const u32 cycle = vifRegRead(idx, VifReg::CYCLE);
		u32 key1 = ((cycle >> 8) & 0xFF) << 24 | (cycle & 0xFF) << 16 | (vif.dataStartWord & 0xFFu) << 8 |
			(vifRegRead(idx, VifReg::MODE) & 0xFF);
		if ((vif.command & 0xF) != 9)
			key1 &= ~0xFE00u;
		b.mode = static_cast<u8>(key1);
		b.aligned = static_cast<u8>(key1 >> 8);
		b.cl = static_cast<u8>(key1 >> 16);
		b.wl = static_cast<u8>(key1 >> 24);
		return b;
	}

	// Bytes of VU memory a routine of the block writes, from its first vector to its last.
	u16 BlockLength(const nVifBlock& b, bool isFill)
	{
		const u32 n = Vectors(b.vectorCount);
		u32 length = 16 * n;
		if (!isFill)
		{
			const u32 wl = WriteLength(b.wl);
			length += 16 * (b.cl - wl) * ((n + wl - 1) / wl - 1);
		}
		return static_cast<u16>(std::min<u32>(length, 0xFFFF));
	}

	// Source bytes the routine's loads may reach: the data its vectors take plus one load's reach.
	u32 LoadSpan(const nVifBlock& b, bool isFill)
	{
		const u32 n = Vectors(b.vectorCount);
		const u32 wl = WriteLength(b.wl);
		const u32 taken = isFill ? (n / wl) * b.cl + std::min<u32>(n % wl, b.cl) : n;
		return std::min(taken, n) * nVifT[b.unpackType & 0xF] + kLoadReach;
	}

	template <int idx>
	const nVifBlock* Compile(const nVifBlock& key, bool isFill)
	{
		nVifStruct& v = nVif[idx];
		if (v.codeWritePtr >= v.codeEndPtr)
		{
			DevCon.WriteLn("nVif Recompiler Cache Reset! [0x%016lX > 0x%016lX]",
				static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v.codeWritePtr)),
				static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v.codeEndPtr)));
			dVifReset(idx);
		}
		// The assembler cannot grow into memory it does not own: it gets all the room the routine may
		// fill, past the reset point up to the next unit's area.
		u8* const roomEnd = v.codeEndPtr - kCodeAreaBytes + kCodeAreaRoom;
		armSetAsmPtr(v.codeWritePtr, static_cast<size_t>(roomEnd - v.codeWritePtr), nullptr);
		nVifBlock block = key;
		block.code = armStartBlock();
		block.length = BlockLength(block, isFill);
		v.blockCache.add(block);
		VifUnpackNEON_Dynarec(v, block).CompileRoutine();
		v.codeWritePtr = armEndBlock();
		return v.blockCache.find(block.HashKey(), block.Key0(), block.Key1());
	}

	// The data where it lies when the bytes the routine may read are inside memory known to be
	// mapped (the unit's holding area, the VM data block), else a copy with zeros after what there is.
	template <int idx>
	const u8* RoutineSource(const u8* data, const nVifBlock& b, bool isFill)
	{
		const u32 span = LoadSpan(b, isFill);
		const nVifStruct& v = nVif[idx];
		if (Within(data, span, v.buffer, sizeof(v.buffer)) || Within(data, span, SysMemory::GetDataPtr(0), SysMemory::DataSize))
			return data;
		const u32 valid = std::min(span, nVifReadSpan(idx, isFill));
		std::memcpy(s_staging, data, valid);
		std::memset(s_staging + valid, 0, span - valid);
		return s_staging;
	}
} // namespace

template <int idx>
const nVifBlock* dVifRoutine(bool isFill)
{
	nVifStruct& v = nVif[idx];
	if (!v.codeWritePtr) [[unlikely]]
		return nullptr; // no code block yet (no machine reset): nothing can be compiled
	const nVifBlock key = UnpackKey<idx>(isFill);
	const nVifBlock* b = v.blockCache.find(key.HashKey(), key.Key0(), key.Key1());
	if (!b) [[unlikely]]
		b = Compile<idx>(key, isFill);
	const u32 offset = GetVifX<idx>().payloadAddr & kWriteAddrMask[idx];
	return offset + b->length <= kVuMemBytes[idx] ? b : nullptr;
}

template <int idx>
void dVifUnpack(const u8* data, bool isFill)
{
	const nVifBlock* b = dVifRoutine<idx>(isFill);
	if (!b)
	{
		_nVifUnpack(idx, data, vifRegRead(idx, VifReg::MODE), isFill);
		return;
	}
	u8* const dest = vuRegs[idx].dataMem + (GetVifX<idx>().payloadAddr & kWriteAddrMask[idx]);
	armRunRoutine(b->code, dest, RoutineSource<idx>(data, *b, isFill));
}

template const nVifBlock* dVifRoutine<0>(bool);
template const nVifBlock* dVifRoutine<1>(bool);
template void dVifUnpack<0>(const u8*, bool);
template void dVifUnpack<1>(const u8*, bool);

// ---- the save-state block ------------------------------------------------------------------------

// Save states carry no routines: two zero blocks hold the recompiler's place, and the caches refill
// on demand after a load.
bool SaveStateBase::vuJITFreeze()
{
	if (IsSaving())
		vu1Thread.WaitVU();
	Console.Warning("recompiler state is stubbed in arm64!");
	u8 blocks[2][96] = {};
	FreezeMem(blocks[0], sizeof(blocks[0]));
	FreezeMem(blocks[1], sizeof(blocks[1]));
	return IsOkay();
}
