// UNPACK for both units: setup, the collection of split data, the interpreter loops, the routine
// table and the units' holding areas. The recompiler (Vif_UnpackDynarec.cpp) runs whole unpacks.
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_UnpackRoutines.h"

#include <algorithm>
#include <cstring>
#include <utility>

const u8 nVifT[16] = {
	4, 2, 1, 0,  // S-32, S-16, S-8, -
	8, 4, 2, 0,  // V2
	12, 6, 3, 0, // V3
	16, 8, 4, 2, // V4, V4-5
};

// ---- the routine table ---------------------------------------------------------------------------

namespace
{
	// The element type of a width (VL 0 to 2) and signedness; 32-bit elements have one type.
	template <int vl, bool usn>
	struct ElementOf;
	template <bool usn>
	struct ElementOf<0, usn>
	{
		using type = u32;
	};
	template <>
	struct ElementOf<1, false>
	{
		using type = s16;
	};
	template <>
	struct ElementOf<1, true>
	{
		using type = u16;
	};
	template <>
	struct ElementOf<2, false>
	{
		using type = s8;
	};
	template <>
	struct ElementOf<2, true>
	{
		using type = u8;
	};

	template <int slot>
	constexpr UnpackFunc Routine()
	{
		constexpr int idx = slot >> 8;
		constexpr int mode = (slot >> 6) & 3;
		constexpr bool usn = (slot >> 5) & 1;
		constexpr bool masked = (slot >> 4) & 1;
		constexpr int vn = (slot >> 2) & 3;
		constexpr int vl = slot & 3;
		if constexpr (vl == 3)
		{
			if constexpr (vn == 3)
				return &UNPACK_V4_5<idx, masked>;
			else
				return &UNPACK_INVALID;
		}
		else
		{
			using T = typename ElementOf<vl, usn>::type;
			if constexpr (vn == 0)
				return &UNPACK_S<idx, mode, masked, T>;
			else if constexpr (vn == 1)
				return &UNPACK_V2<idx, mode, masked, T>;
			else
				return &UNPACK_V4<idx, mode, masked, T>;
		}
	}

	template <size_t... slot>
	constexpr std::array<UnpackFunc, sizeof...(slot)> RoutineTable(std::index_sequence<slot...>)
	{
		return {Routine<slot>()...};
	}
} // namespace

const std::array<UnpackFunc, 512> VIFfuncTable = RoutineTable(std::make_index_sequence<512>{});

// ---- the interpreter -----------------------------------------------------------------------------

namespace
{
	// A NUM register the CPU overwrote while the unpack was open still writes no more than an UNPACK can.
	constexpr u32 kMaxVectors = 256;

	template <int idx, bool doMode, bool isFill>
	void _nVifUnpackLoop(const u8* data)
	{
		vifStruct& vif = GetVifX<idx>();
		const u32 mode = doMode ? (vifRegRead(idx, VifReg::MODE) & 3) : 0;
		const UnpackFunc routine = VIFfuncTable[idx * 256 + mode * 64 + (vif.unpackUnsigned ? 32 : 0) + (vif.command & 0x1F)];
		const u32 stride = nVifT[vif.command & 0xF];
		const u32 cl = vifCycleCL(idx);
		const u32 wl = vifCycleWL(idx);
		const u32 skip = isFill ? 0 : (cl - wl) * 16;
		u8* const memory = vuRegs[idx].dataMem;
		constexpr u32 kAddrMask = idx ? 0x3FF0 : 0xFF0;

		u32 num = vifRegRead(idx, VifReg::NUM);
		for (u32 left = std::min(num, kMaxVectors); left != 0; left--)
		{
			routine(reinterpret_cast<u32*>(memory + (vif.payloadAddr & kAddrMask)), data);
			vif.payloadAddr += 16;
			num--;
			if constexpr (!isFill)
			{
				if (++vif.cyclePos >= wl)
				{
					vif.payloadAddr += skip;
					vif.cyclePos = 0;
				}
				data += stride;
			}
			else
			{
				// A vector beyond the first CL of its block is written without taking data: its routine
				// sees the next unconsumed packed vector.
				if (vif.cyclePos++ < cl)
					data += stride;
				if (vif.cyclePos >= wl)
					vif.cyclePos = 0;
			}
		}
		vifRegWrite(idx, VifReg::NUM, num);
	}
} // namespace

const std::array<UnpackLoopFunc, 8> UnpackLoopTable = {
	_nVifUnpackLoop<0, false, false>,
	_nVifUnpackLoop<0, false, true>,
	_nVifUnpackLoop<0, true, false>,
	_nVifUnpackLoop<0, true, true>,
	_nVifUnpackLoop<1, false, false>,
	_nVifUnpackLoop<1, false, true>,
	_nVifUnpackLoop<1, true, false>,
	_nVifUnpackLoop<1, true, true>,
};

void _nVifUnpack(int idx, const u8* data, u32 mode, bool isFill)
{
	UnpackLoopTable[idx * 4 + (mode != 0) * 2 + isFill](data);
}

// ---- setup and transfer --------------------------------------------------------------------------

namespace
{
	// NUM of CODE: 0 stands for 256.
	u32 CodeNum(u32 code)
	{
		const u32 num = (code >> 16) & 0xFF;
		return num ? num : 256;
	}

	// How far past the start of its data the interpreter reads, from the registers it runs with: to the
	// end of the last packed vector it takes, and in a filling write to the end of the vector after
	// it, which a vector written without data sees. The V3 formats read one element more than they
	// advance.
	template <int idx>
	u32 ReadSpan(bool isFill)
	{
		const vifStruct& vif = GetVifX<idx>();
		const u32 format = vif.command & 0xF;
		const u32 stride = nVifT[format];
		const u32 vectors = std::min(vifRegRead(idx, VifReg::NUM), kMaxVectors);
		if (stride == 0 || vectors == 0)
			return 0;
		const u32 read = (format >> 2) == 2 ? stride + stride / 3 : stride;
		if (!isFill)
			return (vectors - 1) * stride + read;
		const u32 cl = vifCycleCL(idx);
		const u32 wl = vifCycleWL(idx);
		const u32 taken = vif.cyclePos == 0 ? (vectors / wl) * cl + std::min(vectors % wl, cl) : vectors;
		return std::min(taken, vectors) * stride + read;
	}

	// The bytes the interpreter reads from: the data where it lies when every read stays inside the
	// packet (or the buffer), else a copy in the unit's buffer with zeros after what there is.
	template <int idx>
	const u8* UnpackSource(const u8* data, u32 available, bool isFill)
	{
		nVifStruct& v = nVif[idx];
		const u32 span = ReadSpan<idx>(isFill);
		if (span <= available)
			return data;
		const u32 copied = std::min(available, span);
		if (data != v.buffer)
			std::memcpy(v.buffer, data, copied);
		std::memset(v.buffer + copied, 0, span - copied);
		return v.buffer;
	}
} // namespace

template <int idx>
void vifUnpackSetup(const u32*)
{
	vifStruct& vif = GetVifX<idx>();
	// Data an abandoned UNPACK left (a reset through FBRST keeps the buffer) belongs to no command now.
	nVif[idx].bufferedBytes = 0;
	if (vif.unpackCount++ >= 3)
		vifExecQueue(idx);

	const u32 code = vifRegRead(idx, VifReg::CODE);
	vif.unpackUnsigned = (code >> 14) & 1;
	const u32 num = CodeNum(code);
	vifRegWrite(idx, VifReg::NUM, num);

	const u32 wl = vifCycleWL(idx);
	const u32 cl = vifCycleCL(idx);
	const u32 packed = wl <= cl ? num : (num / wl) * cl + std::min(num % wl, cl);

	if constexpr (idx == 0)
		vif.payloadAddr = (code & 0xFF) * 16;
	else
	{
		const u32 tops = (code & 0x8000) ? vifRegRead(idx, VifReg::TOPS) : 0;
		vif.payloadAddr = ((code + tops) & 0x3FF) * 16;
	}
	vif.payloadWords = (packed * nVifT[vif.command & 0xF] + 3) / 4;
	vif.payloadCmd = vif.command;
	vif.phase = 1;
	vif.cyclePos = 0;
	vif.dataStartWord = static_cast<u8>(4 - ((vif.packetWords - 1) & 3));
}

template <int idx>
int nVifUnpack(const u8* data)
{
	vifStruct& vif = GetVifX<idx>();
	nVifStruct& v = nVif[idx];
	const u32 size = vif.payloadWords;
	const u32 avail = vif.packetWords;
	const u32 n = std::min(size, avail);
	const u32 bytes = n * 4;

	if (size > avail)
	{
		std::memcpy(v.buffer + v.bufferedBytes, data, bytes);
		v.bufferedBytes += bytes;
		vif.payloadWords = size - n;
		const u32 stride = nVifT[vif.command & 0xF];
		const u32 vectors = stride ? bytes / stride : 0;
		const u32 cl = vifCycleCL(idx);
		const u32 wl = vifCycleWL(idx);
		u32 num = vifRegRead(idx, VifReg::NUM) - vectors;
		if (cl < wl)
			num -= (wl - cl) * (cl ? vectors / cl : 0);
		vifRegWrite(idx, VifReg::NUM, num);
		return static_cast<int>(n);
	}

	const u32 raw_wl = (vifRegRead(idx, VifReg::CYCLE) >> 8) & 0xFF;
	const bool isFill = vifCycleCL(idx) < raw_wl || raw_wl == 0;
	const u8* source;
	if (v.bufferedBytes != 0)
	{
		std::memcpy(v.buffer + v.bufferedBytes, data, bytes);
		v.bufferedBytes += bytes;
		vifRegWrite(idx, VifReg::NUM, CodeNum(vifRegRead(idx, VifReg::CODE)));
		vif.cyclePos = 0;
		source = UnpackSource<idx>(v.buffer, v.bufferedBytes, isFill);
	}
	else
		source = UnpackSource<idx>(data, avail * 4, isFill);
	dVifUnpack<idx>(source, isFill);

	vif.payloadWords = 0;
	vif.command = 0;
	vif.phase = 0;
	vifRegWrite(idx, VifReg::NUM, 0);
	v.bufferedBytes = 0;
	return static_cast<int>(n);
}

template void vifUnpackSetup<0>(const u32*);
template void vifUnpackSetup<1>(const u32*);
template int nVifUnpack<0>(const u8*);
template int nVifUnpack<1>(const u8*);

u32 nVifReadSpan(int idx, bool isFill)
{
	return idx ? ReadSpan<1>(isFill) : ReadSpan<0>(isFill);
}

// ---- the holding areas ---------------------------------------------------------------------------

void resetNewVif(int idx)
{
	nVifStruct& v = nVif[idx];
	v.unitIndex = static_cast<u32>(idx);
	std::memset(v.buffer, 0, sizeof(v.buffer));
	v.bufferedBytes = 0;
	dVifReset(idx);
}
