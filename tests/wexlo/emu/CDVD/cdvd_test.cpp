// The disc image in the drive on images genisoimage makes: the disc type, the ISO9660 look-ups, the
// disc's identity from SYSTEM.CNF, and executables loaded by their device paths.
#include "common/Error.h"
#include "common/FileSystem.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/IsoReader.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace
{
	// The CRC serves as a marker: a test gives each executable its own value and later reads it
	// back to tell which file was really loaded.
	std::vector<u8> ElfWithCrc(u32 crc)
	{
		std::vector<u8> bytes = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&bytes, crc);
		return bytes;
	}

	// Fixture around the emulator's one drive. Insert builds an image in the temporary directory
	// and opens it. The calls under test take no image argument and work on whatever disc is then
	// in the drive.
	class CdvdTest : public quorel::testing::TempDirTest
	{
	protected:
		// The drive outlives the fixture object, so a disc left in it would still be there for the
		// next test.
		void TearDown() override { DoCDVDclose(); }

		// Returns void because the ASSERT macros leave the function with a bare return. A sectors
		// value of 0 asks for no particular image size.
		void Insert(const std::map<std::string, std::vector<u8>>& files, u64 sectors = 0)
		{
			// The counter gives each image its own name (disc0.iso, disc1.iso), so a second Insert
			// does not write over the image that is still open in the drive.
			const std::filesystem::path image = tmp / ("disc" + std::to_string(m_count++) + ".iso");
			wexlo_test::MakeIso(image, files, sectors);
			// A fatal failure inside a helper ends only that helper, so it has to be looked for
			// here before the image is opened.
			ASSERT_FALSE(HasFatalFailure());
			Error error;
			ASSERT_TRUE(ISOopen(image.string(), &error)) << error.GetDescription();
			// Recorded only after a successful open, so RunWithDisc reopens an image the drive has
			// already accepted once.
			m_image = image;
		}

		// Runs the body in a forked child with the log on and the last inserted disc in its drive. The
		// image reader's worker thread does not survive a fork, so the disc leaves the parent's drive
		// first and the child opens it anew.
		quorel::testing::ChildOutput RunWithDisc(const std::function<int()>& body)
		{
			// The parent's drive stays empty after the child ends. A test that goes on to look at
			// a disc in the parent must call Insert again.
			DoCDVDclose();
			const std::string image = m_image.string();
			return quorel::testing::RunWithLog(
				[&]
				{
					Error error;
					// 99 marks a disc the child could not open, apart from the 0 and 1 the bodies
					// return for pass and fail.
					return ISOopen(image, &error) ? body() : 99;
				});
		}

		std::filesystem::path m_image;
		int m_count = 0;
	};

	TEST_F(CdvdTest, TheDiscTypeComesFromTheImageSizeAndItsFiles)
	{
		struct Row
		{
			const char* what;
			std::map<std::string, std::vector<u8>> files;
			u64 sectors;
			s32 type;
		};
		// The same bytes fill every file but SYSTEM.CNF, whether it is named as an executable, a
		// video file or a text file, so the names and not the contents make the rows differ.
		const std::vector<u8> elf = ElfWithCrc(1);
		// The first two rows share their SYSTEM.CNF and differ in size: 452850 sectors make the
		// second a DVD. It also lacks the boot file it names, so the type does not depend on that
		// file being there. The video DVD row is small, so its type comes from the file name.
		const Row rows[] = {
			{"PS2 CD", {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\n")}, {"SLUS_000.01", elf}}, 0,
				CDVD_TYPE_PS2CD},
			{"PS2 DVD by size", {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\n")}}, 452850,
				CDVD_TYPE_PS2DVD},
			{"CD-sized PlayStation disc", {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT = cdrom:\\SCUS_000.01;1\n")}}, 0,
				CDVD_TYPE_PSCD},
			{"PlayStation disc without SYSTEM.CNF", {{"PSX.EXE", elf}}, 0, CDVD_TYPE_PSCD},
			{"video DVD", {{"VIDEO_TS/VIDEO_TS.IFO", elf}}, 0, CDVD_TYPE_DVDV},
			{"SYSTEM.CNF without a boot entry", {{"SYSTEM.CNF", wexlo_test::Bytes("VMODE = NTSC\n")}}, 0, CDVD_TYPE_ILLEGAL},
			{"no game", {{"README.TXT", elf}}, 0, CDVD_TYPE_ILLEGAL},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Insert(row.files, row.sectors);
			EXPECT_EQ(DoCDVDdetectDiskType(), row.type);
		}

		DoCDVDclose();
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_NODISC);
		Error error;
		EXPECT_FALSE(ISOopen("", &error));
		EXPECT_EQ(error.GetDescription(), "No filename specified.");
		// 3000 bytes are one 2048-byte sector and 952 bytes over, far short of sector 16, where
		// the ISO9660 volume descriptors begin.
		quorel::testing::writeFile(tmp / "odd.iso", std::vector<u8>(3000, 0));
		EXPECT_FALSE(ISOopen((tmp / "odd.iso").string(), &error));
		u8 sector[2048];
		EXPECT_EQ(DoCDVDreadSector(sector, 16, CDVD_MODE_2048), -1) << "a refused image leaves the drive empty";
	}

	TEST_F(CdvdTest, TheReaderFindsFilesInAnyCaseBySlashOrBackslash)
	{
		// 5000 bytes take two full 2048-byte sectors and 904 bytes of a third, so the comparison
		// also proves that the reader cuts the last sector at the file's length.
		std::vector<u8> big(5000);
		for (size_t i = 0; i < big.size(); i++)
			big[i] = static_cast<u8>(i * 7);
		Insert({{"DATA/SUB/BIG.BIN", big}, {"SYSTEM.CNF", wexlo_test::Bytes("x")}});
		// The reader is given no image path: it reads the disc in the drive, so Insert has to come
		// first.
		IsoReader reader;
		Error error;
		ASSERT_TRUE(reader.Open(&error)) << error.GetDescription();

		// Shared by the three reads on purpose: each must replace the contents, since appending
		// would make the second comparison fail.
		std::vector<u8> data;
		for (const char* path : {"DATA/SUB/BIG.BIN", "\\data\\sub\\big.bin", "//DATA//SUB/BIG.BIN"})
		{
			SCOPED_TRACE(path);
			ASSERT_TRUE(reader.ReadFile(path, &data, &error)) << error.GetDescription();
			EXPECT_EQ(data, big);
		}
		EXPECT_TRUE(reader.FileExists("system.cnf"));
		// A directory is not a file here, though its path resolves; ReadFile on the same path
		// reports that as an error of its own.
		EXPECT_FALSE(reader.FileExists("DATA"));
		EXPECT_FALSE(reader.FileExists("/"));

		struct Row
		{
			const char* path;
			const char* error;
		};
		// Names are matched without their version suffix, so callers strip ";1" first. Repeated
		// slashes in front or in the middle are skipped, but a trailing one leaves an empty last
		// component and fails.
		const Row rows[] = {
			{"SYSTEM.CNF;1", "Path component 'SYSTEM.CNF;1' not found"},
			{"DATA/", "Empty path component in /"},
			{"SYSTEM.CNF/X", "Looking for directory 'SYSTEM.CNF' but got file"},
			{"DATA/NONE", "Path component 'NONE' not found"},
		};
		for (const Row& row : rows)
		{
			EXPECT_FALSE(reader.LocateFile(row.path, &error).has_value()) << row.path;
			EXPECT_EQ(error.GetDescription(), row.error);
		}
		EXPECT_FALSE(reader.ReadFile("DATA", &data, &error));
		EXPECT_EQ(error.GetDescription(), "File is a directory");
		// Only the version goes; the device prefix and the backslash stay for the caller to
		// handle.
		EXPECT_EQ(IsoReader::RemoveVersionIdentifierFromPath("cdrom0:\\A.ELF;1"), "cdrom0:\\A.ELF");
	}

	TEST_F(CdvdTest, TheDiscIdentityAndExecutablesByDevicePath)
	{
		// A later boot entry wins over an earlier one.
		Insert({{"SYSTEM.CNF",
					wexlo_test::Bytes("BOOT = cdrom:\\OLD.EXE;1\r\nBOOT2 = cdrom0:\\slus_212.34;1\r\nVER = 1.02\r\n"
									  "VMODE = PAL\r\n")},
			{"SLUS_212.34", ElfWithCrc(0xCAFE)}});
		std::string serial, elf_path, version;
		u32 crc = 0;
		CDVDDiscType type = CDVDDiscType::Other;
		cdvdGetDiscInfo(&serial, &elf_path, &version, &crc, &type);
		// The serial is made from the boot file's name: slus_212.34 is put in upper case, the
		// underscore becomes a dash and the dot is dropped. The path below keeps the spelling of
		// SYSTEM.CNF, version suffix included.
		EXPECT_EQ(serial, "SLUS-21234");
		EXPECT_EQ(elf_path, "cdrom0:\\slus_212.34;1");
		EXPECT_EQ(version, "1.02");
		EXPECT_EQ(crc, 0xCAFEu);
		EXPECT_EQ(type, CDVDDiscType::PS2Disc);
		// Each output is optional, so a call that asks for nothing must still be accepted.
		cdvdGetDiscInfo(nullptr, nullptr, nullptr, nullptr, nullptr);

		ElfObject elf;
		Error error;
		EXPECT_TRUE(cdvdLoadElf(&elf, "cdrom0:\\SLUS_212.34;1", false, &error)) << error.GetDescription();
		EXPECT_EQ(elf.GetCRC(), 0xCAFEu);
		EXPECT_TRUE(cdvdLoadElf(&elf, "cdrom:/SLUS_212.34", false, &error)) << error.GetDescription();
		// Without the device, the backslash and the version, no name is left to look up.
		EXPECT_FALSE(cdvdLoadElf(&elf, "cdrom0:\\;1", false, &error));
		EXPECT_EQ(error.GetDescription(), "ISO filename is empty.");
		quorel::testing::writeFile(tmp / "host.elf", ElfWithCrc(0xBEEF));
		// This call takes a plain host path, and its 0 stands for a file that could not be loaded.
		EXPECT_EQ(cdvdGetElfCRC((tmp / "host.elf").string()), 0xBEEFu);
		EXPECT_EQ(cdvdGetElfCRC((tmp / "none.elf").string()), 0u);

		// The refusal is checked in a child because the test also needs the log text. The body
		// returns 1 if the unknown device loads after all.
		const quorel::testing::ChildOutput child = RunWithDisc(
			[]
			{
				ElfObject other;
				Error unknown;
				return cdvdLoadElf(&other, "cdrom1:\\SLUS_212.34;1", false, &unknown) ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_THAT(child.output, HasSubstr("cdvdLoadElf(): Unknown device in ELF path 'cdrom1:\\SLUS_212.34;1'"));
	}

	// An executable on the host device is found the way the guest's host file system finds files:
	// beneath the host root with host access on, and nowhere outside it, whatever the path says.
	TEST_F(CdvdTest, AHostExecutableIsLoadedOnlyFromBeneathTheHostRoot)
	{
		// Each file has its own CRC, so a path that resolves to the wrong file shows up as well as
		// one that is refused. The link lies beneath the root but its target does not.
		const std::filesystem::path root = tmp / "root";
		std::filesystem::create_directories(root / "sub");
		quorel::testing::writeFile(root / "boot.elf", ElfWithCrc(0x1111));
		quorel::testing::writeFile(root / "sub" / "game.elf", ElfWithCrc(0x2222));
		quorel::testing::writeFile(tmp / "outside.elf", ElfWithCrc(0x3333));
		std::filesystem::create_symlink(tmp / "outside.elf", root / "link.elf");
		// The root is set from an executable's path and becomes the directory that holds it, here
		// the one with sub in it.
		Hle_SetHostRoot((root / "boot.elf").string().c_str());
		const bool saved_hostfs = EmuConfig.HostFs;

		struct Case
		{
			std::string path;
			bool hostfs;
			u32 crc; // 0: refused
		};
		// An absolute path is accepted when it lies beneath the root and refused otherwise, with
		// or without the device prefix. The link is judged by its target, and "hostx" shows that a
		// device name must match whole.
		const Case cases[] = {
			{"host:sub/game.elf", true, 0x2222},
			{"host0:sub/game.elf", true, 0x2222},
			{"host:" + (root / "sub" / "game.elf").string(), true, 0x2222},
			{"host:sub/game.elf", false, 0},
			{"host:../outside.elf", true, 0},
			{"host:" + (tmp / "outside.elf").string(), true, 0},
			{(tmp / "outside.elf").string(), true, 0},
			{"host:link.elf", true, 0},
			{"hostx:sub/game.elf", true, 0},
		};
		for (const Case& c : cases)
		{
			EmuConfig.HostFs = c.hostfs;
			ElfObject elf;
			Error error;
			const bool loaded = cdvdLoadElf(&elf, c.path, false, &error);
			// Whether a load should succeed is read from the CRC, so no case can expect a file
			// whose CRC is 0.
			EXPECT_EQ(loaded, c.crc != 0) << c.path << " host access " << c.hostfs << ": " << error.GetDescription();
			if (loaded)
			{
				EXPECT_EQ(elf.GetCRC(), c.crc) << c.path;
			}
		}
		// The setting and the root are global. The loop uses only EXPECT checks, which do not
		// return early, so a failed case still reaches this restore.
		EmuConfig.HostFs = saved_hostfs;
		Hle_ClearHostRoot();
	}

	// A serial keeps only the characters a serial holds: with a NUL or control bytes in the boot
	// file's name, the names made from it would be cut at the NUL, and every slot one file.
	TEST_F(CdvdTest, ASerialWithANulAndControlBytesGivesDistinctSlotFiles)
	{
		static const char kBoot[] = "BOOT2 = cdrom0:\\slus_123.45\v\0\x01\x7f;1\n";
		// The explicit length keeps the NUL inside the text; built from the pointer alone, the
		// string would end there. The 1 taken off is the literal's own terminator.
		const std::string boot(kBoot, sizeof(kBoot) - 1);
		Insert({{"SYSTEM.CNF", std::vector<u8>(boot.begin(), boot.end())}});
		std::string serial;
		CDVDDiscType type = CDVDDiscType::Other;
		cdvdGetDiscInfo(&serial, nullptr, nullptr, nullptr, &type);
		EXPECT_EQ(type, CDVDDiscType::PS2Disc);
		EXPECT_EQ(serial, "SLUS-12345");

		const std::string saved = EmuFolders::Savestates;
		EmuFolders::Savestates = (tmp / "sstates").string();
		std::filesystem::create_directories(EmuFolders::Savestates);
		for (const s32 slot : {1, 2, -1})
		{
			// Serial and CRC are the same for each slot, so the slot is all that can make the
			// names differ.
			const std::string name = VMManager::GetSaveStateFileName(serial, 0x1234u, slot, false);
			ASSERT_FALSE(name.empty());
			const std::string text = std::to_string(slot);
			// The name is passed as a C string, so a NUL carried over from the serial would cut
			// off the slot part behind it, and the three writes would land in one file.
			ASSERT_TRUE(FileSystem::WriteBinaryFile(name.c_str(), text.data(), text.size()));
		}
		size_t files = 0;
		for (const auto& entry : std::filesystem::directory_iterator(EmuFolders::Savestates))
			files += entry.is_regular_file();
		EXPECT_EQ(files, 3u) << "one file per slot and the resume state";

		// Every file name made from a serial checks it: a serial of a dump or a cache is not cleaned.
		for (const std::string& bad : {std::string("SLUS-12345\0\x01", 12), std::string("SLUS-12345\v"), std::string("../SLUS"),
				 std::string("A/B"), std::string("SLUS 1")})
		{
			SCOPED_TRACE(bad);
			// The first serial is given its length, 10 characters and two control bytes, so that
			// its NUL survives. The others bring in a control byte, path separators and a space.
			EXPECT_FALSE(cdvdIsValidSerial(bad));
			// A bad serial yields an empty name, which callers must check for before they open
			// anything.
			EXPECT_EQ(VMManager::GetSaveStateFileName(bad, 0x1234u, 1, false), "");
		}
		// Underscore and dot are allowed, so a serial still spelled like the boot file passes.
		EXPECT_TRUE(cdvdIsValidSerial("SLUS_123.45"));
		EmuFolders::Savestates = saved;
	}

	// A SYSTEM.CNF is a few lines: a larger one is refused before it is read, so that a record
	// claiming the whole image asks for nothing.
	TEST_F(CdvdTest, ASystemCnfLargerThanOneCanBeIsRefusedUnread)
	{
		std::string cnf = "BOOT2 = cdrom0:\\SLUS_000.01;1\n";
		// Padding with spaces brings the file to exactly the limit without adding another entry.
		cnf.resize(kMaxSystemCnfSize, ' ');
		Insert({{"SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())}});
		std::string serial;
		cdvdGetDiscInfo(&serial, nullptr, nullptr, nullptr, nullptr);
		EXPECT_EQ(serial, "SLUS-00001") << "one of the largest size reads";

		// One byte over the limit is enough: the boot entry is still intact, so only the size can
		// cause the refusal.
		cnf.push_back(' ');
		Insert({{"SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())}});
		const quorel::testing::ChildOutput child = RunWithDisc(
			[]
			{
				// The outputs start with values the call must overwrite: a refused file has to
				// clear the serial and reset the type, not leave them alone.
				std::string s = "x";
				CDVDDiscType t = CDVDDiscType::PS2Disc;
				cdvdGetDiscInfo(&s, nullptr, nullptr, nullptr, &t);
				return s.empty() && t == CDVDDiscType::Other && DoCDVDdetectDiskType() == CDVD_TYPE_ILLEGAL ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// The numbers are written out, so this text has to change along with kMaxSystemCnfSize.
		EXPECT_THAT(child.output, HasSubstr("'SYSTEM.CNF' claims 4097 bytes, more than the 4096 it can hold"));
	}

	TEST_F(CdvdTest, ABootFileThatIsNoSerialStillGivesItsCRC)
	{
		Insert({{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\MAIN.ELF;1\n")}, {"MAIN.ELF", ElfWithCrc(0x5151)}});
		std::string serial = "x";
		u32 crc = 0;
		CDVDDiscType type = CDVDDiscType::Other;
		cdvdGetDiscInfo(&serial, nullptr, nullptr, &crc, &type);
		// MAIN.ELF does not have the form of a serial, so the serial is emptied, yet the
		// executable is still loaded for its CRC and the disc still counts as a PS2 one.
		EXPECT_EQ(serial, "");
		EXPECT_EQ(crc, 0x5151u);
		EXPECT_EQ(type, CDVDDiscType::PS2Disc);

		Insert({{"README.TXT", wexlo_test::Bytes("none")}});
		const quorel::testing::ChildOutput child = RunWithDisc(
			[]
			{
				// All four outputs start out wrong, so the check fails if the early exit for a
				// missing SYSTEM.CNF skips one of them.
				std::string s = "x", path = "x";
				u32 c = 1;
				CDVDDiscType t = CDVDDiscType::PS2Disc;
				cdvdGetDiscInfo(&s, &path, nullptr, &c, &t);
				return s.empty() && path.empty() && c == 0 && t == CDVDDiscType::Other ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("Failed to get ELF name: Path component 'SYSTEM.CNF' not found"));
	}
} // namespace

namespace
{
	// An assignment without a value is a value like any other, but on the last line, where it is
	// warned about and skipped.
	TEST_F(CdvdTest, AnEmptyValueOnTheLastLineIsWarnedAndSkipped)
	{
		// VER is empty but not last, so the version changes from "x" to empty. BOOT is empty and
		// last, so the path and type from BOOT2 must survive it.
		Insert({{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\ABCD_123.45;1\nVER =\nnot an assignment\nBOOT =\n")},
			{"ABCD_123.45", ElfWithCrc(0x77)}});
		const quorel::testing::ChildOutput child = RunWithDisc(
			[]
			{
				std::string serial, path, version = "x";
				u32 crc = 0;
				CDVDDiscType type = CDVDDiscType::Other;
				cdvdGetDiscInfo(&serial, &path, &version, &crc, &type);
				return serial == "ABCD-12345" && path == "cdrom0:\\ABCD_123.45;1" && version.empty() && crc == 0x77 &&
						type == CDVDDiscType::PS2Disc
					? 0
					: 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:"));
		EXPECT_THAT(child.output, HasSubstr("  BOOT ="));

		// The same line before another one replaces the boot entry with nothing.
		Insert({{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\ABCD_123.45;1\nBOOT =\nVER = 1.00\n")}});
		std::string serial = "x", path = "x";
		CDVDDiscType type = CDVDDiscType::Other;
		cdvdGetDiscInfo(&serial, &path, nullptr, nullptr, &type);
		// The key alone decides the type: BOOT makes it a PS1 disc even with no value, and the
		// path from BOOT2 is lost with it.
		EXPECT_EQ(type, CDVDDiscType::PS1Disc);
		EXPECT_EQ(path, "");
		EXPECT_EQ(serial, "");
	}
} // namespace
