/*
 * Makes the file sets and disc images that the CDVD tests read. MakeDisc has an ISO image written,
 * runs a separate program that wraps its sectors in raw 2352-byte frames, and assembles the other
 * layouts from those frames and the ISO, so that all of them describe the same sectors. StoredView
 * uses the resulting Disc to work out what a block of one layout should look like. File contents
 * and subchannel bytes are computed from names and sector numbers, which makes them repeatable.
 */
#include "tests/wexlo/emu/CDVD/disc_layouts.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
	constexpr u32 kLeadIn = 307200;

	// The hash of the name seeds a linear congruential generator, so files with different names
	// get different bytes. Bits 16 to 23 are taken because the low bits of such a generator repeat
	// after short periods.
	std::vector<u8> Fill(const std::string& name, size_t size)
	{
		std::vector<u8> bytes(size);
		u32 h = Fnv1a::Hash32(name);
		for (size_t i = 0; i < size; i++)
		{
			h = h * 1103515245u + 12345u;
			bytes[i] = static_cast<u8>(h >> 16);
		}
		return bytes;
	}

	void Write(const std::filesystem::path& path, const std::vector<u8>& bytes)
	{
		quorel::testing::writeFile(path, bytes);
	}
} // namespace

// The sizes 70001 and 123457 are not multiples of 2048, so both files end partway through a
// sector.
std::map<std::string, std::vector<u8>> cdvd_test::NarrowRootFiles()
{
	return {
		{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n")},
		{"SLUS_000.01", Fill("SLUS_000.01", 70001)},
		{"DATA.BIN", Fill("DATA.BIN", 123457)},
	};
}

std::map<std::string, std::vector<u8>> cdvd_test::WideRootFiles()
{
	std::map<std::string, std::vector<u8>> files = NarrowRootFiles();
	// An ISO9660 directory record for a ten-letter name takes at least 44 bytes, so ninety of them
	// need 3960 bytes and outgrow one sector. The files run from 37 to 3330 bytes; from number 56
	// on they take two sectors.
	for (int i = 1; i <= 90; i++)
	{
		// Room for any int: g++ does not bound the loop's count in every build (with sanitizers, say).
		char name[24];
		std::snprintf(name, sizeof(name), "FILL%02d.DAT", i);
		files[name] = Fill(name, static_cast<size_t>(i) * 37);
	}
	return files;
}

// The sums wrap to a byte. Sector 0 starts 1, 14, 27 and sector 1 starts 8, 21, 34, so bytes from
// a neighbouring sector show up as wrong.
std::vector<u8> cdvd_test::Subchannel(u32 lsn)
{
	std::vector<u8> bytes(96);
	for (u32 i = 0; i < 96; i++)
		bytes[i] = static_cast<u8>(lsn * 7 + i * 13 + 1);
	return bytes;
}

cdvd_test::Disc cdvd_test::MakeDisc(
	const std::filesystem::path& dir, const std::string& name, const std::map<std::string, std::vector<u8>>& files)
{
	Disc disc;
	disc.iso = dir / (name + ".iso");
	wexlo_test::MakeIso(disc.iso, files);
	// On this path the disc comes back with no sectors, frames or layouts, only the path of the
	// ISO.
	if (::testing::Test::HasFatalFailure())
		return disc;

	const std::filesystem::path bin = dir / (name + "-2352.bin");
	const quorel::testing::ProcessResult written =
		quorel::testing::runProgram(QUOREL_DISC_FRAME_WRITER, {"MODE2", disc.iso.string(), bin.string()});
	EXPECT_EQ(written.exitCode, 0) << written.err;

	const std::vector<u8> raw = quorel::testing::readFile(bin);
	disc.sectors = static_cast<u32>(raw.size() / 2352);
	// The division above would hide a missing or partial frame; comparing with the size of the ISO
	// brings it out.
	EXPECT_EQ(static_cast<u64>(disc.sectors) * 2048, std::filesystem::file_size(disc.iso));
	for (u32 lsn = 0; lsn < disc.sectors; lsn++)
		disc.frames.emplace_back(raw.begin() + lsn * 2352, raw.begin() + (lsn + 1) * 2352);

	std::vector<u8> b2336;
	std::vector<u8> b2448;
	for (u32 lsn = 0; lsn < disc.sectors; lsn++)
	{
		const std::vector<u8>& frame = disc.frames[lsn];
		// Skips the 12 sync and 4 header bytes, which leaves 2336 of 2352.
		b2336.insert(b2336.end(), frame.begin() + 16, frame.end());
		b2448.insert(b2448.end(), frame.begin(), frame.end());
		const std::vector<u8> sub = Subchannel(lsn);
		b2448.insert(b2448.end(), sub.begin(), sub.end());
	}
	const std::vector<u8> iso = quorel::testing::readFile(disc.iso);
	const std::vector<u8> lead(kLeadIn, 0);
	const auto behind_lead = [&](const std::vector<u8>& body)
	{
		std::vector<u8> out = lead;
		out.insert(out.end(), body.begin(), body.end());
		return out;
	};

	const struct
	{
		const char* suffix;
		// blockofs is where the stored block begins within a raw sector: user data follows 12
		// bytes of sync, 4 of header and 8 of subheader, hence 24.
		u32 size, offset, blockofs;
		std::vector<u8> bytes;
	} layouts[] = {
		{"2048", 2048, 0, 24, iso},
		{"2336", 2336, 0, 16, b2336},
		{"2352", 2352, 0, 0, raw},
		{"2448", 2448, 0, 0, b2448},
		{"lead-2048", 2048, kLeadIn, 24, behind_lead(iso)},
		{"lead-2352", 2352, kLeadIn, 0, behind_lead(raw)},
		{"lead-2448", 2448, kLeadIn, 0, behind_lead(b2448)},
	};
	for (const auto& layout : layouts)
	{
		const std::filesystem::path path = dir / (name + "-" + layout.suffix + ".img");
		Write(path, layout.bytes);
		disc.layouts.push_back({layout.suffix, layout.size, layout.offset, layout.blockofs, path});
	}
	return disc;
}

std::vector<u8> cdvd_test::StoredView(const Disc& disc, const LayoutImage& layout, u32 lsn, u8 outside)
{
	std::vector<u8> view(2448, outside);
	const std::vector<u8>& frame = disc.frames[lsn];
	// For the 2048 layout this fills bytes 24 to 2071 and leaves the rest as `outside`. Only the
	// 2448 layouts go past 2352, into the subchannel. lsn must be below disc.sectors, as it is
	// used unchecked.
	for (u32 p = layout.block_offset; p < layout.block_offset + layout.block_size; p++)
		view[p] = p < 2352 ? frame[p] : Subchannel(lsn)[p - 2352];
	return view;
}
