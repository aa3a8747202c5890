// The ISO and NoDisc sources and the common layer on images genisoimage makes: a second layer found
// by its volume descriptor, the table-of-contents layouts, sectors counted from the end, the block
// dump's name and header, the CDVD lock; the ISO9660 reader's edge cases, and its directory and file
// bytes against the product's own reader on the product's disc fixtures.
#include "app/disc.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/CDVD/IsoReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace
{
	const std::vector<u8> kBoot2 = wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\n");

	class IsoSourceTest : public quorel::testing::TempDirTest
	{
	protected:
		void TearDown() override
		{
			DoCDVDclose();
			EmuConfig.CdvdDumpBlocks = false;
			EmuConfig.BlockDumpSaveDirectory.clear();
		}

		std::filesystem::path Make(const std::map<std::string, std::vector<u8>>& files, u64 sectors = 0)
		{
			const std::filesystem::path image = tmp / ("disc" + std::to_string(m_count++) + ".iso");
			wexlo_test::MakeIso(image, files, sectors);
			return image;
		}

		// As a virtual machine opens its disc.
		static void Open(const std::filesystem::path& image)
		{
			CDVDsys_SetFile(CDVD_SourceType::Iso, image.string());
			CDVDsys_ChangeSource(CDVD_SourceType::Iso);
			Error error;
			ASSERT_TRUE(DoCDVDopen(&error)) << error.GetDescription();
		}

		// Copies sector `from` of the image over sector `to`.
		static void CopySector(const std::filesystem::path& image, u64 from, u64 to)
		{
			std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
			std::vector<char> sector(2048);
			file.seekg(static_cast<std::streamoff>(from * 2048));
			file.read(sector.data(), sector.size());
			file.seekp(static_cast<std::streamoff>(to * 2048));
			file.write(sector.data(), sector.size());
		}

		// The volume's size in sectors from the primary descriptor (sector 16), read alone: the image may
		// be a gigabyte.
		static u32 VolumeSize(const std::filesystem::path& image)
		{
			std::ifstream file(image, std::ios::binary);
			u8 bytes[4] = {};
			file.seekg(16 * 2048 + 80);
			file.read(reinterpret_cast<char*>(bytes), sizeof(bytes));
			EXPECT_TRUE(file.good()) << image;
			return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<u32>(bytes[3]) << 24);
		}

		// The image again as 2352-byte MODE2 frames: sync, header and subheader before each sector's
		// 2048 bytes, nothing after them.
		std::filesystem::path Frames(const std::filesystem::path& image)
		{
			const std::vector<u8> user = quorel::testing::readFile(image);
			const std::filesystem::path frames = tmp / ("frames" + std::to_string(m_count++) + ".bin");
			std::ofstream out(frames, std::ios::binary);
			for (size_t lsn = 0; lsn * 2048 < user.size(); lsn++)
			{
				u8 frame[2352] = {};
				std::memset(frame + 1, 0xFF, 10);
				u8 m, s, f;
				lsn_to_msf(&m, &s, &f, static_cast<u32>(lsn) + 150);
				frame[12] = itob(m);
				frame[13] = itob(s);
				frame[14] = itob(f);
				frame[15] = 2;
				std::memcpy(frame + 24, user.data() + lsn * 2048, 2048);
				out.write(reinterpret_cast<const char*>(frame), sizeof(frame));
			}
			return frames;
		}

		int m_count = 0;
	};

	// Enough files for a root directory of two sectors, which the image front end takes for a DVD's.
	std::map<std::string, std::vector<u8>> DvdFiles()
	{
		std::map<std::string, std::vector<u8>> files = {{"SYSTEM.CNF", kBoot2}};
		for (int i = 0; i < 70; i++)
			files["FILE" + std::to_string(100 + i) + ".DAT"] = {static_cast<u8>(i)};
		return files;
	}

	TEST_F(IsoSourceTest, ASecondVolumeDescriptorAtTheVolumeSizeMakesADualLayerDvd)
	{
		const std::filesystem::path image = Make(DvdFiles(), 500000);
		const u32 layer1 = VolumeSize(image);
		CopySector(image, 16, layer1);
		Open(image);
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_PS2DVD);
		s32 dual = -1;
		u32 start = 0;
		ASSERT_EQ(DoCDVDgetDualInfo(&dual, &start), 0);
		EXPECT_EQ(dual, 1);
		EXPECT_EQ(start, layer1);

		u8 toc[2048];
		ASSERT_EQ(DoCDVDgetTOC(toc), 0);
		const u8 head[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
		EXPECT_EQ(std::memcmp(toc, head, sizeof(head)), 0);
		EXPECT_EQ(toc[14], 0x21);
		const u32 value = (toc[20] << 24) | (toc[21] << 16) | (toc[22] << 8) | toc[23];
		EXPECT_EQ(value, layer1 + 0x2FFFF);

		// A disc in raw frames, where the descriptors sit behind each frame's sync and headers: the
		// second one, one sector past the volume, is found there too.
		const std::filesystem::path small = Make(DvdFiles());
		const u32 small_layer1 = VolumeSize(small);
		CopySector(small, 16, small_layer1);
		Open(Frames(small));
		dual = -1;
		ASSERT_EQ(DoCDVDgetDualInfo(&dual, &start), 0);
		EXPECT_EQ(dual, 1);
		EXPECT_EQ(start, small_layer1);

		// Without the second descriptor, the same image is single-layer.
		Open(Make(DvdFiles(), 500000));
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_PS2DVD);
		ASSERT_EQ(DoCDVDgetDualInfo(&dual, &start), 0);
		EXPECT_EQ(dual, 0);
		EXPECT_EQ(start, 500000u);
		ASSERT_EQ(DoCDVDgetTOC(toc), 0);
		EXPECT_EQ(toc[0], 0x04);
		EXPECT_EQ((toc[20] << 24) | (toc[21] << 16) | (toc[22] << 8) | toc[23], 500000 + 0x2FFFF);
	}

	TEST_F(IsoSourceTest, ACdImageAnswersWithItsTableOfContentsAndSectorsFromTheEnd)
	{
		const std::filesystem::path image = Make({{"SYSTEM.CNF", kBoot2}});
		Open(image);
		ASSERT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_PS2CD);
		cdvdTD td = {};
		ASSERT_EQ(DoCDVDgetTD(0, &td), 0);
		const u32 count = td.lsn;
		ASSERT_GT(count, 16u);

		u8 toc[1024];
		ASSERT_EQ(DoCDVDgetTOC(toc), 0);
		EXPECT_EQ(toc[0], 0x41);
		EXPECT_EQ(toc[2], 0xA0);
		EXPECT_EQ(toc[22], 0xA2);
		u8 m, s, f;
		lsn_to_msf(&m, &s, &f, count + 150);
		EXPECT_EQ(toc[27], itob(m));
		EXPECT_EQ(toc[28], itob(s));
		EXPECT_EQ(toc[29], itob(f));
		EXPECT_EQ(toc[48], 0x02);

		cdvdSubQ subq;
		ASSERT_EQ(DoCDVDreadSubQ(75, &subq), 0);
		EXPECT_EQ(subq.ctrl_adr, 0x14);
		EXPECT_EQ(subq.trackS, 0x03) << "75 + 150 frames are 3 seconds";
		EXPECT_EQ(subq.discS, 0x05);

		// -1 is the last sector, for synchronous and asynchronous reads alike.
		u8 last[2352], from_end[2352], async[2352];
		ASSERT_EQ(DoCDVDreadSector(last, count - 1, CDVD_MODE_2352), 0);
		ASSERT_EQ(DoCDVDreadSector(from_end, static_cast<u32>(-1), CDVD_MODE_2352), 0);
		EXPECT_EQ(std::memcmp(last, from_end, sizeof(last)), 0);
		DoCDVDreadTrack(static_cast<u32>(-1), CDVD_MODE_2048);
		ASSERT_EQ(DoCDVDgetBuffer(async), 0);
		EXPECT_EQ(std::memcmp(last + 24, async, 2048), 0);
		EXPECT_EQ(DoCDVDreadSector(last, count, CDVD_MODE_2048), -1);
	}

	TEST_F(IsoSourceTest, TheBlockDumpIsNamedAfterTheImageAndHoldsRawSectors)
	{
		const std::filesystem::path dumps = tmp / "dumps";
		std::filesystem::create_directories(dumps);
		EmuConfig.CdvdDumpBlocks = true;
		EmuConfig.BlockDumpSaveDirectory = dumps.string();
		Open(Make({{"SYSTEM.CNF", kBoot2}}));
		cdvdTD td = {};
		ASSERT_EQ(DoCDVDgetTD(0, &td), 0);
		u8 user[2048];
		ASSERT_EQ(DoCDVDreadSector(user, 20, CDVD_MODE_2048), 0);
		DoCDVDclose();

		std::vector<std::filesystem::path> files;
		for (const auto& entry : std::filesystem::directory_iterator(dumps))
			files.push_back(entry.path());
		ASSERT_EQ(files.size(), 1u);
		const std::string name = files[0].filename().string();
		EXPECT_TRUE(std::regex_match(name, std::regex(R"(disc0 \(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\)\.dump)"))) << name;
		const std::vector<u8> dump = quorel::testing::readFile(files[0]);
		ASSERT_GE(dump.size(), 16u);
		EXPECT_EQ(std::memcmp(dump.data(), "BDV2", 4), 0);
		const auto le32 = [&](size_t at) { return dump[at] | (dump[at + 1] << 8) | (dump[at + 2] << 16) | (dump[at + 3] << 24); };
		EXPECT_EQ(le32(4), 2448u) << "a CD dump holds raw sectors with their subchannel";
		EXPECT_EQ(le32(8), td.lsn);
		EXPECT_EQ(le32(12), 0u);

		// Read back through the block-dump reader, the dumped sectors give the image's bytes; a look at
		// an image starts no dump of its own.
		Error error;
		ASSERT_TRUE(ISOopen(files[0].string(), &error)) << error.GetDescription();
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dumps), std::filesystem::directory_iterator()), 1);
		u8 again[2048];
		ASSERT_EQ(DoCDVDreadSector(again, 20, CDVD_MODE_2048), 0);
		EXPECT_EQ(std::memcmp(user, again, sizeof(user)), 0);
		EXPECT_EQ(DoCDVDreadSector(again, 21, CDVD_MODE_2048), -1) << "a sector never read is not in the dump";
	}

	TEST_F(IsoSourceTest, SourcesChangeAndTheLockIsTriedNotAwaited)
	{
		// A source never opened is closed without harm; the NoDisc source is an empty drive.
		CDVDsys_ChangeSource(CDVD_SourceType::Disc);
		CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
		Error error;
		ASSERT_TRUE(DoCDVDopen(&error));
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_NODISC);
		u8 sector[2352];
		EXPECT_EQ(DoCDVDreadSector(sector, 16, CDVD_MODE_2048), -1);

		// Changing away from an open image closes it.
		Open(Make({{"SYSTEM.CNF", kBoot2}}));
		ASSERT_EQ(CDVDapi_Iso.readSector(sector, 16, CDVD_MODE_2048), 0);
		CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
		EXPECT_EQ(CDVDapi_Iso.readSector(sector, 16, CDVD_MODE_2048), -1);
		CDVDsys_ChangeSource(CDVD_SourceType::Iso);
		EXPECT_FALSE(ISOopen("", &error));
		EXPECT_EQ(error.GetDescription(), "No filename specified.");

		ASSERT_TRUE(cdvdLock(&error));
		EXPECT_FALSE(cdvdLock(&error));
		EXPECT_EQ(error.GetDescription(), "The CDVD system is currently in use.");
		cdvdUnlock();
		ASSERT_TRUE(cdvdLock(&error));
		cdvdUnlock();
	}

	TEST_F(IsoSourceTest, TheReaderSearchesTheDescriptorsAndRefusesAFileRunningOffTheDisc)
	{
		// A boot record at 16 and the primary descriptor at 17.
		const std::filesystem::path image = Make({{"SYSTEM.CNF", kBoot2}, {"DATA.BIN", std::vector<u8>(5000, 7)}});
		CopySector(image, 16, 17);
		{
			std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
			file.seekp(16 * 2048);
			const char boot[6] = {0, 'C', 'D', '0', '0', '1'};
			file.write(boot, sizeof(boot));
		}
		Open(image);
		IsoReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(&error)) << error.GetDescription();
		std::vector<u8> data;
		ASSERT_TRUE(reader.ReadFile("data.bin", &data, &error)) << error.GetDescription();
		EXPECT_EQ(data, std::vector<u8>(5000, 7));

		// A record whose length runs past the disc fails with the sector it cannot read, before
		// anything is read into the vector.
		const std::optional<IsoReader::ISODirectoryEntry> entry = reader.LocateFile("DATA.BIN", &error);
		ASSERT_TRUE(entry.has_value());
		IsoReader::ISODirectoryEntry crafted = *entry;
		crafted.length_le = 0xFFFFF000u;
		data.assign(3, 1);
		EXPECT_FALSE(reader.ReadFile(crafted, &data, &error));
		const u64 last = crafted.location() + (0xFFFFF000ull + 2047) / 2048 - 1;
		EXPECT_EQ(error.GetDescription(), "Failed to read sector LSN #" + std::to_string(last));
		EXPECT_EQ(data, std::vector<u8>(3, 1));

		// Without any primary descriptor in the search window.
		const std::filesystem::path none = Make({{"A", {1}}});
		{
			std::fstream file(none, std::ios::in | std::ios::out | std::ios::binary);
			file.seekp(16 * 2048);
			file.put(2);
		}
		Open(none);
		EXPECT_FALSE(reader.Open(&error));
		EXPECT_FALSE(error.GetDescription().empty());
	}

	TEST_F(IsoSourceTest, TheReaderAgreesWithTheProductsReaderOnItsFixtures)
	{
		const std::filesystem::path fixtures = QUOREL_DISC_FIXTURES;
		struct Row
		{
			const char* file;
			u32 sector_size;
			u32 data_offset;
		};
		for (const Row& row : {Row{"disc.iso", 2048, 0}, Row{"mode2.bin", 2352, 24}})
		{
			SCOPED_TRACE(row.file);
			quorel::disc::detail::BinSource bin;
			ASSERT_EQ(bin.open(fixtures / row.file, row.sector_size, row.data_offset, 0, 0).status, quorel::disc::Ok);
			std::vector<quorel::disc::detail::IsoEntry> root;
			ASSERT_EQ(quorel::disc::detail::parseRootDirectory(bin, root).status, quorel::disc::Ok);
			ASSERT_GT(root.size(), 60u) << "the root directory spans several sectors";

			Open(fixtures / row.file);
			IsoReader reader;
			Error error;
			ASSERT_TRUE(reader.Open(&error)) << error.GetDescription();
			for (const auto& expected : root)
			{
				const std::string name(IsoReader::RemoveVersionIdentifierFromPath(expected.name));
				const std::optional<IsoReader::ISODirectoryEntry> entry = reader.LocateFile(name, &error);
				ASSERT_TRUE(entry.has_value()) << name << ": " << error.GetDescription();
				EXPECT_EQ(entry->location(), expected.lba) << name;
				EXPECT_EQ(entry->length(), expected.size) << name;
				EXPECT_EQ(entry->IsDirectory(), expected.directory) << name;
				if (expected.directory)
					continue;
				std::vector<u8> mine, theirs;
				ASSERT_TRUE(reader.ReadFile(*entry, &mine, &error)) << name << ": " << error.GetDescription();
				ASSERT_TRUE(quorel::disc::detail::readBytes(bin, expected.lba, expected.size, theirs)) << name;
				EXPECT_EQ(mine, theirs) << name;
			}
		}
	}
} // namespace
