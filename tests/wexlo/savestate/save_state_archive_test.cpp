// Save-state archives of a whole machine: its memories and records patterned, the real SPU2 and, on
// the GS thread with the software renderer, the real GS. Saved and loaded back for every
// compression setting, read by a central-directory reader of the test's own; refused when made
// malformed from a good archive; and written so that a process killed midway keeps the old file.
#include "tests/support/temp_dir.h"
#include "tests/wexlo/savestate/AllocationCounter.h"

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/config/Host.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/USB/OHCI.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"
#include "tests/support/vif_state_fixture.h"
#include "tests/support/vu_registers_fixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Every entry the archive writer adds and every compression it asks of the zip library, as it asks
// them. (This zip library marks a name as UTF-8 in the file only when it is not plain ASCII, so the
// name flag is seen where it is asked for.)
namespace
{
	struct CompressionCall
	{
		zip_int32_t method;
		zip_uint32_t level;
	};
	std::vector<CompressionCall> g_compression_calls;
	std::vector<std::pair<std::string, zip_flags_t>> g_added;
} // namespace

extern "C" zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags)
{
	using Real = zip_int64_t (*)(zip_t*, const char*, zip_source_t*, zip_flags_t);
	static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "zip_file_add"));
	g_added.emplace_back(name, flags);
	return real(archive, name, source, flags);
}

extern "C" int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level)
{
	using Real = int (*)(zip_t*, zip_uint64_t, zip_int32_t, zip_uint32_t);
	static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "zip_set_file_compression"));
	g_compression_calls.push_back({method, level});
	return real(archive, index, method, level);
}

namespace
{
	using Bytes = std::vector<u8>;
	namespace fs = std::filesystem;
	constexpr u32 kGSMemorySize = 4 * 1024 * 1024;

	// Compressible but not uniform: each seed gives other bytes everywhere.
	void Pattern(u8* p, size_t size, u32 seed)
	{
		for (size_t i = 0; i < size; i++)
			p[i] = static_cast<u8>((i * 31 + seed * 7 + (i >> 12)) & 0xFF);
	}

	// Everything the archive carries that the test can read back.
	struct Machine
	{
		Bytes ee, scratch, ee_hw, iop, iop_hw, vu0, vu0_micro, vu1, vu1_micro, records, pad, usb, gs_memory;
		u32 spu2_tsa = 0;

		bool operator==(const Machine&) const = default;
	};

	Bytes Copy(const void* p, size_t size)
	{
		const u8* b = static_cast<const u8*>(p);
		return Bytes(b, b + size);
	}

	Bytes ReadGSMemory()
	{
		Bytes memory(kGSMemorySize);
		bool ok = false;
		ZADA::RunOnGSThread([&]() { ok = GSSnapshotLocalMemory(memory.data(), memory.size()); });
		ZADA::WaitGS(false, false, false);
		EXPECT_TRUE(ok);
		return memory;
	}

	// The pads' block as they would save it now.
	Bytes PadBlock()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(Pad::Freeze(sw));
		return stream.GetBuffer();
	}

	// Two DualShock 2 pads left in configuration mode, in the middle of a transfer, with the seed's
	// analog mode and motor sources.
	void FillPads(u32 seed)
	{
		for (u32 i = 0; i < 2; i++)
		{
			PadBase* pad = Pad::Internal::CreatePad(i, Pad::ControllerType::DualShock2);
			const std::vector<std::vector<u8>> transfers = {{0x43, 0x00, 0x01},
				{0x44, 0x00, static_cast<u8>((seed + i) & 1), 0x03},
				{0x4D, 0x00, static_cast<u8>(seed), static_cast<u8>(seed >> 8)}};
			for (const std::vector<u8>& transfer : transfers)
			{
				pad->SoftReset();
				for (const u8 b : transfer)
					pad->SendCommandByte(b);
			}
		}
	}

	// The USB block as the bus would save it now.
	Bytes UsbBlock()
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(USB::DoState(sw));
		return stream.GetBuffer();
	}

	Machine Capture()
	{
		Machine m;
		m.ee = Copy(eeMem->Main, Ps2MemSize::ExposedRam);
		m.scratch = Copy(eeMem->Scratch, sizeof(eeMem->Scratch));
		m.ee_hw = Copy(eeHw, sizeof(eeHw));
		m.iop = Copy(iopMem->Main, Ps2MemSize::ExposedIopRam);
		m.iop_hw = Copy(iopHw, sizeof(iopHw));
		m.vu0 = Copy(vuRegs[0].dataMem, vuRegs[0].MemSize);
		m.vu0_micro = Copy(vuRegs[0].microMem, vuRegs[0].MicroSize);
		m.vu1 = Copy(vuRegs[1].dataMem, vuRegs[1].MemSize);
		m.vu1_micro = Copy(vuRegs[1].microMem, vuRegs[1].MicroSize);
		m.records = Copy(&_cpuRegistersPack, sizeof(_cpuRegistersPack));
		const Bytes tlb_bytes = Copy(tlb, sizeof(tlb));
		m.records.insert(m.records.end(), tlb_bytes.begin(), tlb_bytes.end());
		const Bytes vif = quorel::testing::VifStateBytes();
		m.records.insert(m.records.end(), vif.begin(), vif.end());
		{
			Bytes vu;
			memSavingState state(vu);
			EXPECT_TRUE(state.vuMicroFreeze());
			m.records.insert(m.records.end(), vu.begin(), vu.end());
		}
		m.pad = PadBlock();
		m.usb = UsbBlock();
		m.gs_memory = ReadGSMemory();
		m.spu2_tsa = Cores[1].TSA;
		return m;
	}

	void Fill(u32 seed)
	{
		Pattern(eeMem->Main, Ps2MemSize::ExposedRam, seed);
		Pattern(eeMem->Scratch, sizeof(eeMem->Scratch), seed + 1);
		Pattern(eeHw, sizeof(eeHw), seed + 2);
		// The IPU's FIFO counts as a machine can hold them (the load refuses others).
		ipuRegs().ctrl._u32 = (ipuRegs().ctrl._u32 & ~(tIPU_CTRL::kIFC | tIPU_CTRL::kOFC)) | 0x35u;
		Pattern(iopMem->Main, Ps2MemSize::ExposedIopRam, seed + 3);
		Pattern(iopHw, sizeof(iopHw), seed + 4);
		for (int i = 0; i < 2; i++)
		{
			Pattern(vuRegs[i].dataMem, vuRegs[i].MemSize, seed + 5 + i);
			Pattern(vuRegs[i].microMem, vuRegs[i].MicroSize, seed + 7 + i);
		}
		Pattern(reinterpret_cast<u8*>(&_cpuRegistersPack), sizeof(_cpuRegistersPack), seed + 9);
		Pattern(reinterpret_cast<u8*>(tlb), sizeof(tlb), seed + 10);
		// The IOP's counters as its reset leaves them: a state with a rate no counter has is refused.
		psxRcntInit();
		u32 s = seed + 11;
		quorel::testing::PatternVifState(s++);
		quorel::testing::PatternVuRegisters(s++);
		FillPads(seed + 40);
		USBwrite32(OHCI_IOP_BASE_ADDRESS + OHCI::HcHCCA, 0x1000u + (seed << 8));
		USBwrite32(OHCI_IOP_BASE_ADDRESS + OHCI::HcControlHeadED, 0x2000u + (seed << 4));
		USBwrite32(OHCI_IOP_BASE_ADDRESS + OHCI::HcBulkHeadED, 0x3000u + (seed << 4));
		USBwrite32(OHCI_IOP_BASE_ADDRESS + OHCI::HcPeriodicStart, seed);
		Bytes gs(kGSMemorySize);
		Pattern(gs.data(), gs.size(), seed + 42);
		bool ok = false;
		ZADA::RunOnGSThread([&]() { ok = GSRestoreLocalMemory(gs.data(), gs.size()); });
		ZADA::WaitGS(false, false, false);
		EXPECT_TRUE(ok);
		Cores[1].TSA = 0x1000u + seed;
	}

	// One entry of the central directory, and its bytes when it is stored.
	struct DirectoryEntry
	{
		std::string name;
		u16 flags;
		u16 method;
		u32 size;
		Bytes stored;
	};

	u16 Le16(const Bytes& b, size_t at)
	{
		return static_cast<u16>(b.at(at) | (b.at(at + 1) << 8));
	}

	u32 Le32(const Bytes& b, size_t at)
	{
		return Le16(b, at) | (static_cast<u32>(Le16(b, at + 2)) << 16);
	}

	std::vector<DirectoryEntry> ReadDirectory(const fs::path& path)
	{
		const Bytes file = quorel::testing::readFile(path);
		size_t end = file.size() - 22;
		while (end > 0 && Le32(file, end) != 0x06054b50u)
			end--;
		EXPECT_EQ(Le32(file, end), 0x06054b50u) << "no end of central directory";
		const u16 count = Le16(file, end + 10);
		size_t at = Le32(file, end + 16);
		std::vector<DirectoryEntry> out;
		for (u16 i = 0; i < count; i++)
		{
			EXPECT_EQ(Le32(file, at), 0x02014b50u);
			DirectoryEntry e;
			e.flags = Le16(file, at + 8);
			e.method = Le16(file, at + 10);
			e.size = Le32(file, at + 24);
			const u16 name_length = Le16(file, at + 28);
			const size_t local = Le32(file, at + 42);
			e.name.assign(reinterpret_cast<const char*>(&file[at + 46]), name_length);
			if (e.method == 0)
			{
				const size_t data = local + 30 + Le16(file, local + 26) + Le16(file, local + 28);
				e.stored.assign(file.begin() + data, file.begin() + data + e.size);
			}
			at += 46 + name_length + Le16(file, at + 30) + Le16(file, at + 32);
			out.push_back(std::move(e));
		}
		return out;
	}

	// Rewrites an archive with libzip: entries removed, replaced or added.
	void Edit(const fs::path& path, const std::vector<std::pair<std::string, std::optional<Bytes>>>& edits)
	{
		int code = 0;
		zip_t* archive = zip_open(path.c_str(), 0, &code);
		ASSERT_NE(archive, nullptr);
		std::vector<Bytes> keep;
		for (const auto& [name, data] : edits)
		{
			const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
			if (!data)
			{
				ASSERT_GE(index, 0) << name;
				ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(index)), 0);
				continue;
			}
			keep.push_back(*data);
			zip_source_t* source = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
			ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
		}
		ASSERT_EQ(zip_close(archive), 0);
	}

	Bytes ReadEntry(const fs::path& path, const char* name)
	{
		int code = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
		EXPECT_NE(archive, nullptr);
		if (!archive)
			return {};
		Bytes out;
		if (zip_file_t* file = zip_fopen(archive, name, 0))
		{
			u8 piece[65536];
			for (zip_int64_t n; (n = zip_fread(file, piece, sizeof(piece))) > 0;)
				out.insert(out.end(), piece, piece + n);
			zip_fclose(file);
		}
		zip_discard(archive);
		return out;
	}

	const std::vector<std::string> kComponentEntries = {"eeMemory.bin", "iopMemory.bin", "eeHwRegs.bin", "iopHwRegs.bin",
		"Scratchpad.bin", "vu0Memory.bin", "vu1Memory.bin", "vu0MicroMem.bin", "vu1MicroMem.bin", "SPU2.bin", "USB.bin",
		"PAD.bin", "GS.bin"};

	class SaveStateArchiveTest : public quorel::testing::TempDirTest
	{
	protected:
		// The processors a boot selects, which a load resets; the SPU2 from its power-on; the
		// settings a reset reads.
		static void SetUpTestSuite()
		{
			// The software renderer on the CPU test device, for every kind: a reset after a failed load applies
			// the settings, whose renderer may be another.
			GSSetFactories(MakeGSDeviceCPU, GSMakeRendererSW);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			Cores[0].Init(0);
			Cores[1].Init(1);
			Host::Internal::SetBaseSettingsLayer(&s_settings);
			Cpu = &intCpu;
			psxCpu = &psxInt;
			CpuVU0 = &CpuIntVU0;
			CpuVU1 = &CpuIntVU1;
			// The memories, which a machine's first reset reserves.
			ASSERT_TRUE(SysMemory::Allocate());
			// The USB bus, which a boot opens.
			ASSERT_TRUE(USBopen());
		}

		void SetUp() override
		{
			m_saved_gs = EmuConfig.GS;
			m_saved_type = EmuConfig.SavestateCompressionType;
			m_saved_ratio = EmuConfig.SavestateCompressionRatio;
			EmuConfig.GS = WexloConfig::GSOptions();
			EmuConfig.GS.Renderer = GSRendererType::SW;
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
			VMManager::Internal::ResetRecordForTest();
			// States load into an existing VM, whose reset on a failed load applies its settings.
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(new MemorySettingsInterface());
			VMManager::Internal::StoreState(VMState::Paused);
		}

		void TearDown() override
		{
			ZADA::StopThread();
			EmuConfig.GS = m_saved_gs;
			EmuConfig.SavestateCompressionType = m_saved_type;
			EmuConfig.SavestateCompressionRatio = m_saved_ratio;
			VMManager::Internal::ResetRecordForTest();
		}

		// A machine of `seed` saved into `name`; the machine as saved.
		Machine Save(const fs::path& path, u32 seed, std::unique_ptr<SaveStateScreenshotData> shot = nullptr)
		{
			RunGame();
			Fill(seed);
			const Machine saved = Capture();
			Error error;
			auto list = SaveState_DownloadState(&error);
			EXPECT_NE(list, nullptr) << error.GetDescription();
			if (!list)
				return saved;
			g_compression_calls.clear();
			g_added.clear();
			EXPECT_TRUE(SaveState_ZipToDisk(std::move(list), std::move(shot), path.c_str(), &error)) << error.GetDescription();
			return saved;
		}

		// The executable the states are saved and loaded with: a reset shows as its loss.
		static void RunGame()
		{
			VMManager::Internal::LoadedELF elf;
			elf.path = "/games/boot.elf";
			elf.crc = 0xCAFEF00Du;
			VMManager::Internal::SetLoadedELFForTest(elf);
		}

		bool Load(const fs::path& path, std::string* message)
		{
			RunGame();
			Error error;
			const bool ok = SaveState_UnzipFromDisk(path.string(), &error);
			*message = error.GetDescription();
			return ok;
		}

		static bool WasReset() { return VMManager::GetCurrentCRC() == 0; }

	private:
		static inline MemorySettingsInterface s_settings;
		WexloConfig::GSOptions m_saved_gs;
		u8 m_saved_type = 2;
		u8 m_saved_ratio = 1;
	};

	TEST_F(SaveStateArchiveTest, EveryComponentComesBackForEveryCompression)
	{
		constexpr u16 kAnyMethod = 0xFFFF;
		struct Case
		{
			u8 type, ratio;
			u16 method;           // in the file
			CompressionCall call; // at the zip library
		} cases[] = {
			{0, 1, 0, {ZIP_CM_STORE, 0}},
			{1, 0, 8, {ZIP_CM_DEFLATE, 1}},
			{1, 1, 8, {ZIP_CM_DEFLATE, 5}},
			{1, 2, 8, {ZIP_CM_DEFLATE, 7}},
			{1, 3, 8, {ZIP_CM_DEFLATE, 9}},
			{1, 4, 8, {ZIP_CM_DEFLATE, 0}},
			// No Zstandard entries in this zip library: the same ratios as Deflate.
			{2, 0, 8, {ZIP_CM_DEFLATE, 1}},
			{2, 1, 8, {ZIP_CM_DEFLATE, 5}},
			{2, 2, 8, {ZIP_CM_DEFLATE, 7}},
			{2, 3, 8, {ZIP_CM_DEFLATE, 9}},
			// The library's default: it may store what does not shrink.
			{7, 1, kAnyMethod, {ZIP_CM_DEFAULT, 0}},
		};
		u32 seed = 1;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " ratio " << int(c.ratio));
			EmuConfig.SavestateCompressionType = c.type;
			EmuConfig.SavestateCompressionRatio = c.ratio;
			const fs::path path = tmp / "state.p2s";
			auto shot = std::make_unique<SaveStateScreenshotData>(SaveStateScreenshotData{2, 1, {0x00332211u, 0x10665544u}});
			const Machine saved = Save(path, seed++, std::move(shot));

			const std::vector<DirectoryEntry> directory = ReadDirectory(path);
			std::vector<std::string> names;
			for (const DirectoryEntry& e : directory)
				names.push_back(e.name);
			std::vector<std::string> expected = {"WEXLO Savestate Version.id", "WEXLO Internal Structures.dat"};
			expected.insert(expected.end(), kComponentEntries.begin(), kComponentEntries.end());
			expected.push_back("Screenshot.png");
			ASSERT_EQ(names, expected);

			for (const DirectoryEntry& e : directory)
			{
				SCOPED_TRACE(e.name);
				const bool own = e.name == "WEXLO Savestate Version.id" || e.name == "Screenshot.png";
				if (own || c.method != kAnyMethod)
				{
					EXPECT_EQ(e.method, own ? 0 : c.method);
				}
			}
			ASSERT_EQ(g_added.size(), directory.size());
			for (size_t i = 0; i < g_added.size(); i++)
			{
				EXPECT_EQ(g_added[i].first, names[i]);
				EXPECT_EQ((g_added[i].second & ZIP_FL_ENC_UTF_8) != 0, names[i] != "Screenshot.png")
					<< names[i] << ": UTF-8 name flag";
			}
			Bytes version(36, 0);
			const u32 v = 0x9A590000u;
			std::memcpy(version.data(), &v, 4);
			std::memcpy(version.data() + 4, "Unknown", 7);
			EXPECT_EQ(directory[0].stored, version);

			// Version entry first, the screenshot last, both stored; every component as the table says.
			ASSERT_EQ(g_compression_calls.size(), directory.size());
			for (size_t i = 0; i < g_compression_calls.size(); i++)
			{
				const bool own = i == 0 || i + 1 == g_compression_calls.size();
				EXPECT_EQ(g_compression_calls[i].method, own ? ZIP_CM_STORE : c.call.method) << directory[i].name;
				EXPECT_EQ(g_compression_calls[i].level, own ? 0u : c.call.level) << directory[i].name;
			}

			Fill(seed + 100);
			std::string message;
			ASSERT_TRUE(Load(path, &message)) << message;
			EXPECT_TRUE(Capture() == saved) << "a component differs after the load";
			EXPECT_FALSE(WasReset());
		}
	}

	// What the screenshot entry holds: an RGBA picture whose alpha the writer made opaque.
	TEST_F(SaveStateArchiveTest, TheScreenshotIsAnOpaqueRGBAPicture)
	{
		const fs::path path = tmp / "shot.p2s";
		const std::vector<u32> pixels = {0x00030201u, 0x7F060504u, 0x80090807u, 0xFF0C0B0Au, 0x000F0E0Du, 0x01121110u};
		Save(path, 3, std::make_unique<SaveStateScreenshotData>(SaveStateScreenshotData{3, 2, pixels}));

		const Bytes png = ReadEntry(path, "Screenshot.png");
		png_image image = {};
		image.version = PNG_IMAGE_VERSION;
		ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
		EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA)) << "colour type RGBA, 8 bits";
		std::vector<u32> decoded(image.width * image.height);
		ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
		ASSERT_EQ(image.width, 3u);
		ASSERT_EQ(image.height, 2u);
		for (size_t i = 0; i < pixels.size(); i++)
			EXPECT_EQ(decoded[i], pixels[i] | 0xFF000000u) << i;

		u32 w = 0, h = 0;
		std::vector<u32> read;
		ASSERT_TRUE(SaveState_ReadScreenshot(path.string(), &w, &h, &read));
		EXPECT_EQ(read, decoded);
	}

	TEST_F(SaveStateArchiveTest, MalformedArchivesAreRefused)
	{
		const fs::path good = tmp / "good.p2s";
		EmuConfig.SavestateCompressionType = 1;
		EmuConfig.SavestateCompressionRatio = 0;
		Save(good, 20);

		auto version = [](u32 value, size_t text_bytes)
		{
			Bytes b(4 + text_bytes, 0);
			std::memcpy(b.data(), &value, 4);
			return b;
		};
		const Bytes ee = ReadEntry(good, "eeMemory.bin");
		const Bytes gs = ReadEntry(good, "GS.bin");
		const Bytes hw = ReadEntry(good, "eeHwRegs.bin");
		ASSERT_EQ(hw.size(), sizeof(eeHw));
		// The hardware image with IPU_CTRL's input (bits 0-3) or output (bits 4-7) FIFO count set.
		auto ipu_ctrl = [&](u32 counts)
		{
			Bytes b = hw;
			u32 ctrl;
			std::memcpy(&ctrl, b.data() + (IPU_CTRL & 0xFFFF), 4);
			ctrl = (ctrl & ~0xFFu) | counts;
			std::memcpy(b.data() + (IPU_CTRL & 0xFFFF), &ctrl, 4);
			return b;
		};
		ASSERT_EQ(ee.size(), Ps2MemSize::ExposedRam);
		const std::string incompatible =
			"This save state was created with WEXLO version Unknown. It is no longer compatible with your "
			"current WEXLO version Unknown.\n\nIf you have any unsaved progress on this save state, you "
			"can download the compatible WEXLO version Unknown from https://quorel.invalid/releases, "
			"load the save state, and save your progress to the memory card.";
		Bytes text_version = version(0x9A590001u, 32);
		std::memcpy(text_version.data() + 4, "Unknown", 7);

		struct Case
		{
			const char* name;
			std::vector<std::pair<std::string, std::optional<Bytes>>> edits;
			bool loads;
			std::string message;
			bool resets;
		} cases[] = {
			{"no PAD.bin", {{"PAD.bin", std::nullopt}}, false, "Some required components were not found or are incomplete.",
				false},
			{"no internal structures", {{"WEXLO Internal Structures.dat", std::nullopt}}, false,
				"Some required components were not found or are incomplete.", false},
			{"no version", {{"WEXLO Savestate Version.id", std::nullopt}}, false,
				"Savestate file does not contain version indicator.", false},
			{"newer version", {{"WEXLO Savestate Version.id", text_version}}, false, incompatible, false},
			{"other family", {{"WEXLO Savestate Version.id", version(0x9B590000u, 32)}}, false,
				"This save state was created with WEXLO version . It is no longer compatible" /* prefix */, false},
			{"version without text", {{"WEXLO Savestate Version.id", version(0x9A590000u, 0)}}, true, "", false},
			{"no USB.bin", {{"USB.bin", std::nullopt}}, true, "", false},
			{"short GS.bin", {{"GS.bin", Bytes(gs.begin(), gs.end() - 1)}}, false, "Save state corruption in GS.bin.", true},
			{"short eeMemory.bin", {{"eeMemory.bin", Bytes(ee.begin(), ee.end() - 16)}}, false,
				"Save state corruption in eeMemory.bin.", true},
			{"IPU output FIFO count 9", {{"eeHwRegs.bin", ipu_ctrl(0x90)}}, false, "Save state corruption in eeHwRegs.bin.",
				true},
			{"IPU input FIFO count 9", {{"eeHwRegs.bin", ipu_ctrl(0x09)}}, false, "Save state corruption in eeHwRegs.bin.", true},
			{"IPU FIFOs both full", {{"eeHwRegs.bin", ipu_ctrl(0x88)}}, true, "", false},
			{"bad internal structures", {{"WEXLO Internal Structures.dat", Bytes(100, 0x41)}}, false,
				"Save state corruption in internal structures.", true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const fs::path path = tmp / "edited.p2s";
			fs::copy_file(good, path, fs::copy_options::overwrite_existing);
			Edit(path, c.edits);
			Fill(77);
			const Machine before = Capture();
			std::string message;
			EXPECT_EQ(Load(path, &message), c.loads) << message;
			if (std::string_view(c.name) == "other family")
			{
				EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
			}
			else
			{
				EXPECT_EQ(message, c.message);
			}
			EXPECT_EQ(WasReset(), c.resets);
			if (!c.loads && !c.resets)
			{
				EXPECT_TRUE(Capture() == before) << "a refused archive changed the machine";
			}
		}

		std::string message;
		EXPECT_FALSE(Load(tmp / "missing.p2s", &message));
		EXPECT_EQ(message, "Savestate file does not exist.");
		EXPECT_FALSE(WasReset());
	}

	TEST_F(SaveStateArchiveTest, AnArchiveWithoutUSBDataResetsTheUSBController)
	{
		USBreset();
		const Bytes reset = UsbBlock();
		const fs::path path = tmp / "nousb.p2s";
		Save(path, 5);
		ASSERT_NE(UsbBlock(), reset);
		Edit(path, {{"USB.bin", std::nullopt}});
		std::string message;
		ASSERT_TRUE(Load(path, &message)) << message;
		EXPECT_EQ(UsbBlock(), reset);
	}

	// Patches the sizes the central directory and the local header declare for one entry.
	void DeclareSize(const fs::path& path, const std::string& name, u32 size)
	{
		Bytes file = quorel::testing::readFile(path);
		auto put = [&](size_t at) { std::memcpy(&file[at], &size, 4); };
		for (size_t at = 0; at + 46 < file.size(); at++)
		{
			const u32 sig = Le32(file, at);
			if (sig == 0x02014b50u && std::string(reinterpret_cast<const char*>(&file[at + 46]), Le16(file, at + 28)) == name)
				put(at + 24);
			else if (sig == 0x04034b50u &&
				std::string(reinterpret_cast<const char*>(&file[at + 30]), Le16(file, at + 26)) == name)
				put(at + 22);
		}
		quorel::testing::writeFile(path, file);
	}

	TEST_F(SaveStateArchiveTest, ADeclaredSizeIsNotAllocated)
	{
		const fs::path path = tmp / "huge.p2s";
		EmuConfig.SavestateCompressionType = 1;
		Save(path, 6);
		DeclareSize(path, "WEXLO Internal Structures.dat", 0x70000000u);
		test_alloc::LargestSince();
		std::string message;
		EXPECT_FALSE(Load(path, &message));
		EXPECT_EQ(message, "Save state corruption in internal structures.");
		EXPECT_LT(test_alloc::LargestSince(), 64u * 1024 * 1024) << "the declared size reached the allocator";
		EXPECT_TRUE(WasReset());
	}

	// An entry in a method this build cannot decompress names the entry and the zip library's reason.
	TEST_F(SaveStateArchiveTest, AnEntryInAnUnreadableMethodGivesTheEntryAndTheReason)
	{
		const fs::path path = tmp / "method.p2s";
		EmuConfig.SavestateCompressionType = 1;
		Save(path, 8);
		Bytes file = quorel::testing::readFile(path);
		const u16 zstd = 93;
		for (size_t at = 0; at + 46 < file.size(); at++)
		{
			const u32 sig = Le32(file, at);
			if (sig == 0x02014b50u &&
				std::string(reinterpret_cast<const char*>(&file[at + 46]), Le16(file, at + 28)) == "SPU2.bin")
				std::memcpy(&file[at + 10], &zstd, 2);
			else if (sig == 0x04034b50u &&
				std::string(reinterpret_cast<const char*>(&file[at + 30]), Le16(file, at + 26)) == "SPU2.bin")
				std::memcpy(&file[at + 8], &zstd, 2);
		}
		quorel::testing::writeFile(path, file);
		std::string message;
		EXPECT_FALSE(Load(path, &message));
		EXPECT_EQ(message, "Save state corruption in SPU2.bin. (Compression method not supported)");
		EXPECT_TRUE(WasReset());
	}

	// A writer killed at any point leaves the previous archive whole; the next save of that name
	// leaves no partial file behind.
	TEST_F(SaveStateArchiveTest, AKilledWriterKeepsThePreviousArchive)
	{
		const fs::path path = tmp / "slot.p2s";
		// Stored entries: the file write is much of the whole, so that kills fall into it too.
		EmuConfig.SavestateCompressionType = 0;
		const Machine first = Save(path, 8);
		RunGame();
		Fill(9);
		const Machine second = Capture();
		Error error;
		std::unique_ptr<ArchiveEntryList> list = SaveState_DownloadState(&error);
		ASSERT_NE(list, nullptr) << error.GetDescription();

		// How long a whole write takes here, so that the kills fall before, during and after it.
		const auto start = std::chrono::steady_clock::now();
		ASSERT_TRUE(
			SaveState_ZipToDisk(std::make_unique<ArchiveEntryList>(*list), nullptr, (tmp / "timing.p2s").c_str(), &error));
		const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
		ZADA::StopThread();

		std::mt19937 random(1234);
		std::uniform_int_distribution<long> delay(0, full.count() * 5 / 4);
		int partial_left = 0;
		for (int round = 0; round < 16; round++)
		{
			const pid_t child = fork();
			ASSERT_GE(child, 0);
			if (child == 0)
			{
				SaveState_ZipToDisk(std::make_unique<ArchiveEntryList>(*list), nullptr, path.c_str(), nullptr);
				_exit(0);
			}
			std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
			kill(child, SIGKILL);
			int status = 0;
			ASSERT_EQ(waitpid(child, &status, 0), child);
			partial_left += fs::exists(path.string() + ".partial") ? 1 : 0;
			// Either archive, whole: libzip's consistency check reads every header.
			int code = 0;
			zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
			ASSERT_NE(archive, nullptr) << "round " << round << ": zip error " << code;
			zip_discard(archive);
		}

		RecordProperty("kills_during_the_file_write", partial_left);
		ASSERT_TRUE(ZADA::WaitForOpen());
		std::string message;
		ASSERT_TRUE(Load(path, &message)) << message;
		const Machine loaded = Capture();
		EXPECT_TRUE(loaded == first || loaded == second) << "the slot holds neither state";

		Fill(10);
		const Machine third = Capture();
		ASSERT_TRUE(SaveState_ZipToDisk(SaveState_DownloadState(&error), nullptr, path.c_str(), &error))
			<< error.GetDescription();
		EXPECT_FALSE(fs::exists(path.string() + ".partial"));
		for (const auto& entry : fs::directory_iterator(tmp.path()))
			EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
		Fill(11);
		ASSERT_TRUE(Load(path, &message)) << message;
		EXPECT_TRUE(Capture() == third);
	}

	TEST_F(SaveStateArchiveTest, AFailedWriteKeepsTheOldFileAndLeavesNoPartialOne)
	{
		const fs::path path = tmp / "keep.p2s";
		Save(path, 12);
		const Bytes before = quorel::testing::readFile(path);
		// The partial name is taken by a folder: the write cannot be made.
		fs::create_directory(path.string() + ".partial");
		Error error;
		EXPECT_FALSE(SaveState_ZipToDisk(SaveState_DownloadState(&error), nullptr, path.c_str(), &error));
		EXPECT_EQ(error.GetDescription().rfind("Failed to open zip file '" + path.string() + "' for save state: ", 0), 0u)
			<< error.GetDescription();
		EXPECT_EQ(quorel::testing::readFile(path), before);
		fs::remove(path.string() + ".partial");

		// A folder that does not exist.
		const fs::path nowhere = tmp / "no" / "such" / "folder.p2s";
		EXPECT_FALSE(SaveState_ZipToDisk(SaveState_DownloadState(&error), nullptr, nowhere.c_str(), &error));
		EXPECT_FALSE(fs::exists(nowhere.string() + ".partial"));
	}
} // namespace
