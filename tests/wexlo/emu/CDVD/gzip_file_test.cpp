// Gzip disc images: the quick access index built by scanning, written beside the image and read back,
// the index-path template, random reads through access points and the held stream, truncated images,
// and index files that cannot be used.
#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/CDVD/disc_layouts.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/Images/GzippedFileReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testing::HasSubstr;

namespace
{
	// Window bits of 31 are 15 for a 32 KiB window plus 16 for the gzip wrapper. Level 1 keeps the
	// packing of some 20 MiB quick.
	std::vector<u8> Gzip(const std::vector<u8>& data)
	{
		z_stream z = {};
		EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
		std::vector<u8> out(deflateBound(&z, static_cast<uLong>(data.size())));
		z.next_in = const_cast<Bytef*>(data.data());
		z.avail_in = static_cast<uInt>(data.size());
		z.next_out = out.data();
		z.avail_out = static_cast<uInt>(out.size());
		EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
		out.resize(z.total_out);
		deflateEnd(&z);
		return out;
	}

	// Each test gets a gzip image of its own and keeps both forms in memory: m_iso to compare
	// reads with, m_gz to make copies from. The settings object is new for each test, so an index
	// template set in one does not carry over to the next.
	class GzipImages : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			Host::Internal::SetBaseSettingsLayer(&m_settings);
			EmuFolders::DataRoot = (tmp / "data").string();
			// About 20 MiB that compresses well but not to nothing: several access points.
			std::string text;
			std::mt19937 rng(5);
			// 20u << 20 is 20971520 bytes. With an access point every 4 MiB, that gives the five
			// points the index test asks for.
			while (text.size() < 20u << 20)
				text += "record " + std::to_string(rng() % 100000) + " value " + std::to_string(rng() % 1000) + "\n";
			std::map<std::string, std::vector<u8>> files = cdvd_test::NarrowRootFiles();
			files["BIG.DAT"] = std::vector<u8>(text.begin(), text.end());
			wexlo_test::MakeIso(tmp / "disc.iso", files);
			ASSERT_FALSE(HasFatalFailure());
			m_iso = quorel::testing::readFile(tmp / "disc.iso");
			m_gz = Gzip(m_iso);
			quorel::testing::writeFile(tmp / "disc.iso.gz", m_gz);
		}

		std::string Image() const { return (tmp / "disc.iso.gz").string(); }

		// Reads runs of 1 to 64 sectors from random places and compares them with the image. The
		// seed is fixed, so every call starts the same sequence. A failed assertion here ends this
		// helper, not the test that called it.
		void ExpectReadsLikeTheImage(GzippedFileReader& reader, int reads)
		{
			std::mt19937 rng(9);
			const u32 blocks = static_cast<u32>(m_iso.size() / 2048);
			std::vector<u8> out(64 * 2048);
			for (int i = 0; i < reads; i++)
			{
				const u32 count = 1 + rng() % 64;
				const u32 lsn = rng() % (blocks - count);
				ASSERT_EQ(reader.ReadSync(out.data(), lsn, count), static_cast<int>(count * 2048)) << "lsn " << lsn;
				ASSERT_EQ(std::memcmp(out.data(), m_iso.data() + static_cast<size_t>(lsn) * 2048, count * 2048), 0)
					<< "lsn " << lsn;
			}
		}

		MemorySettingsInterface m_settings;
		std::vector<u8> m_iso;
		std::vector<u8> m_gz;
	};

	// Opens the image three times. The first opening has to scan and write the index, the second
	// has to find it on disk, and the third, in the test itself, checks the data read through it.
	TEST_F(GzipImages, TheIndexIsBuiltOnceWrittenBesideTheImageAndReadBack)
	{
		const std::string index_path = Image() + ".pindex.tmp";
		const std::string image = Image();
		// The lambda's result becomes the exit code, 0 for an image that opened, while the log
		// text comes back for the checks below.
		const quorel::testing::ChildOutput first = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				return iso.Open(image, nullptr) ? 0 : 1;
			});
		ASSERT_EQ(first.exitCode, 0) << first.output;
		EXPECT_THAT(first.output, HasSubstr("Scanning compressed file to generate a quick access index"));
		EXPECT_THAT(first.output, HasSubstr("Gzip quick access index file saved to disk: '" + index_path + "'"));
		ASSERT_TRUE(std::filesystem::exists(index_path));
		const std::vector<u8> index = quorel::testing::readFile(index_path);
		// Makes sure the header is there before the magic and the count are read from it.
		ASSERT_GE(index.size(), 48u);
		EXPECT_EQ(std::memcmp(index.data(), "WEXLO.index.gzip.v1|", 20), 0);
		s32 points;
		std::memcpy(&points, index.data() + 20, 4);
		EXPECT_GE(points, 5) << "an access point every 4 MiB";
		// A point takes 20 bytes of offsets and bit count plus the 32768 bytes of history that
		// inflate needs to resume: 32788 in all. Five points would make a file of 48 + 163940 =
		// 163988 bytes.
		EXPECT_EQ(index.size(), 48u + static_cast<size_t>(points) * 32788);

		const quorel::testing::ChildOutput second = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				return iso.Open(image, nullptr) ? 0 : 1;
			});
		ASSERT_EQ(second.exitCode, 0) << second.output;
		EXPECT_THAT(second.output, HasSubstr("Gzip quick access index read from disk: '" + index_path + "'"));
		// Without this, an opening that read the index and then scanned anyway would pass.
		EXPECT_THAT(second.output, testing::Not(HasSubstr("Scanning")));

		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(image, &error)) << error.GetDescription();
		EXPECT_EQ(iso.GetBlockCount(), m_iso.size() / 2048);
		std::vector<u8> out(2352);
		for (u32 lsn = 0; lsn < iso.GetBlockCount(); lsn += 37)
		{
			iso.BeginRead2(lsn);
			ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0) << "lsn " << lsn;
			ASSERT_EQ(std::memcmp(out.data(), m_iso.data() + static_cast<size_t>(lsn) * 2048, 2048), 0) << "lsn " << lsn;
		}
	}

	TEST_F(GzipImages, RandomReadsAndChunksInAnyOrder)
	{
		GzippedFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(Image(), &error)) << error.GetDescription();
		ExpectReadsLikeTheImage(reader, 60);

		// Chunk 3 after 2 continues the held stream; 1 after 3 starts again from an access point. The
		// chunks are read here directly, so the worker must be idle: the reader is opened anew.
		reader.Close();
		ASSERT_TRUE(reader.Open(Image(), &error)) << error.GetDescription();
		const u32 span = GzippedFileReader::GZFILE_SPAN_DEFAULT;
		std::vector<u8> chunk(span);
		// The order mixes the cases: 2 begins away from the start, 3 follows on, 1 goes back, 4
		// skips ahead and 0 returns to the beginning.
		for (const s64 id : {2, 3, 1, 4, 0})
		{
			const size_t start = static_cast<size_t>(id) * span;
			// Keeps the comparison inside the image should the last chunk be shorter than a span.
			const size_t length = std::min<size_t>(span, m_iso.size() - start);
			ASSERT_EQ(reader.ReadChunk(chunk.data(), id), static_cast<int>(length)) << "chunk " << id;
			ASSERT_EQ(std::memcmp(chunk.data(), m_iso.data() + start, length), 0) << "chunk " << id;
		}
		EXPECT_EQ(reader.ChunkForOffset(m_iso.size()).chunkID, -1);
		EXPECT_FALSE(reader.Precache(nullptr, &error));
		EXPECT_EQ(error.GetDescription(), "Precaching is not supported for this file format.");
	}

	TEST_F(GzipImages, AnIndexThatCannotBeWrittenLeavesTheImageReadable)
	{
		// A read-only folder stops everyone but root; a place under the image file itself stops root too.
		std::filesystem::create_directories(tmp / "ro");
		quorel::testing::writeFile(tmp / "ro" / "disc.iso.gz", m_gz);
		// The image is copied in before write permission goes. The execute bit stays, because
		// without it the files in the folder could not be opened.
		std::filesystem::permissions(tmp / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
		const bool root = ::geteuid() == 0;
		struct Row
		{
			std::string image;
			const char* tmpl;
			std::string index;
		};
		// In the second row the index would lie below the image, which is a regular file and not a
		// folder, so creating it fails for any user.
		const Row rows[] = {
			{(tmp / "ro" / "disc.iso.gz").string(), "$(f).pindex.tmp", (tmp / "ro" / "disc.iso.gz.pindex.tmp").string()},
			{Image(), "$(f)/index.tmp", Image() + "/index.tmp"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.tmpl);
			if (root && row.index.find("/ro/") != std::string::npos)
				continue; // root writes into a read-only folder
			m_settings.SetStringValue("EmuCore", "GzipIsoIndexTemplate", row.tmpl);
			for (int opening = 0; opening < 2; opening++)
			{
				const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
					[&]
					{
						InputIsoFile iso;
						// && binds before ?:, so the result is 0 only when the image opens and has
						// the right block count as well.
						return iso.Open(row.image, nullptr) && iso.GetBlockCount() == m_iso.size() / 2048 ? 0 : 1;
					});
				ASSERT_EQ(log.exitCode, 0) << log.output;
				// Nothing was written, so every opening scans the image again.
				EXPECT_THAT(log.output, HasSubstr("Scanning compressed file to generate a quick access index"));
				EXPECT_THAT(log.output, testing::Not(HasSubstr("saved to disk")));
			}
			EXPECT_FALSE(std::filesystem::exists(row.index));
			GzippedFileReader reader;
			Error error;
			ASSERT_TRUE(reader.Open(row.image, &error)) << error.GetDescription();
			ExpectReadsLikeTheImage(reader, 20);
		}
		// Removing a file needs write permission on its folder, so it is given back before the
		// temporary folder is cleaned up.
		std::filesystem::permissions(tmp / "ro", std::filesystem::perms::owner_all);
	}

	TEST_F(GzipImages, TheIndexPathFollowsTheTemplate)
	{
		struct Row
		{
			const char* tmpl;
			std::string path; // empty: the template is refused
		};
		// A template that starts with $(f) puts the index beside the image. With a folder in
		// front, $(f) stands for the file name alone, and a relative folder lies under DataRoot.
		// Spaces at either end are dropped. The refused ones have no $(f), have it twice, or have
		// nothing after it.
		const Row rows[] = {
			{"$(f).pindex.tmp", Image() + ".pindex.tmp"},
			{"  $(f).idx  ", Image() + ".idx"},
			{"idx/$(f).x", (tmp / "data" / "idx" / "disc.iso.gz.x").string()},
			{"/var/tmp/$(f).idx", "/var/tmp/disc.iso.gz.idx"},
			{"index.tmp", ""},
			{"$(f)$(f).tmp", ""},
			{"cache/$(f)", ""},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.tmpl);
			m_settings.SetStringValue("EmuCore", "GzipIsoIndexTemplate", row.tmpl);
			Error error;
			EXPECT_EQ(GzippedFileReader::IndexPathFor(Image(), &error), row.path);
			if (row.path.empty())
			{
				// A refused template makes Open itself fail, unlike an index that merely cannot be
				// written, as in the case after this loop.
				EXPECT_THAT(error.GetDescription(), HasSubstr("Invalid gzip index template"));
				GzippedFileReader reader;
				EXPECT_FALSE(reader.Open(Image(), &error));
			}
		}

		// A folder the index cannot be written to: the image opens all the same.
		m_settings.SetStringValue("EmuCore", "GzipIsoIndexTemplate", "/proc/$(f).idx");
		GzippedFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(Image(), &error)) << error.GetDescription();
		ExpectReadsLikeTheImage(reader, 5);
	}

	// Puts one altered index at a time beside the image and expects the reader to scan again and
	// replace it. A truncated image has nothing to rebuild from and must fail to open.
	TEST_F(GzipImages, UnusableIndexFilesAreRebuiltAndTruncatedImagesRefused)
	{
		const std::string index_path = Image() + ".pindex.tmp";
		{
			// This first opening writes the index that the rows alter and that each rebuilt one is
			// compared with.
			GzippedFileReader reader;
			Error error;
			ASSERT_TRUE(reader.Open(Image(), &error)) << error.GetDescription();
		}
		const std::vector<u8> good = quorel::testing::readFile(index_path);
		// Overwrites bytes in a copy of the good index without changing its length, so at +
		// bytes.size() must not exceed that length.
		const auto with = [&](size_t at, std::vector<u8> bytes)
		{
			std::vector<u8> out = good;
			std::memcpy(out.data() + at, bytes.data(), bytes.size());
			return out;
		};
		// Within a point, the rows patch the offset that orders the points at 0, the compressed
		// offset at 8 and the bit count at 16.
		const size_t p1 = 48 + 32788; // the second access point
		std::vector<u8> no_points = with(20, {0, 0, 0, 0, 0, 0, 0, 0});
		// Cut down to the header, the file has the size that a count of 0 calls for, so it is the
		// lack of points that is tested and not a wrong size.
		no_points.resize(48);
		struct Row
		{
			const char* what;
			std::vector<u8> bytes;
		};
		// Offsets 20 and 36 hold the point count and the span. Bytes are lowest first: {0, 0, 0,
		// 0x10} is a span of 256 MiB, {0xFF, 0xFF, 0xFF, 0x7F} the largest signed 32-bit count,
		// and 0x40 in the last of eight bytes an offset of 2^62.
		const Row rows[] = {
			{"span 0", with(36, {0, 0, 0, 0})},
			{"a span far beyond a scan's", with(36, {0, 0, 0, 0x10})},
			{"no access point", no_points},
			{"bits above 7", with(p1 + 16, {9, 0, 0, 0})},
			{"points out of order", with(p1, {0, 0, 0, 0, 0, 0, 0, 0})},
			{"a compressed offset past the image", with(p1 + 8, {0, 0, 0, 0, 0, 0, 0, 0x40})},
			{"a count the size does not match", with(20, {0xFF, 0xFF, 0xFF, 0x7F})},
			{"another magic", with(0, {'X', 'Y'})},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			quorel::testing::writeFile(index_path, row.bytes);
			GzippedFileReader reader;
			Error error;
			ASSERT_TRUE(reader.Open(Image(), &error)) << error.GetDescription();
			ExpectReadsLikeTheImage(reader, 4);
			// Scanning the same image gives the same index byte for byte, so equality shows that
			// the altered file was replaced.
			EXPECT_EQ(quorel::testing::readFile(index_path), good) << "the index was not rebuilt";
		}

		// Half of the gzip bytes hold no end of the stream, so a scan runs out of input before the
		// index is complete.
		std::vector<u8> cut(m_gz.begin(), m_gz.begin() + static_cast<std::ptrdiff_t>(m_gz.size() / 2));
		quorel::testing::writeFile(tmp / "cut.iso.gz", cut);
		GzippedFileReader reader;
		Error error;
		EXPECT_FALSE(reader.Open((tmp / "cut.iso.gz").string(), &error));
		EXPECT_EQ(
			error.GetDescription(), "ERROR (-3): Index could not be generated for file '" + (tmp / "cut.iso.gz").string() + "'");
	}
} // namespace
