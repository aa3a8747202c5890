// The GIF packet walker: tags, PACKED, REGLIST and IMAGE data, with the parse state carried across
// packets so that a tag may be split at any quadword.
//
// Handlers are loaded from their table into a local before the call: g++ 12 with the bounds
// sanitizer miscompiles a call made straight through an indexed member-function-pointer array.
#include "GSState.h"

#include <cstring>

namespace
{
	const GIFPackedReg* Quad(const u8* mem)
	{
		return reinterpret_cast<const GIFPackedReg*>(mem);
	}

	bool IsTriples(const u8* regs, u32 nreg, u8 xyz)
	{
		for (u32 k = 0; k < nreg; k += 3)
		{
			if (regs[k] != GIF_REG_STQ || regs[k + 1] != GIF_REG_RGBA || regs[k + 2] != xyz)
				return false;
		}
		return true;
	}
} // namespace

void GSState::Transfer(const u8* mem, u32 size)
{
	if (size == 0)
		return;

	const u8* const start = mem;
	GIFPathState& path = m_gif_paths[3];

	while (size > 0)
	{
		if (path.nloop == 0)
		{
			GIFTag tag;
			std::memcpy(&tag, mem, sizeof(tag));
			std::memcpy(&path.tag, &tag, sizeof(path.tag));
			path.nloop = tag.NLOOP;
			mem += 16;
			size--;

			// An empty tag changes nothing else; the next quadword is a tag again.
			if (path.nloop == 0)
				continue;

			SetUpPath(path, tag.REGS);

			m_packed_q = 1.0f;

			if (tag.PRE && tag.FLG == GIF_FLG_PACKED)
			{
				GIFReg prim;
				prim.U64 = tag.PRIM;
				GIFRegHandlerPRIM(&prim);
			}
			continue;
		}

		switch (path.tag.FLG)
		{
			case GIF_FLG_PACKED: TransferPacked(path, mem, size); break;
			case GIF_FLG_REGLIST: TransferRegList(path, mem, size); break;
			default: TransferImage(path, mem, size); break;
		}
	}

	if (m_gs_dump)
		m_gs_dump->Transfer(3, start, static_cast<size_t>(mem - start));
}

void GSState::SetUpPath(GIFPathState& path, u64 regs)
{
	path.nloop = path.tag.NLOOP;
	path.nreg = path.tag.NREG ? path.tag.NREG : 16;
	for (u32 k = 0; k < 16; k++)
		path.regs[k] = k < path.nreg ? static_cast<u8>((regs >> (4 * k)) & 0xf) : 0;
	path.reg = 0;
	path.fast_mode = GIFPathState::General;

	if (path.tag.FLG == GIF_FLG_PACKED)
	{
		bool all_ad = true;
		for (u32 k = 0; k < path.nreg; k++)
			all_ad &= path.regs[k] == GIF_REG_A_D;

		if (all_ad)
			path.fast_mode = GIFPathState::AddressDataOnly;
		else if (path.nreg == 3 && IsTriples(path.regs, 3, GIF_REG_XYZF2))
			path.fast_mode = GIFPathState::StqRgbaXyzf2;
		else if (path.nreg == 3 && IsTriples(path.regs, 3, GIF_REG_XYZ2))
			path.fast_mode = GIFPathState::StqRgbaXyz2;
		else if ((path.nreg == 9 || path.nreg == 12) && IsTriples(path.regs, path.nreg, GIF_REG_XYZF2) &&
			path.nloop * (path.nreg / 3) <= 0x7fff)
		{
			// Folded to triples: the register cycle is the same, three or four times per loop.
			// The stored tag and register list are rewritten with it, so that the record
			// reads as the three-register tag it has become; a count past the tag's 15 loop
			// bits would not, and a save of it would lose loops, so such a tag stays general.
			path.fast_mode = GIFPathState::StqRgbaXyzf2;
			path.nloop *= path.nreg / 3;
			for (u32 k = 3; k < path.nreg; k++)
				path.regs[k] = 0;
			path.nreg = 3;
			path.tag.NLOOP = path.nloop & 0x7fff;
			path.tag.NREG = 3;
		}
	}
}

void GSState::TransferPacked(GIFPathState& path, const u8*& mem, u32& size)
{
	// Quadwords one at a time, stepping through the register list.
	auto feed_one = [&]()
	{
		const GIFPackedRegHandler h = m_packed_reg_handlers[path.regs[path.reg]];
		(this->*h)(Quad(mem));
		mem += 16;
		size--;
		if (++path.reg == path.nreg)
		{
			path.reg = 0;
			path.nloop--;
		}
	};

	if (path.reg != 0)
	{
		// A loop left unfinished by an earlier packet.
		while (size > 0 && path.reg != 0)
			feed_one();
		if (path.nloop == 0 || size == 0)
			return;
	}

	const u32 total = path.nreg * path.nloop;
	if (size < total)
	{
		// The tag continues in a later packet.
		while (size > 0)
			feed_one();
		return;
	}

	const GIFPackedReg* r = Quad(mem);
	switch (path.fast_mode)
	{
		case GIFPathState::AddressDataOnly:
			for (u32 i = 0; i < total; i++)
			{
				const GIFRegHandler h = m_reg_handlers[r[i].A_D.ADDR & 0x7f];
				(this->*h)(&r[i].r);
			}
			break;

		case GIFPathState::StqRgbaXyzf2:
		case GIFPathState::StqRgbaXyz2:
		{
			const GIFPackedRegHandlerC run = m_packed_run_handlers[path.fast_mode == GIFPathState::StqRgbaXyzf2 ? 0 : 1];
			if (run)
			{
				(this->*run)(r, total);
				break;
			}
			// No run handler before the first primitive type is set up: the registers one by one.
			[[fallthrough]];
		}

		default:
			for (u32 i = 0, k = 0; i < total; i++)
			{
				const GIFPackedRegHandler h = m_packed_reg_handlers[path.regs[k]];
				(this->*h)(&r[i]);
				if (++k == path.nreg)
					k = 0;
			}
			break;
	}

	mem += 16 * static_cast<size_t>(total);
	size -= total;
	path.nloop = 0;
}

void GSState::TransferRegList(GIFPathState& path, const u8*& mem, u32& size)
{
	while (size > 0)
	{
		const GIFReg* words = reinterpret_cast<const GIFReg*>(mem);
		for (int half = 0; half < 2 && path.nloop > 0; half++)
		{
			const GIFRegHandler h = m_reg_handlers[path.regs[path.reg] & 0x7f];
			(this->*h)(&words[half]);
			if (++path.reg == path.nreg)
			{
				path.reg = 0;
				path.nloop--;
			}
		}
		// A tag ending on the lower half leaves the upper half unused.
		mem += 16;
		size--;
		if (path.nloop == 0)
			return;
	}
}

void GSState::TransferImage(GIFPathState& path, const u8*& mem, u32& size)
{
	const u32 n = path.nloop < size ? path.nloop : size;
	switch (m_live_env.TRXDIR.XDIR)
	{
		case 0: Write(mem, static_cast<int>(16 * n)); break;
		case 2: Move(); break;
		default:
			// Local-to-host or no transfer: the data is discarded.
			break;
	}
	mem += 16 * static_cast<size_t>(n);
	path.nloop -= n;
	size -= n;
}

void GSState::SoftReset(u32 mask)
{
	if (mask & 1)
	{
		std::memset(&m_gif_paths[0], 0, sizeof(GIFPathState));
		std::memset(&m_gif_paths[3], 0, sizeof(GIFPathState));
	}
	if (mask & 2)
		std::memset(&m_gif_paths[1], 0, sizeof(GIFPathState));
	if (mask & 4)
		std::memset(&m_gif_paths[2], 0, sizeof(GIFPathState));
	m_live_env.TRXDIR.XDIR = 3;
	m_packed_q = 1.0f;
}
