// Frame-compressed images (CSO with raw deflate frames, ZSO with LZ4 frames) written at test time from
// a genisoimage image, read through the front end and the reader itself; the header checks and the
// damage a file can carry.
#include "common/Error.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "tests/wexlo/emu/CDVD/cso_writer.h"
#include "tests/wexlo/emu/CDVD/disc_layouts.h"
#include "wexlo/emu/CDVD/Images/CsoFileReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
	using cdvd_test::CsoOptions;
	using cdvd_test::Deflate;
	using cdvd_test::MakeCso;

	// Lays v down lowest byte first, the byte order of the header and index fields. The four bytes
	// from `at` must already exist, because the vector is not grown.
	void Put32(std::vector<u8>* out, size_t at, u32 v)
	{
		for (int i = 0; i < 4; i++)
			(*out)[at + i] = static_cast<u8>(v >> (8 * i));
	}

	// Gives each test a fresh genisoimage image, held in m_iso as the bytes that reads are
	// compared with. The tests turn it into CSO or ZSO bytes with MakeCso, change those where
	// needed, and put them on disk with Write, which returns the path that Open takes.
	class CsoImages : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			// Text that compresses well, and noise that does not (its frames end up stored).
			std::string text;
			// The size ends the loop, not the count: 300000 bytes fill about 147 sectors, which
			// leaves plenty of compressed frames for the damage test to pick from.
			for (int i = 0; text.size() < 300000; i++)
				text += "line " + std::to_string(i) + " of a file that compresses well\n";
			std::vector<u8> noise(40000);
			// A fixed seed gives the same noise in each run, so a failure can be repeated.
			std::mt19937 rng(2);
			for (u8& b : noise)
				b = static_cast<u8>(rng());
			std::map<std::string, std::vector<u8>> files = cdvd_test::NarrowRootFiles();
			files["TEXT.DAT"] = std::vector<u8>(text.begin(), text.end());
			files["NOISE.BIN"] = noise;
			wexlo_test::MakeIso(tmp / "disc.iso", files);
			// A fatal failure inside a called function does not stop the caller, so without this
			// check the next line would go on to read an image that may not exist.
			ASSERT_FALSE(HasFatalFailure());
			m_iso = quorel::testing::readFile(tmp / "disc.iso");
		}

		std::string Write(const std::string& name, const std::vector<u8>& bytes)
		{
			quorel::testing::writeFile(tmp / name, bytes);
			return (tmp / name).string();
		}

		std::vector<u8> m_iso;
	};

	TEST_F(CsoImages, EveryFrameFormatReadsLikeTheImage)
	{
		struct Row
		{
			const char* name;
			CsoOptions options;
		};
		// The options are lz4, frame size, index shift and the choice of stored frames. The
		// choosers mix both kinds of frame in one image: `f % 7 == 3` stores frames 3, 10, 17 and
		// so on. Frames of 16384 bytes hold eight sectors, so a sector can start inside a frame.
		const Row rows[] = {
			{"zlib.cso", {false, 2048, 0}},
			{"zlib-shift2.CSO", {false, 2048, 2, [](u32 f) { return f % 7 == 3; }}},
			{"zlib-16k.cso", {false, 16384, 0, [](u32 f) { return f == 1; }}},
			{"lz4.zso", {true, 2048, 0}},
			{"lz4-shift2.zso", {true, 2048, 2, [](u32 f) { return f % 5 == 0; }}},
			{"lz4-8k.ZSO", {true, 8192, 0}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const std::string path = Write(row.name, MakeCso(m_iso, row.options));

			InputIsoFile iso;
			Error error;
			ASSERT_TRUE(iso.Open(path, &error)) << error.GetDescription();
			EXPECT_EQ(iso.GetBlockSize(), 2048u);
			ASSERT_EQ(iso.GetBlockCount(), m_iso.size() / 2048);
			// There is room for a whole raw sector, though just the first 2048 bytes are compared.
			std::vector<u8> out(2352);
			for (u32 lsn = 0; lsn < iso.GetBlockCount(); lsn++)
			{
				// BeginRead2 names the sector and FinishRead3 delivers it, so the two calls go in
				// this order for every sector.
				iso.BeginRead2(lsn);
				ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0) << "lsn " << lsn;
				ASSERT_EQ(std::memcmp(out.data(), m_iso.data() + lsn * 2048, 2048), 0) << "lsn " << lsn;
			}

			// Runs of blocks from anywhere, across frame boundaries.
			CsoFileReader reader;
			ASSERT_TRUE(reader.Open(path, &error)) << error.GetDescription();
			std::mt19937 rng(3);
			const u32 blocks = reader.GetBlockCount();
			std::vector<u8> run(20 * 2048);
			for (int i = 0; i < 200; i++)
			{
				const u32 count = 1 + rng() % 20;
				// The remainder keeps lsn + count below the block count, so these runs stop short
				// of the last sector. The loop above and the run from blocks - 20 below do cover
				// it.
				const u32 lsn = rng() % (blocks - count);
				ASSERT_EQ(reader.ReadSync(run.data(), lsn, count), static_cast<int>(count * 2048)) << "lsn " << lsn;
				ASSERT_EQ(std::memcmp(run.data(), m_iso.data() + lsn * 2048, count * 2048), 0) << "lsn " << lsn;
			}
			// The image size is the offset of the first byte past the end, which belongs to no
			// chunk.
			EXPECT_EQ(reader.ChunkForOffset(m_iso.size()).chunkID, -1);

			// Once precached, the reader no longer holds the file open, so the reads that follow
			// have to be served from memory.
			ASSERT_TRUE(reader.Precache(nullptr, &error)) << error.GetDescription();
			EXPECT_FALSE(reader.HasOpenFile());
			// The start of the image, the ISO9660 volume descriptor at sector 16, and a run that
			// ends exactly with the last sector.
			for (const u32 lsn : {0u, 16u, blocks - 20})
			{
				ASSERT_EQ(reader.ReadSync(run.data(), lsn, 20), 20 * 2048) << "lsn " << lsn;
				ASSERT_EQ(std::memcmp(run.data(), m_iso.data() + lsn * 2048, 20 * 2048), 0) << "lsn " << lsn;
			}
		}
	}

	// Each row changes one good image and expects one exact message. A row with two faults
	// therefore also shows which check comes first.
	TEST_F(CsoImages, HeadersAreCheckedInOrderBeforeAnythingIsSized)
	{
		const std::vector<u8> good = MakeCso(m_iso, {});
		// Works on a copy, so that a change made for one row does not reach the next.
		const auto with = [&](const std::function<void(std::vector<u8>&)>& change)
		{
			std::vector<u8> bytes = good;
			change(bytes);
			return bytes;
		};
		struct Row
		{
			const char* what;
			std::vector<u8> bytes;
			const char* error;
		};
		// The patches hit the magic at 0, the high half of the total size at 12, the frame size at
		// 16 and the version at 20. Setting 0x100 at 12 adds 2^40 bytes to the total: at 2048
		// bytes a frame that is 2^29 entries, an index of 2 GiB. Sizes 1024 and 0x80000000 are
		// powers of two, so they get past that check and meet the lower and upper limits.
		const Row rows[] = {
			{"another magic", with([](auto& b) { b[0] = 'X'; }), "File is not a CSO or ZSO."},
			{"version 2", with([](auto& b) { b[20] = 2; }), "Only CSOv1 files are supported."},
			{"version 2 with a bad frame size",
				with(
					[](auto& b)
					{
						// Both fields are bad here and the version message is expected, so the
						// version must be judged before the frame size.
						b[20] = 2;
						Put32(&b, 16, 3000);
					}),
				"Only CSOv1 files are supported."},
			{"frame size 3000", with([](auto& b) { Put32(&b, 16, 3000); }), "CSO frame size must be a power of two."},
			{"frame size 1024", with([](auto& b) { Put32(&b, 16, 1024); }), "CSO frame size must be at least one sector."},
			{"frame size 0", with([](auto& b) { Put32(&b, 16, 0); }), "CSO frame size must be at least one sector."},
			{"frame size 2 GiB", with([](auto& b) { Put32(&b, 16, 0x80000000u); }), "CSO frame size must not exceed 1 MiB."},
			{"a total size whose index is larger than the file", with([](auto& b) { Put32(&b, 12, 0x100); }),
				"CSO index does not fit in the file."},
			{"a header cut short", std::vector<u8>(good.begin(), good.begin() + 20), "Failed to read CSO file header."},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			CsoFileReader reader;
			Error error;
			EXPECT_FALSE(reader.Open(Write("bad.cso", row.bytes), &error));
			EXPECT_EQ(error.GetDescription(), row.error);
		}
	}

	// Damages two frames in different ways, then checks that their reads fail while the frames
	// right after them, and sector 16, still read correctly.
	TEST_F(CsoImages, DamagedFramesFailTheirReadsOnly)
	{
		std::vector<u8> bytes = MakeCso(m_iso, {});
		const u32 frames = static_cast<u32>(m_iso.size() / 2048);
		// Reads entry f of the index behind the 24-byte header. Bit 31 marks a stored frame; the
		// other bits are its position, in bytes here because the shift is 0. It looks at `bytes`
		// as they are now, so it sees entries patched earlier.
		const auto entry = [&](u32 f)
		{
			u32 e;
			std::memcpy(&e, bytes.data() + 24 + 4 * f, 4);
			return e;
		};
		// Two compressed frames of text, with the frame after each compressed too.
		std::vector<u32> compressed;
		// Starting at 17 keeps sector 16 whole for the last check. The second frame lies at least
		// three after the first, so the patched entry is not among those that bound the second
		// frame.
		for (u32 f = 17; f + 1 < frames && compressed.size() < 2; f++)
		{
			if (!(entry(f) & 0x80000000u) && !(entry(f + 1) & 0x80000000u) && (compressed.empty() || f > compressed[0] + 2))
				compressed.push_back(f);
		}
		ASSERT_EQ(compressed.size(), 2u);
		const u32 backwards = compressed[0];
		const u32 short_frame = compressed[1];

		// One frame claims to end before it begins; another inflates to half a frame.
		Put32(&bytes, 24 + 4 * backwards, (entry(backwards + 1) & 0x7FFFFFFFu) + 100);
		const std::vector<u8> half = Deflate(m_iso.data() + short_frame * 2048, 1024);
		// The new stream has to fit where the old one was, or the copy would run into the next
		// frame. Bytes of the old stream left behind it do not matter, since a deflate stream
		// marks its own end. Neither entry has bit 31 set, so their difference is the plain
		// length.
		ASSERT_LE(half.size(), entry(short_frame + 1) - entry(short_frame));
		std::memcpy(bytes.data() + entry(short_frame), half.data(), half.size());

		CsoFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(Write("damaged.cso", bytes), &error)) << error.GetDescription();
		std::vector<u8> out(2048);
		// Zero and a negative result both count as failure; what is ruled out is a count of bytes
		// read.
		EXPECT_LE(reader.ReadSync(out.data(), backwards, 1), 0) << "a frame ending before it begins was read";
		EXPECT_LE(reader.ReadSync(out.data(), short_frame, 1), 0) << "a frame short of its size counted";
		for (const u32 lsn : {backwards + 1, short_frame + 1, 16u})
		{
			ASSERT_EQ(reader.ReadSync(out.data(), lsn, 1), 2048) << "lsn " << lsn;
			EXPECT_EQ(std::memcmp(out.data(), m_iso.data() + lsn * 2048, 2048), 0) << "lsn " << lsn;
		}
	}

	TEST_F(CsoImages, StoredFramesAndTheIndexShift)
	{
		// Every frame stored, at positions that are multiples of 4.
		const std::vector<u8> bytes = MakeCso(m_iso, {false, 2048, 2, [](u32) { return true; }});
		// An entry holds the position divided by 4, so shifting it left by 2 gives the byte at
		// which the frame starts.
		for (u32 f = 0; f < 5; f++)
		{
			u32 e;
			std::memcpy(&e, bytes.data() + 24 + 4 * f, 4);
			ASSERT_TRUE(e & 0x80000000u);
			EXPECT_EQ(((e & 0x7FFFFFFFu) << 2) % 4, 0u);
			// A stored frame is the image's bytes as they are.
			EXPECT_EQ(std::memcmp(bytes.data() + ((e & 0x7FFFFFFFu) << 2), m_iso.data() + f * 2048, 2048), 0);
		}
		CsoFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(Write("stored.cso", bytes), &error)) << error.GetDescription();
		std::vector<u8> out(2048 * 3);
		ASSERT_EQ(reader.ReadSync(out.data(), 15, 3), 3 * 2048);
		EXPECT_EQ(std::memcmp(out.data(), m_iso.data() + 15 * 2048, 3 * 2048), 0);

		// A stored frame whose next entry lies three frames on: still one frame is copied, from the
		// file and from memory, into a destination that holds one frame.
		std::vector<u8> wide = MakeCso(m_iso, {false, 2048, 0, [](u32) { return true; }});
		u32 e21;
		std::memcpy(&e21, wide.data() + 24 + 4 * 21, 4);
		// Entry 21 is also where frame 20 ends. Moving it on by 6144 bytes makes frame 20 look
		// 8192 bytes long instead of 2048, and the sum leaves the stored bit as it was.
		Put32(&wide, 24 + 4 * 21, e21 + 3 * 2048);
		CsoFileReader hostile;
		ASSERT_TRUE(hostile.Open(Write("wide.cso", wide), &error)) << error.GetDescription();
		// The file comes first, because after Precache the same reader would answer from memory.
		for (const bool precached : {false, true})
		{
			SCOPED_TRACE(precached ? "from memory" : "from the file");
			if (precached)
			{
				ASSERT_TRUE(hostile.Precache(nullptr, &error)) << error.GetDescription();
			}
			// The 64 extra bytes are a guard: 0xA5 must still fill them after a read of one
			// sector.
			std::vector<u8> one(2048 + 64, 0xA5);
			ASSERT_EQ(hostile.ReadSync(one.data(), 20, 1), 2048);
			EXPECT_EQ(std::memcmp(one.data(), m_iso.data() + 20 * 2048, 2048), 0);
			EXPECT_TRUE(std::all_of(one.begin() + 2048, one.end(), [](u8 b) { return b == 0xA5; }))
				<< "a frame overran its destination";
		}
	}
} // namespace
