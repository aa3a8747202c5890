// The BIOS images: telling them from other files by their ROM directory, the folder search, loading
// with the companion ROMs, the copy into the EE's ROM areas at a memory reset, the OSD configuration
// words from the NVRAM, and an IOP booting from a synthetic image.
#include "tests/wexlo/emu/IOP/BiosImage.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "common/FileSystem.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace BiosImageTest;

namespace
{
	constexpr size_t kMiB = 1024 * 1024;

	// A valid image of exactly `size` bytes.
	std::vector<u8> ImageOfSize(size_t size)
	{
		RomImage image;
		image.file_size = size;
		return Build(image);
	}

	// Bytes that differ at every word, so that a copy from the wrong place shows.
	std::vector<u8> Pattern(size_t size, u32 seed)
	{
		std::vector<u8> out(size);
		u32 x = seed;
		for (size_t i = 0; i < size; i++)
		{
			x = x * 1103515245u + 12345u;
			out[i] = static_cast<u8>(x >> 16);
		}
		return out;
	}

	u32 XorWords(const u8* data, size_t size)
	{
		u32 sum = 0;
		for (size_t i = 0; i + 4 <= size; i += 4)
		{
			u32 w;
			std::memcpy(&w, data + i, 4);
			sum ^= w;
		}
		return sum;
	}

	struct Identity
	{
		bool ok = false;
		u32 version = 0xDEAD;
		std::string description = "untouched";
		u32 region = 0xDEAD;
		std::string zone = "untouched";
		std::string serial = "untouched";
	};

	Identity Identify(const std::filesystem::path& path)
	{
		Identity id;
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
		EXPECT_TRUE(fp) << path;
		if (fp)
			id.ok = LoadBiosVersion(fp.get(), id.version, id.description, id.region, id.zone, id.serial);
		return id;
	}

	// What `body` logs, run in a child so that the log's process-wide switch stays there.
	std::string Logged(const std::function<void()>& body)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				body();
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0);
		return out.output;
	}

	class BiosTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuConfig = WexloConfig();
			m_saved_bios = EmuFolders::Bios;
			EmuFolders::Bios = m_dir.path().string();
			BiosRom.clear();
			BiosPath.clear();
			BiosVersion = BiosRegion = BiosChecksum = 0;
			BiosDescription.clear();
			BiosZone.clear();
			BiosSerial.clear();
			NoOSD = false;
		}
		void TearDown() override
		{
			EmuFolders::Bios = m_saved_bios;
			EmuConfig = WexloConfig();
		}

		std::filesystem::path Put(const char* name, const std::vector<u8>& bytes)
		{
			Write(m_dir / name, bytes);
			return m_dir / name;
		}

		quorel::testing::TempDir m_dir;
		std::string m_saved_bios;
	};

	TEST_F(BiosTest, TheVersionFileGivesVersionRegionAndDescription)
	{
		const struct
		{
			const char* romver;
			const char* serial;
			u32 version;
			const char* zone;
			u32 region;
			const char* description;
		} rows[] = {
			{"0220EC20060905", "SCPH-75004", 0x0214, "Europe", 2, "Europe  v02.20(05/09/2006)  Console SCPH-75004"},
			{"0170TZ20040615", "", 0x0146, "COH-H", 8, "COH-H   v01.70(15/06/2004)   "},
			{"0170TC20040615", "", 0x0146, "T10K", 8, "T10K    v01.70(15/06/2004)  Console "},
			{"0160RC20011004", "", 0x013C, "R", 0, "R       v01.60(04/10/2001)  Console "},
			// A leading 0 reads as octal: "08" is no octal number and gives 0.
			{"0108JC20000117", "", 0x0100, "Japan", 0, "Japan   v01.08(17/01/2000)  Console "},
			{"0250AD20100401", "DTL-H", 0x0232, "USA", 1, "USA     v02.50(01/04/2010)  Devel DTL-H"},
			{"0200HC20040614", "", 0x0200, "Asia", 4, "Asia    v02.00(14/06/2004)  Console "},
			{"0190CC20060220", "", 0x015A, "China", 6, "China   v01.90(20/02/2006)  Console "},
			{"0230XC20080101", "", 0x021E, "Test", 9, "Test    v02.30(01/01/2008)  Console "},
			{"0230PC20080101", "", 0x021E, "Free", 10, "Free    v02.30(01/01/2008)  Console "},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.romver);
			RomImage image;
			image.romver = row.romver;
			image.serial = row.serial;
			const Identity id = Identify(Put("bios.bin", Build(image)));
			ASSERT_TRUE(id.ok);
			EXPECT_EQ(id.version, row.version);
			EXPECT_EQ(id.zone, row.zone);
			EXPECT_EQ(id.region, row.region);
			EXPECT_EQ(id.description, row.description);
			EXPECT_EQ(id.serial, row.serial);
		}
	}

	TEST_F(BiosTest, AnImageShorterThanItsDirectoryCarriesThePercentagePresent)
	{
		// Entries of 4,194,336 bytes in all need 4,194,320 (the terminator's 16 are not data): a 4 MiB
		// image has 99% of that, computed in whole numbers.
		RomImage big;
		big.extra = {{"IOPBTCONF", 4194336 - (16 + 16 * 6 + 32 + 16)}};
		big.file_size = 4 * kMiB;
		EXPECT_EQ(Identify(Put("big.bin", Build(big))).description, "Europe  v02.20(05/09/2006)  Console SCPH-39004 99%");

		RomImage small;
		small.extra = {{"DATA", 0x100}};
		const size_t needed = Build(small).size() - 16;
		for (const auto& [size, suffix] :
			{std::pair<size_t, std::string>{needed, ""}, {needed - 1, " 99%"}, {needed / 2, " 50%"}})
		{
			SCOPED_TRACE(size);
			small.file_size = size;
			EXPECT_EQ(
				Identify(Put("small.bin", Build(small))).description, "Europe  v02.20(05/09/2006)  Console SCPH-39004" + suffix);
		}
	}

	TEST_F(BiosTest, FilesWithoutAReadableDirectoryAreNoBios)
	{
		const auto named = [](std::vector<u8> bytes, size_t at, const char* name)
		{
			std::memcpy(bytes.data() + at, name, std::strlen(name));
			return bytes;
		};
		RomImage plain;
		const std::vector<u8> good = Build(plain);
		// RESET's 16 bytes, the directory's five records (RESET, ROMDIR, EXTINFO, ROMVER, the end),
		// EXTINFO's 32 bytes at 96, ROMVER's at 128.
		const size_t dir = 16;
		const auto cut = [&good](size_t size) { return std::vector<u8>(good.begin(), good.begin() + size); };
		RomImage no_version;
		no_version.with_romver = false;

		const struct
		{
			const char* what;
			std::vector<u8> bytes;
		} rows[] = {
			{"empty", {}},
			{"zeros only", std::vector<u8>(4096, 0)},
			{"no version file", Build(no_version)},
			{"the version file cut short", cut(128 + 13)},
			{"the serial beyond the end, before the version file", cut(100)},
			{"8 MiB without a RESET entry", std::vector<u8>(8 * kMiB + 16, 0)},
			{"a name without its NUL before the version file", named(good, dir + 2 * 16, "EXTINFOXYZ")},
			{"the directory cut before the version file", cut(dir + 3 * 16)},
			{"RESET not followed by NUL", named(std::vector<u8>(good), dir, "RESETX")},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.what);
			const Identity id = Identify(Put("x.bin", row.bytes));
			EXPECT_FALSE(id.ok);
			EXPECT_EQ(id.version, 0xDEADu);
			EXPECT_EQ(id.description, "untouched");
			EXPECT_EQ(id.zone, "untouched");
			EXPECT_EQ(id.serial, "untouched");
		}
		u32 version, region;
		std::string description, zone;
		EXPECT_FALSE(IsBIOS((m_dir / "missing.bin").c_str(), version, description, region, zone));
		EXPECT_TRUE(IsBIOS(Put("ok.bin", good).c_str(), version, description, region, zone));
		EXPECT_EQ(zone, "Europe");
	}

	TEST_F(BiosTest, TheRomDirectoryIsLookedForInTheFirstEightMiB)
	{
		RomImage last;
		last.reset_size = 8 * kMiB - 16; // the RESET entry in the last block searched
		EXPECT_TRUE(Identify(Put("last.bin", Build(last))).ok);
		RomImage beyond;
		beyond.reset_size = 8 * kMiB;
		EXPECT_FALSE(Identify(Put("beyond.bin", Build(beyond))).ok);
	}

	TEST_F(BiosTest, TheSearchTakesOnlyImagesOfFourToEightMiB)
	{
		const struct
		{
			const char* what;
			std::vector<std::pair<const char*, size_t>> files;
			const char* found;
		} rows[] = {
			{"too small and too large",
				{{"3m.bin", 3 * kMiB}, {"4m-16.bin", 4 * kMiB - 16}, {"8m+16.bin", 8 * kMiB + 16}, {"9m.bin", 9 * kMiB}}, ""},
			{"exactly 4 MiB", {{"3m.bin", 3 * kMiB}, {"4m.bin", 4 * kMiB}, {"9m.bin", 9 * kMiB}}, "4m.bin"},
			{"exactly 8 MiB", {{"3m.bin", 3 * kMiB}, {"8m.bin", 8 * kMiB}, {"9m.bin", 9 * kMiB}}, "8m.bin"},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.what);
			quorel::testing::TempDir folder;
			EmuFolders::Bios = folder.path().string();
			for (const auto& [name, size] : row.files)
				Write(folder / name, ImageOfSize(size));
			// A file of the right size that is no image is passed over.
			Write(folder / "other.bin", std::vector<u8>(4 * kMiB, 0x11));
			const std::string expected = *row.found ? (folder / row.found).string() : std::string();
			EXPECT_EQ(FindBiosImage(), expected);

			const std::string log = Logged([] { FindBiosImage(); });
			EXPECT_NE(log.find("Searching for a BIOS image in '" + folder.path().string() + "'..."), std::string::npos) << log;
			if (*row.found)
				EXPECT_NE(log.find("Using BIOS '" + expected + "' (Europe  v02.20(05/09/2006)  Console SCPH-39004 Europe)"),
					std::string::npos)
					<< log;
			else
				EXPECT_NE(log.find("Unable to auto locate a BIOS image"), std::string::npos) << log;
		}
	}

	TEST_F(BiosTest, LoadingFallsBackToTheSearchAndFailsWithoutAnImage)
	{
		// An empty folder: nothing to load.
		EXPECT_FALSE(LoadBIOS());
		EXPECT_TRUE(BiosPath.empty());
		EXPECT_NE(Logged([] { LoadBIOS(); }).find("Unable to auto locate a BIOS image"), std::string::npos);
		// A folder that cannot be listed ends the search without that message.
		EmuFolders::Bios = (m_dir / "none").string();
		EXPECT_FALSE(LoadBIOS());
		const std::string unlisted = Logged([] { LoadBIOS(); });
		EXPECT_NE(unlisted.find("Searching for a BIOS image in '" + EmuFolders::Bios + "'..."), std::string::npos) << unlisted;
		EXPECT_EQ(unlisted.find("Unable to auto locate"), std::string::npos) << unlisted;
		EmuFolders::Bios = m_dir.path().string();

		// A configured image that is not there: a warning, then the one the search finds.
		const std::filesystem::path found = Put("found.bin", ImageOfSize(4 * kMiB));
		EmuConfig.BIOS = "gone.bin";
		const std::string log = Logged([] { LoadBIOS(); });
		EXPECT_NE(log.find("Configured BIOS 'gone.bin' does not exist, trying to find an alternative."), std::string::npos)
			<< log;
		ASSERT_TRUE(LoadBIOS());
		EXPECT_EQ(BiosPath, found.string());
		EXPECT_EQ(BiosVersion, 0x0214u);
		EXPECT_EQ(BiosRegion, 2u);
		EXPECT_EQ(BiosZone, "Europe");
		EXPECT_EQ(BiosSerial, "SCPH-39004");
		EXPECT_EQ(BiosDescription, "Europe  v02.20(05/09/2006)  Console SCPH-39004");

		// A configured file is taken at any size, and one without a directory still loads.
		std::vector<u8> raw = Pattern(1000, 7);
		Put("raw.bin", raw);
		EmuConfig.BIOS = "raw.bin";
		ASSERT_TRUE(LoadBIOS());
		EXPECT_EQ(BiosPath, (m_dir / "raw.bin").string());
		EXPECT_EQ(BiosDescription, "Europe  v02.20(05/09/2006)  Console SCPH-39004") << "the walk's globals stay";
		ASSERT_EQ(BiosRom.size(), 4 * kMiB);
		EXPECT_EQ(std::memcmp(BiosRom.data(), raw.data(), raw.size()), 0);

		Put("empty.bin", {});
		EmuConfig.BIOS = "empty.bin";
		EXPECT_FALSE(LoadBIOS());
		EXPECT_EQ(BiosPath, (m_dir / "raw.bin").string()) << "a failed load keeps the loaded image";
	}

	TEST_F(BiosTest, TheMainRomIsTheImageZeroFilledWithItsChecksumAndOsdFlag)
	{
		// 8 MiB: only the first 4 MiB count.
		std::vector<u8> large = Pattern(8 * kMiB, 1);
		Put("large.bin", large);
		EmuConfig.BIOS = "large.bin";
		ASSERT_TRUE(LoadBIOS());
		ASSERT_EQ(BiosRom.size(), 4 * kMiB);
		EXPECT_EQ(std::memcmp(BiosRom.data(), large.data(), 4 * kMiB), 0);
		EXPECT_EQ(BiosChecksum, XorWords(large.data(), 4 * kMiB));
		EXPECT_NE(BiosChecksum, XorWords(large.data(), 8 * kMiB));

		// A smaller image after it: the rest of the ROM is zero, not what the larger one left.
		std::vector<u8> small = Pattern(kMiB + 2, 2);
		Put("small.bin", small);
		EmuConfig.BIOS = "small.bin";
		ASSERT_TRUE(LoadBIOS());
		ASSERT_EQ(BiosRom.size(), 4 * kMiB);
		EXPECT_EQ(std::memcmp(BiosRom.data(), small.data(), small.size()), 0);
		EXPECT_TRUE(std::all_of(BiosRom.begin() + small.size(), BiosRom.end(), [](u8 b) { return b == 0; }));
		std::vector<u8> padded = small;
		padded.resize(kMiB + 4, 0);
		EXPECT_EQ(BiosChecksum, XorWords(padded.data(), padded.size()));

		for (const auto& [size, no_osd] : {std::pair<size_t, bool>{2465791, true}, {2465792, false}})
		{
			SCOPED_TRACE(size);
			Put("osd.bin", std::vector<u8>(size, 0x5A));
			EmuConfig.BIOS = "osd.bin";
			ASSERT_TRUE(LoadBIOS());
			EXPECT_EQ(NoOSD, no_osd);
		}
	}

	TEST_F(BiosTest, CompanionImagesFillTheSecondAndThirdAreas)
	{
		const std::vector<u8> image = ImageOfSize(4 * kMiB);
		const std::vector<u8> rom1 = Pattern(4 * kMiB + 100, 11); // only 4 MiB are taken
		const std::vector<u8> rom2 = Pattern(3000, 12);
		EmuConfig.BIOS = "bios.bin";
		const auto load = [&](const std::vector<std::pair<const char*, const std::vector<u8>*>>& companions)
		{
			quorel::testing::TempDir folder;
			EmuFolders::Bios = folder.path().string();
			Write(folder / "bios.bin", image);
			for (const auto& [name, bytes] : companions)
				Write(folder / name, *bytes);
			EXPECT_TRUE(LoadBIOS());
			return Logged([] { LoadBIOS(); });
		};

		std::string log = load({{"bios.bin.rom1", &rom1}});
		ASSERT_EQ(BiosRom.size(), 8 * kMiB);
		EXPECT_EQ(std::memcmp(BiosRom.data() + 4 * kMiB, rom1.data(), 4 * kMiB), 0);
		EXPECT_NE(log.find("BIOS rom2 module not found, skipping..."), std::string::npos) << log;

		log = load({{"bios.bin.rom2", &rom2}});
		ASSERT_EQ(BiosRom.size(), 12 * kMiB);
		EXPECT_TRUE(std::all_of(BiosRom.begin() + 4 * kMiB, BiosRom.begin() + 8 * kMiB, [](u8 b) { return b == 0; }));
		EXPECT_EQ(std::memcmp(BiosRom.data() + 8 * kMiB, rom2.data(), rom2.size()), 0);
		EXPECT_TRUE(std::all_of(BiosRom.begin() + 8 * kMiB + rom2.size(), BiosRom.end(), [](u8 b) { return b == 0; }));
		EXPECT_NE(log.find("BIOS rom1 module not found, skipping..."), std::string::npos) << log;

		// The extension replaced, when nothing is appended; an empty companion counts as none.
		const std::vector<u8> empty;
		load({{"bios.rom1", &rom2}, {"bios.bin.rom2", &empty}});
		ASSERT_EQ(BiosRom.size(), 8 * kMiB);
		EXPECT_EQ(std::memcmp(BiosRom.data() + 4 * kMiB, rom2.data(), rom2.size()), 0);
	}

	TEST_F(BiosTest, AnUnreadableCompanionWarnsAndLeavesItsAreaZero)
	{
		Put("bios.bin", ImageOfSize(4 * kMiB));
		Put("bios.bin.rom1", Pattern(4096, 3));
		::chmod((m_dir / "bios.bin.rom1").c_str(), 0);
		::chmod(m_dir.path().c_str(), 0755);
		EmuConfig.BIOS = "bios.bin";
		const std::string dir = m_dir.path().string();
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&dir]
			{
				// The permission is only refused to someone other than the superuser, who then reaches the
				// folder as the working directory (the test folders above it are private).
				if (::chdir(dir.c_str()) != 0)
					return 1;
				EmuFolders::Bios = ".";
				if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
					return 2;
				if (!LoadBIOS())
					return 3;
				if (BiosRom.size() != 8 * kMiB)
					return 4;
				return std::all_of(BiosRom.begin() + 4 * kMiB, BiosRom.end(), [](u8 b) { return b == 0; }) ? 0 : 5;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("BIOS Warning: rom1 could not be read (permission denied?)"), std::string::npos) << out.output;
	}

	class BiosMemoryTest : public BiosTest
	{
	protected:
		void SetUp() override
		{
			BiosTest::SetUp();
			IopTest::ResetMachine();
		}
	};

	TEST_F(BiosMemoryTest, TheMemoryResetCopiesTheRomsAndTheExtraIrx)
	{
		const std::vector<u8> image = Pattern(4 * kMiB, 21);
		const std::vector<u8> rom1 = Pattern(4 * kMiB, 22);
		Put("bios.bin", image);
		Put("bios.bin.rom1", rom1);
		EmuConfig.BIOS = "bios.bin";
		ASSERT_TRUE(LoadBIOS());
		const std::vector<u8> irx = Pattern(300 * 1024, 23);
		const std::string irx_path = Put("extra.irx", irx).string();

		CurrentBiosInformation = {0x80012340, 0x11, 0x22};
		EmuConfig.RuntimeIrxPath = irx_path;
		SysMemory::Reset();
		EXPECT_EQ(std::memcmp(eeMem->ROM, image.data(), 0x3C0000), 0);
		EXPECT_EQ(std::memcmp(eeMem->ROM + 0x3C0000, irx.data(), 256 * 1024), 0) << "256 KiB of the IRX at the end of main ROM";
		EXPECT_EQ(std::memcmp(eeMem->ROM1, rom1.data(), 4 * kMiB), 0) << "nothing of the IRX past the main ROM";
		EXPECT_TRUE(std::all_of(eeMem->ROM2, eeMem->ROM2 + 4 * kMiB, [](u8 b) { return b == 0; }));
		EXPECT_EQ(CurrentBiosInformation.eeThreadListAddr, 0u);
		EXPECT_EQ(CurrentBiosInformation.iopThreadListAddr, 0x11u);
		EXPECT_EQ(CurrentBiosInformation.iopModListAddr, 0x22u);

		// Without the IRX the ROM is refreshed from the loaded image; a missing one only warns.
		EmuConfig.RuntimeIrxPath.clear();
		SysMemory::Reset();
		EXPECT_EQ(std::memcmp(eeMem->ROM, image.data(), 4 * kMiB), 0);
		EmuConfig.RuntimeIrxPath = (m_dir / "missing.irx").string();
		const std::string log = Logged([] { CopyBIOSToMemory(); });
		EXPECT_NE(log.find("IRX Warning: " + EmuConfig.RuntimeIrxPath + " could not be read"), std::string::npos) << log;
		EXPECT_EQ(std::memcmp(eeMem->ROM, image.data(), 4 * kMiB), 0);
	}

	TEST_F(BiosMemoryTest, TheOsdWordsAreAssembledFromTheNvramOnceBetweenResets)
	{
		// Where the drive keeps the language block; checked through its own read.
		const auto put_block = [](const u8(&p)[16])
		{
			cdvdWriteNVM(p, static_cast<int>(getNvmLayout().config1 + 0x10) - 1, 16);
			u8 back[16];
			cdvdReadLanguageParams(back);
			ASSERT_EQ(std::memcmp(back, p, 16), 0);
		};
		constexpr u64 kHigh = 0xABCDEF0000000000ull; // bits 39 and up are kept
		const struct
		{
			u8 p[16];
			u64 params1;
			u8 params2[3]; // bytes 1 to 3
		} rows[] = {
			{{}, kHigh, {0x00, 2, 0x00}},
			{{0xAB, 0xFF, 0xE7, 0xFF, 0xCD, 0x00, 0xFF}, kHigh | 0x7FF9A7F57Full, {0xB0, 2, 0x07}},
			{{0x01, 0x02, 0x03, 0x28, 0x05, 0x06, 0x87}, kHigh | 0x700A30022ull, {0x50, 2, 0x03}},
			{{0x00, 0x00, 0x00, 0x20}, kHigh, {0x40, 2, 0x00}},
			{{0x00, 0x00, 0x00, 0x60}, kHigh, {0x80, 2, 0x00}},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.params1);
			put_block(row.p);
			cpuReset();
			configParams1 = kHigh | 0x0123456789ull;
			configParams2[0] = 0x5A;
			ReadOSDConfigParames();
			EXPECT_EQ(configParams1, row.params1);
			EXPECT_EQ(configParams2[0], 0x5A) << "byte 0 is kept";
			EXPECT_EQ(configParams2[1], row.params2[0]);
			EXPECT_EQ(configParams2[2], row.params2[1]);
			EXPECT_EQ(configParams2[3], row.params2[2]);
		}

		// Read once: a changed NVRAM is not seen until the EE's next reset.
		const u64 before = configParams1;
		const u8 other[16] = {0x12, 0x1F};
		put_block(other);
		ReadOSDConfigParames();
		EXPECT_EQ(configParams1, before);
		cpuReset();
		ReadOSDConfigParames();
		EXPECT_EQ(configParams1 & 0x1FFF, 0x25Fu);
	}

	// The RESET code: a marker stored into IOP RAM, the second ROM's first word copied beside it, then a
	// spin.
	const u32 kResetCode[] = {
		0x3C088000, // lui   t0, 0x8000
		0x3C09C0DE, // lui   t1, 0xC0DE
		0x3529F00D, // ori   t1, t1, 0xF00D
		0xAD090100, // sw    t1, 0x100(t0)
		0x3C0ABE00, // lui   t2, 0xBE00
		0x8D4B0000, // lw    t3, 0(t2)
		0x00000000, // nop
		0xAD0B0104, // sw    t3, 0x104(t0)
		0x1000FFFF, // b     .
		0x00000000, // nop
	};

	TEST_F(BiosMemoryTest, TheIopBootsFromAFoundImageWithItsCompanion)
	{
		RomImage image;
		image.reset_code.resize(sizeof(kResetCode));
		std::memcpy(image.reset_code.data(), kResetCode, sizeof(kResetCode));
		image.reset_size = sizeof(kResetCode);
		image.file_size = 4 * kMiB;
		Put("scph.bin", Build(image));
		const std::vector<u8> rom1 = Pattern(64 * 1024, 31);
		Put("scph.bin.rom1", rom1);

		ASSERT_TRUE(LoadBIOS()); // nothing configured: found by the search
		EXPECT_EQ(BiosPath, (m_dir / "scph.bin").string());
		ASSERT_EQ(BiosRom.size(), 8 * kMiB);

		SysMemory::Reset();
		psxReset();
		u32 rom1_word;
		std::memcpy(&rom1_word, rom1.data(), 4);
		EXPECT_EQ(iopMemRead32(0x1E000000), rom1_word);
		EXPECT_EQ(iopMemRead32(0xBFC00000), kResetCode[0]);

		IopTest::RunIop(200);
		EXPECT_EQ(IopTest::PeekRam32(0x100), 0xC0DEF00Du);
		EXPECT_EQ(IopTest::PeekRam32(0x104), rom1_word);
	}
} // namespace
