// The emulator's UNPACK against the main program's (with its hardware quirk on) on commands of a fixed
// seed: every format each side serves alike, signedness, mask and MASK, MODE, CL and WL, NUM, the
// start address with TOPS, ROW and COL, data split over up to three packets, both units. VU memory
// and ROW must agree after every command, outside the differences the two are known to have:
//  - V4-5 on VIF1: the main program stores the 5-bit fields unscaled;
//  - MODE 3 on VIF1: the main program writes as MODE 0 and leaves ROW;
//  - a vector a filling write writes without data, under a mask field of 0 (here the next unconsumed
//    vector, there ROW), and so every such vector of an unmasked filling write;
//  - CL or WL of 0 (the main program reads them as 1 on VIF1 and 256 on VIF0);
//  - a V3's w read past the end of its data on VIF0 (here the stream's next element or 0, there the
//    old value);
//  - the formats with VL 3 below V4 (here no routine and no data, there a raw copy);
//  - lane w of the V2 and V3 formats (and ROW's w with it), which the recompiler's routines clear by
//    their own rules: not compared, and each side goes on from the emulator's memory.
// The generator keeps to the rest.
#include "runtime/machine/ps2_vif_unpack.h"
#include "tests/support/vu_provider_double.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace HwTest;

namespace
{
	struct Case
	{
		int unit;
		u32 code;
		u32 cl, wl, mode, mask, tops;
		u32 row[4], col[4];
		std::vector<u32> data;   // the command's data words
		std::vector<u32> splits; // word counts of the packets but the last
	};

	constexpr u32 kFormats[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15};

	Case Generate(std::mt19937& rng)
	{
		auto pick = [&rng](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
		Case c{};
		c.unit = static_cast<int>(pick(0, 1));
		u32 format;
		do
			format = kFormats[pick(0, std::size(kFormats) - 1)];
		while (format == 15 && c.unit == 1);
		const u32 num = pick(1, 256);
		c.cl = pick(1, 8);
		c.wl = pick(1, 8);
		do
			c.mode = pick(0, 3);
		while (c.mode == 3 && c.unit == 1);
		c.mask = static_cast<u32>(rng());
		bool masked = pick(0, 1);
		if (c.cl < c.wl)
		{
			// The vectors written without data show ROW, COL or nothing, never a field of 0.
			masked = true;
			for (u32 pos = c.cl; pos < c.wl; pos++)
			{
				const u32 r = std::min(pos, 3u);
				for (u32 e = 0; e < 4; e++)
					if (((c.mask >> (r * 8 + e * 2)) & 3) == 0)
						c.mask |= pick(1, 3) << (r * 8 + e * 2);
			}
		}
		const u32 usn = pick(0, 1);
		const u32 addr = pick(0, 0x3FF) | (c.unit == 1 && pick(0, 1) ? 0x8000 : 0);
		c.tops = pick(0, 0x3FF);
		const u32 cmd = 0x60 | (masked ? 0x10 : 0) | format;
		c.code = (cmd << 24) | ((num & 0xFF) << 16) | (usn << 14) | addr;
		for (u32& w : c.row)
			w = static_cast<u32>(rng());
		for (u32& w : c.col)
			w = static_cast<u32>(rng());

		const u32 packed = c.wl <= c.cl ? num : (num / c.wl) * c.cl + std::min(num % c.wl, c.cl);
		const u32 words = (packed * nVifT[format] + 3) / 4;
		c.data.resize(words);
		for (u32& w : c.data)
			w = static_cast<u32>(rng());
		const u32 pieces = pick(1, 3);
		u32 left = words;
		for (u32 i = 1; i < pieces && left > 1; i++)
		{
			const u32 n = pick(1, left - 1);
			c.splits.push_back(n);
			left -= n;
		}
		return c;
	}

	// The emulator: the UNPACK's setup, then its data packet by packet, each in an allocation of its size.
	template <int unit>
	void RunHere(const Case& c)
	{
		vifStruct& vif = GetVifX<unit>();
		std::memcpy(vif.row, c.row, 16);
		std::memcpy(vif.col, c.col, 16);
		vifRegWrite(unit, VifReg::CODE, c.code);
		vifRegWrite(unit, VifReg::CYCLE, c.cl | (c.wl << 8));
		vifRegWrite(unit, VifReg::MODE, c.mode);
		vifRegWrite(unit, VifReg::MASK, c.mask);
		vifRegWrite(unit, VifReg::TOPS, c.tops);
		vif.command = c.code >> 24;
		std::vector<u32> sizes = c.splits;
		u32 taken = 0;
		for (u32 n : sizes)
			taken += n;
		sizes.push_back(static_cast<u32>(c.data.size()) - taken);
		vif.packetWords = 1 + sizes[0];
		vifUnpackSetup<unit>(nullptr);
		u32 at = 0;
		for (u32 n : sizes)
		{
			std::unique_ptr<u8[]> packet(new u8[n ? 4 * n : 1]);
			std::memcpy(packet.get(), c.data.data() + at, 4 * n);
			vif.packetWords = n;
			ASSERT_EQ(nVifUnpack<unit>(packet.get()), static_cast<int>(n));
			at += n;
		}
		ASSERT_EQ(vif.command, 0u);
	}

	TEST(VifUnpackDifferential, TheUnpackAgreesWithTheMainProgramsUnpack)
	{
		quorel::testing::VUProviderDouble vu0(0), vu1(1);
		CpuVU0 = &vu0;
		CpuVU1 = &vu1;
		ResetMachine();
		std::mt19937 rng(0x5EED234);
		std::vector<u8> theirs[2];
		for (int unit = 0; unit < 2; unit++)
		{
			theirs[unit].assign(vuRegs[unit].MemSize, 0);
			for (u32 i = 0; i < vuRegs[unit].MemSize; i++)
				theirs[unit][i] = vuRegs[unit].dataMem[i] = static_cast<u8>(rng());
		}
		for (int n = 0; n < 3000; n++)
		{
			const Case c = Generate(rng);
			SCOPED_TRACE(testing::Message() << "case " << n << " VIF" << c.unit << " code " << std::hex << c.code << " cycle "
											<< (c.cl | (c.wl << 8)) << " mode " << c.mode << " mask " << c.mask);
			c.unit ? RunHere<1>(c) : RunHere<0>(c);

			const JxoVifUnit unit = c.unit ? JxoVifUnit::Vif1 : JxoVifUnit::Vif0;
			const JxoVifUnpackShape shape = jxoVifUnpackShape(unit, c.code, c.cl | (c.wl << 8));
			u32 row[4];
			std::memcpy(row, c.row, 16);
			JxoVifUnpackRegisters regs{c.mode, c.mask, row, c.col};
			const u32 base = c.unit ? ((c.code + ((c.code & 0x8000) ? c.tops : 0)) & 0x3FF) : (c.code & 0xFF);
			const u8* data = reinterpret_cast<const u8*>(c.data.data());
			const u32 stream_bytes = static_cast<u32>(c.data.size() * 4);
			jxoVifUnpackGeneral(unit, theirs[c.unit].data(), data, data, stream_bytes, c.code, base, shape, regs, true);

			// A V3 on VIF0 whose last w lies past its data: from there on each side has its own ROW and
			// memory, so this command is not compared and the other side takes this one's result.
			const u32 format = (c.code >> 24) & 0xF;
			const u32 padded = (shape.sourceBytes + 3) & ~3u;
			if (c.unit == 0 && (format >> 2) == 2 && shape.consumed * shape.vectorBytes + shape.vectorBytes / 3 > padded)
			{
				std::memcpy(theirs[0].data(), vuRegs[0].dataMem, vuRegs[0].MemSize);
				continue;
			}
			if (format >= 4 && format <= 10)
			{
				const u8* ours = vuRegs[c.unit].dataMem;
				for (u32 q = 0; q < vuRegs[c.unit].MemSize; q += 16)
					ASSERT_EQ(std::memcmp(ours + q, theirs[c.unit].data() + q, 12), 0) << "quadword " << q;
				ASSERT_EQ(std::memcmp(GetVif(c.unit).row, row, 12), 0);
				std::memcpy(theirs[c.unit].data(), ours, vuRegs[c.unit].MemSize);
				continue;
			}
			ASSERT_EQ(std::memcmp(vuRegs[c.unit].dataMem, theirs[c.unit].data(), vuRegs[c.unit].MemSize), 0);
			ASSERT_EQ(std::memcmp(GetVif(c.unit).row, row, 16), 0);
		}
		CpuVU0 = CpuVU1 = nullptr;
	}
} // namespace
