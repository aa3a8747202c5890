// The SDL source's binding text on real SDL2 with virtual controllers of each kind: reading binding
// text into keys, the stored, displayed and icon forms of keys, the face-button migration of the older
// text (through the source and through the input manager), the default generic mapping, and key text
// asked for while pads come and go. Whatever touches the process-wide migration notice runs in a child.
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/SDLInputCompat.h"
#include "wexlo/Input/SDLInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"
#include "wexlo/Host.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using quorel::testing::VirtualPad;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace
{

	// Counts calls to the commit hook below. SetUp sets it back to 0, so a test that polls twice
	// and still reads 1 has shown that the settings change ran once.
	int g_commits = 0;
	// Optional handler run by the disconnect hook. Handlers capture locals of a test body by
	// reference, so it has to be emptied before those locals go away.
	std::function<void()> g_on_disconnect;
	// Base settings layer, handed to Host by pointer once per process. It therefore has static
	// lifetime and is cleared between tests rather than replaced.
	MemorySettingsInterface g_base;

} // namespace

// The host side of a settings commit, supplied by the test: nothing is written out, the call is
// counted and success is reported.
bool Host::CommitBaseSettingChanges()
{
	g_commits++;
	return true;
}

// Reached from inside the source's PollEvents when a pad goes away, so the handler runs in the
// middle of that call. The key and the name are not used.
void Host::OnInputDeviceDisconnected(InputBindingKey, std::string_view)
{
	if (g_on_disconnect)
		g_on_disconnect();
}

struct SDLInputSourceTestAccess
{
	// Gives the source's own list, not a copy: the players whose old face letters were read while
	// no pad with labels was open for them. Asking again for a player already listed adds no
	// second entry.
	static std::vector<u32>& Pending(SDLInputSource& source) { return source.m_pending_migration_players; }
};

namespace
{

	// Flattens a key into one comparable line, so that a failed expectation shows every part at
	// once. Full axis 9 of player 0, inverted and read from old text, gives "SDL-0 Axis 9 Full ~
	// legacy"; no key gives "none".
	std::string KeyDesc(const std::optional<InputBindingKey>& key)
	{
		if (!key)
			return "none";
		// Both tables are indexed by the enum's numeric value, so their order and length must
		// follow InputElementKind and InputPolarity.
		static constexpr const char* kinds[] = {"Button", "Axis", "Hat", "Motor", "Haptic"};
		static constexpr const char* signs[] = {"", " -", " Full"};
		std::string text = fmt::format("SDL-{} {} {}", key->device(), kinds[static_cast<u32>(key->element())], key->code());
		// Polarity is printed for axes alone. A positive half adds nothing, so "Axis 1" is the
		// plus side and "Axis 1 -" the minus side.
		if (key->element() == InputElementKind::Axis)
			text += signs[static_cast<u32>(key->polarity())];
		if (key->inverted())
			text += " ~";
		if (key->legacy_text())
			text += " legacy";
		return text;
	}

	// SDL derives the controller type from the vendor and product ids, so it is the id pair, not
	// the name, that leads to the labels and glyphs the tables expect.
	VirtualPad::Desc Pad(const char* name, std::uint16_t vendor, std::uint16_t product, int axes = 6, int buttons = 15)
	{
		VirtualPad::Desc desc;
		desc.name = name;
		desc.vendor = vendor;
		desc.product = product;
		desc.axes = axes;
		desc.buttons = buttons;
		return desc;
	}

	VirtualPad::Desc PS4Pad()
	{
		return Pad("PS4 Pad", 0x054c, 0x09cc);
	}
	VirtualPad::Desc PS5Pad()
	{
		return Pad("PS5 Pad", 0x054c, 0x0ce6);
	}
	VirtualPad::Desc XboxOnePad()
	{
		return Pad("Xbox One Pad", 0x045e, 0x02ea);
	}
	VirtualPad::Desc SwitchProPad()
	{
		return Pad("Switch Pro Pad", 0x057e, 0x2009);
	}
	// Sixteen axes: the six of a gamepad and then ten more, raw axes 6 to 15, which the source
	// reads as the pressure of the face buttons, shoulders and D-pad.
	VirtualPad::Desc SixaxisPad()
	{
		return Pad("PS3 Pad", 0x054c, 0x0268, 16, 11);
	}

	// A device that SDL does not open as a gamepad. Its inputs have no gamepad names and are
	// reported as JoyButton, JoyAxis and Hat; it has no rumble, and the source offers no generic
	// mapping for it.
	VirtualPad::Desc RawStick()
	{
		VirtualPad::Desc desc;
		desc.name = "Raw Stick";
		desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
		desc.vendor = 0x1234;
		desc.product = 0x5678;
		desc.axes = 2;
		desc.buttons = 4;
		desc.hats = 1;
		desc.rumble = false;
		return desc;
	}

	// One row: binding text in; the key read; its stored, displayed and icon forms (unused where no key).
	struct Row
	{
		const char* text;
		const char* key;
		const char* stored = "";
		const char* display = "";
		const char* icon = "";
	};

	class SDLTextTest : public quorel::testing::TempDirTest
	{
	protected:
		// The environment has to be set before Initialize starts SDL, which reads it then. The
		// process-wide state is also reset here, because an earlier test may have left its own
		// values behind.
		void SetUp() override
		{
			::setenv("SDL_VIDEODRIVER", "dummy", 1);
			// Only the test's virtual controllers, never a device of the machine.
			::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
			EmuFolders::DataRoot = tmp.path().string();
			EmuFolders::Resources = tmp.path().string();
			EmuFolders::UserResources = EmuFolders::Resources;
			// The base settings layer lives for the whole process; each test starts with it empty.
			[[maybe_unused]] static const bool base_installed = (Host::Internal::SetBaseSettingsLayer(&g_base), true);
			g_base.Clear();
			g_commits = 0;
			g_on_disconnect = {};
			// The glyph preference outlives a test: the icon test ends with Generic selected,
			// which would change the icons expected by later ones.
			InputManager::SetGamepadIconPreference(InputLayout::Unknown);
			// The third service is the request to reload bindings; counting it shows when the
			// source wants waiting text to be read again.
			InputManager::Internal::SetVMServices({[] { return false; }, [] { return false; }, [this](bool) { reloads++; }});
			InputManager::Internal::SetFullscreenUIServices({});
			// Initialize is given the settings lock already held. It is released when SetUp
			// returns, so that test bodies can take the mutex themselves.
			std::unique_lock lock(settings_mutex);
			ASSERT_TRUE(source().Initialize(settings, lock));
		}

		// Order matters. The handler goes first, since it may refer to locals of the finished test
		// body; the virtual pads go next, while SDL is still running; the source is shut down
		// last.
		void TearDown() override
		{
			g_on_disconnect = {};
			pads.clear();
			source().Shutdown();
		}

		// Every helper reaches the source through this call, so a derived fixture can run the same
		// helpers and setup on a source it does not own.
		virtual SDLInputSource& source() { return own_source; }

		// Adds the pad and polls, so that the source has opened it before the caller asks for
		// text. The reference stays valid when more pads are plugged, because the vector holds
		// pointers; it ends with pads.clear().
		VirtualPad& Plug(const VirtualPad::Desc& desc)
		{
			pads.push_back(std::make_unique<VirtualPad>(desc));
			source().PollEvents();
			source().PollEvents();
			return *pads.back();
		}

		// Splits "SDL-0/FaceSouth" at the first slash into the device and binding halves that
		// ParseKeyString takes. "SDL-0/" gives an empty binding half, which must yield no key.
		std::optional<InputBindingKey> Parse(std::string_view text)
		{
			const size_t slash = text.find('/');
			return source().ParseKeyString(text.substr(0, slash), text.substr(slash + 1));
		}

		// With migration set, the key is written as it is when old text is replaced in the
		// settings; this matters for the inversion mark. The view belongs to a temporary, so it is
		// copied into a string before that ends.
		std::string Stored(InputBindingKey key, bool migration = false)
		{
			return std::string(source().ConvertKeyToString(key, false, migration).view());
		}
		std::string Display(InputBindingKey key) { return std::string(source().ConvertKeyToString(key, true, false).view()); }
		std::string Icon(InputBindingKey key) { return std::string(source().ConvertKeyToIcon(key).view()); }

		// Checks use EXPECT, so one bad row does not hide the rest. A row that should give no key
		// but does is compared with the empty defaults as well, and so fails on its text too.
		void CheckRows(const char* kind, const std::vector<Row>& rows)
		{
			for (const Row& row : rows)
			{
				SCOPED_TRACE(fmt::format("{}: {}", kind, row.text));
				const std::optional<InputBindingKey> key = Parse(row.text);
				EXPECT_EQ(KeyDesc(key), row.key);
				if (!key)
					continue;
				EXPECT_EQ(Stored(*key), row.stored);
				EXPECT_EQ(Display(*key), row.display);
				EXPECT_EQ(Icon(*key), row.icon);
			}
		}

		// Runs the body in a child process, where the once-per-process notice is still to be given.
		std::string InChild(const std::function<void()>& body)
		{
			// SetUp has already run, so the body starts with a ready source. Counters, settings
			// and pads changed in the child do not reach the parent, so the body must check them
			// itself; the exit code carries its failures back.
			const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
				[&]
				{
					body();
					// The child ends here without reaching TearDown, so it repeats the same order:
					// pads first, then the source.
					pads.clear();
					source().Shutdown();
					return ::testing::Test::HasFailure() ? 1 : 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			return out.output;
		}

		// Stands for the settings lock. It guards Initialize and the changes of settings layer in
		// the manager tests.
		std::mutex settings_mutex;
		MemorySettingsInterface settings;
		SDLInputSource own_source;
		std::vector<std::unique_ptr<VirtualPad>> pads;
		int reloads = 0;
	};

	// With no pad open the generic names and glyphs apply. The rows also fix the numbering: named
	// buttons take codes 0 to 25 and JoyButton0 is 26; gamepad axes take 0 to 5, so JoyAxis3 is 9;
	// a hat code is hat times 4 plus direction, so Hat2North is 8 and Hat0West is 3. Displayed raw
	// numbers count from 1, stored ones from 0.
	TEST_F(SDLTextTest, TextWithNoPadOpen)
	{
		// The largest numbers test the 32-bit code: 4294967270 + 26 and 1073741824 * 4 both come
		// to 2^32, so neither gives a key. The player number is kept in 8 bits, so 300 reads as
		// 300 - 256 = 44. Old ButtonN text has its own numbering: Button0 is Guide, and Button21
		// is the first raw button, code 26. Trailing text after a raw axis number is dropped when
		// stored.
		CheckRows("none open",
			{
				{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 Face South", "SDL-0  \u21A7"},
				{"SDL-0/Start", "SDL-0 Button 6", "SDL-0/Start", "SDL-0 Start", "SDL-0  \u21FB"},
				{"SDL-0/Misc6", "SDL-0 Button 25", "SDL-0/Misc6", "SDL-0 Misc 6", ""},
				{"SDL-1/-LeftY", "SDL-1 Axis 1 -", "SDL-1/-LeftY", "SDL-1 -Left Y", "SDL-1  \u21BE"},
				{"SDL-1/+LeftY", "SDL-1 Axis 1", "SDL-1/+LeftY", "SDL-1 +Left Y", "SDL-1  \u21C2"},
				{"SDL-1/+LeftY~", "none"},
				{"SDL-0/FullRightTrigger", "SDL-0 Axis 5 Full", "SDL-0/FullRightTrigger", "SDL-0 Right Trigger", ""},
				{"SDL-0/+RightTrigger", "SDL-0 Axis 5", "SDL-0/+RightTrigger", "SDL-0 Right Trigger", "SDL-0  \u21DD"},
				{"SDL-0/FullJoyAxis3~", "SDL-0 Axis 9 Full ~", "SDL-0/FullJoyAxis3~", "SDL-0 Full Axis 4~", ""},
				{"SDL-0/-JoyAxis0", "SDL-0 Axis 6 -", "SDL-0/-JoyAxis0", "SDL-0 -Axis 1", ""},
				{"SDL-0/+JoyAxis2x", "SDL-0 Axis 8", "SDL-0/+JoyAxis2", "SDL-0 +Axis 3", ""},
				{"SDL-0/FullJoyAxis", "none"},
				{"SDL-0/Hat0West", "SDL-0 Hat 3", "SDL-0/Hat0West", "SDL-0 Hat 1 West", ""},
				{"SDL-0/Hat2North", "SDL-0 Hat 8", "SDL-0/Hat2North", "SDL-0 Hat 3 North", ""},
				{"SDL-0/Hat0Up", "none"},
				{"SDL-0/HatNorth", "none"},
				{"SDL-0/Hat1073741824North", "none"}, // its code would not fit
				{"SDL-2/JoyButton0", "SDL-2 Button 26", "SDL-2/JoyButton0", "SDL-2 Button 1", ""},
				{"SDL-2/JoyButton4294967270", "none"},
				{"SDL-2/JoyButtonX", "none"},
				{"SDL-0/Button21", "SDL-0 Button 26 legacy", "SDL-0/JoyButton0", "SDL-0 Button 1", ""},
				{"SDL-0/Button0", "SDL-0 Button 5 legacy", "SDL-0/Guide", "SDL-0 Guide", "SDL-0  \u21F9"},
				{"SDL-0/+Axis2~", "SDL-0 Axis 2 ~ legacy", "SDL-0/+RightX", "SDL-0 +Right X", "SDL-0  \u21C1"},
				{"SDL-0/-Axis7", "SDL-0 Axis 7 - legacy", "SDL-0/-JoyAxis1", "SDL-0 -Axis 2", ""},
				{"SDL-0/-Axis", "none"},
				{"SDL-0/FullAxis9~", "SDL-0 Axis 9 Full ~ legacy", "SDL-0/FullJoyAxis3~", "SDL-0 Full Axis 4~", ""},
				{"SDL--1/FaceSouth", "none"},
				{"SDL-x/FaceSouth", "none"},
				{"Pad-0/FaceSouth", "none"},
				{"SDL-0/", "none"},
				{"SDL-300/FaceSouth", "SDL-44 Button 0", "SDL-44/FaceSouth", "SDL-44 Face South", "SDL-44  \u21A7"},
				{"SDL-0/MediumMotor", "none"},
				{"SDL-0/LargeMotor", "SDL-0 Motor 0", "SDL-0/LargeMotor", "SDL-0 Large Motor", ""},
				{"SDL-0/SmallMotor", "SDL-0 Motor 1", "SDL-0/SmallMotor", "SDL-0 Small Motor", ""},
				{"SDL-0/Haptic", "SDL-0 Haptic 0", "SDL-0/Haptic", "SDL-0 Haptic", ""},
				{"SDL-0/facesouth", "none"},
			});
		// A key of another source must come out empty in all three forms, not as SDL text built
		// from its code.
		InputBindingKey keyboard;
		keyboard.set_source(InputSourceType::Keyboard).set_code(5);
		EXPECT_EQ(Stored(keyboard), "");
		EXPECT_EQ(Display(keyboard), "");
		EXPECT_EQ(Icon(keyboard), "");
	}

	// The stored form stays the same whatever pad is open, while the displayed and icon forms take
	// that pad's labels. Pressure names need a full, uninverted axis from raw axis 6 up:
	// FullJoyAxis6 shows "Cross (Pressure)", but +JoyAxis6, FullJoyAxis6~ and FullJoyAxis5 keep
	// plain axis names.
	TEST_F(SDLTextTest, TextFollowsThePadsKind)
	{
		struct Kind
		{
			const char* name;
			VirtualPad::Desc desc;
			std::vector<Row> rows;
		};
		const Kind kinds[] = {
			{"PS4", PS4Pad(),
				{
					{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 Cross", "SDL-0  \u21E3"},
					{"SDL-0/Start", "SDL-0 Button 6", "SDL-0/Start", "SDL-0 Options", "SDL-0  \u21E8"},
					{"SDL-0/DPadUp", "SDL-0 Button 11", "SDL-0/DPadUp", "SDL-0 D-Pad Up", "SDL-0  \u219F"},
					{"SDL-0/Touchpad", "SDL-0 Button 20", "SDL-0/Touchpad", "SDL-0 Touchpad", "SDL-0  \u21E7"},
					{"SDL-0/+RightTrigger", "SDL-0 Axis 5", "SDL-0/+RightTrigger", "SDL-0 R2", "SDL-0  \u21B3"},
				}},
			{"PS5", PS5Pad(),
				{
					{"SDL-0/Back", "SDL-0 Button 4", "SDL-0/Back", "SDL-0 Create", "SDL-0  \u2206"},
					{"SDL-0/Misc1", "SDL-0 Button 15", "SDL-0/Misc1", "SDL-0 Mute", ""},
					{"SDL-0/DPadLeft", "SDL-0 Button 13", "SDL-0/DPadLeft", "SDL-0 D-Pad Left", "SDL-0  \u219E"},
					{"SDL-0/+RightTrigger", "SDL-0 Axis 5", "SDL-0/+RightTrigger", "SDL-0 R2", "SDL-0  \u21B3"},
				}},
			{"Xbox One", XboxOnePad(),
				{
					{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 A", "SDL-0  \u21D3"},
					{"SDL-0/FaceNorth", "SDL-0 Button 3", "SDL-0/FaceNorth", "SDL-0 Y", "SDL-0  \u21D1"},
					{"SDL-0/Back", "SDL-0 Button 4", "SDL-0/Back", "SDL-0 View", "SDL-0  \u21FA"},
					{"SDL-0/Guide", "SDL-0 Button 5", "SDL-0/Guide", "SDL-0 Xbox", "SDL-0  \uE001"},
					{"SDL-0/LeftStick", "SDL-0 Button 7", "SDL-0/LeftStick", "SDL-0 Left Stick", "SDL-0  \u21BA"},
					{"SDL-0/+LeftTrigger", "SDL-0 Axis 4", "SDL-0/+LeftTrigger", "SDL-0 Left Trigger", "SDL-0  \u21DC"},
				}},
			{"Switch Pro", SwitchProPad(),
				{
					{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 B", "SDL-0  \u21D2"},
					{"SDL-0/FaceEast", "SDL-0 Button 1", "SDL-0/FaceEast", "SDL-0 A", "SDL-0  \u21D3"},
					{"SDL-0/Guide", "SDL-0 Button 5", "SDL-0/Guide", "SDL-0 Home", "SDL-0  \u21F9"},
					{"SDL-0/+RightTrigger", "SDL-0 Axis 5", "SDL-0/+RightTrigger", "SDL-0 Right Trigger", "SDL-0  \u219B"},
				}},
			{"PS3 with pressure axes", SixaxisPad(),
				{
					{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 Cross", "SDL-0  \u21E3"},
					{"SDL-0/Back", "SDL-0 Button 4", "SDL-0/Back", "SDL-0 Select", "SDL-0  \u21F7"},
					{"SDL-0/FullJoyAxis6", "SDL-0 Axis 12 Full", "SDL-0/FullJoyAxis6", "SDL-0 Cross (Pressure)", "SDL-0 P\u21E3"},
					{"SDL-0/FullJoyAxis15", "SDL-0 Axis 21 Full", "SDL-0/FullJoyAxis15", "SDL-0 D-Pad Right (Pressure)",
						"SDL-0 P\u21A0"},
					{"SDL-0/FullJoyAxis6~", "SDL-0 Axis 12 Full ~", "SDL-0/FullJoyAxis6~", "SDL-0 Full Axis 7~", ""},
					{"SDL-0/FullJoyAxis5", "SDL-0 Axis 11 Full", "SDL-0/FullJoyAxis5", "SDL-0 Full Axis 6", ""},
					{"SDL-0/+JoyAxis6", "SDL-0 Axis 12", "SDL-0/+JoyAxis6", "SDL-0 +Axis 7", ""},
					{"SDL-0/+RightTrigger", "SDL-0 Axis 5", "SDL-0/+RightTrigger", "SDL-0 R2", "SDL-0  \u21B3"},
				}},
			{"raw joystick", RawStick(),
				{
					{"SDL-0/FaceSouth", "SDL-0 Button 0", "SDL-0/FaceSouth", "SDL-0 Face South", "SDL-0  \u21A7"},
					{"SDL-0/Hat0North", "SDL-0 Hat 0", "SDL-0/Hat0North", "SDL-0 Hat 1 North", ""},
					{"SDL-0/JoyButton3", "SDL-0 Button 29", "SDL-0/JoyButton3", "SDL-0 Button 4", ""},
					{"SDL-0/FullJoyAxis6", "SDL-0 Axis 12 Full", "SDL-0/FullJoyAxis6", "SDL-0 Full Axis 7", ""},
				}},
		};
		for (const Kind& kind : kinds)
		{
			Plug(kind.desc);
			CheckRows(kind.name, kind.rows);
			// The pad must be gone and its removal polled before the next one is plugged, or the
			// next would not become SDL-0, which all rows name.
			pads.clear();
			source().PollEvents();
		}
	}

	TEST_F(SDLTextTest, IconsFollowTheGlyphPreference)
	{
		Plug(PS4Pad());
		// The keys are read once, before the preference changes: the preference affects how a key
		// is drawn, not the key itself.
		const InputBindingKey south = *Parse("SDL-0/FaceSouth");
		const InputBindingKey back = *Parse("SDL-0/Back");
		const InputBindingKey trigger = *Parse("SDL-0/+RightTrigger");
		// Unknown follows the open pad. Playstation is not the same as Unknown on this pad: the
		// Back glyph becomes the one that the table above expects for a PS5 pad.
		struct Case
		{
			InputLayout preference;
			const char *south, *back, *trigger;
		};
		for (const Case& c : {
				 Case{InputLayout::Unknown, "SDL-0  \u21E3", "SDL-0  \u21E6", "SDL-0  \u21B3"},
				 Case{InputLayout::Xbox, "SDL-0  \u21D3", "SDL-0  \u21FA", "SDL-0  \u21DD"},
				 Case{InputLayout::Playstation, "SDL-0  \u21E3", "SDL-0  \u2206", "SDL-0  \u21B3"},
				 Case{InputLayout::Nintendo, "SDL-0  \u21D2", "SDL-0  \u21FD", "SDL-0  \u219B"},
				 // Generic glyphs ignore the pad's labels.
				 Case{InputLayout::Generic, "SDL-0  \u21A7", "SDL-0  \u21FA", "SDL-0  \u21DD"},
			 })
		{
			SCOPED_TRACE(static_cast<int>(c.preference));
			InputManager::SetGamepadIconPreference(c.preference);
			EXPECT_EQ(Icon(south), c.south);
			EXPECT_EQ(Icon(back), c.back);
			EXPECT_EQ(Icon(trigger), c.trigger);
		}
	}

	TEST_F(SDLTextTest, IgnoredInversionIsDroppedOnlyFromTheStoredRawAxisWhenNotMigrating)
	{
		// The raw axis can carry an inversion mark. The second key comes from old text that had
		// one on a gamepad axis; the current spelling has no place for it, so "-Axis2~" is stored
		// as "-RightX" either way.
		const InputBindingKey raw = *Parse("SDL-0/FullJoyAxis3~");
		const InputBindingKey legacy_half = *Parse("SDL-0/-Axis2~");
		for (const bool ignore : {false, true})
		{
			SCOPED_TRACE(ignore);
			g_base.SetBoolValue("InputSources", "IgnoreInversion", ignore);
			EXPECT_EQ(Stored(raw, false), ignore ? "SDL-0/FullJoyAxis3" : "SDL-0/FullJoyAxis3~");
			EXPECT_EQ(Stored(raw, true), "SDL-0/FullJoyAxis3~");
			EXPECT_EQ(Display(raw), "SDL-0 Full Axis 4~");
			// A gamepad axis has no mark to keep.
			EXPECT_EQ(Stored(legacy_half, true), "SDL-0/-RightX");
		}
	}

	// Every key the source's events and its current spellings make: its stored form reads back as itself.
	TEST_F(SDLTextTest, StoredFormsReadBackAsTheSameKey)
	{
		std::vector<InputBindingKey> keys;
		const auto add = [&keys](u32 device, InputElementKind element, u32 code, InputPolarity polarity = InputPolarity::Positive,
							 bool inverted = false)
		{
			InputBindingKey key;
			key.set_source(InputSourceType::SDL)
				.set_device(device)
				.set_element(element)
				.set_code(code)
				.set_polarity(polarity)
				.set_inverted(inverted);
			keys.push_back(key);
		};
		// Values up to the end of the 32-bit range. The last one is button 26 + 4294967269 and
		// also hat 1073741823 West, as 1073741823 * 4 + 3 gives 4294967295; each is the highest
		// that can be written without overflow.
		constexpr u32 kLargeCodes[] = {100, 65535, 1u << 30, 0xFFFFFFFFu};
		// 0 and 255 are the ends of the 8-bit player number; a larger one would wrap and could not
		// read back as itself.
		for (const u32 device : {0u, 7u, 255u})
		{
			std::vector<u32> codes;
			for (u32 c = 0; c < 64; c++)
				codes.push_back(c);
			codes.insert(codes.end(), std::begin(kLargeCodes), std::end(kLargeCodes));
			for (const u32 c : codes)
			{
				add(device, InputElementKind::Button, c);
				add(device, InputElementKind::Hat, c);
				for (const InputPolarity polarity : {InputPolarity::Positive, InputPolarity::Negative, InputPolarity::Full})
				{
					add(device, InputElementKind::Axis, c, polarity);
					// Codes below 6 are gamepad axes, whose spelling takes no "~", so an inverted
					// key there could not read back as itself.
					if (c >= 6)
						add(device, InputElementKind::Axis, c, polarity, true);
				}
			}
			add(device, InputElementKind::Motor, 0);
			add(device, InputElementKind::Motor, 1);
			add(device, InputElementKind::Haptic, 0);
		}

		// And what the events of a gamepad and of a raw joystick report.
		InputManager::SetHook(
			[&keys](InputBindingKey key, float)
			{
				// Collects what the source reports, so that real event keys go through the same
				// round trip as the built ones.
				keys.push_back(key);
				return InputInterceptHook::CallbackResult::Stop;
			});
		VirtualPad& pad = Plug(PS4Pad());
		VirtualPad& stick = Plug(RawStick());
		pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
		pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1000);
		stick.button(3, true);
		stick.axis(1, -1000);
		stick.hat(0, SDL_HAT_LEFT);
		// Counted after both pads are plugged, so keys reported while they were opened are not
		// mistaken for the five inputs just set: two on the gamepad, three on the stick.
		const size_t generated = keys.size();
		source().PollEvents();
		InputManager::RemoveHook();
		ASSERT_GE(keys.size(), generated + 5) << "the events arrived";

		for (const InputBindingKey key : keys)
		{
			const std::string stored = Stored(key);
			SCOPED_TRACE(stored);
			ASSERT_FALSE(stored.empty());
			const std::optional<InputBindingKey> back = Parse(stored);
			ASSERT_TRUE(back.has_value());
			// Compares the whole packed key, so a difference in a part that KeyDesc does not print
			// would fail as well.
			EXPECT_EQ(back->bits, key.bits) << KeyDesc(back) << " vs " << KeyDesc(key);
		}
	}

	TEST_F(SDLTextTest, GenericMappingOfEachKindOfPad)
	{
		// Stands in for SDL's haptic calls. The handle is a made-up non-null pointer that these
		// functions never follow, and a failed effect upload leaves simple rumble as the way to
		// vibrate.
		static constexpr SDLInputCompat::HapticFunctions kRumbleOnly = {
			[](SDL_Joystick*) { return reinterpret_cast<SDL_Haptic*>(0x10); },
			[](SDL_Haptic*) {},
			[](SDL_Haptic*, SDL_HapticEffect*) { return -1; }, // no left/right effect
			[](SDL_Haptic*, int, SDL_HapticEffect*) { return true; },
			[](SDL_Haptic*, int, u32) { return true; },
			[](SDL_Haptic*, int) { return true; },
			[](SDL_Haptic*) { return true; },
			[](SDL_Haptic*) { return true; },
			[](SDL_Haptic*, float, u32) { return true; },
			[](SDL_Haptic*) { return true; },
		};
		using G = GenericInputBinding;
		const InputManager::GenericInputBindingMapping sticks = {
			{G::LeftStickLeft, "SDL-0/-LeftX"},
			{G::LeftStickRight, "SDL-0/+LeftX"},
			{G::LeftStickUp, "SDL-0/-LeftY"},
			{G::LeftStickDown, "SDL-0/+LeftY"},
			{G::RightStickLeft, "SDL-0/-RightX"},
			{G::RightStickRight, "SDL-0/+RightX"},
			{G::RightStickUp, "SDL-0/-RightY"},
			{G::RightStickDown, "SDL-0/+RightY"},
			{G::L2, "SDL-0/+LeftTrigger"},
			{G::R2, "SDL-0/+RightTrigger"},
		};
		const InputManager::GenericInputBindingMapping buttons = {
			{G::Cross, "SDL-0/FaceSouth"},
			{G::Circle, "SDL-0/FaceEast"},
			{G::Square, "SDL-0/FaceWest"},
			{G::Triangle, "SDL-0/FaceNorth"},
			{G::Select, "SDL-0/Back"},
			{G::Analog, "SDL-0/Guide"},
			{G::Start, "SDL-0/Start"},
			{G::L3, "SDL-0/LeftStick"},
			{G::R3, "SDL-0/RightStick"},
			{G::L1, "SDL-0/LeftShoulder"},
			{G::R1, "SDL-0/RightShoulder"},
			{G::DPadUp, "SDL-0/DPadUp"},
			{G::DPadDown, "SDL-0/DPadDown"},
			{G::DPadLeft, "SDL-0/DPadLeft"},
			{G::DPadRight, "SDL-0/DPadRight"},
		};
		// Buttons with a pressure axis are mapped to that axis instead of the digital button; the
		// last five have none and stay buttons.
		const InputManager::GenericInputBindingMapping sixaxis = {
			{G::Cross, "SDL-0/FullJoyAxis6"},
			{G::Circle, "SDL-0/FullJoyAxis7"},
			{G::Square, "SDL-0/FullJoyAxis8"},
			{G::Triangle, "SDL-0/FullJoyAxis9"},
			{G::L1, "SDL-0/FullJoyAxis10"},
			{G::R1, "SDL-0/FullJoyAxis11"},
			{G::DPadUp, "SDL-0/FullJoyAxis12"},
			{G::DPadDown, "SDL-0/FullJoyAxis13"},
			{G::DPadLeft, "SDL-0/FullJoyAxis14"},
			{G::DPadRight, "SDL-0/FullJoyAxis15"},
			{G::Select, "SDL-0/Back"},
			{G::Analog, "SDL-0/Guide"},
			{G::Start, "SDL-0/Start"},
			{G::L3, "SDL-0/LeftStick"},
			{G::R3, "SDL-0/RightStick"},
		};
		const InputManager::GenericInputBindingMapping motors = {
			{G::SmallMotor, "SDL-0/SmallMotor"}, {G::LargeMotor, "SDL-0/LargeMotor"}};
		// Simple haptic rumble has one strength, so both motors share the same key.
		const InputManager::GenericInputBindingMapping haptic = {
			{G::SmallMotor, "SDL-0/Haptic"}, {G::LargeMotor, "SDL-0/Haptic"}};
		// Starts with the entry that the caller's mapping already holds: the source must append to
		// the mapping, not clear it. The comparison is ordered, so the parts must be joined in the
		// order in which they are produced.
		const auto join = [](std::initializer_list<const InputManager::GenericInputBindingMapping*> parts)
		{
			InputManager::GenericInputBindingMapping all = {{G::Unknown, "kept"}};
			for (const auto* part : parts)
				all.insert(all.end(), part->begin(), part->end());
			return all;
		};

		struct Case
		{
			const char* name;
			VirtualPad::Desc desc;
			const SDLInputCompat::HapticFunctions* haptics;
			InputManager::GenericInputBindingMapping expected;
		};
		// No rumble of its own, so the source has to fall back on the haptic functions installed
		// for this case.
		VirtualPad::Desc haptic_pad = Pad("Haptic Pad", 0, 0);
		haptic_pad.rumble = false;
		VirtualPad::Desc quiet_sixaxis = SixaxisPad();
		const Case cases[] = {
			{"gamepad rumble", PS4Pad(), nullptr, join({&sticks, &buttons, &motors})},
			{"haptic only", haptic_pad, &kRumbleOnly, join({&sticks, &buttons, &haptic})},
			{"sixaxis", quiet_sixaxis, nullptr, join({&sticks, &sixaxis, &motors})},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Installed before the pad is plugged, because the source looks for haptics while it
			// opens the device.
			SDLInputCompat::SetHapticFunctions(c.haptics);
			Plug(c.desc);
			InputManager::GenericInputBindingMapping mapping = {{G::Unknown, "kept"}};
			EXPECT_TRUE(source().GetGenericBindingMapping("SDL-0", &mapping));
			EXPECT_EQ(mapping, c.expected);
			// The pad is closed before the real functions return. Otherwise the made-up handle
			// would be passed to SDL itself.
			pads.clear();
			source().PollEvents();
			SDLInputCompat::SetHapticFunctions(nullptr);
		}

		Plug(RawStick());
		// SDL-0 is the raw joystick and SDL-1 has no pad; the other names are not a usable SDL
		// player. All must return false and leave the mapping as it was.
		for (const char* device : {"SDL-0", "SDL-1", "SDL--1", "Keyboard", "SDL-"})
		{
			SCOPED_TRACE(device);
			InputManager::GenericInputBindingMapping mapping = {{G::Unknown, "kept"}};
			EXPECT_FALSE(source().GetGenericBindingMapping(device, &mapping)) << "a raw joystick or no pad";
			EXPECT_THAT(mapping, ElementsAre(std::pair{G::Unknown, std::string("kept")}));
		}
	}

	TEST_F(SDLTextTest, OldFaceLettersOnANintendoPadMoveOnceAndTheSettingsChangeAtTheNextPoll)
	{
		// The layout key is written and committed when the base layer lacks it, and the UI is told
		// if it is already initialized. An existing "off" is kept, with no commit and no call, yet
		// the notice is still given.
		struct Case
		{
			bool ui_initialized;
			const char* layout_before; // null: the base layer lacks it
			const char* layout_after;
			int commits;
			int layout_changes;
		};
		for (const Case c :
			{Case{false, nullptr, "auto", 1, 0}, Case{true, nullptr, "auto", 1, 1}, Case{true, "off", "off", 0, 0}})
		{
			SCOPED_TRACE(fmt::format("ui {} layout {}", c.ui_initialized, c.layout_before ? c.layout_before : "absent"));
			// A child for each case, because the notice is given once per process and a second
			// case in the same one would find it already spent.
			const std::string log = InChild(
				[&]
				{
					int layout_changes = 0;
					InputManager::Internal::SetFullscreenUIServices(
						{[&] { return c.ui_initialized; }, [&] { layout_changes++; }});
					if (c.layout_before)
						g_base.SetStringValue("UI", "SDL2NintendoLayout", c.layout_before);
					Plug(SwitchProPad());

					// Labels B, A, Y, X from south: each old letter names the button carrying it.
					EXPECT_EQ(KeyDesc(Parse("SDL-0/A")), "SDL-0 Button 1 legacy");
					EXPECT_EQ(KeyDesc(Parse("SDL-0/B")), "SDL-0 Button 0 legacy");
					EXPECT_EQ(KeyDesc(Parse("SDL-0/X")), "SDL-0 Button 3 legacy");
					EXPECT_EQ(KeyDesc(Parse("SDL-0/Y")), "SDL-0 Button 2 legacy");
					EXPECT_EQ(Stored(*Parse("SDL-0/A"), true), "SDL-0/FaceEast");
					EXPECT_EQ(g_commits, 0) << "nothing changes before the poll";
					EXPECT_EQ(g_base.ContainsValue("UI", "SDL2NintendoLayout"), c.layout_before != nullptr);

					// The first poll carries out the change. The second shows that it is not
					// repeated: five old letters were read above, and one commit is expected.
					source().PollEvents();
					source().PollEvents();
					std::string layout;
					EXPECT_TRUE(g_base.GetStringValue("UI", "SDL2NintendoLayout", &layout));
					EXPECT_EQ(layout, c.layout_after);
					EXPECT_EQ(g_commits, c.commits);
					EXPECT_EQ(layout_changes, c.layout_changes);
					InputManager::Internal::SetFullscreenUIServices({});
				});
			const std::string notice =
				"ReportInfoAsync: SDL3 Migration: As part of our upgrade to SDL3, we've had to migrate your binds.\nYour "
				"controller did not match the Xbox layout and may need rebinding.\nPlease verify your controller settings and "
				"amend if required.\n";
			// A second search from just past the first match finds any repeat of the notice.
			const size_t first = log.find(notice);
			EXPECT_NE(first, std::string::npos) << log;
			EXPECT_EQ(log.find(notice, first + 1), std::string::npos) << "one notice per process";
		}
	}

	// On this pad A is south and Y is north, as the old letters assumed, so the keys are still
	// marked legacy but no settings change is queued.
	TEST_F(SDLTextTest, OldFaceLettersOnAnXboxLayoutNeedNoNotice)
	{
		const std::string log = InChild(
			[&]
			{
				Plug(XboxOnePad());
				EXPECT_EQ(KeyDesc(Parse("SDL-0/A")), "SDL-0 Button 0 legacy");
				EXPECT_EQ(KeyDesc(Parse("SDL-0/Y")), "SDL-0 Button 3 legacy");
				source().PollEvents();
				EXPECT_EQ(g_commits, 0);
				EXPECT_FALSE(g_base.ContainsValue("UI", "SDL2NintendoLayout"));
			});
		EXPECT_THAT(log, testing::Not(HasSubstr("SDL3 Migration")));
	}

	TEST_F(SDLTextTest, OldFaceLettersWaitForTheirPad)
	{
		// What an old letter means depends on the pad's labels, so with no pad open there is no
		// key and the player is noted as waiting.
		EXPECT_EQ(KeyDesc(Parse("SDL-0/A")), "none");
		EXPECT_EQ(KeyDesc(Parse("SDL-0/B")), "none");
		Plug(RawStick());
		EXPECT_EQ(KeyDesc(Parse("SDL-0/X")), "none") << "a raw joystick has no labels";
		EXPECT_THAT(SDLInputSourceTestAccess::Pending(source()), ElementsAre(0u));
		EXPECT_EQ(reloads, 0);

		Plug(XboxOnePad());
		// The checks that follow depend on this numbering: the raw stick holds player 0, so the
		// gamepad becomes player 1.
		ASSERT_EQ(source().EnumerateDevices().back().first, "SDL-1");
		EXPECT_EQ(reloads, 0) << "player 1 is not waited for";
		EXPECT_EQ(KeyDesc(Parse("SDL-1/B")), "SDL-1 Button 1 legacy");
		EXPECT_EQ(KeyDesc(Parse("SDL-2/B")), "none");
		// Player 1 has a labelled pad, so its letter was read at once and it was not added; player
		// 0 is listed once although three letters were asked for.
		EXPECT_THAT(SDLInputSourceTestAccess::Pending(source()), ElementsAre(0u, 2u));

		pads.clear();
		source().PollEvents();
		Plug(XboxOnePad());
		ASSERT_EQ(source().EnumerateDevices().back().first, "SDL-0");
		// A gamepad as player 0 takes that player off the list and asks for one reload, after
		// which the letter can be read. Player 2 goes on waiting.
		EXPECT_EQ(reloads, 1) << "once, for the player that waited";
		EXPECT_EQ(KeyDesc(Parse("SDL-0/A")), "SDL-0 Button 0 legacy");
		EXPECT_THAT(SDLInputSourceTestAccess::Pending(source()), ElementsAre(2u));
	}

	// The source as the input manager's SDL source, which rewrites the old text where it is stored.
	class SDLTextManagerTest : public SDLTextTest
	{
	protected:
		void SetUp() override
		{
			// The source must exist before the base SetUp runs, as that initializes it through
			// source(). The manager owns it; the raw pointer is kept for the helpers.
			manager_source = new SDLInputSource;
			InputManager::Internal::SetInputSource(InputSourceType::SDL, std::unique_ptr<InputSource>(manager_source));
			SDLTextTest::SetUp();
		}
		void TearDown() override
		{
			// The base TearDown still shuts the source down through the raw pointer, so the
			// manager may drop it only afterwards.
			SDLTextTest::TearDown();
			InputManager::Internal::SetInputSource(InputSourceType::SDL, nullptr);
		}
		SDLInputSource& source() override { return *manager_source; }
		SDLInputSource* manager_source = nullptr;
	};

	// The table is passed without a length, so the row of nulls marks its end. The hotkeys need no
	// handlers, since this test loads bindings and presses nothing.
	constexpr HotkeyInfo kHotkeys[] = {
		{"Jump", "Test", "Jump", nullptr},
		{"Other", "Test", "Other", nullptr},
		{nullptr, nullptr, nullptr, nullptr},
	};

	// The game and input layers both hold the list that was read, "SDL-0/A", so both are
	// rewritten. The base layer's Jump list is different and stays, although "X" is an old letter
	// too; Other is in the current spelling and does not change.
	TEST_F(SDLTextManagerTest, TheOldLetterIsRewrittenInTheLayersHoldingIt)
	{
		InChild(
			[&]
			{
				MemorySettingsInterface game;
				MemorySettingsInterface input;
				{
					std::unique_lock lock(settings_mutex);
					Host::Internal::SetGameSettingsLayer(&game, lock);
					Host::Internal::SetInputSettingsLayer(&input, lock);
				}
				InputManager::Internal::SetHotkeyTables(kHotkeys, nullptr, nullptr);
				game.SetStringList("Hotkeys", "Jump", {"SDL-0/A"});
				input.SetStringList("Hotkeys", "Jump", {"SDL-0/A"});
				g_base.SetStringList("Hotkeys", "Jump", {"SDL-0/X"});
				g_base.SetStringList("Hotkeys", "Other", {"SDL-0/FaceNorth"});
				// Plugged before the reload: without an open pad "A" gives no key, and nothing
				// would be rewritten.
				Plug(SwitchProPad());

				SettingsInterface& si = *Host::GetSettingsInterface();
				InputManager::ReloadBindings(si, si, si, false, false);
				EXPECT_EQ(game.GetStringList("Hotkeys", "Jump"), std::vector<std::string>{"SDL-0/FaceEast"});
				EXPECT_EQ(input.GetStringList("Hotkeys", "Jump"), std::vector<std::string>{"SDL-0/FaceEast"});
				EXPECT_EQ(g_base.GetStringList("Hotkeys", "Jump"), std::vector<std::string>{"SDL-0/X"}) << "it held another list";
				EXPECT_EQ(g_base.GetStringList("Hotkeys", "Other"), std::vector<std::string>{"SDL-0/FaceNorth"});

				// The settings change runs at the manager's next poll, on its thread.
				EXPECT_FALSE(g_base.ContainsValue("UI", "SDL2NintendoLayout"));
				InputManager::PollSources();
				std::string layout;
				EXPECT_TRUE(g_base.GetStringValue("UI", "SDL2NintendoLayout", &layout));
				EXPECT_EQ(layout, "auto");

				InputManager::Internal::SetHotkeyTables(nullptr, nullptr, nullptr);
				// The layers are locals of this body, so Host must let go of them before they are
				// destroyed. The lock is declared after them and so is released first.
				std::unique_lock lock(settings_mutex);
				Host::Internal::SetGameSettingsLayer(nullptr, lock);
				Host::Internal::SetInputSettingsLayer(nullptr, lock);
			});
	}

	// A disconnection is reported while the pad is still listed; a handler that asks for key text must
	// not wait on the list's lock. A deadlock ends the child at its time bound and fails the test.
	TEST_F(SDLTextTest, KeyTextFromTheDisconnectHandler)
	{
		InChild(
			[&]
			{
				Plug(PS4Pad());
				// Read while the pad is open, so the handler works with a finished key and tests
				// text conversion, not just parsing.
				const InputBindingKey south = *Parse("SDL-0/FaceSouth");
				std::vector<std::string> seen;
				g_on_disconnect = [&]
				{
					seen.push_back(Display(south));
					seen.push_back(Icon(south));
					seen.push_back(KeyDesc(Parse("SDL-0/A")));
				};
				pads.clear();
				// Runs the handler. The three results show that the pad's labels are still
				// available at that moment, for an old letter as well.
				source().PollEvents();
				// Emptied before the body returns: seen dies with the body, while the child still
				// has to shut the source down.
				g_on_disconnect = {};
				EXPECT_THAT(seen, ElementsAre("SDL-0 Cross", "SDL-0  \u21E3", "SDL-0 Button 0 legacy"));
				EXPECT_EQ(Display(south), "SDL-0 Face South") << "gone once reported";
			});
	}

	// Key text from a second thread while the polling thread opens and closes pads (meant for a
	// thread-sanitizer build, where a read of the controller list outside its lock is reported).
	TEST_F(SDLTextTest, KeyTextFromAnotherThreadWhilePadsComeAndGo)
	{
		std::atomic<bool> stop{false};
		std::atomic<int> rounds{0};
		std::thread reader(
			[&]
			{
				const InputBindingKey south = *source().ParseKeyString("SDL-0", "FaceSouth");
				const InputBindingKey trigger = *source().ParseKeyString("SDL-0", "+RightTrigger");
				// Its text depends on the pad that is open: a pressure label with the PS3 pad, a
				// plain axis name otherwise. That makes the reader consult the controller list.
				const InputBindingKey pressure = *source().ParseKeyString("SDL-0", "FullJoyAxis6");
				while (!stop.load())
				{
					for (const InputBindingKey key : {south, trigger, pressure})
					{
						const std::string display(source().ConvertKeyToString(key, true, false).view());
						const std::string icon(source().ConvertKeyToIcon(key).view());
						// The rest of the text depends on which pad is open at that instant, so
						// the prefix is the one part that can be checked.
						if (display.rfind("SDL-0 ", 0) != 0)
							ADD_FAILURE() << display;
						(void)icon;
					}
					// Pads come one at a time as player 0, so player 1 has none and each call asks
					// to add it to the waiting list while the other thread polls.
					source().ParseKeyString("SDL-1", "A");
					rounds++;
				}
			});
		for (int i = 0; i < 20; i++)
		{
			// Alternates the two kinds, even rounds PS4 and odd rounds PS3, so that the labels
			// change under the reader and not just the presence of a pad.
			Plug(i % 2 ? SixaxisPad() : PS4Pad());
			pads.clear();
			source().PollEvents();
		}
		// The twenty pads may have come and gone before the reader got going; waiting for ten
		// rounds ensures that it has done its work.
		while (rounds.load() < 10)
			std::this_thread::yield();
		stop = true;
		// Joined before the waiting list is read, as the accessor takes no lock. However many
		// rounds ran, player 1 must be listed once.
		reader.join();
		EXPECT_THAT(SDLInputSourceTestAccess::Pending(source()), ElementsAre(1u));
	}

} // namespace
