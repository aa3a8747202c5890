// The disc-image front end and the block-dump writer on images made at test time in every sector
// layout, the flat and block-dump readers under them, and the product's own bin reader as a second
// opinion on the user data.
#include "app/disc.h"
#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/cancelled_progress.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/CDVD/disc_layouts.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/Images/BlockdumpFileReader.h"
#include "wexlo/emu/CDVD/Images/FlatFileReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"
#include "wexlo/emu/CDVD/Images/OutputIsoFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

using testing::HasSubstr;

namespace
{
	// Title and message of each report, in order of arrival. SetUp clears the list, so a test
	// counts only the reports made during its own run.
	std::vector<std::pair<std::string, std::string>> s_reported_errors;
} // namespace

// The host's error report, recorded (the stub host only logs it).
void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	// The views are copied into strings because the entries are read after the caller's text may
	// be gone.
	s_reported_errors.emplace_back(std::string(title), std::string(message));
}

namespace
{
	// Fill for output buffers before a read. A byte still holding it was not written. StoredView
	// gets the same value, so expected and real buffers also agree where the image stores nothing.
	constexpr u8 kUntouched = 0xEE;

	// A window into the 2352-byte raw sector. The position in kModes is the mode number given to
	// FinishRead3: modes 0 to 2 run to the end of the sector, while mode 3 stops at byte 2072,
	// after 2048 bytes of user data.
	struct Mode
	{
		u32 start;
		u32 length;
	};
	constexpr Mode kModes[] = {{0, 2352}, {12, 2340}, {24, 2328}, {24, 2048}};

	// Packs two decimal digits into one byte, tens in the high nibble: 16 becomes 0x16. Holds for
	// values up to 99.
	u8 Bcd(u32 v)
	{
		return static_cast<u8>(((v / 10) << 4) | (v % 10));
	}

	// What a read in `mode` must give: the stored bytes where the image holds them, zeros in front of
	// them, the sector header of a CD where it is not stored, and the output untouched past them.
	std::vector<u8> ExpectedOutput(const cdvd_test::Disc& disc, const cdvd_test::LayoutImage& layout, u32 lsn, u32 mode, bool cd)
	{
		const Mode m = kModes[mode];
		const std::vector<u8> stored = cdvd_test::StoredView(disc, layout, lsn, kUntouched);
		// Sixteen spare bytes behind the longest mode catch a write that runs past the sector.
		std::vector<u8> out(2352 + 16, kUntouched);
		for (u32 i = 0; i < m.length; i++)
		{
			// p is the position in the raw sector, i the position in the output. With a block
			// offset of 24, mode 0 gives 24 zeros and then stored bytes, while mode 3 starts
			// directly with stored bytes.
			const u32 p = m.start + i;
			out[i] = p < layout.block_offset ? 0 : stored[p];
		}
		// The header occupies raw bytes 12 to 15, so it is made up only if the mode's window
		// covers them and the image starts late enough. Modes 2 and 3 begin behind the header; a
		// block offset below 36 keeps them out of this branch, where the destination would
		// otherwise lie before the buffer.
		if (cd && layout.block_offset >= m.start + 12)
		{
			// CD addresses count from 150 frames before LSN 0, with 75 frames to a second and 4500
			// to a minute. LSN 16 gives 166, which is minute 0, second 2, frame 16, stored as 00
			// 02 16. The fourth byte is the sector mode.
			const u32 n = lsn + 150;
			const u8 header[4] = {Bcd(n / 4500), Bcd((n % 4500) / 75), Bcd(n % 75), 2};
			std::memcpy(out.data() + 12 - m.start, header, 4);
		}
		return out;
	}

	class DiscImages : public testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			// The directory comes first because both discs are built inside it. The discs are made
			// once and shared by the tests, so a test must only read them and put its own files in
			// tmp.
			s_dir = new quorel::testing::TempDir();
			s_cd = new cdvd_test::Disc(cdvd_test::MakeDisc(s_dir->path(), "narrow", cdvd_test::NarrowRootFiles()));
			s_dvd = new cdvd_test::Disc(cdvd_test::MakeDisc(s_dir->path(), "wide", cdvd_test::WideRootFiles()));
		}
		static void TearDownTestSuite()
		{
			delete s_cd;
			delete s_dvd;
			// Goes last, since the discs' images lie in this directory.
			delete s_dir;
		}
		void SetUp() override
		{
			// A gzip image reads its index template from the base settings.
			Host::Internal::SetBaseSettingsLayer(&m_settings);
			// A failed assertion here keeps the test body from running. Several tests read LSN 16,
			// so the disc must reach beyond it.
			ASSERT_GT(s_cd->sectors, 16u);
			ASSERT_EQ(s_cd->layouts.size(), 7u);
			ASSERT_EQ(s_dvd->layouts.size(), 7u);
			s_reported_errors.clear();
		}

		static const cdvd_test::LayoutImage& Layout(const cdvd_test::Disc& disc, const std::string& name)
		{
			// The search result is dereferenced directly, so the name must be one of the disc's
			// layouts.
			return *std::find_if(disc.layouts.begin(), disc.layouts.end(), [&](const auto& l) { return l.name == name; });
		}

		// Every sector of the disc in all four modes, and its raw placement through ReadSync.
		static void ExpectEverySector(
			InputIsoFile& iso, const cdvd_test::Disc& disc, const cdvd_test::LayoutImage& layout, bool cd)
		{
			// An assertion that fails in here leaves only this helper. The caller goes on, and the
			// test is still marked as failed.
			std::vector<u8> out;
			for (u32 lsn = 0; lsn < disc.sectors; lsn++)
			{
				for (u32 mode = 0; mode < 4; mode++)
				{
					// Refilled before each read, so that bytes left by the previous mode cannot
					// pass for bytes this one delivered.
					out.assign(2352 + 16, kUntouched);
					iso.BeginRead2(lsn);
					ASSERT_EQ(iso.FinishRead3(out.data(), mode), 0) << "lsn " << lsn << " mode " << mode;
					ASSERT_EQ(out, ExpectedOutput(disc, layout, lsn, mode, cd)) << "lsn " << lsn << " mode " << mode;
				}
				// ReadSync puts a block at its place in the raw sector, not at the front of the
				// buffer, and a block can be 2448 bytes long. Comparing the whole buffer checks
				// the placement and the untouched rest together.
				out.assign(2448, kUntouched);
				ASSERT_EQ(iso.ReadSync(out.data(), lsn), static_cast<int>(layout.block_size)) << "lsn " << lsn;
				ASSERT_EQ(out, cdvd_test::StoredView(disc, layout, lsn, kUntouched)) << "lsn " << lsn;
			}
		}

		MemorySettingsInterface m_settings;
		static quorel::testing::TempDir* s_dir;
		static cdvd_test::Disc* s_cd;
		static cdvd_test::Disc* s_dvd;
		// A fresh directory for each test, unlike s_dir, which lasts for the whole suite.
		quorel::testing::TempDir tmp;
	};

	quorel::testing::TempDir* DiscImages::s_dir = nullptr;
	cdvd_test::Disc* DiscImages::s_cd = nullptr;
	cdvd_test::Disc* DiscImages::s_dvd = nullptr;

	TEST_F(DiscImages, EveryLayoutOpensWithItsGeometryAndReadsInEveryMode)
	{
		// Both discs have a layout named 2352, so the expected type cannot follow from the sector
		// size; it has to come from what is on the disc.
		for (const auto& [disc, type] : {std::pair{s_cd, ISOTYPE_CD}, std::pair{s_dvd, ISOTYPE_DVD}})
		{
			for (const cdvd_test::LayoutImage& layout : disc->layouts)
			{
				SCOPED_TRACE(layout.path.filename().string());
				InputIsoFile iso;
				Error error;
				ASSERT_TRUE(iso.Open(layout.path.string(), &error)) << error.GetDescription();
				EXPECT_EQ(iso.GetBlockSize(), layout.block_size);
				EXPECT_EQ(iso.GetDataOffset(), static_cast<s32>(layout.data_offset));
				EXPECT_EQ(iso.GetBlockOffset(), static_cast<s32>(layout.block_offset));
				EXPECT_EQ(iso.GetType(), type);
				EXPECT_EQ(iso.GetBlockCount(), std::filesystem::file_size(layout.path) / layout.block_size);
				// Only a CD gets a made-up sector header, so the type also decides what the
				// expected output contains.
				ExpectEverySector(iso, *disc, layout, type == ISOTYPE_CD);
			}
		}
	}

	TEST_F(DiscImages, UserDataAgreesWithTheProductsBinReader)
	{
		const cdvd_test::LayoutImage& layout = Layout(*s_dvd, "2352");
		quorel::disc::detail::BinSource bin;
		const quorel::disc::Result opened = bin.open(layout.path, 2352, 24, 0, 0);
		ASSERT_EQ(opened.status, quorel::disc::Ok) << opened.message;
		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(layout.path.string(), &error)) << error.GetDescription();
		// Checked before the loop, because the loop runs to one reader's count and asks both for
		// each sector.
		ASSERT_EQ(bin.sectorCount(), iso.GetBlockCount());

		std::vector<u8> theirs(2048);
		std::vector<u8> ours(2352);
		for (u32 lsn = 0; lsn < iso.GetBlockCount(); lsn++)
		{
			ASSERT_TRUE(bin.readSector(lsn, theirs.data()));
			iso.BeginRead2(lsn);
			// Mode 3 is the window that holds just the 2048 user bytes, which is what the other
			// reader delivers. Only that much of the larger buffer is compared.
			ASSERT_EQ(iso.FinishRead3(ours.data(), 3), 0);
			ASSERT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin())) << "lsn " << lsn;
		}
	}

	TEST_F(DiscImages, TheExtensionAloneChoosesTheReader)
	{
		const std::vector<u8> iso_bytes = quorel::testing::readFile(s_cd->iso);
		// A dump of the same disc, in 2048-byte blocks.
		const auto dump_of = [](const std::vector<u8>& iso_bytes, u32 blocks)
		{
			// The header is 16 bytes: the magic, then three little-endian words. 00 08 00 00 is
			// the block size 2048; the block count and a zero word follow.
			std::vector<u8> out = {'B', 'D', 'V', '2', 0x00, 0x08, 0, 0};
			for (int i = 0; i < 4; i++)
				out.push_back(static_cast<u8>(blocks >> (8 * i)));
			out.insert(out.end(), {0, 0, 0, 0});
			// Each record is a little-endian LSN followed by its block, 2052 bytes here, so a
			// block's place in the file does not give its number.
			for (u32 lsn = 0; lsn < blocks; lsn++)
			{
				for (int i = 0; i < 4; i++)
					out.push_back(static_cast<u8>(lsn >> (8 * i)));
				out.insert(out.end(), iso_bytes.begin() + lsn * 2048, iso_bytes.begin() + (lsn + 1) * 2048);
			}
			return out;
		};
		const std::vector<u8> dump = dump_of(iso_bytes, s_cd->sectors);

		struct Row
		{
			const char* name;
			const std::vector<u8>* bytes;
			const char* error; // null: opens as a CD of 2048-byte blocks
		};
		// LSNs 0 to 15 only. An ISO 9660 volume descriptor sits at LSN 16, so this image ends just
		// before the sector that would identify it.
		const std::vector<u8> sixteen(16 * 2048, 0);
		const std::vector<u8> empty;
		// Not a gzip stream: its index cannot be built.
		const std::string gz_error =
			"ERROR (-3): Index could not be generated for file '" + (tmp / "sub" / "disc.iso.gz").string() + "'";
		// The same ISO bytes open or fail depending on the name alone. Only the last extension
		// counts, in either case, and a name without one is read as a flat image. The error texts
		// show which reader was chosen.
		const Row rows[] = {
			{"disc.ISO.dump", &dump, nullptr},
			{"disc", &iso_bytes, nullptr},
			{"disc.bin", &iso_bytes, nullptr},
			{"disc.CHD", &iso_bytes, "invalid file"},
			{"disc.iso.gz", &iso_bytes, gz_error.c_str()},
			{"disc.cso", &iso_bytes, "File is not a CSO or ZSO."},
			{"disc.ZSO", &iso_bytes, "File is not a CSO or ZSO."},
			{"plain.dump", &iso_bytes, "Block dump signature is invalid."},
			{"sixteen.iso", &sixteen, "Unable to identify the ISO image type for 'sixteen.iso'"},
			{"empty.iso", &empty, "Failed to determine file size."},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const std::filesystem::path path = tmp / "sub" / row.name;
			quorel::testing::writeFile(path, *row.bytes);
			InputIsoFile iso;
			Error error;
			const bool opened = iso.Open(path.string(), &error);
			if (!row.error)
			{
				ASSERT_TRUE(opened) << error.GetDescription();
				EXPECT_EQ(iso.GetType(), ISOTYPE_CD);
				EXPECT_EQ(iso.GetBlockSize(), 2048u);
				EXPECT_EQ(iso.GetBlockCount(), s_cd->sectors);
				std::vector<u8> out(2352);
				// LSN 16 lies well inside the image, so a wrong block size or header length would
				// shift the data and show up here.
				iso.BeginRead2(16);
				ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0);
				EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, iso_bytes.begin() + 16 * 2048));
			}
			else
			{
				EXPECT_FALSE(opened);
				EXPECT_FALSE(iso.IsOpened());
				EXPECT_EQ(error.GetDescription(), row.error);
			}
		}

		InputIsoFile iso;
		Error error;
		// Only part of the message is checked, since the rest is not fixed by this test.
		EXPECT_FALSE(iso.Open((tmp / "missing.iso").string(), &error));
		EXPECT_THAT(error.GetDescription(), HasSubstr("No such file"));
	}

	TEST_F(DiscImages, AnImageWithoutAVolumeDescriptorIsAnAudioCd)
	{
		// The seed is fixed, so each run writes the same bytes. Random content leaves nothing for
		// the detection to recognise as a volume descriptor.
		std::vector<u8> audio(100 * 2352);
		std::mt19937 rng(1);
		for (u8& b : audio)
			b = static_cast<u8>(rng());
		const std::filesystem::path path = tmp / "music.bin";
		quorel::testing::writeFile(path, audio);
		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(path.string(), &error)) << error.GetDescription();
		EXPECT_EQ(iso.GetType(), ISOTYPE_AUDIO);
		EXPECT_EQ(iso.GetBlockSize(), 2448u);
		EXPECT_EQ(iso.GetDataOffset(), 0);
		EXPECT_EQ(iso.GetBlockOffset(), 0);
		// The file holds 235200 bytes, which makes 96 blocks of 2448; the remaining 192 bytes do
		// not count as a block.
		EXPECT_EQ(iso.GetBlockCount(), audio.size() / 2448);
		std::vector<u8> out(2352);
		iso.BeginRead2(3);
		ASSERT_EQ(iso.FinishRead3(out.data(), 0), 0);
		// Block 3 starts at byte 7344. Mode 0 delivers the first 2352 of its 2448 bytes.
		EXPECT_TRUE(std::equal(out.begin(), out.end(), audio.begin() + 3 * 2448));
	}

	TEST_F(DiscImages, ReadsPastTheEndAndFailedReads)
	{
		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(Layout(*s_cd, "2048").path.string(), &error)) << error.GetDescription();
		const u32 blocks = iso.GetBlockCount();
		std::vector<u8> out(2448, kUntouched);
		// The block count is itself the first LSN past the end. ReadSync reports it as -1.
		EXPECT_EQ(iso.ReadSync(out.data(), blocks), -1);
		iso.BeginRead2(blocks);
		// Unlike ReadSync, this pair returns 0 past the end, so only the untouched buffer shows
		// that nothing was read.
		EXPECT_EQ(iso.FinishRead3(out.data(), 0), 0);
		EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == kUntouched; })) << "a read past the end wrote";

		// A dump without LSN 20: the failed read is forgotten, so asking again reads again (and fails
		// again) instead of handing out the buffer.
		std::vector<u8> dump = {'B', 'D', 'V', '2', 0x00, 0x08, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0};
		const std::vector<u8> iso_bytes = quorel::testing::readFile(s_cd->iso);
		for (u32 lsn = 0; lsn < 40; lsn++)
		{
			if (lsn == 20)
				continue;
			// One byte is enough for the LSN because it stays below 40; the other three bytes of
			// the word are zero.
			dump.insert(dump.end(), {static_cast<u8>(lsn), 0, 0, 0});
			dump.insert(dump.end(), iso_bytes.begin() + lsn * 2048, iso_bytes.begin() + (lsn + 1) * 2048);
		}
		const std::filesystem::path path = tmp / "holes.dump";
		quorel::testing::writeFile(path, dump);
		// The same object is opened again on another file, so nothing of the flat image may carry
		// over.
		ASSERT_TRUE(iso.Open(path.string(), &error)) << error.GetDescription();
		// Puts a good sector in the buffer first, so the failure at LSN 20 has older data it could
		// wrongly hand out.
		iso.BeginRead2(19);
		ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0);
		for (int attempt = 0; attempt < 2; attempt++)
		{
			iso.BeginRead2(20);
			EXPECT_EQ(iso.FinishRead3(out.data(), 3), -1) << "attempt " << attempt;
		}
		// The gap must not disturb its neighbours: LSN 21 is found although its record sits one
		// place earlier than its number suggests.
		iso.BeginRead2(21);
		ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0);
		EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, iso_bytes.begin() + 21 * 2048));
	}

	TEST_F(DiscImages, TheOpenAndRangeMessagesAreLogged)
	{
		const std::string path = Layout(*s_cd, "2048").path.string();
		// The body runs in a child whose output is captured. Its exit code tells the failures
		// apart: 1 if the image did not open, 2 if the read past the end did not return -1.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				if (!iso.Open(path, nullptr))
					return 1;
				u8 out[2448];
				return iso.ReadSync(out, iso.GetBlockCount() + 5) == -1 ? 0 : 2;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("isoFile open ok: " + path));
		EXPECT_THAT(child.output, HasSubstr("  Image type  = CD"));
		EXPECT_THAT(child.output,
			HasSubstr("isoFile error: Block index is past the end of file! (" + std::to_string(s_cd->sectors + 5) +
				" >= " + std::to_string(s_cd->sectors) + ")."));
	}

	TEST_F(DiscImages, FlatChunksAndPrecaching)
	{
		std::vector<u8> bytes(300000);
		std::iota(bytes.begin(), bytes.end(), 0);
		const std::filesystem::path path = tmp / "flat.iso";
		quorel::testing::writeFile(path, bytes);

		FlatFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(path.string(), &error)) << error.GetDescription();
		// Chunks are 131072 bytes, so offset 262244 falls into chunk 2, which starts at 262144.
		// That chunk is short: 300000 - 262144 leaves 37856 bytes.
		const ThreadedFileReader::Chunk last = reader.ChunkForOffset(262144 + 100);
		EXPECT_EQ(last.chunkID, 2);
		EXPECT_EQ(last.offset, 262144u);
		std::vector<u8> chunk(FlatFileReader::CHUNK_SIZE);
		EXPECT_EQ(reader.ReadChunk(chunk.data(), 2), 37856);
		EXPECT_TRUE(std::equal(bytes.begin() + 262144, bytes.end(), chunk.begin()));
		// Offset 300000 is one past the last byte and belongs to no chunk.
		EXPECT_EQ(reader.ChunkForOffset(300000).chunkID, -1);
		EXPECT_EQ(reader.ReadChunk(chunk.data(), 3), -1);
		// Rounded down to 146 blocks; the last 992 bytes are not a whole block.
		EXPECT_EQ(reader.GetBlockCount(), 300000u / 2048);

		quorel::testing::CancelledProgress cancelled;
		EXPECT_FALSE(reader.Precache(&cancelled, &error)) << "a cancelled precache succeeded";
		// A cancelled attempt must leave the file open, or the next Precache would have nothing to
		// read from.
		ASSERT_TRUE(reader.HasOpenFile());

		ASSERT_TRUE(reader.Precache(nullptr, &error)) << error.GetDescription();
		EXPECT_FALSE(reader.HasOpenFile());
		// Served from memory: what is on disk now plays no part.
		quorel::testing::writeFile(path, std::vector<u8>(300000, 0));
		std::vector<u8> out(16 * 2048);
		// The order jumps forwards and back. The range from 50 crosses the chunk border at block
		// 64, and the one from 130 ends with the last whole block, 145.
		for (const u32 lsn : {0u, 100u, 130u, 50u})
		{
			ASSERT_EQ(reader.ReadSync(out.data(), lsn, 16), 16 * 2048) << "lsn " << lsn;
			EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + lsn * 2048)) << "lsn " << lsn;
		}

		// A reader opened again forgets the image it held in memory.
		const std::vector<u8> other(4096 * 4, 0x5A);
		quorel::testing::writeFile(tmp / "other.iso", other);
		reader.Close();
		ASSERT_TRUE(reader.Open((tmp / "other.iso").string(), &error)) << error.GetDescription();
		EXPECT_TRUE(reader.HasOpenFile());
		ASSERT_EQ(reader.ReadSync(out.data(), 0, 8), 8 * 2048);
		EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 8 * 2048, [](u8 b) { return b == 0x5A; }));
		// The image has 8 blocks, so only the first of the two requested exists.
		EXPECT_LT(reader.ReadSync(out.data(), 7, 2), 2 * 2048) << "a read running past the end was delivered whole";
	}

	// Builds the 16 header bytes both as input for the reader and as the expected start of a
	// written dump. A block size of 2352 is stored as 30 09 00 00.
	std::vector<u8> DumpHeader(u32 block_size, u32 blocks)
	{
		std::vector<u8> out = {'B', 'D', 'V', '2'};
		for (const u32 v : {block_size, blocks, 0u})
			for (int i = 0; i < 4; i++)
				out.push_back(static_cast<u8>(v >> (8 * i)));
		return out;
	}

	TEST_F(DiscImages, BlockDumpHeadersAndRecords)
	{
		struct Row
		{
			const char* what;
			std::vector<u8> bytes;
			const char* error;
		};
		std::vector<u8> bad_magic = DumpHeader(2048, 10);
		bad_magic[3] = '1';
		std::vector<u8> cut = DumpHeader(2048, 10);
		// Leaves the magic, the block size and two bytes of the block count, so the magic passes
		// and reading the rest fails.
		cut.resize(10);
		// The sizes bracket the accepted range: 0 lies below it and 2449 is the first value above
		// 2448. 4000000000 does not fit a signed 32-bit integer, so the message must also print it
		// unsigned.
		const Row rows[] = {
			{"wrong magic", bad_magic, "Block dump signature is invalid."},
			{"shorter than the magic", {'B', 'D'}, "Block dump signature is invalid."},
			{"cut inside the header", cut, "Failed to read block dump information."},
			{"block size 0", DumpHeader(0, 10), "Block dump block size 0 is not supported."},
			{"block size above a raw sector with subchannel", DumpHeader(2449, 10),
				"Block dump block size 2449 is not supported."},
			{"block size far beyond the file", DumpHeader(4000000000u, 10), "Block dump block size 4000000000 is not supported."},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			quorel::testing::writeFile(tmp / "bad.dump", row.bytes);
			BlockdumpFileReader reader;
			Error error;
			EXPECT_FALSE(reader.Open((tmp / "bad.dump").string(), &error));
			EXPECT_EQ(error.GetDescription(), row.error);
		}

		// LSN 16 twice: the first record is the one served. A record cut short at the end is no record.
		std::vector<u8> dump = DumpHeader(2048, 1000);
		for (const auto& [lsn, fill] : {std::pair{16u, u8{0xA1}}, std::pair{3u, u8{0x33}}, std::pair{16u, u8{0xB2}}})
		{
			dump.insert(dump.end(), {static_cast<u8>(lsn), 0, 0, 0});
			dump.insert(dump.end(), 2048, fill);
		}
		// LSN 7 with three of its 2048 data bytes.
		dump.insert(dump.end(), {7, 0, 0, 0, 1, 2, 3});
		quorel::testing::writeFile(tmp / "twice.dump", dump);
		BlockdumpFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open((tmp / "twice.dump").string(), &error)) << error.GetDescription();
		EXPECT_EQ(reader.GetBlockCount(), 1000u) << "the block count is the disc's, not the records'";
		std::vector<u8> out(2048);
		ASSERT_EQ(reader.ReadSync(out.data(), 16, 1), 2048);
		EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 0xA1; }));
		ASSERT_EQ(reader.ReadSync(out.data(), 3, 1), 2048);
		EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](u8 b) { return b == 0x33; }));
		// LSN 7 has only the cut record and LSN 4 has none; neither may deliver data, though both
		// are below the block count of 1000.
		EXPECT_LE(reader.ReadSync(out.data(), 7, 1), 0);
		EXPECT_LE(reader.ReadSync(out.data(), 4, 1), 0);
		EXPECT_FALSE(reader.Precache(nullptr, &error));
		EXPECT_EQ(error.GetDescription(), "Precaching is not supported for this file format.");
	}

	// Writes a dump while every sector is read, in a shuffled order with repeats, as the drive does.
	void DumpWhileReading(InputIsoFile& iso, OutputIsoFile& out, u32 blocksize, std::vector<u32>* first_order)
	{
		std::vector<u32> order(iso.GetBlockCount());
		std::iota(order.begin(), order.end(), 0);
		std::shuffle(order.begin(), order.end(), std::mt19937(4));
		// The ten sectors read first come round again at the end, so a writer that does not
		// remember what it has stored would grow the file.
		order.insert(order.end(), order.begin(), order.begin() + 10);
		std::vector<u8> raw(2448);
		for (const u32 lsn : order)
		{
			// Mode 0 stops at 2352 bytes, so the 96 bytes behind them in a 2448-byte block can
			// only be had through ReadSync.
			if (blocksize == 2448)
			{
				ASSERT_EQ(iso.ReadSync(raw.data(), lsn), 2448);
			}
			else
			{
				iso.BeginRead2(lsn);
				ASSERT_EQ(iso.FinishRead3(raw.data(), 0), 0);
			}
			out.WriteSector(raw.data(), lsn);
		}
		// Drops the ten repeats again, leaving one entry per expected record. An assertion that
		// fails above returns before first_order is set, so the caller must check for that before
		// using it.
		order.resize(iso.GetBlockCount());
		*first_order = order;
	}

	TEST_F(DiscImages, ADumpWrittenWhileReadingReadsBackTheSameSectors)
	{
		for (const char* name : {"2352", "2448"})
		{
			SCOPED_TRACE(name);
			const cdvd_test::LayoutImage& layout = Layout(*s_cd, name);
			InputIsoFile iso;
			Error error;
			ASSERT_TRUE(iso.Open(layout.path.string(), &error)) << error.GetDescription();

			const std::filesystem::path dump_path = tmp / (std::string("copy-") + name + ".dump");
			OutputIsoFile dump;
			// With 2 the output is a block dump with header and records; with 1, as in the plain
			// test below, it is a bare image.
			ASSERT_TRUE(dump.Create(dump_path.string(), 2));
			dump.WriteHeader(0, layout.block_size, iso.GetBlockCount());
			std::vector<u32> order;
			DumpWhileReading(iso, dump, layout.block_size, &order);
			ASSERT_FALSE(HasFatalFailure());
			// Closed before the file is read back, so that buffered records have reached it.
			dump.Close();

			const std::vector<u8> bytes = quorel::testing::readFile(dump_path);
			ASSERT_EQ(bytes.size(), 16 + static_cast<size_t>(iso.GetBlockCount()) * (layout.block_size + 4))
				<< "an LSN was stored twice";
			EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 16), DumpHeader(layout.block_size, iso.GetBlockCount()));
			for (size_t i = 0; i < order.size(); i += 37)
			{
				u32 lsn;
				// Record i starts at 16 + i * (block size + 4); for 2352-byte blocks, record 37 is
				// at byte 87188. The LSN is copied out because it need not be aligned there.
				std::memcpy(&lsn, bytes.data() + 16 + i * (layout.block_size + 4), 4);
				EXPECT_EQ(lsn, order[i]) << "records follow the order of first reads";
			}

			InputIsoFile copy;
			ASSERT_TRUE(copy.Open(dump_path.string(), &error)) << error.GetDescription();
			EXPECT_EQ(copy.GetBlockSize(), layout.block_size) << "a dump is read at its own block size";
			EXPECT_EQ(copy.GetType(), ISOTYPE_CD);
			// The copy is held against the original layout, so shuffled records must still be
			// found by their LSN.
			ExpectEverySector(copy, *s_cd, layout, true);
		}
	}

	TEST_F(DiscImages, APlainOutputPutsEachSectorAtItsPlace)
	{
		const std::filesystem::path path = tmp / "plain.iso";
		OutputIsoFile out;
		ASSERT_TRUE(out.Create(path.string(), 1));
		EXPECT_EQ(out.GetBlockSize(), 2048u);
		// Block offset 24 and block size 2048: of each raw sector, bytes 24 to 2071 are stored.
		// The 8 is the block count.
		out.WriteHeader(24, 2048, 8);
		std::vector<u8> raw(2352);
		// Goes backwards and writes LSN 5 twice, so each write has to seek to its own place
		// instead of appending.
		for (const u32 lsn : {5u, 1u, 5u})
		{
			std::fill(raw.begin(), raw.end(), static_cast<u8>(0x10 + lsn));
			std::fill(raw.begin(), raw.begin() + 24, 0xFF); // not stored: in front of the block offset
			out.WriteSector(raw.data(), lsn);
		}
		out.Close();
		EXPECT_FALSE(out.IsOpened());
		const std::vector<u8> bytes = quorel::testing::readFile(path);
		// The length follows from the highest LSN written, 5, not from the 8 blocks announced in
		// WriteHeader.
		ASSERT_EQ(bytes.size(), 6u * 2048) << "a plain image has no header";
		EXPECT_TRUE(std::all_of(bytes.begin() + 2048, bytes.begin() + 4096, [](u8 b) { return b == 0x11; }));
		EXPECT_TRUE(std::all_of(bytes.begin() + 5 * 2048, bytes.end(), [](u8 b) { return b == 0x15; }));
		// LSN 0 was skipped; the gap reads back as zeros.
		EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 2048, [](u8 b) { return b == 0; }));
	}

	TEST_F(DiscImages, AShortWriteIsReportedAndClosesTheDump)
	{
		OutputIsoFile out;
		// A Linux device that opens normally and fails each write with errno 28, no space left.
		ASSERT_TRUE(out.Create("/dev/full", 2));
		out.WriteHeader(0, 2448, 100);
		std::vector<u8> raw(2448, 1);
		// Buffering can delay the failure past the first write, so up to 64 sectors are offered,
		// stopping as soon as the dump closes itself.
		for (u32 lsn = 0; lsn < 64 && out.IsOpened(); lsn++)
			out.WriteSector(raw.data(), lsn);
		EXPECT_FALSE(out.IsOpened());
		EXPECT_EQ(out.GetBlockSize(), 0u);
		ASSERT_EQ(s_reported_errors.size(), 1u);
		EXPECT_EQ(s_reported_errors[0].first, "Write Error");
		EXPECT_THAT(s_reported_errors[0].second,
			testing::MatchesRegex("errno 28 when trying to write [0-9]+ bytes to block dump "
								  "file\\.\n\nClosing file\\."));
		out.WriteSector(raw.data(), 99);
		EXPECT_EQ(s_reported_errors.size(), 1u) << "a closed dump went on writing";

		const std::string missing = (tmp / "no-such-folder" / "x.dump").string();
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				OutputIsoFile failed;
				// Success here means that Create failed and left the object closed with block size
				// 0. The 2 that ends the logged message is errno for a missing file or directory.
				return !failed.Create(missing, 2) && !failed.IsOpened() && failed.GetBlockSize() == 0 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("(OutputIsoFile::Create) Unable to open the file '" + missing + "' for writing: 2"));
	}
} // namespace
