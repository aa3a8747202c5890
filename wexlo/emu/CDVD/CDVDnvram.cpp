// The console's NVRAM image and mechanism-controller version as the drive's S-commands and the OSD
// reach them: bounded copies, the language parameters and the configuration blocks. The files they
// are kept in are CDVDnvramFiles.cpp's.
#include "wexlo/emu/CDVD/CDVD.h"

#include "common/Console.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	constexpr int kNvramSize = 1024;

	constexpr NVMLayout kOldLayout = {0x280, 0x300, 0x200, 0x1C8, 0x1C0, 0x1A0, 0x180, 0x198};
	constexpr NVMLayout kNewLayout = {0x270, 0x2B0, 0x200, 0x1F0, 0x1E0, 0x1B0, 0x180, 0x198};

	// The blocks each configuration area holds.
	constexpr u32 kConfigAreaBlocks[3] = {4, 2, 7};

	u8 s_nvram[kNvramSize];
	u32 s_mecha_version = 0x00020603;

	// The base of a configuration area and the blocks it holds (0 for no limit of its own).
	u32 ConfigAreaBase(u32 area, u32* limit)
	{
		const NVMLayout& layout = getNvmLayout();
		switch (area)
		{
			case 0: *limit = kConfigAreaBlocks[0]; return layout.config0;
			case 1: *limit = kConfigAreaBlocks[1]; return layout.config1;
			case 2: *limit = kConfigAreaBlocks[2]; return layout.config2;
			default: *limit = 0; return layout.config1;
		}
	}
} // namespace

const NVMLayout& getNvmLayout()
{
	return BiosVersion < 0x146 ? kOldLayout : kNewLayout;
}

u32 cdvdGetMechaVersion()
{
	return s_mecha_version;
}

void cdvdSetMechaVersion(u32 version)
{
	s_mecha_version = version;
}

void cdvdReadNVM(u8* dst, int offset, int bytes)
{
	if (offset < 0 || bytes < 0 || offset + bytes > kNvramSize)
	{
		Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
			fmt::format("CDVD: Out of bounds NVRAM read: offset={}, bytes={}", offset, bytes));
		const int inside = offset < 0 || offset >= kNvramSize ? 0 : std::max(0, std::min(bytes, kNvramSize - offset));
		if (inside > 0)
			std::memcpy(dst, &s_nvram[offset], static_cast<size_t>(inside));
		if (bytes > inside)
			std::memset(dst + inside, 0, static_cast<size_t>(bytes - inside));
		return;
	}
	std::memcpy(dst, &s_nvram[offset], static_cast<size_t>(bytes));
}

void cdvdWriteNVM(const u8* src, int offset, int bytes)
{
	if (offset < 0 || bytes < 0 || offset + bytes > kNvramSize)
	{
		Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
			fmt::format("CDVD: Out of bounds NVRAM write: offset={}, bytes={}", offset, bytes));
		const int inside = offset < 0 || offset >= kNvramSize ? 0 : std::max(0, std::min(bytes, kNvramSize - offset));
		if (inside > 0)
			std::memcpy(&s_nvram[offset], src, static_cast<size_t>(inside));
		return;
	}
	std::memcpy(&s_nvram[offset], src, static_cast<size_t>(bytes));
}

void cdvdReadLanguageParams(u8* config)
{
	cdvdReadNVM(config, static_cast<int>(getNvmLayout().config1 + 0x10) - 1, 16);
}

s32 cdvdReadConfig(u8* config)
{
	if (cdvd.configAccess != 0)
	{
		std::memset(config, 0, 16);
		config[0] = 0x80;
		return 1;
	}
	if (cdvd.configBlockIndex >= cdvd.configBlockCount)
		return 1;

	u32 limit;
	const u32 base = ConfigAreaBase(cdvd.configArea, &limit);
	if (limit != 0 && cdvd.configBlockIndex >= limit)
	{
		std::memset(config, 0, 16);
		return 0;
	}

	const u32 block = cdvd.configBlockIndex++;
	cdvdReadNVM(config, static_cast<int>(base + block * 16), 16);
	// The OSD's "boot straight into the disc" bit, for a BIOS without an OSD or a fast boot.
	if (cdvd.configArea != 0 && cdvd.configArea != 2 && block == 1 && (NoOSD || GetCdvdVMQueries().was_fast_booted()))
		config[2] |= 0x80;
	return 0;
}

s32 cdvdWriteConfig(const u8* config)
{
	if (cdvd.configAccess != 1)
		return 1;
	if (cdvd.configBlockIndex >= cdvd.configBlockCount)
		return 1;

	u32 limit;
	const u32 base = ConfigAreaBase(cdvd.configArea, &limit);
	if (limit != 0 && cdvd.configBlockIndex >= limit)
		return 0;

	const u32 block = cdvd.configBlockIndex++;
	cdvdWriteNVM(config, static_cast<int>(base + block * 16), 16);
	return 0;
}
