// The GIF tag walk shared by the HUD observers: per-path parse state that carries a tag's loops from
// one packet of a path to its next, and a walk that hands every vertex and register write of a packet
// to a visitor.
#pragma once

#include "common/Types.h"

#include <algorithm>
#include <cstring>

namespace HudGif
{

	// How a vertex's coordinates were sent: as a PACKED qword or as a 64-bit register value, each with or
	// without fog (the fog forms carry a 24-bit Z).
	enum class VertexForm : u32
	{
		Packed = 0,
		PackedFog = 1,
		Register = 2,
		RegisterFog = 3,
	};

	enum : u32
	{
		REG_PRIM = 0x00,
		REG_ST = 0x02,
		REG_UV = 0x03,
		REG_XYZF2 = 0x04,
		REG_XYZ2 = 0x05,
		REG_TEX0_1 = 0x06,
		REG_TEX0_2 = 0x07,
		REG_CLAMP_1 = 0x08,
		REG_CLAMP_2 = 0x09,
		REG_XYZF3 = 0x0C,
		REG_XYZ3 = 0x0D,
		REG_TEX1_1 = 0x14,
		REG_TEX1_2 = 0x15,
		REG_XYOFFSET_1 = 0x18,
		REG_XYOFFSET_2 = 0x19,
		REG_SCISSOR_1 = 0x40,
		REG_SCISSOR_2 = 0x41,
		REG_FRAME_1 = 0x4C,
		REG_FRAME_2 = 0x4D,
	};

	// The packet descriptor of A+D.
	constexpr u32 DESC_AD = 0x0E;

	enum : u32
	{
		FLG_PACKED = 0,
		FLG_REGLIST = 1,
	};

	struct PathState
	{
		u32 loops_left = 0;
		u32 regs_per_loop = 0;
		u32 reg_index = 0;
		u32 flg = 0;
		u64 regs = 0;
		u32 prim = 0;
		bool inside = false;
		u64 tags_seen = 0;
		// Valid within one packet only.
		const u8* last_uv = nullptr;
		const u8* last_st = nullptr;
		bool st_packed = false;
	};

	inline u64 Load64(const u8* p)
	{
		u64 v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	inline u32 Load32(const u8* p)
	{
		u32 v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	inline u16 Load16(const u8* p)
	{
		u16 v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

	// A vertex's X, Y (unsigned 12.4) and Z from its data in the given form.
	struct VertexXYZ
	{
		u32 x, y, z;
	};

	inline VertexXYZ DecodeVertex(const u8* data, VertexForm form)
	{
		switch (form)
		{
			case VertexForm::Packed: return {Load16(data), Load16(data + 4), Load32(data + 8)};
			case VertexForm::PackedFog: return {Load16(data), Load16(data + 4), (Load32(data + 8) >> 4) & 0xFFFFFF};
			case VertexForm::Register: return {Load16(data), Load16(data + 2), Load32(data + 4)};
			case VertexForm::RegisterFog: return {Load16(data), Load16(data + 2), Load32(data + 4) & 0xFFFFFF};
		}
		return {0, 0, 0};
	}

	inline bool IsVertexRegister(u32 reg)
	{
		return reg == REG_XYZF2 || reg == REG_XYZ2 || reg == REG_XYZF3 || reg == REG_XYZ3;
	}

	inline bool IsFogVertex(u32 reg)
	{
		return reg == REG_XYZF2 || reg == REG_XYZF3;
	}

	// The visitor has:
	//   void Vertex(PathState& state, u32 prim, u8* data, VertexForm form);
	//   void RegisterWrite(PathState& state, u32 address, u64 value);
	// `data` points at the vertex's qword (PACKED) or 64-bit value (register forms) inside `packet`.
	template <typename Visitor>
	void Walk(PathState& st, u8* packet, u32 bytes, Visitor& visitor)
	{
		const u32 qwords = bytes / 16;
		u32 q = 0;
		// A register-form write of `reg` with the value at `p` (A+D and REGLIST).
		const auto register_form = [&](u32 reg, u8* p)
		{
			if (reg == REG_PRIM)
				st.prim = static_cast<u32>(Load64(p) & 0x7FF);
			else if (reg == REG_UV)
				st.last_uv = p;
			else if (IsVertexRegister(reg))
				visitor.Vertex(st, st.prim, p, IsFogVertex(reg) ? VertexForm::RegisterFog : VertexForm::Register);
			else
				return false;
			return true;
		};
		const auto advance = [&]
		{
			if (++st.reg_index >= st.regs_per_loop)
			{
				st.reg_index = 0;
				if (--st.loops_left == 0)
					st.inside = false;
			}
		};

		while (q < qwords)
		{
			u8* qw = packet + static_cast<size_t>(q) * 16;
			if (!st.inside)
			{
				const u64 lo = Load64(qw);
				const u64 hi = Load64(qw + 8);
				st.loops_left = static_cast<u32>(lo & 0x7FFF);
				if ((lo >> 46) & 1)
					st.prim = static_cast<u32>((lo >> 47) & 0x7FF);
				st.reg_index = 0;
				st.flg = static_cast<u32>((lo >> 58) & 3);
				st.regs = hi;
				const u32 nreg = static_cast<u32>((lo >> 60) & 0xF);
				st.regs_per_loop = nreg ? nreg : 16;
				st.inside = st.loops_left != 0;
				st.tags_seen++;
				q++;
				continue;
			}

			if (st.flg >= 2)
			{
				const u32 skip = std::min(st.loops_left, qwords - q);
				st.loops_left -= skip;
				q += skip;
				if (st.loops_left == 0)
					st.inside = false;
				continue;
			}

			if (st.flg == FLG_PACKED)
			{
				const u32 desc = static_cast<u32>((st.regs >> (4 * st.reg_index)) & 0xF);
				switch (desc)
				{
					case REG_PRIM: st.prim = static_cast<u32>(Load64(qw) & 0x7FF); break;
					case REG_ST:
						st.last_st = qw;
						st.st_packed = true;
						break;
					case REG_UV: st.last_uv = qw; break;
					case REG_XYZF2:
					case REG_XYZ2:
					case REG_XYZF3:
					case REG_XYZ3:
						visitor.Vertex(st, st.prim, qw, IsFogVertex(desc) ? VertexForm::PackedFog : VertexForm::Packed);
						break;
					case DESC_AD:
					{
						const u32 address = qw[8];
						if (!register_form(address, qw))
							visitor.RegisterWrite(st, address, Load64(qw));
						break;
					}
					default: break;
				}
				advance();
				q++;
				continue;
			}

			// REGLIST: two register values per qword, the low one first.
			for (int half = 0; half < 2 && st.inside; half++)
			{
				u8* p = qw + half * 8;
				const u32 desc = static_cast<u32>((st.regs >> (4 * st.reg_index)) & 0xF);
				if (desc == REG_ST)
				{
					st.last_st = p;
					st.st_packed = false;
				}
				else if (!register_form(desc, p))
				{
					visitor.RegisterWrite(st, desc, Load64(p));
				}
				advance();
			}
			q++;
		}
	}

} // namespace HudGif
