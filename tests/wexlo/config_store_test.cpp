// The configuration record against real settings stores: the exact file a default record saves,
// load/save round trips, and the load rules of each option group.
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "platform/fp_control.h"

#include "config_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace quorel::testing;

namespace
{

	// The bytes go into the string as they are, so the comparisons made with it count line ends
	// and blank lines too.
	std::string readText(const std::filesystem::path& path)
	{
		const std::vector<std::uint8_t> bytes = readFile(path);
		return std::string(bytes.begin(), bytes.end());
	}

	// QUOREL_FIXTURES_DIR has to be defined by the build as a path. The file is read again on each
	// call, so callers can cut up their own copy.
	std::string goldenDefaultIni()
	{
		return readText(std::filesystem::path(QUOREL_FIXTURES_DIR) / "default_config.ini");
	}

	// Drops the sections whose names start with one of the prefixes (with the blank lines before them).
	std::string withoutSections(const std::string& ini, std::initializer_list<std::string_view> prefixes)
	{
		std::string out;
		// Text ahead of the first section header is kept, since no prefix has been tested against
		// it yet.
		bool keep = true;
		size_t pos = 0;
		while (pos < ini.size())
		{
			size_t end = ini.find('\n', pos);
			// The end moves past the newline so that a kept line carries its own. A last line
			// without a newline ends at the size of the text, which also lets the loop finish.
			end = (end == std::string::npos) ? ini.size() : end + 1;
			const std::string_view line(ini.data() + pos, end - pos);
			if (!line.empty() && line[0] == '[')
			{
				// Each header decides anew, so a section after a dropped one is kept again. The
				// prefixes are compared just behind the bracket: "Pad" drops [Pad1] and [Pad2]
				// alike.
				keep = true;
				for (std::string_view prefix : prefixes)
				{
					if (line.substr(1).starts_with(prefix))
						keep = false;
				}
			}
			if (keep)
				out.append(line);
			pos = end;
		}
		// A blank line belongs to the section above it in this loop. When the dropped sections
		// stand last, the separator before them is left over, so an ending of two newlines is cut
		// to one, the way a saved file ends.
		while (out.ends_with("\n\n"))
			out.pop_back();
		return out;
	}

	// Writes the record through a store on which Load is not called, then returns the text read
	// back from disk. The record is not const because LoadSave serves both directions; the wrapper
	// passed in chooses which. With core_only the walk goes through LoadSaveCore instead.
	std::string saveToIni(WexloConfig& config, const std::filesystem::path& path, bool core_only = false)
	{
		{
			// The inner block ends the life of the store and its wrapper before the file is read.
			INISettingsInterface ini(path.string());
			SettingsSaveWrapper wrap(ini);
			if (core_only)
				config.LoadSaveCore(wrap);
			else
				config.LoadSave(wrap);
			// An EXPECT is needed here because the ASSERT macros return without a value, which a
			// function returning a string cannot do.
			EXPECT_TRUE(ini.Save());
		}
		return readText(path);
	}

	// The record is loaded over whatever it holds; it is not reset first. A failed assertion
	// leaves this helper only, so the calling test runs on with an unchanged record.
	void loadFromIni(WexloConfig& config, const std::filesystem::path& path)
	{
		INISettingsInterface ini(path.string());
		ASSERT_TRUE(ini.Load());
		SettingsLoadWrapper wrap(ini);
		config.LoadSave(wrap);
	}

	// Takes the same LoadSave path as a file does, without the disk. Tests call it repeatedly on
	// one record to see what a second load replaces.
	void loadFrom(WexloConfig& config, MemorySettingsInterface& si)
	{
		SettingsLoadWrapper wrap(si);
		config.LoadSave(wrap);
	}

	// Points the global data folder at the test's own temporary directory, because loading a
	// record resolves relative dump folders against it. The old value is put back afterwards so
	// that later tests in the same process do not see it.
	class ConfigStoreTest : public TempDirTest
	{
	protected:
		void SetUp() override
		{
			// The old root has to be taken before the next statement overwrites it.
			m_savedDataRoot = EmuFolders::DataRoot;
			EmuFolders::DataRoot = (tmp / "data").string();
		}
		void TearDown() override { EmuFolders::DataRoot = m_savedDataRoot; }

	private:
		std::string m_savedDataRoot;
	};

	// Compares the whole text, so section order, key order and number format count as much as the
	// values. A new option or a changed default needs the same change in default_config.ini.
	TEST_F(ConfigStoreTest, DefaultRecordSavesTheHandWrittenFile)
	{
		WexloConfig config;
		const std::string saved = saveToIni(config, tmp / "default.ini");
		EXPECT_EQ(saved, goldenDefaultIni());
	}

	TEST_F(ConfigStoreTest, CopyConfigurationFromAnEmptyStoreWritesEveryCoreDefault)
	{
		// With no keys to load, the record inside CopyConfiguration keeps its defaults, and those
		// are what reach the destination.
		MemorySettingsInterface empty;
		{
			INISettingsInterface dest((tmp / "copy.ini").string());
			// The temporary record must not see the caller's rounding mode, and the caller keeps it.
			jxo::platform::FpControlScope scope;
			jxo::platform::setRoundTowardZero();
			// The word is read back after the change, so the later comparison covers the bits that
			// the rounding call left alone as well.
			const jxo::platform::FpControlWord callers = jxo::platform::readFpControl();
			WexloConfig::CopyConfiguration(&dest, empty);
			EXPECT_EQ(jxo::platform::readFpControl(), callers);
			ASSERT_TRUE(dest.Save());
		}
		// The USB and Pad sections are taken out of the expected text because the copy covers the
		// core options and not the ports.
		EXPECT_EQ(readText(tmp / "copy.ini"), withoutSections(goldenDefaultIni(), {"USB", "Pad"}));
	}

	// The store is first filled by a full LoadSave, so the core sections and the port sections
	// both have keys before the clearing. Without that the emptiness checks would prove nothing.
	TEST_F(ConfigStoreTest, ClearConfigurationDeletesEveryCoreKeyAndLeavesPortsAlone)
	{
		MemorySettingsInterface si;
		WexloConfig config;
		{
			SettingsSaveWrapper wrap(si);
			config.LoadSave(wrap);
		}
		WexloConfig::ClearConfiguration(&si);

		// A section that is gone and one that is merely empty both give an empty list here, so
		// either result of the clearing is accepted. A new core section has to be added by hand to
		// be covered.
		for (const char* section : {"EmuCore", "EmuCore/GS", "EmuCore/CPU", "EmuCore/CPU/Recompiler", "EmuCore/Speedhacks",
				 "EmuCore/Gamefixes", "EmuCore/Profiler", "EmuCore/TraceLog", "SPU2/Debug", "SPU2/Output", "DEV9/Eth",
				 "DEV9/Eth/Hosts", "DEV9/Hdd", "Debugger/Analysis", "Achievements", "Filenames", "Framerate", "MemoryCards"})
		{
			EXPECT_TRUE(si.GetKeyValueList(section).empty()) << section;
		}
		std::string type;
		// The port types were written by the same full save, and they must outlast a clearing that
		// walks the core options alone.
		EXPECT_TRUE(si.GetStringValue("Pad1", "Type", &type));
		EXPECT_TRUE(si.GetStringValue("USB1", "Type", &type));
	}

	TEST_F(ConfigStoreTest, SavedDefaultsLoadBackEqual)
	{
		WexloConfig saved;
		const std::string text = saveToIni(saved, tmp / "a.ini");
		WexloConfig loaded;
		// Two members are moved away from the saved values first. If the load did nothing, the
		// comparison would fail on them instead of passing on two sets of defaults.
		loaded.GS.Renderer = GSRendererType::Metal;
		loaded.Speedhacks.EECycleRate = 2;
		loadFromIni(loaded, tmp / "a.ini");
		expectSameStoredConfig(saved, loaded);
	}

	// A record with every stored member set to a value the store keeps exactly.
	WexloConfig randomConfig(std::mt19937& rng)
	{
		// Both bounds are inclusive. All helpers draw from the one generator, so the order of the
		// statements below decides which values a seed gives; inserting a draw changes the rest of
		// the record.
		auto u = [&](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
		auto s = [&](s64 lo, s64 hi) { return std::uniform_int_distribution<s64>(lo, hi)(rng); };
		auto b = [&] { return u(0, 1) != 0; };
		// Quarters below 1000 survive six significant digits exactly.
		auto f = [&] { return static_cast<float>(s(-3999, 3999)) / 4.0f; };
		// Gives 0 to 12 characters, so empty strings are tried as well. The alphabet has no
		// spaces, brackets, equals signs or semicolons, which could be taken for syntax in an INI
		// file.
		auto str = [&]
		{
			static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-";
			std::string out(u(0, 12), 'x');
			// sizeof counts the closing zero of the array, so the last usable index is sizeof
			// minus 2: 65 characters make a size of 66 and indexes 0 to 64.
			for (char& c : out)
				c = chars[u(0, sizeof(chars) - 2)];
			return out;
		};
		// The array is taken by reference with its length, which lets the loop run over exactly
		// four bytes.
		auto addr = [&](u8(&a)[4])
		{
			for (u8& x : a)
				x = static_cast<u8>(u(0, 255));
		};

		WexloConfig c;
		// The mask limits the draw to the low 22 bits, 0 to 4194303. A flag added above them is
		// not varied until the shift grows with it.
		c.bitset = static_cast<u32>(u(0, (1u << 22) - 1));

		for (FPControlRegister* reg : {&c.Cpu.FPU, &c.Cpu.FPUDiv, &c.Cpu.VU0, &c.Cpu.VU1})
		{
			// Clearing the whole register first leaves the rounding mode and the flush bit as the
			// two things that differ from record to record.
			reg->bitmask = 0;
			reg->SetRoundMode(static_cast<u32>(u(0, 3)));
			reg->SetFlushToZero(b());
		}
		c.Cpu.ExtraMemory = b();
		c.Cpu.Recompiler.bitset = static_cast<u32>(u(0, (1u << 18) - 1));

		WexloConfig::GSOptions& gs = c.GS;
		// Kept aside before the whole 64-bit field is overwritten. Without a key, the loaded
		// record would hold its default here, and a random value could not come back.
		const bool rewrite = gs.RewriteLargeST;
		// The full 64-bit range is drawn and then bit 0 is cleared.
		gs.bitset = u(0, ~u64{0}) & ~u64{1};
		gs.RewriteLargeST = rewrite; // has no key
		gs.bitset2 = u(0, (u64{1} << 26) - 1);
		// The leading slash makes the path absolute, so loading does not join it to the data
		// folder and the text comes back unchanged. It also keeps the path non-empty: with either
		// folder unset, a load would switch DumpGSData off and the records would differ.
		gs.HWDumpDirectory = "/dumps/hw/" + str();
		gs.SWDumpDirectory = "/dumps/sw/" + str();
		gs.VsyncQueueSize = static_cast<s32>(s(INT32_MIN, INT32_MAX));
		gs.FramerateNTSC = f();
		gs.FrameratePAL = f();
		// The aspect ratio is stored by name, as in "16:9", so the draw stays within the
		// enumerators 0 to 4 and does not take just any number.
		gs.AspectRatio = static_cast<AspectRatioType>(u(0, 4));
		gs.FMVAspectRatioSwitch = static_cast<FMVAspectRatioSwitchType>(u(0, 4));
		// These members get any byte value, including ones outside the menus a user would see. The
		// round trip therefore relies on loading them without a clamp; adding one means narrowing
		// the draw here.
		for (u8* m : {&gs.deinterlace_mode, &gs.linear_present_mode, &gs.OsdMessagesPos, &gs.OsdPerformancePos,
				 &gs.accurate_blending_unit, &gs.filter, &gs.texture_preloading, &gs.GSDumpCompression, &gs.HWDownloadMode,
				 &gs.CASMode, &gs.dithering_ps2, &gs.MaxAnisotropy, &gs.TVShader, &gs.UserHacks_AutoFlushLevel,
				 &gs.UserHacks_HalfPixelOffset, &gs.UserHacks_native_scaling, &gs.UserHacks_CPUSpriteRenderBW,
				 &gs.UserHacks_CPUSpriteRenderLevel, &gs.UserHacks_CPUCLUTRender, &gs.UserHacks_GPUTargetCLUTMode,
				 &gs.UserHacks_TextureInsideRt, &gs.UserHacks_Limit24BitDepth, &gs.UserHacks_BilinearHack, &gs.DepthFeedbackMode,
				 &gs.CASSharpness, &gs.ShadeBoost_Brightness, &gs.ShadeBoost_Contrast, &gs.ShadeBoost_Saturation,
				 &gs.ShadeBoost_Gamma, &gs.png_compression_level, &gs.ScreenshotSize, &gs.ScreenshotFormat})
			*m = static_cast<u8>(u(0, 255));
		// Negative values are included, so the sign has to survive the trip through text as well.
		for (s8* m :
			{&gs.UserHacks_round_sprite_offset, &gs.TriFilter, &gs.OverrideTextureBarriers, &gs.ExclusiveFullscreenControl})
			*m = static_cast<s8>(s(-128, 127));
		// Any signed byte is cast, so the record may hold a value that no enumerator names. It
		// still has to come back as the same number.
		gs.Renderer = static_cast<GSRendererType>(s(-128, 127));
		for (float* m : {&gs.StretchY, &gs.OsdScale, &gs.OsdMargin, &gs.upscale_multiplier})
			*m = f();
		for (s32* m : {&gs.CropLeft, &gs.CropTop, &gs.CropRight, &gs.CropBottom, &gs.UserHacks_TCOffsetX, &gs.UserHacks_TCOffsetY,
				 &gs.SaveDrawStart, &gs.SaveDrawCount, &gs.SaveDrawBy, &gs.SaveFrameStart, &gs.SaveFrameCount, &gs.SaveFrameBy,
				 &gs.ScreenshotQuality, &gs.VideoCaptureBitrate, &gs.VideoCaptureWidth, &gs.VideoCaptureHeight,
				 &gs.AudioCaptureBitrate})
			*m = static_cast<s32>(s(INT32_MIN, INT32_MAX));
		// A load raises an end that lies below the start, so the end is drawn as start plus 0 to
		// 1000. The start stays within 100000 of zero, which keeps that sum far from overflow.
		gs.UserHacks_SkipDraw_Start = static_cast<s32>(s(-100000, 100000));
		gs.UserHacks_SkipDraw_End = gs.UserHacks_SkipDraw_Start + static_cast<s32>(s(0, 1000));
		gs.extrathreads = static_cast<u16>(u(0, 65535));
		gs.extrathreads_height = static_cast<u16>(u(0, 65535));
		for (std::string* m : {&gs.OsdFontPath, &gs.CaptureContainer, &gs.VideoCaptureCodec, &gs.VideoCaptureFormat,
				 &gs.VideoCaptureParameters, &gs.AudioCaptureCodec, &gs.AudioCaptureParameters, &gs.Adapter})
			*m = str();

		c.Speedhacks.bitset = static_cast<u32>(u(0, 63));
		// A load clamps the rate to -3 to 3 and the skip to 0 to 3; a value outside would come
		// back changed and fail the comparison.
		c.Speedhacks.EECycleRate = static_cast<s8>(s(-3, 3));
		c.Speedhacks.EECycleSkip = static_cast<u8>(u(0, 3));
		c.Gamefixes.bitset = static_cast<u32>(u(0, (1u << 18) - 1));
		c.Profiler.bitset = static_cast<u32>(u(0, 31));

		WexloConfig::DebugAnalysisOptions& dbg = c.DebuggerAnalysis;
		dbg.RunCondition = static_cast<WexloConfig::DebugAnalysisCondition>(u(0, 2));
		dbg.FunctionScanMode = static_cast<WexloConfig::DebugFunctionScanMode>(u(0, 2));
		for (bool* m : {&dbg.GenerateSymbolsForIRXExports, &dbg.AutomaticallySelectSymbolsToClear, &dbg.ImportSymbolsFromELF,
				 &dbg.DemangleSymbols, &dbg.DemangleParameters, &dbg.CustomFunctionScanRange, &dbg.GenerateFunctionHashes})
			*m = b();
		dbg.FunctionScanStartAddress = str();
		dbg.FunctionScanEndAddress = str();
		// The count is drawn once, in the loop's first clause, and may be 0, so empty lists are
		// covered. Braces evaluate their items from left to right, so the name is drawn before the
		// flag and a seed stays repeatable.
		for (u64 i = u(0, 3); i > 0; i--)
			dbg.SymbolSources.push_back({str(), b()});
		for (u64 i = u(0, 3); i > 0; i--)
			dbg.ExtraSymbolFiles.push_back({str(), str(), str()});

		c.EmulationSpeed.bitset = static_cast<u32>(u(0, 3));
		// The speed scalars may be zero or negative here, since the test wants the stored number
		// back and not a usable speed.
		c.EmulationSpeed.NominalScalar = f();
		c.EmulationSpeed.TurboScalar = f();
		c.EmulationSpeed.SlomoScalar = f();
		c.SavestateCompressionType = static_cast<u8>(u(0, 255));
		c.SavestateCompressionRatio = static_cast<u8>(u(0, 255));

		WexloConfig::SPU2Options& spu = c.SPU2;
		spu.bitset = static_cast<u32>(u(0, (1u << 13) - 1)) | 1u; // the flags only load under Global_Enable
		spu.StandardVolume = static_cast<u32>(u(0, UINT32_MAX));
		spu.FastForwardVolume = static_cast<u32>(u(0, UINT32_MAX));
		spu.OutputMuted = b();
		// Backend and sync mode are stored as names, and a load ignores names it does not know, so
		// the draws stay within the known enumerators.
		spu.Backend = static_cast<AudioBackend>(u(0, 2));
		spu.SyncMode = static_cast<SPU2SyncMode>(u(0, 1));
		spu.DriverName = str();
		spu.DeviceName = str();
		AudioStreamParameters& sp = spu.StreamParameters;
		sp.ExpansionMode = static_cast<AudioExpansionMode>(u(0, 5));
		sp.OutputLatencyMinimal = b();
		sp.StretchUseQuickSeek = b();
		sp.StretchUseAAFilter = b();
		// The stream's parameters within the ranges a load enforces.
		sp.BufferMS = static_cast<u16>(u(0, 65535));
		sp.OutputLatencyMS = static_cast<u16>(u(0, 65535));
		sp.StretchSequenceLengthMS = static_cast<u16>(u(20, 100));
		sp.StretchSeekWindowMS = static_cast<u16>(u(10, 30));
		sp.StretchOverlapMS = static_cast<u16>(u(5, 15));
		// Gives 128, 256 and so on up to 8192, the powers of two that a load leaves alone.
		// Something like 3000 would come back as 4096.
		sp.ExpandBlockSize = static_cast<u16>(128u << u(0, 6));
		// Quarter steps, as f() gives: exact through the file's text.
		const auto within = [&](float lo, float hi)
		{ return lo + static_cast<float>(u(0, static_cast<u64>((hi - lo) * 4))) / 4.0f; };
		sp.ExpandCircularWrap = within(0, 360);
		// For -1 to 1 the helper draws 0 to 8 and divides by 4, which gives the nine values -1,
		// -0.75 and so on to 1, both ends included.
		sp.ExpandShift = within(-1, 1);
		sp.ExpandDepth = within(0, 5);
		sp.ExpandFocus = within(-1, 1);
		sp.ExpandCenterImage = within(0, 1);
		sp.ExpandFrontSeparation = within(0, 10);
		sp.ExpandRearSeparation = within(0, 10);
		// A load holds the two cutoffs at 100 at most, although the byte could carry 255.
		sp.ExpandLowCutoff = static_cast<u8>(u(0, 100));
		sp.ExpandHighCutoff = static_cast<u8>(u(0, 100));

		WexloConfig::DEV9Options& dev9 = c.DEV9;
		for (bool* m : {&dev9.EthEnable, &dev9.EthLogDHCP, &dev9.EthLogDNS, &dev9.InterceptDHCP, &dev9.AutoMask,
				 &dev9.AutoGateway, &dev9.HddEnable})
			*m = b();
		dev9.EthApi = static_cast<WexloConfig::DEV9Options::NetApi>(u(0, 4));
		dev9.ModeDNS1 = static_cast<WexloConfig::DEV9Options::DnsMode>(u(0, 2));
		dev9.ModeDNS2 = static_cast<WexloConfig::DEV9Options::DnsMode>(u(0, 2));
		dev9.EthDevice = str();
		dev9.HddFile = str();
		addr(dev9.PS2IP);
		addr(dev9.Mask);
		addr(dev9.Gateway);
		addr(dev9.DNS1);
		addr(dev9.DNS2);
		for (u64 i = u(0, 3); i > 0; i--)
		{
			// A new entry is made on each pass, so nothing carries over from the host before it.
			WexloConfig::DEV9Options::HostEntry entry;
			entry.Url = str();
			entry.Desc = str();
			addr(entry.Address);
			entry.Enabled = b();
			dev9.EthHosts.push_back(entry);
		}

		// Unknown type names disconnect a port on loading, so only values 0 to 5 are cast.
		for (Pad::ControllerType& type : c.Pad.Ports)
			type = static_cast<Pad::ControllerType>(u(0, 5));
		c.Pad.MultitapPort1 = b();
		c.Pad.MultitapPort2 = b();

		c.TraceLog.Enabled = b();
		c.TraceLog.EE.bitset = static_cast<u32>(u(0, (1u << 19) - 1));
		c.TraceLog.IOP.bitset = static_cast<u32>(u(0, (1u << 13) - 1));
		c.TraceLog.MISC.bitset = static_cast<u32>(u(0, 1));

		c.BIOS = str();
		WexloConfig::AchievementsOptions& ach = c.Achievements;
		ach.bitset = static_cast<u32>(u(0, (1u << 13) - 1));
		// Both durations stay within 3 to 30, the range a load enforces. Saving does not clamp, so
		// a larger value would be written and then come back as 30.
		ach.NotificationsDuration = static_cast<u32>(u(3, 30));
		ach.LeaderboardsDuration = static_cast<u32>(u(3, 30));
		ach.OverlayPosition = static_cast<u8>(u(0, 255));
		ach.NotificationPosition = static_cast<u8>(u(0, 255));
		ach.InfoSoundName = str();
		ach.UnlockSoundName = str();
		ach.LBSubmitSoundName = str();

		for (WexloConfig::McdOptions& mcd : c.Mcd)
		{
			mcd.Filename = str();
			mcd.Enabled = b();
		}
		c.GzipIsoIndexTemplate = str();
		// The clock members are drawn from the full 32-bit range and not as real dates; they are
		// expected back with no correction.
		for (s32* m : {&c.PINESlot, &c.RtcYear, &c.RtcMonth, &c.RtcDay, &c.RtcHour, &c.RtcMinute, &c.RtcSecond})
			*m = static_cast<s32>(s(INT32_MIN, INT32_MAX));
		c.BlockDumpSaveDirectory = str();
		return c;
	}

	// Takes each record through save, load and save again. Comparing the members finds values lost
	// on the way, and comparing the two texts finds differences in the file that the member
	// comparison may not cover.
	TEST_F(ConfigStoreTest, RandomRecordsRoundTripThroughAnIniFile)
	{
		for (unsigned seed = 1; seed <= 25; seed++)
		{
			SCOPED_TRACE("seed " + std::to_string(seed));
			// A new generator per seed makes each record independent of the ones before it, so a
			// failing seed can be run alone.
			std::mt19937 rng(seed);
			WexloConfig original = randomConfig(rng);

			const std::string first = saveToIni(original, tmp / "first.ini");
			// The target starts from defaults, so a member without a working key shows up wherever
			// the random value differs from its default.
			WexloConfig loaded;
			loadFromIni(loaded, tmp / "first.ini");
			expectSameStoredConfig(original, loaded);

			// Saving what was loaded gives the same file: nothing stored is lost or changed.
			EXPECT_EQ(saveToIni(loaded, tmp / "second.ini"), first);
		}
	}

	// ---------------------------------------------------------------------------------------------
	// Load rules, each against a small in-memory store.

	TEST_F(ConfigStoreTest, MissingKeysLeaveMembersAsTheyWere)
	{
		// The store is empty, so a load that falls back to defaults in place of the current value
		// would overwrite the three members set below. The network addresses follow another rule:
		// without a key they become 0.0.0.0.
		MemorySettingsInterface si;
		WexloConfig config;
		config.GS.upscale_multiplier = 3.0f;
		config.GS.Adapter = "card";
		config.SPU2.StandardVolume = 40;
		loadFrom(config, si);
		EXPECT_EQ(config.GS.upscale_multiplier, 3.0f);
		EXPECT_EQ(config.GS.Adapter, "card");
		EXPECT_EQ(config.SPU2.StandardVolume, 40u);
	}

	TEST_F(ConfigStoreTest, LoadClampsAndCorrects)
	{
		// One stored text and the number expected after the load. The value is kept as text
		// because the parsing is under test along with the clamping.
		struct Row
		{
			const char* section;
			const char* key;
			const char* value;
			// Turning the member into an int lets one table cover bytes, words, floats and
			// enumerations. A fraction has to be scaled first: 7.5 is clamped to 5.0 and compared
			// as 50.
			std::function<int(const WexloConfig&)> read;
			int expected;
		};
		// Worked cases: 254 cut to a signed byte is -2, and 65537 cut to 16 bits is 1. For the
		// audio fields 3000 goes up to 4096, while 20000 stops at 8192 and 0 at 128. 65541 would
		// be 5 in 16 bits, which is a valid overlap, so the expected 15 shows that the clamp comes
		// before the narrowing. Mode names match by exact case: "surround51" leaves 0,
		// "Surround51" gives 4.
		const std::vector<Row> rows = {
			{"EmuCore/Speedhacks", "EECycleRate", "7", [](const WexloConfig& c) { return c.Speedhacks.EECycleRate; }, 3},
			{"EmuCore/Speedhacks", "EECycleRate", "-9", [](const WexloConfig& c) { return c.Speedhacks.EECycleRate; }, -3},
			{"EmuCore/Speedhacks", "EECycleSkip", "200", [](const WexloConfig& c) { return c.Speedhacks.EECycleSkip; }, 3},
			{"Achievements", "NotificationsDuration", "1",
				[](const WexloConfig& c) { return static_cast<int>(c.Achievements.NotificationsDuration); }, 3},
			{"Achievements", "NotificationsDuration", "100",
				[](const WexloConfig& c) { return static_cast<int>(c.Achievements.NotificationsDuration); }, 30},
			{"Achievements", "LeaderboardsDuration", "0",
				[](const WexloConfig& c) { return static_cast<int>(c.Achievements.LeaderboardsDuration); }, 3},
			// The settings' rounding scale has the directed modes swapped against the register's.
			{"EmuCore/CPU", "FPU.Roundmode", "1", [](const WexloConfig& c) { return c.Cpu.FPU.GetRoundMode(); }, 2},
			{"EmuCore/CPU", "VU1.Roundmode", "2", [](const WexloConfig& c) { return c.Cpu.VU1.GetRoundMode(); }, 1},
			{"EmuCore/CPU", "FPUDiv.Roundmode", "9", [](const WexloConfig& c) { return c.Cpu.FPUDiv.GetRoundMode(); }, 3},
			{"EmuCore/CPU", "FPU.DenormalsAreZero", "false",
				[](const WexloConfig& c) { return static_cast<int>(c.Cpu.FPU.bitmask); }, 0xC00000},
			// Numbers are cut to the member's width, not rejected.
			{"EmuCore/GS", "TriFilter", "254", [](const WexloConfig& c) { return c.GS.TriFilter; }, -2},
			{"EmuCore/GS", "extrathreads", "65537", [](const WexloConfig& c) { return c.GS.extrathreads; }, 1},
			{"EmuCore/GS", "AspectRatio", "16:9", [](const WexloConfig& c) { return static_cast<int>(c.RuntimeAspectRatio); }, 3},
			// The audio stream's parameters: ranges, and the decoder block as a power of two.
			{"SPU2/Output", "ExpandBlockSize", "3000",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize; }, 4096},
			{"SPU2/Output", "ExpandBlockSize", "20000",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize; }, 8192},
			{"SPU2/Output", "ExpandBlockSize", "100",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize; }, 128},
			{"SPU2/Output", "ExpandBlockSize", "0", [](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize; },
				128},
			{"SPU2/Output", "ExpandBlockSize", "2048",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandBlockSize; }, 2048},
			{"SPU2/Output", "StretchSequenceLengthMS", "5",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.StretchSequenceLengthMS; }, 20},
			{"SPU2/Output", "StretchSeekWindowMS", "99",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.StretchSeekWindowMS; }, 30},
			{"SPU2/Output", "StretchOverlapMS", "1",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.StretchOverlapMS; }, 5},
			{"SPU2/Output", "ExpandLowCutoff", "200",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandLowCutoff; }, 100},
			// Whole numbers beyond the audio fields' width are held at its ends, not cut to its low bits.
			{"SPU2/Output", "ExpandLowCutoff", "300",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandLowCutoff; }, 100},
			{"SPU2/Output", "ExpandHighCutoff", "-5",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.ExpandHighCutoff; }, 0},
			{"SPU2/Output", "BufferMS", "70000", [](const WexloConfig& c) { return c.SPU2.StreamParameters.BufferMS; }, 65535},
			{"SPU2/Output", "OutputLatencyMS", "-1", [](const WexloConfig& c) { return c.SPU2.StreamParameters.OutputLatencyMS; },
				0},
			{"SPU2/Output", "StretchOverlapMS", "65541",
				[](const WexloConfig& c) { return c.SPU2.StreamParameters.StretchOverlapMS; }, 15},
			{"SPU2/Output", "ExpandDepth", "7.5",
				[](const WexloConfig& c) { return static_cast<int>(c.SPU2.StreamParameters.ExpandDepth * 10); }, 50},
			{"SPU2/Output", "ExpandShift", "-3",
				[](const WexloConfig& c) { return static_cast<int>(c.SPU2.StreamParameters.ExpandShift); }, -1},
			{"SPU2/Output", "ExpansionMode", "surround51",
				[](const WexloConfig& c) { return static_cast<int>(c.SPU2.StreamParameters.ExpansionMode); }, 0},
			{"SPU2/Output", "ExpansionMode", "Surround51",
				[](const WexloConfig& c) { return static_cast<int>(c.SPU2.StreamParameters.ExpansionMode); }, 4},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(std::string(row.key) + "=" + row.value);
			// A new store and a new record for each row keep one key's effect apart from the next,
			// which matters because several rows use the same key.
			MemorySettingsInterface si;
			si.SetStringValue(row.section, row.key, row.value);
			WexloConfig config;
			loadFrom(config, si);
			EXPECT_EQ(row.read(config), row.expected);
		}
	}

	// The number reader takes "nan" and "inf": infinities are brought into range, a NaN keeps the value
	// the field had, like a value that does not read as a number.
	TEST_F(ConfigStoreTest, AudioExpansionValuesStayInRangeForNanAndInfinity)
	{
		// A NaN compares false with both limits, so an ordinary range check would let it through;
		// it needs a rule of its own. The two infinities do compare, and end at 360 and -1.
		MemorySettingsInterface si;
		si.SetStringValue("SPU2/Output", "ExpandDepth", "nan");
		si.SetStringValue("SPU2/Output", "ExpandShift", "-nan");
		si.SetStringValue("SPU2/Output", "ExpandCircularWrap", "inf");
		si.SetStringValue("SPU2/Output", "ExpandFocus", "-inf");
		WexloConfig config;
		// Set away from the default so that keeping the field's own value can be told from
		// resetting it.
		config.SPU2.StreamParameters.ExpandShift = 0.25f;
		loadFrom(config, si);
		const auto& p = config.SPU2.StreamParameters;
		// This field was not touched before the load, so the 1 is the default that the NaN left in
		// place.
		EXPECT_EQ(p.ExpandDepth, 1.0f);
		EXPECT_EQ(p.ExpandShift, 0.25f);
		EXPECT_EQ(p.ExpandCircularWrap, 360.0f);
		EXPECT_EQ(p.ExpandFocus, -1.0f);
	}

	// The counterpart of the rounding rows in the load table: there a stored 2 becomes register
	// mode 1 and a stored 1 becomes mode 2. Saving has to apply the same swap, or a round trip
	// would turn one direction into the other.
	TEST_F(ConfigStoreTest, RoundingModeIsSavedOnTheSettingsScale)
	{
		WexloConfig config;
		config.Cpu.FPU.SetRoundMode(FPControlRegister::PlusInfinity);
		config.Cpu.VU0.SetRoundMode(FPControlRegister::MinusInfinity);
		MemorySettingsInterface si;
		SettingsSaveWrapper wrap(si);
		config.LoadSaveCore(wrap);
		// The fallback 99 is no rounding mode, so a key that was not written fails the check.
		EXPECT_EQ(si.GetUIntValue("EmuCore/CPU", "FPU.Roundmode", 99u), 2u);
		EXPECT_EQ(si.GetUIntValue("EmuCore/CPU", "VU0.Roundmode", 99u), 1u);
	}

	TEST_F(ConfigStoreTest, RuntimeAspectFollowsTheLoadedAspectRatio)
	{
		MemorySettingsInterface si;
		si.SetStringValue("EmuCore/GS", "AspectRatio", "16:9");
		WexloConfig config;
		// Marks the custom ratio so that the two loads can be told apart: loading 16:9 leaves the
		// 1.25 alone, and loading the automatic setting puts it back to 0.
		config.RuntimeCustomAspectRatio = 1.25f;
		loadFrom(config, si);
		EXPECT_EQ(config.RuntimeAspectRatio, AspectRatioType::R16_9);
		EXPECT_EQ(config.RuntimeCustomAspectRatio, 1.25f);

		si.SetStringValue("EmuCore/GS", "AspectRatio", "Auto 4:3/3:2");
		// The same record is loaded again, still holding 1.25 from before, so the zero below must
		// come from this load.
		loadFrom(config, si);
		EXPECT_EQ(config.RuntimeAspectRatio, AspectRatioType::RAuto4_3_3_2);
		EXPECT_EQ(config.RuntimeCustomAspectRatio, 0.0f);

		// Saving leaves the run-time members out of the store.
		MemorySettingsInterface out;
		SettingsSaveWrapper wrap(out);
		config.LoadSave(wrap);
		// These are the sections where the record's own members and the aspect ratio are stored,
		// so a run-time member given a key by mistake would turn up here.
		for (const char* section : {"EmuCore", "EmuCore/GS"})
		{
			for (const auto& [key, value] : out.GetKeyValueList(section))
				EXPECT_FALSE(key.starts_with("Runtime")) << key;
		}
	}

	TEST_F(ConfigStoreTest, SkipDrawEndIsNeverBelowItsStart)
	{
		MemorySettingsInterface si;
		// An end of 50 lies below the start of 100 and is raised to 100; the start is not lowered
		// to meet it.
		si.SetIntValue("EmuCore/GS", "UserHacks_SkipDraw_Start", 100);
		si.SetIntValue("EmuCore/GS", "UserHacks_SkipDraw_End", 50);
		WexloConfig config;
		loadFrom(config, si);
		EXPECT_EQ(config.GS.UserHacks_SkipDraw_Start, 100);
		EXPECT_EQ(config.GS.UserHacks_SkipDraw_End, 100);
	}

	TEST_F(ConfigStoreTest, DumpFoldersResolveAgainstTheDataFolder)
	{
		struct Row
		{
			const char* stored;
			std::string expected;
		};
		// A relative path is joined to the data folder and an absolute one is left alone. An empty
		// path must stay empty and not become the data folder itself, because emptiness is how the
		// draw dumping rule sees that no folder was set.
		const std::vector<Row> rows = {
			{"dumps/hw", EmuFolders::DataRoot + "/dumps/hw"},
			{"/abs/dumps", "/abs/dumps"},
			{"", ""},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.stored);
			MemorySettingsInterface si;
			// Both folders get the same text, so one row checks that the two keys follow the same
			// rule.
			si.SetStringValue("EmuCore/GS", "HWDumpDirectory", row.stored);
			si.SetStringValue("EmuCore/GS", "SWDumpDirectory", row.stored);
			WexloConfig config;
			loadFrom(config, si);
			EXPECT_EQ(config.GS.HWDumpDirectory, row.expected);
			EXPECT_EQ(config.GS.SWDumpDirectory, row.expected);
		}
	}

	TEST_F(ConfigStoreTest, DrawDumpingWithoutAFolderIsSwitchedOffWithOneError)
	{
		const std::string message = "Draw dumping is enabled but directory is unconfigured, please set one.";
		MemorySettingsInterface si;
		si.SetBoolValue("EmuCore/GS", "DumpGSData", true);
		// One of the two folders is not enough: the software folder has no key, so the load turns
		// dumping off in the record although the store says true.
		si.SetStringValue("EmuCore/GS", "HWDumpDirectory", "/hw");

		// The capture has to exist before the load, as the message is logged during it.
		LogCapture log;
		WexloConfig config;
		loadFrom(config, si);
		EXPECT_FALSE(config.GS.DumpGSData);
		EXPECT_EQ(countOccurrences(log.text(), message), 1);

		// With the second folder present the same store keeps the flag on. A new record is used,
		// so nothing is left from the first load.
		si.SetStringValue("EmuCore/GS", "SWDumpDirectory", "/sw");
		WexloConfig configured;
		loadFrom(configured, si);
		EXPECT_TRUE(configured.GS.DumpGSData);
	}

	TEST_F(ConfigStoreTest, SoundDebugFlagsNeedTheMasterSwitch)
	{
		MemorySettingsInterface si;
		si.SetBoolValue("SPU2/Debug", "Global_Enable", false);
		// The flag is stored as true while the master switch is off, so it must read as off. The
		// random records always set the master bit for the same reason.
		si.SetBoolValue("SPU2/Debug", "Dump_Regs", true);
		WexloConfig config;
		loadFrom(config, si);
		EXPECT_FALSE(config.SPU2.Dump_Regs);

		// The same store gives the flag once the switch is on, which shows that the first load
		// ignored the stored value and did not remove it.
		si.SetBoolValue("SPU2/Debug", "Global_Enable", true);
		loadFrom(config, si);
		EXPECT_TRUE(config.SPU2.Dump_Regs);
	}

	TEST_F(ConfigStoreTest, UnknownSoundNamesLeaveTheMembers)
	{
		struct Row
		{
			const char* backend;
			const char* sync;
			AudioBackend expectedBackend;
			SPU2SyncMode expectedSync;
		};
		// Names match by exact case, so "sdl" and "timestretch" count as unknown. The two settings
		// are judged apart: the last row rejects its backend and still takes its sync mode.
		const std::vector<Row> rows = {
			{"SDL", "Disabled", AudioBackend::SDL, SPU2SyncMode::Disabled},
			{"Foo", "timestretch", AudioBackend::Null, SPU2SyncMode::Disabled},
			{"sdl", "TimeStretch", AudioBackend::Null, SPU2SyncMode::TimeStretch},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(std::string(row.backend) + "/" + row.sync);
			MemorySettingsInterface si;
			si.SetStringValue("SPU2/Output", "Backend", row.backend);
			si.SetStringValue("SPU2/Output", "SyncMode", row.sync);
			WexloConfig config;
			// Known starting values make "left as it was" something the rows can state.
			config.SPU2.Backend = AudioBackend::Null;
			config.SPU2.SyncMode = SPU2SyncMode::Disabled;
			loadFrom(config, si);
			EXPECT_EQ(config.SPU2.Backend, row.expectedBackend);
			EXPECT_EQ(config.SPU2.SyncMode, row.expectedSync);
		}
	}

	// The four stored addresses all differ, so a value loaded into a neighbouring member would be
	// caught.
	TEST_F(ConfigStoreTest, NetworkAddressesLoadIntoTheirOwnMembers)
	{
		MemorySettingsInterface si;
		si.SetStringValue("DEV9/Eth", "PS2IP", "192.168.1.2");
		si.SetStringValue("DEV9/Eth", "Mask", "255.255.255.0");
		si.SetStringValue("DEV9/Eth", "Gateway", "192.168.1.1");
		si.SetStringValue("DEV9/Eth", "DNS1", "8.8.4.4");

		WexloConfig config;
		const u8 previous[4] = {9, 9, 9, 9};
		std::memcpy(config.DEV9.DNS2, previous, 4);
		loadFrom(config, si);

		const u8 ps2ip[4] = {192, 168, 1, 2}, mask[4] = {255, 255, 255, 0}, gateway[4] = {192, 168, 1, 1}, dns1[4] = {8, 8, 4, 4},
				 zero[4] = {0, 0, 0, 0};
		// The arrays are compared by content with memcmp, because EXPECT_EQ on them would compare
		// their addresses.
		EXPECT_EQ(0, std::memcmp(config.DEV9.PS2IP, ps2ip, 4));
		EXPECT_EQ(0, std::memcmp(config.DEV9.Mask, mask, 4));
		EXPECT_EQ(0, std::memcmp(config.DEV9.Gateway, gateway, 4));
		EXPECT_EQ(0, std::memcmp(config.DEV9.DNS1, dns1, 4));
		// A missing key is 0.0.0.0, not the address the record held.
		EXPECT_EQ(0, std::memcmp(config.DEV9.DNS2, zero, 4));
	}

	TEST_F(ConfigStoreTest, MalformedAddressLoadsAsZeroWithOneError)
	{
		// Covers too few parts, no number at all and an empty value. An empty value is an error,
		// unlike a key that is not there.
		for (const char* text : {"1.2.3", "abc", ""})
		{
			SCOPED_TRACE(text);
			MemorySettingsInterface si;
			si.SetStringValue("DEV9/Eth", "PS2IP", text);
			WexloConfig config;
			// A first byte other than zero, so that a load which left the member alone would fail.
			config.DEV9.PS2IP[0] = 10;
			LogCapture log;
			loadFrom(config, si);
			const u8 zero[4] = {0, 0, 0, 0};
			EXPECT_EQ(0, std::memcmp(config.DEV9.PS2IP, zero, 4));
			// The other addresses have no keys here, so a count of exactly one also shows that
			// absent addresses load as zero without a message.
			EXPECT_EQ(countOccurrences(log.text(), "Invalid IP address in settings file"), 1);
		}
	}

	TEST_F(ConfigStoreTest, HostListSavesCountAndOneSectionPerEntry)
	{
		WexloConfig config;
		for (int i = 0; i < 3; i++)
		{
			WexloConfig::DEV9Options::HostEntry entry;
			entry.Url = "host" + std::to_string(i);
			entry.Address[3] = static_cast<u8>(i + 1);
			entry.Enabled = i != 1;
			config.DEV9.EthHosts.push_back(entry);
		}
		MemorySettingsInterface si;
		{
			SettingsSaveWrapper wrap(si);
			config.LoadSave(wrap);
		}
		// The fallback of -1 separates a count that was not written from a real 0.
		EXPECT_EQ(si.GetIntValue("DEV9/Eth/Hosts", "Count", -1), 3);
		EXPECT_EQ(si.GetStringValue("DEV9/Eth/Hosts/Host0", "Url", ""), "host0");
		EXPECT_EQ(si.GetStringValue("DEV9/Eth/Hosts/Host2", "Address", ""), "0.0.0.3");
		EXPECT_FALSE(si.ContainsValue("DEV9/Eth/Hosts/Host3", "Url"));

		// Loading replaces the list, so nothing is appended twice; with EthLogDNS each enabled entry is logged.
		si.SetBoolValue("DEV9/Eth", "EthLogDNS", true);
		LogCapture log;
		// The record still holds its three hosts. If the load appended, the size would be 6.
		loadFrom(config, si);
		ASSERT_EQ(config.DEV9.EthHosts.size(), 3u);
		EXPECT_EQ(config.DEV9.EthHosts[2].Address[3], 3);
		EXPECT_FALSE(config.DEV9.EthHosts[1].Enabled);
		const std::string text = log.text();
		EXPECT_NE(text.find("DEV9: Host entry 0: url host0 mapped to 0.0.0.1"), std::string::npos);
		// Entry 1 is disabled, so it is loaded into the list but must not be logged as a mapping.
		EXPECT_EQ(text.find("Host entry 1:"), std::string::npos);

		// The Host0 to Host2 sections are still in the store, so an empty list afterwards shows
		// that Count decides how many entries are read, not the sections present.
		si.SetIntValue("DEV9/Eth/Hosts", "Count", 0);
		loadFrom(config, si);
		EXPECT_TRUE(config.DEV9.EthHosts.empty());
	}

	TEST_F(ConfigStoreTest, UnknownControllerTypeDisconnectsThePort)
	{
		MemorySettingsInterface si;
		// An unknown name is logged and treated as disconnected, without stopping the next port
		// from loading its own type. The third port has no key and is disconnected as well.
		si.SetStringValue("Pad1", "Type", "Foo");
		si.SetStringValue("Pad2", "Type", "Guitar");
		WexloConfig config;
		LogCapture log;
		loadFrom(config, si);
		EXPECT_EQ(config.Pad.Ports[0], Pad::ControllerType::NotConnected);
		EXPECT_EQ(config.Pad.Ports[1], Pad::ControllerType::Guitar);
		EXPECT_EQ(config.Pad.Ports[2], Pad::ControllerType::NotConnected);
		EXPECT_NE(log.text().find("Invalid controller type Foo specified in config, disconnecting."), std::string::npos);
	}

	TEST_F(ConfigStoreTest, UsbPortWithoutKnownDeviceReadsNoSubtype)
	{
		MemorySettingsInterface si;
		si.SetStringValue("USB1", "Type", "NoSuchDevice");
		// A key that a careless load might pick up: with no known device, the subtype must not be
		// read from it.
		si.SetUIntValue("USB1", "None_subtype", 5);
		WexloConfig config;
		// Both members start with values that tell the outcomes apart: the type must change from 0
		// to -1, while the subtype must stay 7 and not become 5.
		config.USB.Ports[0].DeviceType = 0;
		config.USB.Ports[0].DeviceSubtype = 7;
		loadFrom(config, si);
		EXPECT_EQ(config.USB.Ports[0].DeviceType, -1);
		EXPECT_EQ(config.USB.Ports[0].DeviceSubtype, 7u);
	}

	TEST_F(ConfigStoreTest, SymbolListsSaveCountsAndNumberedSections)
	{
		WexloConfig config;
		// Two entries in one list and one in the other, so a count or section name shared between
		// the lists by mistake would show. Entries are numbered from 0.
		config.DebuggerAnalysis.SymbolSources = {{"first", true}, {"second", false}};
		config.DebuggerAnalysis.ExtraSymbolFiles = {{"/x.sym", "0x100", "always"}};
		MemorySettingsInterface si;
		{
			SettingsSaveWrapper wrap(si);
			config.LoadSave(wrap);
		}
		EXPECT_EQ(si.GetIntValue("Debugger/Analysis/SymbolSources", "Count", -1), 2);
		EXPECT_EQ(si.GetStringValue("Debugger/Analysis/SymbolSources/0", "Name", ""), "first");
		EXPECT_EQ(si.GetStringValue("Debugger/Analysis/SymbolSources/1", "Name", ""), "second");
		EXPECT_EQ(si.GetStringValue("Debugger/Analysis/ExtraSymbolFiles/0", "BaseAddress", ""), "0x100");

		// Loads into an empty record, so equal lists must have come from the numbered sections.
		WexloConfig fresh;
		loadFrom(fresh, si);
		expectSameSymbolLists(fresh.DebuggerAnalysis, config.DebuggerAnalysis);
	}

	// An in-memory store that notes the floating-point control word in force at every call made to it.
	class FpProbeStore final : public SettingsInterface
	{
	public:
		// One word is added per call, in call order. It is mutable because the getters are const
		// and still have to record.
		mutable std::vector<jxo::platform::FpControlWord> words;

		// The comma operator runs note() first and then returns the store's result. The other
		// methods follow the same pattern; an override that forwards without note() would hide a
		// call made under the wrong control word.
		bool Save(Error* error) override { return note(), m_store.Save(error); }
		void Clear() override { note(), m_store.Clear(); }
		bool IsEmpty() override { return note(), m_store.IsEmpty(); }

		bool GetIntValue(const char* s, const char* k, int* v) const override { return note(), m_store.GetIntValue(s, k, v); }
		bool GetUIntValue(const char* s, const char* k, u32* v) const override { return note(), m_store.GetUIntValue(s, k, v); }
		bool GetFloatValue(const char* s, const char* k, float* v) const override
		{
			return note(), m_store.GetFloatValue(s, k, v);
		}
		bool GetDoubleValue(const char* s, const char* k, double* v) const override
		{
			return note(), m_store.GetDoubleValue(s, k, v);
		}
		bool GetBoolValue(const char* s, const char* k, bool* v) const override { return note(), m_store.GetBoolValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, std::string* v) const override
		{
			return note(), m_store.GetStringValue(s, k, v);
		}
		bool GetStringValue(const char* s, const char* k, SmallStringBase* v) const override
		{
			return note(), m_store.GetStringValue(s, k, v);
		}

		void SetIntValue(const char* s, const char* k, int v) override { note(), m_store.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, u32 v) override { note(), m_store.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { note(), m_store.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { note(), m_store.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { note(), m_store.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override { note(), m_store.SetStringValue(s, k, v); }

		std::vector<std::string> GetStringList(const char* s, const char* k) const override
		{
			return note(), m_store.GetStringList(s, k);
		}
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& items) override
		{
			note(), m_store.SetStringList(s, k, items);
		}
		bool RemoveFromStringList(const char* s, const char* k, const char* item) override
		{
			return note(), m_store.RemoveFromStringList(s, k, item);
		}
		bool AddToStringList(const char* s, const char* k, const char* item) override
		{
			return note(), m_store.AddToStringList(s, k, item);
		}
		std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* s) const override
		{
			return note(), m_store.GetKeyValueList(s);
		}
		void SetKeyValueList(const char* s, const std::vector<std::pair<std::string, std::string>>& items) override
		{
			note(), m_store.SetKeyValueList(s, items);
		}
		bool ContainsValue(const char* s, const char* k) const override { return note(), m_store.ContainsValue(s, k); }
		void DeleteValue(const char* s, const char* k) override { note(), m_store.DeleteValue(s, k); }
		void ClearSection(const char* s) override { note(), m_store.ClearSection(s); }
		void RemoveSection(const char* s) override { note(), m_store.RemoveSection(s); }
		void RemoveEmptySections() override { note(), m_store.RemoveEmptySections(); }

	private:
		// Reads the control word of the calling thread at the moment of the call, which is the
		// state the number conversions of the walk would run under.
		void note() const { words.push_back(jxo::platform::readFpControl()); }

		// A real store does the work, so the walk reads, writes and deletes as usual while it is
		// being watched.
		MemorySettingsInterface m_store;
	};

	TEST_F(ConfigStoreTest, CopyAndClearWalkTheStoresUnderTheDefaultFpState)
	{
		struct Row
		{
			const char* name;
			// A plain function pointer is enough, since the lambdas in the table capture nothing.
			void (*run)(FpProbeStore& probe);
		};
		// The probe stands in turn as destination, as source and as the store being cleared, so
		// each store that these calls touch is observed.
		const Row rows[] = {
			{"copy into",
				[](FpProbeStore& probe)
				{
					MemorySettingsInterface src;
					WexloConfig::CopyConfiguration(&probe, src);
				}},
			{"copy from",
				[](FpProbeStore& probe)
				{
					MemorySettingsInterface dest;
					WexloConfig::CopyConfiguration(&dest, probe);
				}},
			{"clear", [](FpProbeStore& probe) { WexloConfig::ClearConfiguration(&probe); }},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			FpProbeStore probe;
			// Restores the thread's control word at the end of each pass, so the altered state
			// reaches neither the next row nor later tests.
			jxo::platform::FpControlScope scope;
			// Round toward zero with flush-to-zero and denormals-are-zero: nothing of it may reach the walk.
			jxo::platform::writeFpControl(jxo::platform::kFpControlDefault | jxo::platform::kFpRoundingMask |
				jxo::platform::kFpFlushToZero | jxo::platform::kFpDenormalsAreZero);
			// Read back after the write, so the comparison uses the word the processor really
			// holds.
			const jxo::platform::FpControlWord callers = jxo::platform::readFpControl();
			row.run(probe);
			// Taken straight after the run, before the test macros execute any code of their own.
			const jxo::platform::FpControlWord after = jxo::platform::readFpControl();
			EXPECT_EQ(after, callers);

			// A run that never touched the probe would have no wrong words and pass for nothing.
			// The message below also reads the first word, which needs at least one.
			ASSERT_FALSE(probe.words.empty());
			size_t others = 0;
			for (const jxo::platform::FpControlWord word : probe.words)
				others += word != jxo::platform::kFpControlDefault;
			EXPECT_EQ(others, 0u) << "of " << probe.words.size() << " calls, first word 0x" << std::hex << probe.words.front();
		}
	}

	// Saving must write the numbers as they are and leave the record unchanged; the range of 3 to
	// 30 is applied when they are read. So 1 and 100 reach the store, and a record loaded from it
	// holds 3 and 30.
	TEST_F(ConfigStoreTest, NotificationDurationsAreClampedOnLoadOnly)
	{
		WexloConfig config;
		config.Achievements.NotificationsDuration = 1;
		config.Achievements.LeaderboardsDuration = 100;
		MemorySettingsInterface si;
		{
			SettingsSaveWrapper wrap(si);
			config.LoadSave(wrap);
		}
		EXPECT_EQ(si.GetUIntValue("Achievements", "NotificationsDuration", 0u), 1u);
		EXPECT_EQ(si.GetUIntValue("Achievements", "LeaderboardsDuration", 0u), 100u);
		EXPECT_EQ(config.Achievements.NotificationsDuration, 1u);
		EXPECT_EQ(config.Achievements.LeaderboardsDuration, 100u);

		WexloConfig loaded;
		loadFrom(loaded, si);
		EXPECT_EQ(loaded.Achievements.NotificationsDuration, 3u);
		EXPECT_EQ(loaded.Achievements.LeaderboardsDuration, 30u);
	}

	TEST_F(ConfigStoreTest, PerGameStoresLoseThePatchSwitches)
	{
		MemorySettingsInterface si;
		si.SetBoolValue("EmuCore", "EnableWideScreenPatches", true);
		si.SetBoolValue("EmuCore", "EnableNoInterlacingPatches", true);
		// A neighbouring key in the same section, which shows that the two patch switches are
		// removed one by one and not by clearing the section.
		si.SetBoolValue("EmuCore", "EnableCheats", true);
		WexloConfig::ClearInvalidPerGameConfiguration(&si);
		// The keys must be gone altogether. A stored false would still count as a value here and
		// fail.
		EXPECT_FALSE(si.ContainsValue("EmuCore", "EnableWideScreenPatches"));
		EXPECT_FALSE(si.ContainsValue("EmuCore", "EnableNoInterlacingPatches"));
		EXPECT_TRUE(si.ContainsValue("EmuCore", "EnableCheats"));
	}

} // namespace
