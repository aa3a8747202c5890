// GS dump files: the three writers read back packet for packet, the field-end rule, the zstd writer's
// flush point, and the reader on hand-made, cut and hostile files.
#include "wexlo/GS/GSDump.h"
#include "wexlo/GS/GSDumpFile.h"
#include "wexlo/GS/GSState.h"
#include "RecordingRenderer.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/Error.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
	using Bytes = std::vector<u8>;

	// Selects the writer in Create and the matching name end in Suffix. A new value needs a branch
	// in both, because Suffix takes whatever is neither Raw nor Xz for zstd.
	enum class Codec
	{
		Raw,
		Xz,
		Zst
	};

	const char* Suffix(Codec c)
	{
		return c == Codec::Raw ? ".gs" : c == Codec::Xz ? ".gs.xz" : ".gs.zst";
	}

	std::unique_ptr<GSDumpBase> Create(Codec c, const std::string& fn, const std::string& serial, u32 crc, u32 w, u32 h,
		const u32* pixels, const freezeData& fd, const GSPrivRegSet* regs)
	{
		// The name is passed without a suffix, which the writer appends itself. A dump without a
		// screenshot passes width and height 0 and null pixels.
		switch (c)
		{
			case Codec::Raw: return GSDumpBase::CreateUncompressedDump(fn, serial, crc, w, h, pixels, fd, regs);
			case Codec::Xz: return GSDumpBase::CreateXzDump(fn, serial, crc, w, h, pixels, fd, regs);
			case Codec::Zst: return GSDumpBase::CreateZstDump(fn, serial, crc, w, h, pixels, fd, regs);
		}
		return nullptr;
	}

	Bytes ReadAll(const fs::path& p)
	{
		// A file that cannot be opened gives an empty vector, not an error.
		std::ifstream f(p, std::ios::binary);
		return Bytes(std::istreambuf_iterator<char>(f), {});
	}

	void WriteAll(const fs::path& p, const Bytes& b)
	{
		// The old content goes, so loops that reuse one path do not see the tail of a longer case
		// before. The stream closes on return, which makes the bytes visible to the reader that
		// follows.
		std::ofstream f(p, std::ios::binary | std::ios::trunc);
		f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
	}

	void Put32(Bytes& b, u32 v)
	{
		// Bytes are appended in the host's order, which Get32 reverses.
		const u8* p = reinterpret_cast<const u8*>(&v);
		b.insert(b.end(), p, p + 4);
	}

	u32 Get32(const Bytes& b, size_t at)
	{
		u32 v;
		// Copied because the offset need not be aligned. The caller makes sure that 4 bytes remain
		// at that offset.
		std::memcpy(&v, b.data() + at, 4);
		return v;
	}

	GSPrivRegSet Regs(u8 seed)
	{
		GSPrivRegSet r;
		u8* p = reinterpret_cast<u8*>(&r);
		// Two blocks with different seeds differ in every byte, so the opening registers (seed 1)
		// cannot pass for those of the field end (seed 2).
		for (size_t i = 0; i < sizeof(r); i++)
			p[i] = static_cast<u8>(i * 31 + seed);
		return r;
	}

	// A hand-made dump with the magic: the header fields, serial, the state and the registers; the
	// packets are appended by the caller.
	Bytes MagicDump(
		u32 header_size, u32 state_size, u32 serial_offset, u32 serial_size, const std::string& serial, const Bytes& state)
	{
		Bytes b;
		Put32(b, 0xFFFFFFFFu);
		Put32(b, header_size);
		// In order: version, state size, serial offset, serial size, CRC, screenshot width and
		// height, screenshot offset and size. Nine words make the 36 bytes that offsets count
		// from. The announced sizes are independent of the data that follows, so a case can make
		// them disagree.
		const u32 fields[9] = {9, state_size, serial_offset, serial_size, 0xABCD, 0, 0, 36 + static_cast<u32>(serial.size()), 0};
		for (u32 f : fields)
			Put32(b, f);
		b.insert(b.end(), serial.begin(), serial.end());
		// Pads or cuts to the announced size: 40 without a serial adds 4 zero bytes, and 35
		// removes the last byte of the ninth field.
		b.resize(8 + header_size, 0);
		b.insert(b.end(), state.begin(), state.end());
		b.resize(b.size() + 8192, 0x5A);
		return b;
	}

	// The file is null when opening failed, so tests look into it only once ok is true.
	struct ReadResult
	{
		bool ok;
		std::string error;
		std::unique_ptr<GSDumpFile> file;
	};

	ReadResult Read(const fs::path& p)
	{
		Error error;
		// Opening and reading are separate steps that share one error object. A failed open skips
		// the read, so its message is the one reported.
		ReadResult r{false, {}, GSDumpFile::OpenGSDump(p.c_str(), &error)};
		if (r.file)
			r.ok = r.file->ReadFile(&error);
		r.error = error.GetDescription();
		return r;
	}

	class GSDumpFileTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// In memory where the system has it: the prefix test writes thousands of short files.
			const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
			// The process id and test name keep test processes that run side by side out of each
			// other's directory.
			m_dir = base /
				("gsdumpfile-" + std::to_string(::getpid()) + "-" +
					testing::UnitTest::GetInstance()->current_test_info()->name());
			fs::remove_all(m_dir);
			fs::create_directories(m_dir);
		}
		void TearDown() override { fs::remove_all(m_dir); }

		// A small dump: 16 state bytes, a 48-byte transfer, a FIFO read of 5, a field end.
		fs::path WriteSmall(Codec c, const std::string& serial, bool screenshot, const std::string& name = "small")
		{
			// State, transfer, pixels and field registers are kept in the fixture so that a test
			// can compare them with what was read back.
			m_state.resize(16);
			for (size_t i = 0; i < m_state.size(); i++)
				m_state[i] = static_cast<u8>(0xA0 + i);
			m_transfer.resize(48);
			for (size_t i = 0; i < m_transfer.size(); i++)
				m_transfer[i] = static_cast<u8>(i ^ 0x3C);
			m_pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0x01020304, 0x05060708};
			const GSPrivRegSet regs = Regs(1);
			m_field_regs = Regs(2);
			freezeData fd = {static_cast<int>(m_state.size()), m_state.data()};
			const std::string fn = (m_dir / name).string();
			{
				// The inner scope destroys the writer before the name is returned, so the file is
				// finished when a caller opens it.
				auto dump = Create(c, fn, serial, 0x1234ABCD, screenshot ? 3 : 0, screenshot ? 2 : 0,
					screenshot ? m_pixels.data() : nullptr, fd, &regs);
				dump->Transfer(3, m_transfer.data(), m_transfer.size());
				// The calls of size 0 must leave no packet. The file thus holds four: the
				// transfer, the FIFO read, and the registers and field byte that the one VSync
				// writes.
				dump->Transfer(3, m_transfer.data(), 0);
				dump->ReadFIFO(5);
				dump->ReadFIFO(0);
				EXPECT_FALSE(dump->VSync(1, false, &m_field_regs));
			}
			return fn + Suffix(c);
		}

		fs::path m_dir;
		Bytes m_state;
		Bytes m_transfer;
		std::vector<u32> m_pixels;
		GSPrivRegSet m_field_regs;
	};

	// Runs `body` in a child whose address space is capped a little above what it uses now: an
	// allocation sized from a hostile field fails there instead of passing unnoticed.
	int RunWithAddressLimit(const std::function<int()>& body)
	{
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			std::ifstream statm("/proc/self/statm");
			unsigned long pages = 0;
			statm >> pages;
			// The first number in statm is the total address space in pages. The cap adds 256 MiB
			// to it, room for a small dump but far below the 3 and 4 GiB that the files claim.
			const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
			const rlimit rl = {limit, limit};
			::setrlimit(RLIMIT_AS, &rl);
			int code = 99;
			try
			{
				code = body();
			}
			catch (...)
			{
				// A failed allocation surfaces as an exception and ends here. It must not leave
				// this block, since the child would then go on running the test program.
				code = 98;
			}
			::_exit(code);
		}
		int status = 0;
		::waitpid(pid, &status, 0);
		// A child killed by a signal gives -1, which is none of the codes a body returns.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	bool UnderAddressSanitizer()
	{
#if defined(__SANITIZE_ADDRESS__)
		// GCC announces the sanitizer with a macro, Clang through __has_feature. That test is
		// nested because a preprocessor without __has_feature could not parse it in a joint
		// condition.
		return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
		return true;
#endif
#endif
		return false;
	}
} // namespace

TEST_F(GSDumpFileTest, EveryWriterReadsBackPacketForPacket)
{
	// Three codecs, two serials and two screenshot choices make twelve dumps. The empty serial
	// covers a serial size of 0 in the header.
	for (Codec c : {Codec::Raw, Codec::Xz, Codec::Zst})
	{
		for (const std::string serial : {"SLUS-20001", ""})
		{
			for (bool screenshot : {true, false})
			{
				SCOPED_TRACE(std::string(Suffix(c)) + " serial '" + serial + "' screenshot " + (screenshot ? "yes" : "no"));
				const fs::path p = WriteSmall(c, serial, screenshot);
				ReadResult r = Read(p);
				ASSERT_TRUE(r.ok) << r.error;
				const GSDumpFile& f = *r.file;
				EXPECT_EQ(f.GetSerial(), serial);
				EXPECT_EQ(f.GetCRC(), 0x1234ABCDu);
				EXPECT_EQ(f.GetStateData(), m_state);
				const GSPrivRegSet regs = Regs(1);
				ASSERT_EQ(f.GetRegsData().size(), 8192u);
				EXPECT_EQ(std::memcmp(f.GetRegsData().data(), &regs, 8192), 0);

				const auto& packets = f.GetPackets();
				// Packets come back in the order of the calls, with ids 0, 2, 3 and 1: the
				// registers of a field end precede its field byte.
				ASSERT_EQ(packets.size(), 4u) << "size-0 transfers and FIFO reads write nothing";
				EXPECT_EQ(packets[0].id, 0);
				EXPECT_EQ(packets[0].path, 3);
				ASSERT_EQ(packets[0].length, 48u);
				EXPECT_EQ(Bytes(packets[0].data, packets[0].data + 48), m_transfer);
				EXPECT_EQ(packets[1].id, 2);
				EXPECT_EQ(packets[1].path, 4);
				// The data of a FIFO read is its count, stored as a 32-bit word.
				ASSERT_EQ(packets[1].length, 4u);
				EXPECT_EQ(Get32(Bytes(packets[1].data, packets[1].data + 4), 0), 5u);
				EXPECT_EQ(packets[2].id, 3);
				ASSERT_EQ(packets[2].length, 8192u);
				EXPECT_EQ(std::memcmp(packets[2].data, &m_field_regs, 8192), 0);
				EXPECT_EQ(packets[3].id, 1);
				ASSERT_EQ(packets[3].length, 1u);
				// The single data byte is the field number given to VSync.
				EXPECT_EQ(packets[3].data[0], 1);

				if (c == Codec::Raw)
				{
					// The header's own layout, as other readers see it.
					const Bytes b = ReadAll(p);
					// With the 10-character serial and the 24 screenshot bytes the header size is
					// 36 + 10 + 24 = 70. It leaves out the magic and the size word itself.
					const u32 s = static_cast<u32>(serial.size());
					const u32 pixels = screenshot ? 3 * 2 * 4 : 0;
					EXPECT_EQ(Get32(b, 0), 0xFFFFFFFFu);
					EXPECT_EQ(Get32(b, 4), 36 + s + pixels);
					EXPECT_EQ(Get32(b, 8), 9u);
					EXPECT_EQ(Get32(b, 12), 16u);
					EXPECT_EQ(Get32(b, 16), 36u);
					EXPECT_EQ(Get32(b, 20), s);
					EXPECT_EQ(Get32(b, 28), screenshot ? 3u : 0u);
					EXPECT_EQ(Get32(b, 32), screenshot ? 2u : 0u);
					EXPECT_EQ(Get32(b, 36), 36 + s);
					EXPECT_EQ(Get32(b, 40), pixels);
					if (screenshot)
					{
						// Header offsets count from byte 8, after the magic and the size word, so
						// the screenshot offset 36 + s is byte 44 + s of the file.
						EXPECT_EQ(std::memcmp(b.data() + 44 + s, m_pixels.data(), pixels), 0);
					}
				}
			}
		}
	}
}

TEST_F(GSDumpFileTest, FileNamesKeepTheQueuedName)
{
	const GSPrivRegSet regs = Regs(0);
	freezeData fd = {0, nullptr};
	for (Codec c : {Codec::Raw, Codec::Xz, Codec::Zst})
	{
		// The inner dot and the .png must survive: the suffix is appended, as in my.dump.png.gs,
		// and does not replace an extension.
		const std::string fn = (m_dir / "my.dump.png").string();
		// The dump is a temporary that closes at the end of this statement, before the check that
		// the file exists.
		EXPECT_EQ(Create(c, fn, "", 0, 0, 0, nullptr, fd, &regs)->GetFileName(), fn + Suffix(c));
		EXPECT_TRUE(fs::exists(fn + Suffix(c)));
	}
}

TEST_F(GSDumpFileTest, RendererRuleGivesAnEvenNumberOfFieldEnds)
{
	// The renderer's rule: R frames wanted; each field end after the opening one calls VSync with
	// last = (R == 0), closes on true, else lowers R while above 0.
	const GSPrivRegSet regs = Regs(0);
	freezeData fd = {0, nullptr};
	// The counts are the wanted frames plus 3, rounded up to an even number: 1 gives 4, 2 gives 5
	// and so 6, 3 gives 6, 4 gives 7 and so 8.
	const int expected[] = {4, 6, 6, 8};
	for (u32 frames = 1; frames <= 4; frames++)
	{
		auto dump = GSDumpBase::CreateUncompressedDump(
			(m_dir / ("rule" + std::to_string(frames))).string(), "", 0, 0, 0, nullptr, fd, &regs);
		u32 wanted = frames;
		int field_ends = 0;
		// The bound ends the loop if VSync keeps returning false; the count is then 100 and the
		// check below fails.
		for (int guard = 0; guard < 100; guard++)
		{
			field_ends++;
			// For one frame, last is false in the first call and true in the next three, the third
			// of which closes the dump.
			if (dump->VSync(field_ends & 1, wanted == 0, &regs))
				break;
			if (wanted > 0)
				wanted--;
		}
		EXPECT_EQ(field_ends, expected[frames - 1]) << frames << " frames";
	}
	// Without a file the first field end completes the dump.
	auto failed = GSDumpBase::CreateUncompressedDump((m_dir / "missing" / "dump").string(), "", 0, 0, 0, nullptr, fd, &regs);
	// The directory does not exist, yet creation still returns an object. Its VSync reports
	// completion although last is false, so a caller that follows the rule above drops it at once.
	EXPECT_TRUE(failed->VSync(0, false, &regs));
}

TEST_F(GSDumpFileTest, ZstdFlushesWhenExactlyOneMebibyteIsPending)
{
	// Header and registers (44 + N + 8192) and one field end (8195 bytes) bring the pending bytes to
	// N + 16431; random state bytes keep the compressed output above the file's stdio buffer.
	std::mt19937 rng(7);
	const GSPrivRegSet regs = Regs(3);
	for (const bool exact : {false, true})
	{
		// A field end is 1 + 8192 bytes of registers and 1 + 1 of field number, 8195 together. The
		// exact case has 1032145 state bytes, so 1032145 + 16431 is 1048576; the other case has
		// one byte less.
		Bytes state(1048576 - 16431 - (exact ? 0 : 1));
		for (u8& b : state)
			b = static_cast<u8>(rng());
		freezeData fd = {static_cast<int>(state.size()), state.data()};
		const std::string fn = (m_dir / (exact ? "exact" : "short")).string();
		{
			auto dump = GSDumpBase::CreateZstDump(fn, "", 0, 0, 0, nullptr, fd, &regs);
			// In the exact case 1040381 bytes are pending at this point, still below 1 MiB, so
			// nothing has reached the file.
			EXPECT_EQ(fs::file_size(fn + ".gs.zst"), 0u);
			EXPECT_FALSE(dump->VSync(0, false, &regs));
			if (exact)
			{
				EXPECT_GT(fs::file_size(fn + ".gs.zst"), 0u) << "the field end's last byte flushes";
			}
			else
			{
				EXPECT_EQ(fs::file_size(fn + ".gs.zst"), 0u) << "one byte short of 1 MiB stays pending";
			}
		}
		// Read after the scope above has destroyed the writer, which by then has written the
		// pending bytes of the short case too.
		ReadResult r = Read(fn + ".gs.zst");
		ASSERT_TRUE(r.ok) << r.error;
		EXPECT_EQ(r.file->GetStateData(), state);
		EXPECT_EQ(r.file->GetPackets().size(), 2u);
	}
}

TEST_F(GSDumpFileTest, ReaderChoosesItsDecoderByTheNamesEnd)
{
	// An xz dump under a capital .XZ; an uncompressed one named dump.zst.gs and one named "ab".
	const fs::path xz = WriteSmall(Codec::Xz, "S", false);
	// Renaming leaves the content as it is, so the reader has to recognise .XZ regardless of case.
	fs::rename(xz, m_dir / "CAPS.GS.XZ");
	// The .zst in the middle of the name must not select the zstd decoder, since the content is
	// uncompressed.
	const fs::path raw = WriteSmall(Codec::Raw, "S", false, "dump.zst");
	EXPECT_EQ(raw.filename(), "dump.zst.gs");
	// A name of two characters is shorter than any suffix compared with its end.
	fs::copy_file(raw, m_dir / "ab");
	for (const fs::path& p : {m_dir / "CAPS.GS.XZ", raw, m_dir / "ab"})
	{
		ReadResult r = Read(p);
		EXPECT_TRUE(r.ok) << p << ": " << r.error;
		if (r.ok)
		{
			EXPECT_EQ(r.file->GetPackets().size(), 4u) << p;
		}
	}
}

TEST_F(GSDumpFileTest, ReaderEdgeCases)
{
	const Bytes state = {1, 2, 3, 4};
	const Bytes magic = MagicDump(36 + 3, 4, 36, 3, "ABC", state);

	Bytes old;
	// The old layout starts with the CRC and the state size, without magic or serial. Any first
	// word other than 0xFFFFFFFF selects it.
	Put32(old, 0x00C0FFEE);
	Put32(old, 4);
	old.insert(old.end(), state.begin(), state.end());
	old.resize(old.size() + 8192, 0x5A);

	struct Case
	{
		const char* name;
		Bytes file;
		bool ok;
		std::string error;
		size_t packets;
	};
	// Takes the dump by value, so each case extends its own copy and the shared base stays
	// unchanged.
	auto with = [](Bytes b, std::initializer_list<u8> tail)
	{
		b.insert(b.end(), tail);
		return b;
	};
	Bytes cut = magic;
	// A complete field end comes first: type 1, field 0. It is the one packet that remains when
	// the cut transfer after it is dropped.
	cut.push_back(1);
	cut.push_back(0);
	cut.insert(cut.end(), {0, 3, 100, 0, 0, 0, 9, 9, 9}); // a transfer of 100 bytes with 3 present
	// The first serial case ends at 38 + 3 = 41, past a header of 40. In the wrapping one 36 +
	// 0xFFFFFFF0 is 20 in 32 bits, which would look valid, so the sum needs more width. A cut
	// inside a packet's data ends the read normally, while a cut inside its type, path or length
	// is an error.
	const Case cases[] = {
		{"old layout", with(old, {1, 1}), true, "", 1},
		{"header size 35", MagicDump(35, 4, 36, 0, "", state), false, "GSDump header is corrupted.", 0},
		{"serial size 0 ignores its offset", MagicDump(36, 4, 0xFFFFFFFF, 0, "", state), true, "", 0},
		{"serial past the header", MagicDump(40, 4, 38, 3, "", state), false, "GSDump header is corrupted.", 0},
		{"serial size wrapping in 32 bits", MagicDump(40, 4, 36, 0xFFFFFFF0, "", state), false, "GSDump header is corrupted.", 0},
		{"cut last packet dropped", cut, true, "", 1},
		{"ends after a transfer's type byte", with(magic, {0}), false, "Failed to read byte.", 0},
		{"ends 3 bytes after the path byte", with(magic, {0, 3, 1, 2, 3}), false, "Failed to read word.", 0},
		{"type 4", with(magic, {4}), false, "Unknown packet type 4", 0},
		{"nothing after the registers", magic, true, "", 0},
		{"short header", Bytes{0xFF, 0xFF}, false, "Failed to read header.", 0},
		{"short registers", Bytes(magic.begin(), magic.end() - 1), false, "Failed to read regs data.", 0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const fs::path p = m_dir / "case.gs";
		WriteAll(p, c.file);
		ReadResult r = Read(p);
		EXPECT_EQ(r.ok, c.ok) << r.error;
		// A failed case is judged by its message alone, because there may be no file object to
		// look into.
		if (!c.ok)
		{
			EXPECT_EQ(r.error, c.error);
		}
		else
		{
			EXPECT_EQ(r.file->GetPackets().size(), c.packets);
		}
	}
	// The table checks just result and packet count, so the fields of one good file in each layout
	// are compared here.
	WriteAll(m_dir / "magic.gs", magic);
	ReadResult r = Read(m_dir / "magic.gs");
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.file->GetSerial(), "ABC");
	EXPECT_EQ(r.file->GetCRC(), 0xABCDu);
	EXPECT_EQ(r.file->GetStateData(), state);
	WriteAll(m_dir / "old.gs", old);
	r = Read(m_dir / "old.gs");
	ASSERT_TRUE(r.ok);
	EXPECT_EQ(r.file->GetSerial(), "");
	// The old layout has no serial, so an empty one is reported, and the CRC is the first word.
	EXPECT_EQ(r.file->GetCRC(), 0x00C0FFEEu);
	EXPECT_EQ(r.file->GetStateData(), state);
}

TEST_F(GSDumpFileTest, CutZstdAndXzFilesEndTheRead)
{
	// Several zstd blocks: a large incompressible transfer between field ends.
	{
		std::mt19937 rng(3);
		Bytes big(600 * 1024);
		const GSPrivRegSet regs = Regs(4);
		freezeData fd = {0, nullptr};
		auto dump = GSDumpBase::CreateZstDump((m_dir / "cut").string(), "", 0, 0, 0, nullptr, fd, &regs);
		for (int i = 0; i < 4; i++)
		{
			// New random bytes for each transfer: a repeat of the last one would compress to
			// almost nothing, and half the file would no longer mean about half the packets.
			for (u8& b : big)
				b = static_cast<u8>(rng());
			dump->Transfer(3, big.data(), big.size());
			// Each round adds three packets, the transfer, the registers and the field byte, so
			// the whole dump has 12.
			dump->VSync(i & 1, false, &regs);
		}
	}
	const fs::path zst = m_dir / "cut.gs.zst";
	Bytes z = ReadAll(zst);
	// About 1.2 MB of incompressible data remains, more than the 600 KiB of the first transfer
	// with its field end but less than the second round needs to be complete in every packet after
	// it.
	z.resize(z.size() / 2);
	WriteAll(zst, z);
	ReadResult r = Read(zst);
	// The frame's end is missing: the packets decoded before the cut are kept, the cut one dropped.
	ASSERT_TRUE(r.ok) << r.error;
	EXPECT_GE(r.file->GetPackets().size(), 3u) << "the first transfer and field end lie before the cut";
	EXPECT_LT(r.file->GetPackets().size(), 12u);

	WriteAll(m_dir / "garbage.xz", Bytes(64, 0x42));
	r = Read(m_dir / "garbage.xz");
	EXPECT_FALSE(r.ok);
	// Only the start of the message is compared; the liblzma code after it is left open.
	EXPECT_EQ(r.error.rfind("Xzs_ReadBackward() failed: ", 0), 0u) << r.error;

	// An xz stream of no data has no blocks.
	lzma_stream strm = LZMA_STREAM_INIT;
	ASSERT_EQ(lzma_easy_encoder(&strm, 6, LZMA_CHECK_CRC64), LZMA_OK);
	Bytes empty(256);
	strm.next_out = empty.data();
	strm.avail_out = empty.size();
	// Finishing without input writes a stream header, an index with no records and a footer. The
	// vector is then trimmed to the bytes produced.
	ASSERT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
	empty.resize(empty.size() - strm.avail_out);
	lzma_end(&strm);
	WriteAll(m_dir / "empty.xz", empty);
	r = Read(m_dir / "empty.xz");
	EXPECT_FALSE(r.ok);
	EXPECT_EQ(r.error, "Stream has no blocks.");
}

TEST_F(GSDumpFileTest, EveryPrefixOfASmallDumpIsReadSafely)
{
	for (Codec c : {Codec::Raw, Codec::Xz, Codec::Zst})
	{
		SCOPED_TRACE(Suffix(c));
		const fs::path whole = WriteSmall(c, "SERIAL", true);
		const Bytes b = ReadAll(whole);
		const fs::path p = m_dir / (std::string("prefix") + Suffix(c));
		size_t succeeded = 0;
		// The bound includes the full size, so the last round reads the whole file. Shorter
		// prefixes may succeed too, because a cut last packet is dropped; the test then asks for
		// no more than the four packets written.
		for (size_t n = 0; n <= b.size(); n++)
		{
			WriteAll(p, Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
			ReadResult r = Read(p);
			if (r.ok)
			{
				succeeded++;
				EXPECT_LE(r.file->GetPackets().size(), 4u);
			}
		}
		EXPECT_GE(succeeded, 1u) << "the whole file reads";
	}
}

TEST_F(GSDumpFileTest, HostileSizesAreRefusedWithoutLargeAllocations)
{
	if (UnderAddressSanitizer())
		GTEST_SKIP() << "the address-space cap does not fit the sanitizer's shadow memory";

	// A 4 GiB state announced twice: as the first count (old layout) and in the header.
	Bytes old;
	Put32(old, 0x1234);
	Put32(old, 0xFFFFFFFF);
	// The file is 64 bytes long while its second word announces 4 GiB - 1 of state.
	old.resize(64, 0);
	WriteAll(m_dir / "big-old.gs", old);
	WriteAll(m_dir / "big-header.gs", MagicDump(36, 0xFFFFFFFF, 36, 0, "", {}));

	// An xz file whose index claims 3 GiB for a block that holds a small dump.
	Bytes tiny;
	// An old-layout dump with no state and no packets, 8200 bytes in all, which is valid input
	// once the block is decoded.
	Put32(tiny, 0x1234);
	Put32(tiny, 0);
	tiny.resize(tiny.size() + 8192, 0x11);
	// The stream is put together by hand as header, block, index and footer, since an ordinary
	// encoder would record the true size in the index.
	Bytes xz(LZMA_STREAM_HEADER_SIZE);
	lzma_stream_flags flags = {};
	flags.version = 0;
	flags.check = LZMA_CHECK_CRC32;
	ASSERT_EQ(lzma_stream_header_encode(&flags, xz.data()), LZMA_OK);
	lzma_options_lzma opt;
	lzma_lzma_preset(&opt, 6);
	// The entry with LZMA_VLI_UNKNOWN ends the filter list.
	lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_block block = {};
	block.version = 0;
	block.check = LZMA_CHECK_CRC32;
	block.filters = filters;
	Bytes encoded(tiny.size() + 1024);
	size_t out_pos = 0;
	ASSERT_EQ(
		lzma_block_buffer_encode(&block, nullptr, tiny.data(), tiny.size(), encoded.data(), &out_pos, encoded.size()), LZMA_OK);
	xz.insert(xz.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(out_pos));
	lzma_index* index = lzma_index_init(nullptr);
	// Encoding has filled in the block's sizes, so this must come after it. The unpadded size
	// stays true, as the reader locates the block with it; only the uncompressed size is false.
	ASSERT_EQ(lzma_index_append(index, nullptr, lzma_block_unpadded_size(&block), 3ull << 30), LZMA_OK);
	Bytes index_bytes(lzma_index_size(index));
	size_t index_pos = 0;
	ASSERT_EQ(lzma_index_buffer_encode(index, index_bytes.data(), &index_pos, index_bytes.size()), LZMA_OK);
	xz.insert(xz.end(), index_bytes.begin(), index_bytes.end());
	// The footer says how long the index before it is. The value must be set before the footer is
	// encoded, because the reader finds the index by going back from the end.
	flags.backward_size = lzma_index_size(index);
	lzma_index_end(index, nullptr);
	Bytes footer(LZMA_STREAM_HEADER_SIZE);
	ASSERT_EQ(lzma_stream_footer_encode(&flags, footer.data()), LZMA_OK);
	xz.insert(xz.end(), footer.begin(), footer.end());
	WriteAll(m_dir / "claims.xz", xz);

	// The same small dump in a block whose header declares a dictionary of 4 GiB (LZMA2 property 40,
	// its header CRC made good): a dictionary never needs to be larger than the block's data.
	Bytes huge_dictionary(LZMA_STREAM_HEADER_SIZE);
	ASSERT_EQ(lzma_stream_header_encode(&flags, huge_dictionary.data()), LZMA_OK);
	const size_t block_at = huge_dictionary.size();
	huge_dictionary.insert(huge_dictionary.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(out_pos));
	{
		// The first byte of a block header holds its size as (byte + 1) * 4.
		const size_t header_size = (size_t{huge_dictionary[block_at]} + 1) * 4;
		// Skips the size and flags bytes. The loop then steps over the compressed and uncompressed
		// sizes, each present if its flag bit is set and each a number whose bytes have the top
		// bit set except the last.
		size_t at = block_at + 2;
		for (const u8 present : {u8{0x40}, u8{0x80}})
		{
			if (!(huge_dictionary[block_at + 1] & present))
				continue;
			while (huge_dictionary[at] & 0x80)
				at++;
			at++;
		}
		// Both checks make sure that the walk ended at the LZMA2 filter with its single property
		// byte before that byte is changed.
		ASSERT_EQ(huge_dictionary[at], LZMA_FILTER_LZMA2);
		ASSERT_EQ(huge_dictionary[at + 1], 1);
		huge_dictionary[at + 2] = 40;
		// The CRC covers the header without its last 4 bytes, where it is stored itself.
		const uint32_t header_crc = lzma_crc32(huge_dictionary.data() + block_at, header_size - 4, 0);
		std::memcpy(huge_dictionary.data() + block_at + header_size - 4, &header_crc, 4);
	}
	lzma_index* honest = lzma_index_init(nullptr);
	// This index states the real 8200 bytes, so the dictionary size is the one false claim in the
	// file.
	ASSERT_EQ(lzma_index_append(honest, nullptr, lzma_block_unpadded_size(&block), tiny.size()), LZMA_OK);
	Bytes honest_index(lzma_index_size(honest));
	index_pos = 0;
	ASSERT_EQ(lzma_index_buffer_encode(honest, honest_index.data(), &index_pos, honest_index.size()), LZMA_OK);
	huge_dictionary.insert(huge_dictionary.end(), honest_index.begin(), honest_index.end());
	flags.backward_size = lzma_index_size(honest);
	lzma_index_end(honest, nullptr);
	ASSERT_EQ(lzma_stream_footer_encode(&flags, footer.data()), LZMA_OK);
	huge_dictionary.insert(huge_dictionary.end(), footer.begin(), footer.end());
	WriteAll(m_dir / "huge-dictionary.xz", huge_dictionary);

	// That block again, with the index claiming 3 GiB for it: the claim does not let the dictionary grow.
	Bytes huge_claims(huge_dictionary.begin(), huge_dictionary.begin() + static_cast<std::ptrdiff_t>(block_at + out_pos));
	huge_claims.insert(huge_claims.end(), index_bytes.begin(), index_bytes.end());
	flags.backward_size = index_bytes.size();
	ASSERT_EQ(lzma_stream_footer_encode(&flags, footer.data()), LZMA_OK);
	huge_claims.insert(huge_claims.end(), footer.begin(), footer.end());
	WriteAll(m_dir / "huge-dictionary-claims.xz", huge_claims);

	// An xz index that announces 2^32 records in a dozen bytes: its table is not sized from the count.
	Bytes many(LZMA_STREAM_HEADER_SIZE);
	ASSERT_EQ(lzma_stream_header_encode(&flags, many.data()), LZMA_OK);
	// After the index marker 0x00, the bytes 80 80 80 80 10 encode 0x10 << 28 = 2^32 records, yet
	// a single record of 16 and 16 follows. The 9 bytes are padded to 12 and the CRC makes 16.
	Bytes records = {0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x10, 0x10, 0x00};
	records.resize((records.size() + 3) & ~size_t{3}, 0);
	const uint32_t crc = lzma_crc32(records.data(), records.size(), 0);
	Put32(records, crc);
	many.insert(many.end(), records.begin(), records.end());
	flags.backward_size = records.size();
	ASSERT_EQ(lzma_stream_footer_encode(&flags, footer.data()), LZMA_OK);
	many.insert(many.end(), footer.begin(), footer.end());
	WriteAll(m_dir / "many-records.xz", many);

	struct Case
	{
		const char* file;
		bool ok;
		const char* error;
	};
	const Case cases[] = {
		{"big-old.gs", false, "Failed to read state data."},
		{"big-header.gs", false, "Failed to read real state data"},
		{"claims.xz", true, ""},
		{"huge-dictionary.xz", true, ""},
		{"huge-dictionary-claims.xz", true, ""},
		{"many-records.xz", false, "Xzs_ReadBackward() failed: 6."},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.file);
		// The body runs in a child process, where a failed expectation would be lost to the
		// parent. It therefore returns a number for each kind of mismatch.
		const int code = RunWithAddressLimit(
			[&]
			{
				ReadResult r = Read(m_dir / c.file);
				if (r.ok != c.ok)
					return 1;
				if (!c.ok && r.error != c.error)
					return 2;
				if (c.ok && r.file->GetRegsData().size() != 8192)
					return 3;
				return 0;
			});
		EXPECT_EQ(code, 0) << "1 wrong result, 2 wrong message, 3 wrong content, 98 an allocation failed";
	}
}

TEST_F(GSDumpFileTest, TheRendererOpensAQueuedDumpAndClosesItWhenComplete)
{
	// The renderer's field end drives a queued single-frame dump: the field end that opens the file
	// is its first recorded one, the transfers in between are recorded, and the fourth field end
	// closes the file.
	g_gs_device = std::make_unique<GSDeviceCPU>();
	RecordingRenderer gs;
	GSPrivRegSet regs = Regs(5);
	gs.SetPrivRegs(&regs);
	// Compression 0 selects the uncompressed writer, hence the .gs file read back below.
	GSConfig.GSDumpCompression = 0;
	gs.QueueSnapshot((m_dir / "shot.png").string(), 1);
	int field_ends = 0;
	// The dump opens inside the first VSync, so IsDumping cannot be asked before it. The limit of
	// 10 ends the loop if the dump does not close.
	for (; field_ends < 10 && (field_ends == 0 || gs.IsDumping()); field_ends++)
	{
		gs.VSync(static_cast<u32>(field_ends & 1), false, false);
		alignas(16) u8 packet[16] = {};
		// Sent after VSync, so each transfer falls behind a field end: the first is recorded
		// because the file is open by then, and the fourth comes after it has closed.
		gs.Transfer(packet, 1);
	}
	g_gs_device.reset();
	EXPECT_EQ(field_ends, 4) << "four recorded field ends, the opening one included";
	ReadResult r = Read(m_dir / "shot.gs");
	ASSERT_TRUE(r.ok) << r.error;
	size_t fields = 0, transfers = 0;
	for (const GSDumpFile::GSData& p : r.file->GetPackets())
	{
		fields += p.id == 1;
		transfers += p.id == 0;
	}
	EXPECT_EQ(fields, 4u);
	EXPECT_EQ(transfers, 3u) << "the transfer after the closing field end is not recorded";
	// The recorded state has the size that the GS reports for version 9, the version in the dump's
	// header.
	EXPECT_EQ(r.file->GetStateData().size(), static_cast<size_t>(GSState::FreezeSize(9)));
}
