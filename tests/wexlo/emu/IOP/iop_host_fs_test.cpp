// The IOP's "host" device over a temporary root: the hook routines driven with their arguments in
// a0..a3 and guest strings in IOP RAM (v0, pc and IOP memory checked), the paths refused (".."
// climbs, links leading out, the device off), the booted executable's read-only exception, large
// reads and writes in pieces, the console writes, status records and listings, and the save-state
// section.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "tests/common/log_capture.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/Ioman.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace IopTest;
namespace fs = std::filesystem;

namespace
{
	// Three guest addresses far enough apart that a path string, a data buffer and a status record
	// never overlap: paths go in at 512 KiB, data and records at 1 MiB, both inside the IOP's 2
	// MiB of RAM.
	constexpr u32 kPath = 0x00080000;
	constexpr u32 kBuffer = 0x00100000;
	constexpr u32 kCaller = 0x00001000;
	constexpr u32 kReturn = 0x00002000;
	// The first descriptor the host device hands out. Table slot n is descriptor 256 + n, so 256
	// slots end at 511, and 3, 255 and 512 lie outside the range.
	constexpr s32 kFd = 256;

	// Kept at namespace scope because ElfPath returns a reference to it and the query table holds
	// a plain function pointer, which can't reach the fixture's members.
	std::string s_elf_path;
	const std::string& ElfPath()
	{
		return s_elf_path;
	}
	// The executable's path is the one query answered here; the other entries are null.
	const EEBootQueries kQueries = {nullptr, nullptr, nullptr, nullptr, ElfPath, nullptr, nullptr};

	// Copies the terminating zero too, since the hooks read guest strings up to it. There is no
	// bounds check, so the address and length must stay within IOP RAM.
	void PokeString(u32 at, const std::string& text)
	{
		std::memcpy(iopMem->Main + at, text.c_str(), text.size() + 1);
	}
	// Takes exactly `size` bytes, zeros included, so records and fill bytes can be compared as
	// strings.
	std::string Peek(u32 at, size_t size)
	{
		return std::string(reinterpret_cast<const char*>(iopMem->Main + at), size);
	}

	void WriteFile(const fs::path& path, const std::string& bytes)
	{
		// The temporary stream closes at the end of the statement, so the bytes are in the file
		// before the next step looks at it.
		std::ofstream(path, std::ios::binary) << bytes;
	}
	// A file that can't be opened also reads as an empty string, so tests that care whether it
	// exists ask the filesystem as well.
	std::string ReadFile(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	struct Result
	{
		// What the hook returned: zero leaves the call to the IOP's own module, and v0 then still
		// holds the 0xDEAD marker.
		int handled;
		s32 v0;
	};

	// Calls the hook as the import stub would: a handled call returns to ra, one not handled leaves pc.
	Result Call(int (*hook)(), u32 a0, u32 a1 = 0, u32 a2 = 0)
	{
		// Registers 4 to 6 are a0 to a2, 2 is v0 and 31 is ra. They are set again for each call,
		// so nothing carries over from the one before.
		psxRegs.GPR[4] = a0;
		psxRegs.GPR[5] = a1;
		psxRegs.GPR[6] = a2;
		// A marker that matches none of the results the tests expect, so a hook that reports a
		// call as handled without setting v0 shows up.
		psxRegs.GPR[2] = 0xDEAD;
		psxRegs.GPR[31] = kReturn;
		psxRegs.pc = kCaller;
		const int handled = hook();
		EXPECT_EQ(psxRegs.pc, handled ? kReturn : kCaller);
		if (!handled)
		{
			EXPECT_EQ(psxRegs.GPR[2], 0xDEADu) << "a call not handled changes nothing";
		}
		// v0 is read as signed, so error codes compare as negative numbers such as -5.
		return {handled, static_cast<s32>(psxRegs.GPR[2])};
	}
	// Every call overwrites the string at kPath, so a hook's path is gone from guest memory once
	// the next one is placed. Data at kBuffer is left alone.
	Result PathCall(int (*hook)(), const std::string& path, u32 a1 = 0, u32 a2 = 0)
	{
		PokeString(kPath, path);
		return Call(hook, kPath, a1, a2);
	}
	// Flags default to 1, reading. The handled flag is dropped, but a call not handled would give
	// 0xDEAD and fail a comparison with a descriptor or an error code.
	s32 Open(const std::string& path, u32 flags = 1)
	{
		return PathCall(R3000A::ioman::open_HLE, path, flags, 0644).v0;
	}

	class IopHostFs : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The machine is reset before the settings below are applied, so each test starts from
			// the same registers, memory and configuration.
			ResetMachine();
			EmuConfig.HostFs = true;
			ConsoleLogging.iopConsole.Enabled = false;
			ConsoleLogging.iopConsole.m_buffer.clear();
			// mkdtemp rewrites the X's in place, so this must be a writable array and not a
			// pointer to a literal.
			char pattern[] = "/tmp/iop-host-fs-XXXXXX";
			ASSERT_NE(mkdtemp(pattern), nullptr);
			m_base = pattern;
			// The root sits one level below the temporary folder, which leaves room for neighbours
			// that a wrong path could reach. "demo2" starts with the root's name, so comparing
			// paths as bare text prefixes would let it through.
			m_root = m_base / "demo";
			fs::create_directories(m_root / "sub");
			fs::create_directories(m_base / "demo2");
			WriteFile(m_root / "game.elf", "ELF!");
			WriteFile(m_root / "data.bin", "0123456789");
			WriteFile(m_root / "sub" / "a.txt", "aaa");
			WriteFile(m_root / "sub" / "b.txt", "bb");
			WriteFile(m_base / "demo2" / "secret.txt", "secret");
			WriteFile(m_base / "outside.txt", "outside");
			fs::create_directories(m_base / "outdir");
			// Links inside the root: two lead out (one relative, one absolute), two stay inside.
			fs::create_symlink("../outside.txt", m_root / "out");
			fs::create_symlink(m_base / "outdir", m_root / "outdir");
			fs::create_symlink("data.bin", m_root / "in");
			fs::create_symlink(m_root / "sub", m_root / "insub");
			// A link to a link that leads out.
			fs::create_symlink("out", m_root / "chain");
			// The path is set before the query table is installed and the root derived from it, as
			// both refer to this string.
			s_elf_path = (m_root / "game.elf").string();
			SetEEBootQueries(&kQueries);
			Hle_SetHostRoot(s_elf_path.c_str());
		}
		void TearDown() override
		{
			// Open host files are closed before their folder is deleted. The reset keeps the root,
			// so that is cleared separately.
			R3000A::ioman::reset();
			Hle_ClearHostRoot();
			SetEEBootQueries(nullptr);
			ConsoleLogging.iopConsole.Enabled = false;
			ConsoleLogging.iopConsole.m_buffer.clear();
			// remove_all deletes symbolic links without following them, so the links in the root
			// don't widen what is removed.
			fs::remove_all(m_base);
		}

		// What the console printed while `body` ran.
		std::string Logged(const std::function<void()>& body)
		{
			// A failed expectation in the body becomes a non-zero exit code, and the check below
			// then prints the captured output. HasFailure also counts failures from earlier in the
			// same test.
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					body();
					return ::testing::Test::HasFailure() ? 1 : 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			return out.output;
		}

		fs::path m_base;
		fs::path m_root;
	};

	TEST_F(IopHostFs, TheRootIsTheBootedFilesFolder)
	{
		// The root is the folder without the file name and without a trailing slash, which the log
		// texts expected further down rely on.
		EXPECT_EQ(IomanInternal::HostRoot(), m_root.string());
		Hle_ClearHostRoot();
		EXPECT_EQ(IomanInternal::HostRoot(), "");
		// With no root no path resolves.
		EXPECT_EQ(Open("host:data.bin"), -5);
	}

	// The device name is lower-case "host", optional digits, then a colon. "host12:" passes, while
	// "host1a:" has a letter after the digits and "host12" lacks the colon. Any other path must be
	// left to the IOP's own drivers, not refused with an error.
	TEST_F(IopHostFs, OnlyTheHostDeviceIsServed)
	{
		struct Row
		{
			const char* path;
			bool host;
		};
		const Row rows[] = {
			{"host:data.bin", true},
			{"host0:data.bin", true},
			{"host12:data.bin", true},
			{"host:", true},
			{"HOST:data.bin", false},
			{"Host0:data.bin", false},
			{"host1a:data.bin", false},
			{"host", false},
			{"host12", false},
			{"hos:data.bin", false},
			{"cdrom0:data.bin", false},
			{"data.bin", false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.path);
			EXPECT_EQ(R3000A::ioman::is_host(row.path), row.host);
			if (!row.host)
			{
				EXPECT_EQ(PathCall(R3000A::ioman::open_HLE, row.path, 1).handled, 0);
				EXPECT_EQ(PathCall(R3000A::ioman::getStat_HLE, row.path, kBuffer).handled, 0);
				EXPECT_EQ(PathCall(R3000A::ioman::dopen_HLE, row.path).handled, 0);
				EXPECT_EQ(PathCall(R3000A::ioman::remove_HLE, row.path).handled, 0);
			}
		}
		EXPECT_EQ(R3000A::ioman::openfds, 0);
	}

	TEST_F(IopHostFs, AFileIsReadSoughtAndClosed)
	{
		using namespace R3000A::ioman;
		// Backslashes, a ".." inside the root and the root's own absolute path all name data.bin.
		const std::string paths[] = {"host:data.bin", "host0:sub\\..\\data.bin", "host:" + (m_root / "data.bin").string()};
		for (const std::string& path : paths)
		{
			SCOPED_TRACE(path);
			// Each round expects the same first descriptor, which also shows that the close in the
			// round before freed its slot.
			const s32 fd = Open(path);
			ASSERT_EQ(fd, kFd);
			ASSERT_EQ(R3000A::handles.size(), 1u);
			std::string cleaned = path;
			std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
			// The record keeps the guest's path with its slashes turned but the ".." left in; it
			// is not the resolved host path. Save states store this string and resolve it afresh
			// on load.
			EXPECT_EQ(R3000A::handles[0].guestPath, cleaned);
			// The fill makes stray writes visible: after a read of 4 bytes the fifth must still be
			// 0xEE.
			std::memset(iopMem->Main + kBuffer, 0xEE, 16);
			EXPECT_EQ(Call(read_HLE, fd, kBuffer, 4).v0, 4);
			EXPECT_EQ(Peek(kBuffer, 5), "0123\xEE");
			// Origin 1 counts from the current offset: 4 bytes were read, plus 2 gives 6. The next
			// read asks for 100 and gets the 4 bytes left of 10.
			EXPECT_EQ(Call(lseek_HLE, fd, 2, 1).v0, 6);
			EXPECT_EQ(Call(read_HLE, fd, kBuffer, 100).v0, 4);
			EXPECT_EQ(Peek(kBuffer, 4), "6789");
			// Past the end: 0, nothing copied.
			std::memset(iopMem->Main + kBuffer, 0xEE, 16);
			EXPECT_EQ(Call(read_HLE, fd, kBuffer, 8).v0, 0);
			EXPECT_EQ(Peek(kBuffer, 1), "\xEE");
			// Origin 2 counts from the end, so 10 - 3 = 7. An origin of 3, or a target before the
			// start of the file, is an error.
			EXPECT_EQ(Call(lseek_HLE, fd, static_cast<u32>(-3), 2).v0, 7);
			EXPECT_EQ(Call(lseek_HLE, fd, 0, 3).v0, -5);
			EXPECT_EQ(Call(lseek_HLE, fd, static_cast<u32>(-100), 0).v0, -5);
			// Writing to a file opened for reading fails on the host.
			EXPECT_EQ(Call(write_HLE, fd, kBuffer, 4).v0, -5);
			EXPECT_EQ(Call(close_HLE, fd).v0, 0);
			EXPECT_EQ(openfds, 0);
			EXPECT_TRUE(R3000A::handles.empty());
			// A closed or foreign descriptor is the IOP's own.
			for (const u32 other : {static_cast<u32>(fd), 3u, 255u, 512u})
				for (int (*hook)() : {close_HLE, read_HLE, write_HLE, lseek_HLE, dclose_HLE, dread_HLE})
					EXPECT_EQ(Call(hook, other, kBuffer, 4).handled, 0) << other;
		}
		EXPECT_EQ(ReadFile(m_root / "data.bin"), "0123456789");
	}

	TEST_F(IopHostFs, OpenFlagsCreateTruncateAndAppend)
	{
		using namespace R3000A::ioman;
		// With the process umask at 0 the new file's mode is exactly the 0644 passed in a2. The
		// mask is put back at once because it applies to the whole process.
		const mode_t mask = umask(0);
		const s32 fd = Open("host:new.bin", 0x0602);
		umask(mask);
		ASSERT_EQ(fd, kFd);
		struct stat st;
		ASSERT_EQ(stat((m_root / "new.bin").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0644u);
		PokeString(kBuffer, "hello");
		EXPECT_EQ(Call(write_HLE, fd, kBuffer, 5).v0, 5);
		EXPECT_EQ(Call(read_HLE, fd, kBuffer, 5).v0, -5) << "write-only";
		Call(close_HLE, fd);
		EXPECT_EQ(ReadFile(m_root / "new.bin"), "hello");

		// 0x0602 on an existing file truncates it; 0x0102 appends; 3 reads and writes.
		const s32 trunc = Open("host:data.bin", 0x0602);
		Call(close_HLE, trunc);
		EXPECT_EQ(ReadFile(m_root / "data.bin"), "");
		// The buffer still holds "hello", so appending 2 bytes gives "hellohe".
		const s32 append = Open("host:new.bin", 0x0102);
		Call(write_HLE, append, kBuffer, 2);
		Call(close_HLE, append);
		EXPECT_EQ(ReadFile(m_root / "new.bin"), "hellohe");
		const s32 both = Open("host:new.bin", 3);
		// Reads to kBuffer + 16 so the text at kBuffer survives for the write. Both share one file
		// offset: after 3 bytes are read, the "h" lands on index 3 and "hellohe" becomes
		// "helhohe".
		EXPECT_EQ(Call(read_HLE, both, kBuffer + 16, 3).v0, 3);
		EXPECT_EQ(Call(write_HLE, both, kBuffer, 1).v0, 1);
		Call(close_HLE, both);
		EXPECT_EQ(ReadFile(m_root / "new.bin"), "helhohe");
		// No create bit: a missing file is not made.
		EXPECT_EQ(Open("host:missing.bin", 2), -5);
		EXPECT_FALSE(fs::exists(m_root / "missing.bin"));
	}

	TEST_F(IopHostFs, PathsOutsideTheRootAreRefused)
	{
		using namespace R3000A::ioman;
		std::string log = Logged(
			[&]
			{
				EXPECT_EQ(Open("host:../demo2/secret.txt"), -5);
				// Filled first so that the zeros found afterwards must have been written by the
				// failed call.
				std::fill_n(iopMem->Main + kBuffer, 64, 0xEE);
				EXPECT_EQ(PathCall(getStat_HLE, "host:../demo2/secret.txt", kBuffer).v0, -2);
				EXPECT_EQ(Peek(kBuffer, 40), std::string(40, '\0')) << "a failed status writes a zero record";
				// A sibling whose name begins with the root's.
				EXPECT_EQ(Open("host:" + (m_base / "demo2" / "secret.txt").string()), -5);
				EXPECT_EQ(PathCall(dopen_HLE, "host:..").v0, -2);
				EXPECT_EQ(PathCall(remove_HLE, "host:../demo2/secret.txt").v0, -5);
				EXPECT_EQ(PathCall(mkdir_HLE, "host:../made").v0, -5);
				EXPECT_EQ(PathCall(rmdir_HLE, "host:../demo2").v0, -5);
				// The bare device path: the root may be listed, not opened.
				EXPECT_EQ(Open("host:"), -5);
				// Getting the first descriptor here shows that none of the refused calls above
				// kept a slot.
				const s32 dir = PathCall(dopen_HLE, "host:").v0;
				EXPECT_EQ(dir, kFd);
				Call(dclose_HLE, dir);
			});
		// The message gives the path as joined to the root, with the ".." not yet collapsed, so
		// the expected text is built the same way.
		EXPECT_NE(log.find("IopHLE: Denying access to path outside of ELF directory. Requested path: '../demo2/secret.txt', "
						   "Resolved path: '" +
					  (m_root / ".." / "demo2" / "secret.txt").string() + "', ELF directory: '" + m_root.string() + "'"),
			std::string::npos)
			<< log;
		// The return codes alone don't prove that nothing happened on the host, so the neighbours
		// are checked as well.
		EXPECT_EQ(ReadFile(m_base / "demo2" / "secret.txt"), "secret");
		EXPECT_TRUE(fs::exists(m_base / "demo2"));
		EXPECT_FALSE(fs::exists(m_base / "made"));
		EXPECT_EQ(openfds, 0);
	}

	TEST_F(IopHostFs, LinksLeadingOutAreRefusedAndLinksInsideServed)
	{
		using namespace R3000A::ioman;
		struct Row
		{
			const char* what;
			std::function<s32()> call;
			// The expected code: -2 from the status and folder-open calls, -5 from the others.
			s32 refused;
		};
		const Row rows[] = {
			{"open", [] { return Open("host:out"); }, -5},
			{"open through a link to a link", [] { return Open("host:chain"); }, -5},
			{"create and truncate", [] { return Open("host:out", 0x0602); }, -5},
			{"create through a folder link", [] { return Open("host:outdir/made.txt", 0x0602); }, -5},
			{"getstat", [] { return PathCall(getStat_HLE, "host:out", kBuffer).v0; }, -2},
			{"getstatx", [] { return PathCall(getStatx_HLE, "host:outdir", kBuffer).v0; }, -2},
			{"remove", [] { return PathCall(remove_HLE, "host:out").v0; }, -5},
			{"remove through a folder link", [] { return PathCall(remove_HLE, "host:outdir/x.txt").v0; }, -5},
			{"mkdir through a folder link", [] { return PathCall(mkdir_HLE, "host:outdir/newdir").v0; }, -5},
			{"rmdir through a folder link", [] { return PathCall(rmdir_HLE, "host:outdir/keep").v0; }, -5},
			{"dopen", [] { return PathCall(dopen_HLE, "host:outdir").v0; }, -2},
		};
		// Real targets behind the link. Without them the remove and rmdir rows could fail simply
		// because nothing was there.
		fs::create_directories(m_base / "outdir" / "keep");
		WriteFile(m_base / "outdir" / "x.txt", "x");
		const std::string log = Logged(
			[&]
			{
				for (const Row& row : rows)
				{
					SCOPED_TRACE(row.what);
					EXPECT_EQ(row.call(), row.refused);
				}
			});
		EXPECT_NE(log.find("Requested path: 'out'"), std::string::npos) << log;
		EXPECT_EQ(ReadFile(m_base / "outside.txt"), "outside");
		EXPECT_EQ(ReadFile(m_base / "outdir" / "x.txt"), "x");
		EXPECT_TRUE(fs::exists(m_base / "outdir" / "keep"));
		EXPECT_FALSE(fs::exists(m_base / "outdir" / "made.txt"));
		EXPECT_FALSE(fs::exists(m_base / "outdir" / "newdir"));
		// The link itself lies inside the root, yet removing it is refused because it leads out.
		EXPECT_TRUE(fs::is_symlink(m_root / "out"));
		EXPECT_EQ(openfds, 0);

		// Links that stay inside are followed.
		const s32 fd = Open("host:in");
		ASSERT_EQ(fd, kFd);
		EXPECT_EQ(Call(read_HLE, fd, kBuffer, 3).v0, 3);
		EXPECT_EQ(Peek(kBuffer, 3), "012");
		Call(close_HLE, fd);
		EXPECT_EQ(PathCall(getStat_HLE, "host:insub/a.txt", kBuffer).v0, 0);
		// Offset 8 of the record holds the size, here the 3 bytes of "aaa".
		EXPECT_EQ(PeekRam32(kBuffer + 8), 3u);
		const s32 dir = PathCall(dopen_HLE, "host:insub").v0;
		EXPECT_EQ(dir, kFd);
		Call(dclose_HLE, dir);
		EXPECT_EQ(PathCall(mkdir_HLE, "host:insub/made").v0, 0);
		EXPECT_TRUE(fs::is_directory(m_root / "sub" / "made"));
		// Removing a link inside removes the link, not what it names.
		EXPECT_EQ(PathCall(remove_HLE, "host:in").v0, 0);
		// symlink_status looks at the link itself; a plain exists would follow it to data.bin and
		// report the target.
		EXPECT_FALSE(fs::exists(fs::symlink_status(m_root / "in")));
		EXPECT_EQ(ReadFile(m_root / "data.bin"), "0123456789");
	}

	TEST_F(IopHostFs, WithTheDeviceOffOnlyTheBootedFileIsReadable)
	{
		using namespace R3000A::ioman;
		// Switched off after the root is set, so the refusals come from the setting and not from a
		// missing root.
		EmuConfig.HostFs = false;
		EXPECT_EQ(Open("host:data.bin"), -5);
		EXPECT_EQ(PathCall(getStat_HLE, "host:data.bin", kBuffer).v0, -2);
		EXPECT_EQ(PathCall(dopen_HLE, "host:").v0, -2);
		EXPECT_EQ(PathCall(mkdir_HLE, "host:made").v0, -5);
		EXPECT_FALSE(fs::exists(m_root / "made"));

		// Flags of 0 are accepted for the booted file too, and the descriptor still can't be
		// written to.
		const s32 fd = Open("host:game.elf", 0);
		ASSERT_EQ(fd, kFd);
		EXPECT_EQ(Call(read_HLE, fd, kBuffer, 8).v0, 4);
		EXPECT_EQ(Peek(kBuffer, 4), "ELF!");
		EXPECT_EQ(Call(write_HLE, fd, kBuffer, 4).v0, -5);
		Call(close_HLE, fd);
		EXPECT_EQ(PathCall(getStat_HLE, "host:game.elf", kBuffer).v0, 0);
		EXPECT_EQ(PeekRam32(kBuffer + 8), 4u);
		// Each value has the write bit or an extra bit on top of plain reading. Even 0x0101,
		// 0x0201 and 0x0401, which ask for reading plus one more bit, are refused, so the
		// exception can't be used to change the file.
		for (const u32 flags : {0x0602u, 2u, 3u, 0x0101u, 0x0201u, 0x0401u})
			EXPECT_EQ(Open("host:game.elf", flags), -5) << flags;
		EXPECT_EQ(PathCall(remove_HLE, "host:game.elf").v0, -5);
		EXPECT_EQ(PathCall(rmdir_HLE, "host:game.elf").v0, -5);
		EXPECT_EQ(ReadFile(m_root / "game.elf"), "ELF!");
		EXPECT_EQ(openfds, 0);

		// With the device on the executable is an ordinary file of the root.
		EmuConfig.HostFs = true;
		// Flags 3 were refused a moment ago; the same call now succeeds because the exception
		// applies just while the device is off.
		const s32 rw = Open("host:game.elf", 3);
		EXPECT_EQ(rw, kFd);
		Call(close_HLE, rw);
	}

	TEST_F(IopHostFs, The257thOpenFailsAndOpensNothing)
	{
		using namespace R3000A::ioman;
		for (s32 i = 0; i < 255; i++)
			ASSERT_EQ(Open("host:data.bin"), kFd + i);
		// A folder takes a descriptor too.
		ASSERT_EQ(PathCall(dopen_HLE, "host:sub").v0, kFd + 255);
		EXPECT_EQ(openfds, 256);
		// These flags would create the file, so its absence afterwards shows that the full table
		// is noticed before the host file is opened.
		EXPECT_EQ(Open("host:new.bin", 0x0602), -24);
		EXPECT_FALSE(fs::exists(m_root / "new.bin"));
		EXPECT_EQ(PathCall(dopen_HLE, "host:sub").v0, -24);
		// 256 descriptors but 255 records, since the folder has none.
		EXPECT_EQ(R3000A::handles.size(), 255u);

		// A freed entry is the next one taken; the record of the closed file goes, the others keep order.
		EXPECT_EQ(Call(close_HLE, kFd + 7).v0, 0);
		// Erasing record 7 moves the later ones down, so index 7 now holds slot 8. An index into
		// the records is therefore not a slot number.
		EXPECT_EQ(R3000A::handles[7].slot, 8u);
		EXPECT_EQ(Open("host:data.bin"), kFd + 7);
		// The new record goes to the end although its slot is 7: records are kept in the order of
		// opening.
		EXPECT_EQ(R3000A::handles.back().slot, 7u);

		reset();
		EXPECT_EQ(openfds, 0);
		EXPECT_TRUE(R3000A::handles.empty());
		for (const fd_entry& entry : fds)
			EXPECT_EQ(entry.kind, 0u);
		EXPECT_EQ(IomanInternal::HostRoot(), m_root.string()) << "the reset keeps the root";
		EXPECT_EQ(Open("host:data.bin"), kFd);
	}

	TEST_F(IopHostFs, RemoveMkdirAndRmdir)
	{
		using namespace R3000A::ioman;
		const std::string log = Logged(
			[&]
			{
				EXPECT_EQ(PathCall(remove_HLE, "host:missing.bin").v0, -5);
				EXPECT_EQ(PathCall(remove_HLE, "host:sub").v0, -5) << "a folder is not removed";
				EXPECT_EQ(PathCall(remove_HLE, "host:data.bin").v0, 0);
				EXPECT_EQ(PathCall(mkdir_HLE, "host:made").v0, 0);
				EXPECT_EQ(PathCall(mkdir_HLE, "host:made").v0, 0) << "an existing folder counts";
				// The name is taken by a file, so the leniency shown to an existing folder doesn't
				// apply.
				EXPECT_EQ(PathCall(mkdir_HLE, "host:game.elf").v0, -5);
				EXPECT_EQ(PathCall(mkdir_HLE, "host:a/b").v0, -5) << "not recursive";
				EXPECT_EQ(PathCall(rmdir_HLE, "host:sub").v0, -5) << "not empty";
				EXPECT_EQ(PathCall(rmdir_HLE, "host:made").v0, 0);
				EXPECT_EQ(PathCall(rmdir_HLE, "host:made").v0, -5);
				EXPECT_EQ(PathCall(rmdir_HLE, "host:").v0, -5);
			});
		// The failures are logged with the resolved host path, not the guest's.
		EXPECT_NE(log.find("IOPHLE remove_HLE failed for '" + (m_root / "missing.bin").string() + "'"), std::string::npos) << log;
		EXPECT_NE(log.find("IOPHLE mkdir_HLE failed for '" + (m_root / "a" / "b").string() + "'"), std::string::npos) << log;
		EXPECT_NE(log.find("IOPHLE rmdir_HLE failed for '" + (m_root / "sub").string() + "'"), std::string::npos) << log;
		EXPECT_FALSE(fs::exists(m_root / "data.bin"));
		EXPECT_FALSE(fs::exists(m_root / "made"));
		EXPECT_TRUE(fs::is_directory(m_root / "sub"));
	}

	TEST_F(IopHostFs, StatusRecordsCarryTypeOtherUsersBitsAndLocalTimes)
	{
		using namespace R3000A::ioman;
		// The records carry local time, so the zone is fixed to make the expected hour the same on
		// every machine. It is a process-wide setting and is removed at the end.
		ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
		tzset();
		// 5 March 2024, 13:07:09.
		const timespec times[2] = {{1709644029, 0}, {1709644029, 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, (m_root / "data.bin").c_str(), times, 0), 0);
		// Different digits for owner, group and others: only the 5 of 0645 may appear in the
		// guest's mode, giving 0x15 from getstat and 0x2005 from getstatx.
		ASSERT_EQ(chmod((m_root / "data.bin").c_str(), 0645), 0);

		struct Row
		{
			int (*hook)();
			const char* path;
			u32 size;
			u32 mode;
		};
		const Row rows[] = {
			{getStat_HLE, "host:data.bin", 40, 0x10 | 0x5},
			{getStatx_HLE, "host:data.bin", 64, 0x2000 | 0x5},
			{getStat_HLE, "host:sub", 40, 0x20},
			{getStatx_HLE, "host:sub", 64, 0x1000},
			{getStat_HLE, "host:", 40, 0x20},
		};
		// Others get no rights on the folders, so their expected modes are the type bit alone.
		chmod((m_root / "sub").c_str(), 0750);
		chmod(m_root.c_str(), 0750);
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.path);
			// 80 bytes cover the longer record of 64 and leave fill after it, so a write beyond
			// either record is caught.
			std::memset(iopMem->Main + kBuffer, 0xEE, 80);
			EXPECT_EQ(PathCall(row.hook, row.path, kBuffer).v0, 0);
			EXPECT_EQ(PeekRam32(kBuffer), row.mode);
			EXPECT_EQ(PeekRam32(kBuffer + 4), 0u);
			EXPECT_EQ(PeekRam32(kBuffer + 36), 0u);
			EXPECT_EQ(static_cast<u8>(iopMem->Main[kBuffer + row.size]), 0xEE) << "nothing beyond the record";
			if (row.size == 64)
			{
				// The longer record adds 24 bytes, from 40 to 63, and they must be cleared too.
				EXPECT_EQ(Peek(kBuffer + 40, 24), std::string(24, '\0'));
			}
		}
		PathCall(getStat_HLE, "host:data.bin", kBuffer);
		EXPECT_EQ(PeekRam32(kBuffer + 8), 10u);
		const u8* mtime = iopMem->Main + kBuffer + 28;
		// The time is eight bytes: a zero, second 9, minute 7, hour 13, day 5, month 3 counted
		// from 1, then the year since 1900 in two bytes, low byte first. 2024 - 1900 = 124.
		EXPECT_EQ(std::vector<u8>(mtime, mtime + 8), (std::vector<u8>{0, 9, 7, 13, 5, 3, 124, 0}));
		const u8* atime = iopMem->Main + kBuffer + 20;
		EXPECT_EQ(std::vector<u8>(atime, atime + 8), (std::vector<u8>{0, 9, 7, 13, 5, 3, 124, 0}));
		unsetenv("TZ");
		tzset();
	}

	TEST_F(IopHostFs, AListingGivesEachEntryOnceWithItsStatusThenTheEnd)
	{
		using namespace R3000A::ioman;
		const s32 dir = PathCall(dopen_HLE, "host:sub").v0;
		ASSERT_EQ(dir, kFd);
		EXPECT_EQ(R3000A::handles.size(), 0u) << "folders get no record";
		EXPECT_EQ(Call(read_HLE, dir, kBuffer, 4).handled, 0) << "a folder is not read as a file";
		EXPECT_EQ(Call(close_HLE, dir).handled, 0);
		std::set<std::string> names;
		for (int i = 0; i < 2; i++)
		{
			std::memset(iopMem->Main + kBuffer, 0xEE, 400);
			// Both calls advance the same listing, so the second returns the other file in the
			// second record format.
			EXPECT_EQ(Call(i == 0 ? dread_HLE : dreadx_HLE, dir, kBuffer).v0, 1);
			// The name follows the status record, so it starts at 40 or 64 depending on the call.
			const u32 name_at = i == 0 ? 40 : 64;
			const std::string name = reinterpret_cast<const char*>(iopMem->Main + kBuffer + name_at);
			// A set, because the host returns folder entries in no fixed order.
			names.insert(name);
			EXPECT_EQ(PeekRam32(kBuffer), i == 0 ? 0x10u | 0x4 : 0x2000u | 0x4);
			EXPECT_EQ(PeekRam32(kBuffer + 8), name == "a.txt" ? 3u : 2u);
			// The name field is 260 bytes: 40 + 260 = 300 and 64 + 260 = 324. Its last byte is
			// cleared and the one after it is untouched.
			EXPECT_EQ(static_cast<u8>(iopMem->Main[kBuffer + (i == 0 ? 299 : 323)]), 0u);
			EXPECT_EQ(static_cast<u8>(iopMem->Main[kBuffer + (i == 0 ? 300 : 324)]), 0xEE);
		}
		EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
		std::memset(iopMem->Main + kBuffer, 0xEE, 400);
		EXPECT_EQ(Call(dread_HLE, dir, kBuffer).v0, 0);
		// At the end the whole 300-byte entry is cleared, so the guest doesn't see the previous
		// name again.
		EXPECT_EQ(Peek(kBuffer, 300), std::string(300, '\0'));
		EXPECT_EQ(Call(dclose_HLE, dir).v0, 0);
		EXPECT_EQ(openfds, 0);
		EXPECT_EQ(PathCall(dopen_HLE, "host:data.bin").v0, -2);
		EXPECT_EQ(PathCall(dopen_HLE, "host:nothing").v0, -2);

		// A link leading out is listed by name, its status left zero.
		const s32 root = PathCall(dopen_HLE, "host:").v0;
		// Without this flag the loop would pass even if the link were never listed.
		bool seen = false;
		while (Call(dread_HLE, root, kBuffer).v0 == 1)
		{
			if (std::string(reinterpret_cast<const char*>(iopMem->Main + kBuffer + 40)) == "out")
			{
				seen = true;
				EXPECT_EQ(Peek(kBuffer, 40), std::string(40, '\0'));
			}
		}
		EXPECT_TRUE(seen);
	}

	TEST_F(IopHostFs, LargeCountsMoveThroughPiecesOf64KiB)
	{
		using namespace R3000A::ioman;
		const s32 fd = Open("host:data.bin");
		// Clears the record of buffer use, so the figures below cover this one read.
		IomanInternal::ClearBuffers();
		EXPECT_EQ(Call(read_HLE, fd, kBuffer, 0xFFFFFFF0u).v0, 10);
		EXPECT_EQ(Peek(kBuffer, 10), "0123456789");
		EXPECT_LE(IomanInternal::GetBuffers().largest, 64u * 1024);
		// The first piece comes back short, with 10 bytes, and that ends the read: a huge count
		// costs a single buffer.
		EXPECT_EQ(IomanInternal::GetBuffers().count, 1u);
		Call(close_HLE, fd);

		// 1024 pieces of 64 KiB, and far more than the IOP's RAM holds. The size is checked for
		// the full count, the contents for the first 4096 bytes.
		constexpr u32 k64MiB = 64u << 20;
		for (u32 i = 0; i < 4096; i++)
			iopMem->Main[kBuffer + i] = static_cast<u8>(i * 7);
		const s32 out = Open("host:big.bin", 0x0602);
		IomanInternal::ClearBuffers();
		EXPECT_EQ(Call(write_HLE, out, kBuffer, k64MiB).v0, static_cast<s32>(k64MiB));
		EXPECT_EQ(IomanInternal::GetBuffers().largest, 64u * 1024);
		EXPECT_EQ(fs::file_size(m_root / "big.bin"), k64MiB);
		Call(close_HLE, out);
		EXPECT_EQ(ReadFile(m_root / "big.bin").substr(0, 4096), Peek(kBuffer, 4096));
	}

	TEST_F(IopHostFs, StandardOutputGoesToTheConsoleLineWriter)
	{
		using namespace R3000A::ioman;
		// Eight characters: a full line, an empty line and a tail without a newline.
		PokeString(kBuffer, "abc\n\ndef");
		// With the source off nothing is written, and the count still comes back.
		EXPECT_EQ(Call(write_HLE, 1, kBuffer, 8).v0, 8);
		EXPECT_EQ(ConsoleLogging.iopConsole.m_buffer, "");
		const std::string log = Logged(
			[&]
			{
				ConsoleLogging.iopConsole.Enabled = true;
				// Markers around the write pin down exactly what it printed, including the empty
				// line.
				Console.WriteLn("@@ begin");
				EXPECT_EQ(Call(write_HLE, 1, kBuffer, 8).v0, 8);
				Console.WriteLn("@@ end");
				// Text without a newline waits in the buffer until its line is finished.
				EXPECT_EQ(ConsoleLogging.iopConsole.m_buffer, "def");
				// At most a2 bytes of the text.
				ConsoleLogging.iopConsole.m_buffer.clear();
				EXPECT_EQ(Call(write_HLE, 1, kBuffer, 2).v0, 2);
				EXPECT_EQ(ConsoleLogging.iopConsole.m_buffer, "ab");
			});
		EXPECT_NE(log.find("@@ begin\nabc\n\n@@ end\n"), std::string::npos) << log;
	}

	// ---- the save-state section ----

	std::vector<u8> SaveHandles()
	{
		std::vector<u8> bytes;
		memSavingState state(bytes);
		EXPECT_TRUE(state.handleFreeze());
		return bytes;
	}
	// Takes its own copy of the bytes, so a test can load one saved state more than once.
	bool LoadHandles(std::vector<u8> bytes)
	{
		memLoadingState state(bytes);
		return state.handleFreeze();
	}

	// The section as written by hand: the tag, the count, then the records.
	struct Section
	{
		std::vector<u8> bytes;
		// The tag takes a fixed 32 bytes padded with zeros and the count 8, so an empty section is
		// 40 bytes. The count isn't tied to the records added, which lets a test write a section
		// that doesn't match it.
		explicit Section(u64 count)
		{
			char tag[32] = "hostHandles";
			bytes.assign(tag, tag + 32);
			Raw(&count, 8);
		}
		void Raw(const void* p, size_t n) { bytes.insert(bytes.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); }
		// Offset, flags, path length, the path without a terminator, then the mode.
		// "host:data.bin" has 13 characters, so its record is 4 + 4 + 4 + 13 + 2 = 27 bytes.
		// Returns itself so records can be chained.
		Section& Record(u32 position, u32 flags, const std::string& path, u16 mode = 0644)
		{
			const u32 length = static_cast<u32>(path.size());
			Raw(&position, 4);
			Raw(&flags, 4);
			Raw(&length, 4);
			Raw(path.data(), path.size());
			Raw(&mode, 2);
			return *this;
		}
	};

	TEST_F(IopHostFs, ASavedStateReopensItsFilesAtTheirOffsetsWithoutTruncating)
	{
		using namespace R3000A::ioman;
		const s32 a = Open("host:data.bin");
		const s32 b = Open("host0:new.bin", 0x0602);
		const s32 c = Open("host:sub/a.txt");
		Call(close_HLE, a); // the records keep their order, the first slot is free
		Call(lseek_HLE, c, 2, 0);
		PokeString(kBuffer, "written");
		Call(write_HLE, b, kBuffer, 7);
		const std::vector<u8> saved = SaveHandles();
		// Slot numbers aren't part of the data: the records hold the offsets 7 and 2, in the order
		// of opening.
		EXPECT_EQ(saved, Section(2).Record(7, 0x0602, "host0:new.bin").Record(2, 1, "host:sub/a.txt").bytes);

		// Written after the save: a reopen must keep it.
		Call(write_HLE, b, kBuffer, 3);
		reset();
		ASSERT_EQ(Open("host:data.bin"), kFd) << "an open file before the load is closed by it";
		ASSERT_TRUE(LoadHandles(saved));
		ASSERT_EQ(R3000A::handles.size(), 2u);
		// Slots are given out afresh in record order, so the files that held slots 1 and 2 before
		// the save now have 0 and 1.
		EXPECT_EQ(R3000A::handles[0].slot, 0u);
		EXPECT_EQ(R3000A::handles[1].slot, 1u);
		// The original flags stay in the record although the reopen leaves out the truncation, as
		// the file's intact contents below show.
		EXPECT_EQ(R3000A::handles[0].openFlags, 0x0602);
		EXPECT_EQ(openfds, 2);
		EXPECT_EQ(ReadFile(m_root / "new.bin"), "writtenwri");
		// Seeking by 0 from the current offset reports it: the saved 7, not the 10 the file has
		// grown to.
		EXPECT_EQ(Call(lseek_HLE, kFd, 0, 1).v0, 7);
		EXPECT_EQ(Call(read_HLE, kFd + 1, kBuffer, 1).v0, 1);
		EXPECT_EQ(Peek(kBuffer, 1), "a") << "sub/a.txt from offset 2";
		// The byte just read moved sub/a.txt from 2 to 3; the other record is unchanged by the
		// round trip.
		EXPECT_EQ(SaveHandles(), Section(2).Record(7, 0x0602, "host0:new.bin").Record(3, 1, "host:sub/a.txt").bytes);

		// With the device off nothing is saved, and a load reopens nothing.
		EmuConfig.HostFs = false;
		EXPECT_EQ(SaveHandles(), Section(0).bytes);
		reset();
		EXPECT_TRUE(LoadHandles(saved));
		EXPECT_EQ(openfds, 0);
		EXPECT_TRUE(R3000A::handles.empty());
	}

	TEST_F(IopHostFs, ARestoredPathOpensNothingOutsideTheRoot)
	{
		using namespace R3000A::ioman;
		const std::string log = Logged(
			[&]
			{
				Section section(4);
				// Two paths lead outside and one names a missing file. With these flags, opening
				// either of the first two would empty outside.txt.
				section.Record(0, 0x0602, "host:../outside.txt").Record(0, 0x0602, "host:out").Record(0, 1, "host:missing.bin");
				section.Record(1, 1, "host:data.bin");
				EXPECT_TRUE(LoadHandles(section.bytes));
				ASSERT_EQ(R3000A::handles.size(), 4u);
				// A record that can't be reopened is kept, but with a slot beyond the table, so no
				// descriptor reaches it. It uses up no slot either: the fourth record gets 0.
				EXPECT_GT(R3000A::handles[0].slot, 255u);
				EXPECT_GT(R3000A::handles[1].slot, 255u);
				EXPECT_GT(R3000A::handles[2].slot, 255u);
				EXPECT_EQ(R3000A::handles[3].slot, 0u);
				EXPECT_EQ(openfds, 1);
			});
		EXPECT_NE(log.find("Failed to open file: 'host:out'"), std::string::npos) << log;
		EXPECT_EQ(ReadFile(m_base / "outside.txt"), "outside");

		// Bounds: more records than descriptors, a path beyond 64 KiB or beyond the data.
		EXPECT_FALSE(LoadHandles(Section(257).bytes));
		// 0x10001 is 65537, one byte over the limit.
		EXPECT_FALSE(LoadHandles(Section(1).Record(0, 1, std::string(0x10001, 'a')).bytes));
		std::vector<u8> cut = Section(1).Record(0, 1, "host:data.bin").bytes;
		// Removes the 2-byte mode and the last 6 bytes of the path, so the length still says 13
		// while 7 characters remain.
		cut.resize(cut.size() - 8);
		EXPECT_FALSE(LoadHandles(cut));
		EXPECT_EQ(openfds, 0);
	}

	// The upper bound is inclusive: 256 records load where 257 are refused.
	TEST_F(IopHostFs, AStateMayFillEveryDescriptor)
	{
		Section fits(256);
		for (int i = 0; i < 256; i++)
			fits.Record(static_cast<u32>(i % 10), 1, "host:data.bin");
		EXPECT_TRUE(LoadHandles(fits.bytes));
		EXPECT_EQ(R3000A::ioman::openfds, 256);
		EXPECT_EQ(R3000A::handles.back().slot, 255u);
		// The last record was saved with offset 255 % 10 = 5, and it answers on the last
		// descriptor, 511.
		EXPECT_EQ(Call(R3000A::ioman::lseek_HLE, kFd + 255, 0, 1).v0, 5);
	}
} // namespace
