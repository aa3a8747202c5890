// What the unpack recompiler's tests share: one unpack's shape and registers set straight into a
// unit, run through the recompiler's dispatcher or through the interpreter, the unit's routines of a
// hash key, and a routine's instructions as the assembler library's disassembler reads them.
#pragma once

#include "tests/support/vu_provider_double.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <aarch64/decoder-aarch64.h>
#include <aarch64/disasm-aarch64.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace VifRecTest
{
	using Vec = std::array<u32, 4>;

	// Command bytes by format.
	enum : u32
	{
		S32 = 0x60,
		S16 = 0x61,
		S8 = 0x62,
		V2_32 = 0x64,
		V2_16 = 0x65,
		V2_8 = 0x66,
		V3_32 = 0x68,
		V3_16 = 0x69,
		V3_8 = 0x6A,
		V4_32 = 0x6C,
		V4_16 = 0x6D,
		V4_8 = 0x6E,
		V4_5 = 0x6F,
		MASKED = 0x10,
	};

	// One unpack as the unit holds it once all its data is at hand.
	struct Shape
	{
		int unit = 1;
		u32 cmd = V4_32; // the command byte
		u32 num = 1;     // NUM's field (0 for 256)
		u32 addr = 0;    // the byte address in VU memory
		u32 cl = 1, wl = 1;
		u32 mode = 0;
		u32 mask = 0;
		u32 usn = 0;
		u32 aligned = 4; // the write-alignment byte (1 to 4)
		Vec row = {};
		Vec col = {};
	};

	inline u32 MemBytes(int unit)
	{
		return unit ? 0x4000 : 0x1000;
	}
	inline bool IsFill(const Shape& s)
	{
		return s.wl == 0 || s.cl < s.wl;
	}
	inline u16 HashKey(const Shape& s)
	{
		return static_cast<u16>((s.num & 0xFF) | (((s.cmd & 0x1F) | (s.usn << 5)) << 8));
	}

	inline void Apply(const Shape& s)
	{
		vifStruct& vif = GetVif(s.unit);
		vifRegWrite(s.unit, VifReg::CYCLE, s.cl | (s.wl << 8));
		vifRegWrite(s.unit, VifReg::MODE, s.mode);
		vifRegWrite(s.unit, VifReg::MASK, s.mask);
		vifRegWrite(s.unit, VifReg::NUM, s.num ? s.num : 256);
		std::memcpy(vif.row, s.row.data(), 16);
		std::memcpy(vif.col, s.col.data(), 16);
		vif.command = s.cmd;
		vif.unpackUnsigned = static_cast<u8>(s.usn);
		vif.dataStartWord = static_cast<u8>(s.aligned);
		vif.payloadAddr = s.addr;
		vif.cyclePos = 0;
	}

	inline void RunRecompiled(const Shape& s, const u8* data)
	{
		Apply(s);
		s.unit ? dVifUnpack<1>(data, IsFill(s)) : dVifUnpack<0>(data, IsFill(s));
	}

	inline void RunInterpreted(const Shape& s, const u8* data)
	{
		Apply(s);
		_nVifUnpack(s.unit, data, s.mode, IsFill(s));
	}

	// The routines of the unit's chain for the hash key, in order.
	inline std::vector<const nVifBlock*> Chain(int unit, u16 key)
	{
		std::vector<const nVifBlock*> out;
		for (const nVifBlock* b = nVif[unit].blockCache.chains[key]; b && b->code; b++)
			out.push_back(b);
		return out;
	}

	// A routine's instructions up to and including its return (or the first `limit`).
	inline std::vector<std::string> Instructions(const u8* code, size_t limit = 100000)
	{
		// A decoder costs its decode tree to build: one serves every call.
		struct Reader
		{
			Reader() { decoder.AppendVisitor(&disasm); }
			vixl::aarch64::Decoder decoder;
			vixl::aarch64::Disassembler disasm;
		};
		static Reader reader;
		vixl::aarch64::Decoder& decoder = reader.decoder;
		vixl::aarch64::Disassembler& disasm = reader.disasm;
		std::vector<std::string> out;
		for (const u8* p = code; out.size() < limit; p += 4)
		{
			decoder.Decode(reinterpret_cast<const vixl::aarch64::Instruction*>(p));
			out.emplace_back(disasm.GetOutput());
			if (out.back() == "ret")
				break;
		}
		return out;
	}

	inline Vec At(int unit, u32 addr)
	{
		Vec v;
		std::memcpy(v.data(), vuRegs[unit].dataMem + (addr & (MemBytes(unit) - 1)), 16);
		return v;
	}
} // namespace VifRecTest
