// The NAND FLASH behind five registers of the window: the chip image in memory (loaded from
// "flash.dat" and never written back), a page buffer of one page and its spare area, the command
// set and the page ECC.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "common/Path.h"
#include "wexlo/config/EmuFolders.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace
{
	constexpr u32 kPageData = 512;
	constexpr u32 kPageSpare = 16;
	constexpr u32 kPageSize = kPageData + kPageSpare;
	constexpr u32 kPagesPerBlock = 16;
	constexpr u32 kPages = 16384;
	constexpr u32 kImageSize = kPageSize * kPages;

	// Registers, by (address - base) / 4.
	constexpr u32 kRegData = 0;
	constexpr u32 kRegCmd = 1;
	constexpr u32 kRegAddr = 2;
	constexpr u32 kRegCtrl = 3;
	constexpr u32 kRegId = 5;

	constexpr u32 kCmdRead1 = 0x00;
	constexpr u32 kCmdRead2 = 0x01;
	constexpr u32 kCmdRead3 = 0x50;
	constexpr u32 kCmdWriteData = 0x80;
	constexpr u32 kCmdProgramPage = 0x10;
	constexpr u32 kCmdEraseBlock = 0x60;
	constexpr u32 kCmdEraseConfirm = 0xD0;
	constexpr u32 kCmdGetStatus = 0x70;
	constexpr u32 kCmdReadId = 0x90;
	constexpr u32 kCmdReset = 0xFF;

	constexpr u32 kCtrlReady = 0x0001;
	constexpr u32 kCtrlWriteEnable = 0x0080;
	constexpr u32 kCtrlReadEnable = 0x0800;
	constexpr u32 kCtrlSkipSpare = 0x1000;

	constexpr u32 kChipId = 0xE6;

	u8 file[kImageSize];
	// No command has this value, so until the first accepted command the ID register reads 0 and
	// address writes load no page.
	u32 cmd = 0xFFFFFFFF;
	u32 ctrl;
	// Counted in data bytes alone, without the spare areas: page number * 512 plus the column.
	u32 address;
	u32 addrbyte;
	// Offset in `data` of the next access through the data register; loading a page does not move
	// it.
	u32 counter;
	u8 data[kPageSize];

	const char* CommandName(u32 c)
	{
		switch (c)
		{
			case kCmdRead1: return "READ1";
			case kCmdRead2: return "READ2";
			case kCmdRead3: return "READ3";
			case kCmdWriteData: return "WRITEDATA";
			case kCmdProgramPage: return "PROGRAMPAGE";
			case kCmdEraseBlock: return "ERASEBLOCK";
			case kCmdEraseConfirm: return "ERASECONFIRM";
			case kCmdGetStatus: return "GETSTATUS";
			case kCmdReadId: return "READID";
			case kCmdReset: return "RESET";
			default: return "unknown";
		}
	}

	// The column parity of one byte: bits 0 to 2 and 4 to 6 are the parities of the bit groups that
	// locate a flipped bit, bit 7 the parity of the whole byte.
	constexpr std::array<u8, 256> MakeParityTable()
	{
		std::array<u8, 256> table{};
		for (u32 b = 0; b < 256; b++)
		{
			// `v &= v - 1` drops the lowest set bit, so `p` flips once per set bit. For the byte
			// 0x01 the masks 0x55, 0x33, 0x0F and 0xFF give 1 and the rest 0: 0x01 | 0x02 | 0x04 |
			// 0x80 = 0x87.
			const auto parity = [b](u32 mask)
			{
				u32 v = b & mask;
				u32 p = 0;
				for (; v; v &= v - 1)
					p ^= 1;
				return p;
			};
			table[b] = static_cast<u8>(parity(0x55) | (parity(0x33) << 1) | (parity(0x0F) << 2) | (parity(0xAA) << 4) |
				(parity(0xCC) << 5) | (parity(0xF0) << 6) | (parity(0xFF) << 7));
		}
		return table;
	}
	constexpr std::array<u8, 256> kParity = MakeParityTable();

	// The modulo keeps the page inside the image. Address 0x2400 is page 18, stored at 18 * 528 =
	// 9,504.
	u32 PageOf(u32 addr)
	{
		return (addr / kPageData) % kPages;
	}

	void ResetBuffer()
	{
		counter = 0;
		addrbyte = 0;
		address = 0;
		std::memset(data, 0xFF, sizeof(data));
		calculateECC(data);
		ctrl = kCtrlReady;
	}

	void LoadImage()
	{
		const std::string path = Path::Combine(EmuFolders::DataRoot, "flash.dat");
		std::FILE* const fp = std::fopen(path.c_str(), "rb");
		if (!fp)
		{
			std::memset(file, 0xFF, sizeof(file));
			return;
		}
		const size_t got = std::fread(file, 1, sizeof(file), fp);
		if (got != sizeof(file))
		{
			DevCon.WriteLn("DEV9: Reading error.");
			// What the file did not hold reads as erased.
			std::memset(file + got, 0xFF, sizeof(file) - got);
		}
		std::fclose(fp);
	}

	void LoadPage()
	{
		ctrl &= ~kCtrlReady;
		// Only the data is taken from the image. The spare area is computed afresh, so a missing
		// or short image still gives pages whose ECC matches their data.
		std::memcpy(data, file + PageOf(address) * kPageSize, kPageData);
		calculateECC(data);
		ctrl |= kCtrlReady;
	}

	void NextPage()
	{
		// The mask is 16,384 * 512 - 1, so the page after the last is page 0.
		address = (address + kPageData) & 0x7FFFFF;
		LoadPage();
	}

	// Gives `width` bytes with the lowest offset in the low byte (0x34 then 0x12 read as 0x1234),
	// then moves to the next page once the part being read is used up.
	u32 ReadData(int width)
	{
		u32 value = 0;
		for (int i = 0; i < width; i++)
			value |= static_cast<u32>(data[(counter + i) % kPageSize]) << (8 * i);
		counter += width;
		DevCon.WriteLn("DEV9: *FLASH DATA %dbit read 0x%08X %s", width * 8, value,
			(ctrl & kCtrlReadEnable) ? "READ_ENABLE" : "READ_DISABLE");
		// Tested before the skip flag: READ3 starts at 512, which the branch below would take for
		// the end of the data. It walks the spare areas alone, 512 to 527 of each page.
		if (cmd == kCmdRead3)
		{
			if (counter >= kPageSize)
			{
				counter = kPageData;
				NextPage();
			}
		}
		else if (ctrl & kCtrlSkipSpare)
		{
			if (counter >= kPageData)
			{
				counter &= 0x1FF;
				NextPage();
			}
		}
		else if (counter >= kPageSize)
		{
			counter %= kPageSize;
			NextPage();
		}
		return value;
	}

	void WriteAddress(u32 value, int width)
	{
		DevCon.WriteLn("DEV9: *FLASH ADDR %dbit write 0x%08X", width * 8, value);
		// The first byte fills bits 0 to 7, the second starts at bit 9 and the third at bit 17.
		// Bit 8 has no address byte; READ2 sets it beforehand. READ2 followed by 0x10 and 0x03
		// gives 0x100 | 0x10 | 0x600 = 0x710, in page 3.
		const u32 shift = addrbyte == 0 ? 0 : 8 * addrbyte + 1;
		// Address bytes past the chip's address width add nothing.
		if (shift < 32)
			address |= (value & 0xFF) << shift;
		addrbyte++;
		DevCon.WriteLn("DEV9: *FLASH ADDR = 0x%08X (addrbyte=%d)", address, addrbyte);
		// Bit 8 of the written value says that more address bytes follow; a read command loads its
		// page only with the last one.
		if (value & 0x100)
			return;
		if (cmd == kCmdRead1 || cmd == kCmdRead2 || cmd == kCmdRead3)
			LoadPage();
		addrbyte = 0;
		DevCon.WriteLn("DEV9: *FLASH ADDR = 0x%08X (%d:%d:%d) (addrbyte=%d) FINAL", address, address >> 13, (address >> 9) & 0xF,
			address & 0x1FF, 0);
	}

	// Writes the page buffer (with its ECC recomputed) over the page at `address`.
	void ProgramPage()
	{
		ctrl &= ~kCtrlReady;
		calculateECC(data);
		std::memcpy(file + PageOf(address) * kPageSize, data, kPageSize);
		ctrl |= kCtrlReady;
	}

	// An erase clears the whole block the address lies in: every page's data to 0xFF with the
	// ECC of such a page.
	void EraseBlock()
	{
		ctrl &= ~kCtrlReady;
		calculateECC(data);
		u8 erased[kPageSize];
		std::memset(erased, 0xFF, kPageData);
		calculateECC(erased);
		// Rounds down to a multiple of 16: page 291 gives 288, so pages 288 to 303 are cleared.
		const u32 first = PageOf(address) & ~(kPagesPerBlock - 1);
		for (u32 page = first; page < first + kPagesPerBlock; page++)
			std::memcpy(file + page * kPageSize, erased, kPageSize);
		ctrl |= kCtrlReady;
	}

	void WriteCommand(u32 c, int width)
	{
		// While the chip is not ready, only GETSTATUS and RESET get past this check; RESET makes
		// it ready again.
		if (!(ctrl & kCtrlReady) && c != kCmdGetStatus && c != kCmdReset)
		{
			DevCon.WriteLn("DEV9: *FLASH CMD %dbit write %s ILLEGAL in busy mode - IGNORED", width * 8, CommandName(c));
			return;
		}
		if (cmd == kCmdWriteData && c != kCmdProgramPage && c != kCmdReset)
		{
			DevCon.WriteLn("DEV9: *FLASH CMD %dbit write %s ILLEGAL after WRITEDATA cmd - IGNORED", width * 8, CommandName(c));
			ctrl &= ~kCtrlReady;
			return;
		}
		DevCon.WriteLn("DEV9: *FLASH CMD %dbit write %s", width * 8, CommandName(c));
		switch (c)
		{
			case kCmdRead1:
			case kCmdRead2:
			case kCmdRead3:
				counter = c == kCmdRead1 ? 0 : c == kCmdRead2 ? 256 : 512;
				// Looks at the previous command, which is why `cmd` is replaced only after the
				// switch. After GETSTATUS the earlier address is kept.
				if (cmd != kCmdGetStatus)
					address = counter;
				addrbyte = 0;
				break;
			case kCmdEraseBlock:
				counter = 0;
				std::memset(data, 0xFF, kPageData);
				address = 0;
				// The address bytes that follow are the page number.
				addrbyte = 1;
				break;
			case kCmdGetStatus: break;
			case kCmdWriteData:
			case kCmdReadId:
				counter = 0;
				addrbyte = 0;
				address = 0;
				break;
			case kCmdProgramPage: ProgramPage(); break;
			case kCmdEraseConfirm: EraseBlock(); break;
			// A reset ends the command and empties the page buffer; what was programmed stays.
			case kCmdReset: ResetBuffer(); break;
			// An unknown command returns before `cmd` is replaced and leaves the chip busy.
			default: ctrl &= ~kCtrlReady; return;
		}
		cmd = c;
	}
} // namespace

// `page` must have room for 528 bytes. Each 128-byte chunk gets three spare bytes, and the last
// four of the 16 stay 0. An erased chunk gives 77 7F 7F; with bit 0 of its byte 5 cleared it gives
// 70 05 7A, and 7A ^ 7F = 5 is the index of the changed byte.
void calculateECC(u8* page)
{
	u8* const spare = page + kPageData;
	std::memset(spare, 0, kPageSpare);
	for (u32 chunk = 0; chunk < 4; chunk++)
	{
		const u8* const bytes = page + 128 * chunk;
		u8 column = 0;
		u8 lineOdd = 0;
		u8 lineEven = 0;
		for (u32 i = 0; i < 128; i++)
		{
			const u8 p = kParity[bytes[i]];
			column ^= p;
			if (p & 0x80)
			{
				lineOdd ^= static_cast<u8>(i);
				lineEven ^= static_cast<u8>(~i);
			}
		}
		spare[3 * chunk + 0] = static_cast<u8>(~column & 0x77);
		spare[3 * chunk + 1] = static_cast<u8>(~lineEven & 0x7F);
		spare[3 * chunk + 2] = static_cast<u8>(~lineOdd & 0x7F);
	}
}

void FLASHinit()
{
	ResetBuffer();
	LoadImage();
}

u32 FLASHread32(u32 addr, int width)
{
	if (addr & 3)
	{
		DevCon.WriteLn("DEV9: *FLASH Unknown %dbit read at address %x", width * 8, addr);
		return 0;
	}
	switch ((addr - Dev9Reg::FlashBase) / 4)
	{
		case kRegData: return ReadData(width);
		case kRegCmd: DevCon.WriteLn("DEV9: *FLASH CMD %dbit read %s DENIED", width * 8, CommandName(cmd)); return cmd;
		case kRegAddr: DevCon.WriteLn("DEV9: *FLASH ADDR %dbit read DENIED", width * 8); return 0;
		case kRegCtrl: DevCon.WriteLn("DEV9: *FLASH CTRL %dbit read 0x%08X", width * 8, ctrl); return ctrl;
		case kRegId:
			if (cmd == kCmdGetStatus)
			{
				const u32 status = (ctrl & kCtrlReady) ? 0xC0 : 0x80;
				DevCon.WriteLn("DEV9: *FLASH STATUS %dbit read 0x%08X", width * 8, status);
				return status;
			}
			if (cmd == kCmdReadId)
			{
				DevCon.WriteLn("DEV9: *FLASH ID %dbit read 0x%08X", width * 8, kChipId);
				return kChipId;
			}
			return 0;
		default: DevCon.WriteLn("DEV9: *FLASH Unknown %dbit read at address %x", width * 8, addr); return 0;
	}
}

void FLASHwrite32(u32 addr, u32 value, int width)
{
	// Drops the top three bits, so addresses that differ only there reach the same register.
	addr &= 0x1FFFFFFF;
	if (addr & 3)
	{
		DevCon.WriteLn("DEV9: *FLASH Unkwnown %dbit write at address 0x%08X= 0x%08X IGNORED", width * 8, addr, value);
		return;
	}
	switch ((addr - Dev9Reg::FlashBase) / 4)
	{
		case kRegData:
			DevCon.WriteLn("DEV9: *FLASH DATA %dbit write 0x%08X %s", width * 8, value,
				(ctrl & kCtrlWriteEnable) ? "WRITE_ENABLE" : "WRITE_DISABLE");
			// Fills the page buffer only; the image changes when PROGRAMPAGE copies the buffer.
			// Unlike a read, running off the end wraps inside the same buffer and loads no page.
			for (int i = 0; i < width; i++)
				data[(counter + i) % kPageSize] = static_cast<u8>(value >> (8 * i));
			counter = (counter + width) % kPageSize;
			break;
		case kRegCmd: WriteCommand(value, width); break;
		case kRegAddr: WriteAddress(value, width); break;
		case kRegCtrl:
			DevCon.WriteLn("DEV9: *FLASH CTRL %dbit write 0x%08X", width * 8, value);
			// The guest cannot change the ready bit: a write to this register keeps its current
			// state.
			ctrl = (value & ~kCtrlReady) | (ctrl & kCtrlReady);
			break;
		case kRegId: DevCon.WriteLn("DEV9: *FLASH ID %dbit write 0x%08X DENIED :P", width * 8, value); break;
		default:
			DevCon.WriteLn("DEV9: *FLASH Unkwnown %dbit write at address 0x%08X= 0x%08X IGNORED", width * 8, addr, value);
			break;
	}
}
