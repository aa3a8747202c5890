// The NVRAM and mechanism-version files beside a BIOS image in a temporary folder: defaults, both
// layouts, what a file with missing parameters keeps, the configuration blocks and clipped copies.
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

using testing::HasSubstr;

namespace
{
	using Image = std::array<u8, 1024>;

	// Expected at 0x1C0 for version 0x0120 and at 0x1E0 for the later versions in the table below.
	constexpr u8 kDefaultILinkId[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};
	constexpr u8 kUsaLanguage[16] = {0x30, 0x21, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
	constexpr u8 kJapanLanguage[16] = {0x20, 0x20, 0, 0, 0, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};

	// Reads all 1024 bytes through the drive's own accessor, so a test sees the image in memory,
	// including writes that have not been saved to the file.
	Image ReadImage()
	{
		Image image;
		cdvdReadNVM(image.data(), 0, 1024);
		return image;
	}

	std::vector<u8> Slice(const Image& image, size_t at, size_t size)
	{
		return std::vector<u8>(image.begin() + at, image.begin() + at + size);
	}

	// Returns a vector, as Slice does, so that EXPECT_EQ compares and prints contents; two raw
	// pointers would be compared by address.
	std::vector<u8> Bytes(const u8* p, size_t size)
	{
		return std::vector<u8>(p, p + size);
	}

	class NvramTest : public quorel::testing::TempDirTest
	{
	protected:
		// The drive and the BIOS settings are globals that outlive a test, so each test starts
		// from the same ones. NoOSD must be reset because the configuration test leaves it true.
		void SetUp() override
		{
			Bios("bios.bin", 0x220, 1);
			std::memset(&cdvd, 0, sizeof(cdvd));
			NoOSD = false;
		}

		// Sets only the globals and creates no image file. The path still decides the file names:
		// bios.bin gives bios.nvm and bios.mec.
		void Bios(const std::string& name, u32 version, u32 region)
		{
			BiosPath = (tmp / name).string();
			BiosVersion = version;
			BiosRegion = region;
		}

		// Places the configuration cursor directly in the drive's state. Access 0 permits reads
		// and 1 permits writes; the index returns to 0, so the next call takes the area's first
		// block.
		void OpenConfig(u8 access, u8 area, u8 blocks)
		{
			cdvd.configAccess = access;
			cdvd.configArea = area;
			cdvd.configBlockCount = blocks;
			cdvd.configBlockIndex = 0;
		}
	};

	TEST_F(NvramTest, MissingFilesGiveDefaultsAndTheImageRoundTrips)
	{
		const quorel::testing::ChildOutput first = quorel::testing::RunWithLog(
			[]
			{
				cdvdLoadNVRAM();
				return cdvdGetMechaVersion() == 0x00020603 ? 0 : 1;
			});
		EXPECT_EQ(first.exitCode, 0);
		EXPECT_THAT(first.output, HasSubstr("Failed to open or read NVRAM at bios.nvm: "));
		EXPECT_THAT(first.output, HasSubstr("Failed to open or read MEC file at bios.mec: "));
		// The version is stored low byte first: 0x00020603 becomes 03 06 02 00.
		EXPECT_EQ(quorel::testing::readFile(tmp / "bios.mec"), (std::vector<u8>{0x03, 0x06, 0x02, 0x00}));
		EXPECT_FALSE(std::filesystem::exists(tmp / "bios.nvm")) << "defaults are not written at load";

		cdvdLoadNVRAM();
		const u8 word[2] = {0x12, 0x34};
		// Makes the saved image differ from fresh defaults, so the comparison at the end of the
		// test cannot pass if the load falls back to them.
		cdvdWriteNVM(word, 0x100, 2);
		cdvdSaveNVRAM();
		const Image saved = ReadImage();
		const std::vector<u8> file = quorel::testing::readFile(tmp / "bios.nvm");
		ASSERT_EQ(file.size(), 1024u);
		EXPECT_EQ(file, std::vector<u8>(saved.begin(), saved.end()));

		// The files are found in any letter case, and an unchanged image is not written again.
		std::filesystem::rename(tmp / "bios.nvm", tmp / "BIOS.NVM");
		std::filesystem::rename(tmp / "bios.mec", tmp / "Bios.Mec");
		// Differs from the default version, so reading back 0x04030201 shows that the renamed file
		// was found.
		quorel::testing::writeFile(tmp / "Bios.Mec", std::vector<u8>{0x01, 0x02, 0x03, 0x04});
		// Clears the image in memory; what later equals the saved copy must have come from the
		// file.
		cdvdWriteNVM(std::vector<u8>(1024, 0).data(), 0, 1024);
		const quorel::testing::ChildOutput again = quorel::testing::RunWithLog(
			[]
			{
				cdvdLoadNVRAM();
				cdvdSaveNVRAM();
				return cdvdGetMechaVersion() == 0x04030201 ? 0 : 1;
			});
		EXPECT_EQ(again.exitCode, 0) << again.output;
		EXPECT_THAT(again.output, HasSubstr("Mechacon version: 0x04030201"));
		EXPECT_THAT(again.output, HasSubstr("NVRAM has not changed, not writing to disk."));
		EXPECT_THAT(again.output, testing::Not(HasSubstr("Failed")));
		cdvdLoadNVRAM();
		EXPECT_EQ(ReadImage(), saved);
	}

	TEST_F(NvramTest, DefaultsFollowTheBiosVersionAndRegion)
	{
		struct Row
		{
			const char* what;
			u32 version;
			u32 region;
			u32 ilink;
			bool marker;               // 00 18 at 0x1E8
			const char* region_params; // empty: none
			const u8* language;
			u32 language_at;
		};
		// The versions lie on both sides of the layout change, and 0x020A shows that major version
		// 2 alone does not bring region parameters. The regions from 11 up show where the language
		// and region defaults part ways: 11 and 12 have region parameters of their own but share a
		// language row.
		const Row rows[] = {
			{"old layout", 0x0120, 1, 0x1C0, false, "", kUsaLanguage, 0x310},
			{"new layout", 0x0160, 1, 0x1E0, true, "", kUsaLanguage, 0x2C0},
			{"second major version", 0x0220, 1, 0x1E0, true, "AAengAU", kUsaLanguage, 0x2C0},
			{"version 0x20A", 0x020A, 1, 0x1E0, true, "", kUsaLanguage, 0x2C0},
			{"Korea takes the Asian language row", 0x0220, 11, 0x1E0, true, "HKkorJA", kUsaLanguage, 0x2C0},
			{"Taiwan takes the Asian language row", 0x0220, 12, 0x1E0, true, "HHtchJA", kUsaLanguage, 0x2C0},
			{"a region past both tables is Japan", 0x0220, 13, 0x1E0, true, "JJjpnJJ", kJapanLanguage, 0x2C0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Bios("bios.bin", row.version, row.region);
			// Parameters present in a file would be kept in place of the defaults. Removing a file
			// that does not exist is no error.
			std::filesystem::remove(tmp / "bios.nvm");
			cdvdLoadNVRAM();
			const Image image = ReadImage();
			EXPECT_EQ(Slice(image, row.ilink, 8), Bytes(kDefaultILinkId, 8));
			EXPECT_EQ(Slice(image, 0x1E8, 2), row.marker ? (std::vector<u8>{0x00, 0x18}) : (std::vector<u8>{0, 0}));
			// The field is twelve bytes: "AAengAU" fills seven and the other five must read as
			// zero.
			std::vector<u8> params(12, 0);
			std::memcpy(params.data(), row.region_params, std::strlen(row.region_params));
			EXPECT_EQ(Slice(image, 0x180, 12), params);
			EXPECT_EQ(Slice(image, row.language_at, 16), Bytes(row.language, 16));
			// The language bytes are the second 16-byte block of area 1: with config1 at 0x2B0
			// they start at 0x2C0.
			EXPECT_EQ(getNvmLayout().config1 + 0x10, row.language_at);

			u8 language[16];
			cdvdReadLanguageParams(language);
			// The 16 bytes returned start one before the language block. For a block at 0x2C0 they
			// are 0x2BF to 0x2CE, so the block's last byte, 0x2CF, is not among them.
			EXPECT_EQ(language[0], image[row.language_at - 1]);
			EXPECT_EQ(Bytes(language + 1, 15), Bytes(row.language, 15));
		}
	}

	// A file whose language parameters are missing keeps its identifiers and configuration: only
	// what is missing takes its default, and the write-back keeps the rest.
	TEST_F(NvramTest, AFileWithMissingParametersKeepsItsOtherFields)
	{
		// The pattern repeats only after 256 bytes, so a field that is moved or overwritten shows
		// up when whole images are compared.
		Image file{};
		for (size_t i = 0; i < file.size(); i++)
			file[i] = static_cast<u8>(i * 7 + 1);
		// Parameters count as missing when their bytes are zero, so both fields are cleared over
		// their full length.
		std::memset(&file[0x2C0], 0, 16);
		std::memset(&file[0x180], 0, 12);
		quorel::testing::writeFile(tmp / "bios.nvm", std::vector<u8>(file.begin(), file.end()));

		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				cdvdLoadNVRAM();
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("Language or Region Parameters missing, filling in defaults"));

		cdvdLoadNVRAM();
		// Starts from the file itself, so every byte outside the two filled fields must come
		// through unchanged.
		Image expected = file;
		std::memcpy(&expected[0x2C0], kUsaLanguage, 16);
		std::memcpy(&expected[0x180], "AAengAU", 7);
		EXPECT_EQ(ReadImage(), expected);
		cdvdSaveNVRAM();
		EXPECT_EQ(quorel::testing::readFile(tmp / "bios.nvm"), std::vector<u8>(expected.begin(), expected.end()));

		// Version 0x20A keeps no region parameters: zero ones are not missing.
		Bios("bios.bin", 0x020A, 1);
		std::memset(&file[0x180], 0, 12);
		// Region 1 would default to the USA row. With the Japanese one in the file, a load that
		// wrongly filled in defaults would change the image.
		std::memcpy(&file[0x2C0], kJapanLanguage, 16);
		quorel::testing::writeFile(tmp / "bios.nvm", std::vector<u8>(file.begin(), file.end()));
		cdvdLoadNVRAM();
		EXPECT_EQ(ReadImage(), file);
	}

	// The files take the BIOS image's name with their own extension; a name without one keeps the
	// image itself untouched.
	TEST_F(NvramTest, AnImageWithoutExtensionIsNotOverwritten)
	{
		const std::vector<u8> bios(4096, 0xB1);
		quorel::testing::writeFile(tmp / "scph", bios);
		// The dot in the folder's name must not be taken for the start of an extension: the files
		// belong at v1.0/rom.nvm and v1.0/rom.mec.
		quorel::testing::writeFile(tmp / "v1.0" / "rom", bios);
		for (const char* name : {"scph", "v1.0/rom"})
		{
			SCOPED_TRACE(name);
			Bios(name, 0x220, 1);
			cdvdLoadNVRAM();
			cdvdSaveNVRAM();
			EXPECT_EQ(quorel::testing::readFile(tmp / name), bios);
		}
		EXPECT_EQ(quorel::testing::readFile(tmp / "scph.nvm").size(), 1024u);
		EXPECT_EQ(quorel::testing::readFile(tmp / "scph.mec").size(), 4u);
		EXPECT_EQ(quorel::testing::readFile(tmp / "v1.0" / "rom.nvm").size(), 1024u);

		// Without a BIOS image there is no folder for the files: nothing is written anywhere.
		BiosPath.clear();
		const auto before = std::distance(std::filesystem::directory_iterator(tmp.path()), {});
		cdvdLoadNVRAM();
		cdvdSaveNVRAM();
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), before);
		EXPECT_EQ(cdvdGetMechaVersion(), 0x00020603u);
	}

	TEST_F(NvramTest, ConfigurationBlocksStayInsideTheirAreas)
	{
		cdvdLoadNVRAM();
		const NVMLayout& layout = getNvmLayout();
		u8 block[16];
		for (int b = 0; b < 16; b++)
			block[b] = static_cast<u8>(0xA0 + b);

		// Writing needs write access; area 1 holds two blocks, and one past them is dropped.
		OpenConfig(0, 1, 3);
		EXPECT_EQ(cdvdWriteConfig(block), 1);
		// The count of 3 is larger than the area. The index goes from 0 to 1 to 2 and stays there,
		// while the third write still returns 0.
		OpenConfig(1, 1, 3);
		EXPECT_EQ(cdvdWriteConfig(block), 0);
		EXPECT_EQ(cdvdWriteConfig(block), 0);
		EXPECT_EQ(cdvdWriteConfig(block), 0);
		EXPECT_EQ(cdvd.configBlockIndex, 2) << "the block past the area is not counted";
		Image image = ReadImage();
		EXPECT_EQ(Slice(image, layout.config1, 16), Bytes(block, 16));
		EXPECT_EQ(Slice(image, layout.config1 + 16, 16), Bytes(block, 16));
		EXPECT_EQ(image[layout.config1 + 32], 0) << "area 1 ends after two blocks";

		u8 out[16];
		// A cursor opened for writing refuses reads: the call returns 1 and puts 0x80 in the first
		// byte.
		OpenConfig(1, 0, 1);
		EXPECT_EQ(cdvdReadConfig(out), 1);
		EXPECT_EQ(out[0], 0x80);

		OpenConfig(0, 1, 3);
		EXPECT_EQ(cdvdReadConfig(out), 0);
		EXPECT_EQ(Bytes(out, 16), Bytes(block, 16));
		NoOSD = true;
		EXPECT_EQ(cdvdReadConfig(out), 0);
		EXPECT_EQ(out[2], block[2] | 0x80) << "block 1 of area 1 boots straight into the disc";
		// The filler shows that the zeros checked next were written by the call and not left over.
		std::memset(out, 0xEE, sizeof(out));
		EXPECT_EQ(cdvdReadConfig(out), 0);
		EXPECT_EQ(Bytes(out, 16), std::vector<u8>(16, 0));
		EXPECT_EQ(cdvd.configBlockIndex, 2) << "a read past the area does not advance";
		// With the index at 2, a count of 3 let the read through and gave zeros; a count of 2 is
		// used up, so the read returns 1.
		cdvd.configBlockCount = 2;
		EXPECT_EQ(cdvdReadConfig(out), 1);

		// Area 0 holds four blocks: its block 1 gets no boot bit.
		OpenConfig(0, 0, 2);
		cdvdReadConfig(out);
		cdvdReadConfig(out);
		// NoOSD is still on here, and the image was taken before these reads, so the stored byte
		// must come back as it is.
		EXPECT_EQ(out[2], image[layout.config0 + 16 + 2]);

		// An area number past the three is area 1 with only the cursor's count as its limit: what
		// lies past the image reads as zeros.
		OpenConfig(0, 9, 60);
		// Block 21 is the first one wholly past the image: config1 is 0x2B0, or 688, and 688 + 21
		// * 16 = 1024.
		cdvd.configBlockIndex = 21;
		std::memset(out, 0xEE, sizeof(out));
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				cdvdReadConfig(out);
				return 0;
			});
		EXPECT_THAT(child.output, HasSubstr("CDVD: Out of bounds NVRAM read: offset=1024, bytes=16"));
		EXPECT_EQ(cdvdReadConfig(out), 0);
		EXPECT_EQ(Bytes(out, 16), std::vector<u8>(16, 0));

		u8 tail[8];
		std::memset(tail, 0xEE, sizeof(tail));
		// Bytes 1020 to 1023 exist and the next four do not, so the read is half data and half
		// zeros. The write below is clipped at the same place.
		cdvdReadNVM(tail, 1020, 8);
		EXPECT_EQ(Bytes(tail + 4, 4), std::vector<u8>(4, 0));
		EXPECT_EQ(Bytes(tail, 4), Slice(ReadImage(), 1020, 4));
		const u8 ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
		cdvdWriteNVM(ones, 1020, 8);
		EXPECT_EQ(Slice(ReadImage(), 1020, 4), std::vector<u8>(4, 1));
	}
} // namespace
