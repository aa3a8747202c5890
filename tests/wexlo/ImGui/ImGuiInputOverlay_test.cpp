// The input overlay on the CPU test device: pads and USB devices installed in their ports, and the
// lines the overlay pass draws for them read back from ImGui's background draw list.
#include "tests/wexlo/ImGui/OverlayDrawList.h"
#include "tests/wexlo/ImGui/OverlayFixture.h"

#include "wexlo/GS/GSConfig.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/config/USBRegistry.h"
#include "wexlo/emu/USB/USBDevice.h"
#include "wexlo/config/Config.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

	using overlay_test::GlyphRun;

	// The last field is the index that GetEffectiveInput is asked with; here it equals the place
	// in the list. The kinds are mixed because the line treats them differently: the motor's value
	// is not drawn at all.
	constexpr InputBindingInfo kPadBindings[] = {
		{"Cross", nullptr, nullptr, InputBindingInfo::Type::Button, 0},
		{"Circle", nullptr, nullptr, InputBindingInfo::Type::Button, 1},
		{"LeftX", nullptr, nullptr, InputBindingInfo::Type::Axis, 2},
		{"LeftY", nullptr, nullptr, InputBindingInfo::Type::HalfAxis, 3},
		{"Motor", nullptr, nullptr, InputBindingInfo::Type::Motor, 4},
	};

	// A DualShock 2 that shows the test's bindings and values.
	class TestPad final : public PadDualshock2
	{
	public:
		// The base gets 0, 0 whatever port Install uses. A pad put in port 5 still reads back as
		// number 6, so the number comes from the port.
		explicit TestPad(const char* icon)
			: PadDualshock2(0, 0)
			, m_info{Pad::ControllerType::DualShock2, "DualShock2", "DualShock 2", icon, kPadBindings, std::size(kPadBindings)}
		{
		}
		const Pad::ControllerInfo& GetInfo() const override { return m_info; }
		float GetEffectiveInput(u32 index) const override { return index < values.size() ? values[index] : 0.0f; }
		std::vector<float> values = std::vector<float>(std::size(kPadBindings), 0.0f);

	private:
		Pad::ControllerInfo m_info;
	};

	// A USB device whose bindings are read by their own indices, not by their place in the list.
	constexpr InputBindingInfo kUsbBindings[] = {
		{"Wheel", nullptr, nullptr, InputBindingInfo::Type::Axis, 7},
		{"Pedal", nullptr, nullptr, InputBindingInfo::Type::Button, 3},
	};

	class TestUsbDevice final : public UsbDeviceType
	{
	public:
		const char* Name() const override { return "Wheel"; }
		const char* TypeName() const override { return "Wheel"; }
		const char* IconName() const override { return "W"; }
		std::span<const char* const> SubTypes() const override { return {}; }
		std::span<const InputBindingInfo> Bindings(u32) const override { return kUsbBindings; }
		std::span<const SettingInfo> Settings(u32) const override { return {}; }
		USBDevice* CreateDevice(SettingsInterface&, u32, u32) const override { return nullptr; }
		float GetBindingValue(USBDevice* dev, u32 bind_index) const override
		{
			// A wrong device pointer answers -1, which the overlay draws as a full deflection, so
			// the row that expects no inputs would fail.
			if (dev != &device)
				return -1.0f;
			// Asked by place in the list (0 or 1) instead of by binding index (7 or 3), this gives
			// 0 and the expected Wheel and Pedal texts would be absent.
			return bind_index == 7 ? wheel : bind_index == 3 ? pedal : 0.0f;
		}
		void SetBindingValue(USBDevice*, u32, float) const override {}
		bool Freeze(USBDevice*, StateWrapper&) const override { return false; }
		void UpdateSettings(USBDevice*, SettingsInterface&) const override {}
		void InputDeviceConnected(USBDevice*, std::string_view) const override {}
		void InputDeviceDisconnected(USBDevice*, std::string_view) const override {}

		USBDevice device{};
		float wheel = 0.0f;
		float pedal = 0.0f;
	};

	// The position holds the test's pad from now on.
	TestPad& Install(u32 port, const char* icon)
	{
		auto pad = std::make_unique<TestPad>(icon);
		// Taken before the move: the pad object stays where it is when its unique_ptr moves, so
		// the reference lasts until the port's pad is replaced or removed.
		TestPad& ref = *pad;
		Pad::Internal::SetPad(port, std::move(pad));
		return ref;
	}

	class InputOverlayTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			ASSERT_TRUE(ImGuiManager::Initialize());
			ImGui::GetStyle().AntiAliasedFill = false;
			// The other overlay texts are switched off because the tests compare the whole
			// background draw list, and NothingWithoutDevices expects it to hold no vertices.
			GSConfig.OsdPerformancePos = 0;
			GSConfig.OsdShowIndicators = GSConfig.OsdShowVideoCapture = GSConfig.OsdShowInputRec = false;
			GSConfig.OsdShowTextureReplacements = GSConfig.OsdShowSettings = GSConfig.OsdShowGPU = false;
			GSConfig.OsdShowInputs = true;
			GSConfig.OsdBoldText = true; // the input lines are never bold, whatever this says
			// DeviceType alone marks a port as in use: 0 draws a line even with no device behind
			// it, so an empty screen needs -1.
			for (auto& port : EmuConfig.USB.Ports)
				port.DeviceType = -1;
			Frame(); // bakes the text size
		}
		void TearDown() override
		{
			for (u32 port = 0; port < Pad::NUM_CONTROLLER_PORTS; port++)
				Pad::Internal::SetPad(port, nullptr);
			for (u32 port = 0; port < USB::NUM_PORTS; port++)
			{
				// The test's USB device is a local of the test body and is gone by now, so the
				// port must drop its pointers before another frame reads them.
				USB::Internal::SetPortDevice(port, nullptr, nullptr);
				EmuConfig.USB.Ports[port].DeviceType = -1;
			}
			// Shutdown hands the atlas texture back to the device, so the device has to go after
			// it.
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
		}

		static void Frame()
		{
			// Starting a frame empties the background draw list, so what is read back after Frame
			// belongs to this frame alone.
			ImGuiManager::NewFrame();
			ImGuiManager::RenderOverlays();
		}

		// The white texts (the shadows left out).
		static std::vector<GlyphRun> Texts()
		{
			std::vector<GlyphRun> texts;
			for (const GlyphRun& r : overlay_test::GlyphRuns(
					 ImGui::GetBackgroundDrawList(), {0xF11B, 0xF071, 0x235A, 0x2022}, ImGuiManager::GetStandardFont()))
			{
				if (r.colour == ImGuiOverlays::WHITE_COLOR)
					texts.push_back(r);
			}
			return texts;
		}
		static std::vector<std::string> Strings()
		{
			std::vector<std::string> out;
			for (const GlyphRun& r : Texts())
				out.push_back(r.text);
			return out;
		}
	};

	using Lines = std::vector<std::string>;

	// The USB glyph as the draw list reads back: Debian's fonts standing in for the icon fonts may lack
	// it, and then ImGui draws its fallback glyph in its place.
	std::string Usb(const std::string& rest)
	{
		const float size = ImGuiManager::GetFontSizeStandard();
		const ImFont* font = ImGuiAdapter::GetFontForSize(ImGuiManager::GetStandardFont(), size);
		return (font->FindGlyphNoFallback(0x235A) ? "<235A>" : "?") + rest;
	}

	TEST_F(InputOverlayTest, NothingWithoutDevices)
	{
		Frame();
		EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
	}

	TEST_F(InputOverlayTest, OneLinePerPadOnTheBottomMarginClippedShadowedNotBold)
	{
		Install(0, "P");
		Install(5, nullptr);
		Frame();

		// Spaces draw nothing, so a line reads without them.
		EXPECT_EQ(Strings(), (Lines{"<F11B>1<2022>P|", "<F11B>6<2022><F071>|"})) << "a pad without icon shows the warning glyph";
		const std::vector<GlyphRun> texts = Texts();
		ASSERT_EQ(texts.size(), 2u);

		const ImGuiOverlays::Metrics m = ImGuiOverlays::ComputeMetrics();
		const float advance =
			m.spacing + std::ceil(m.text_size * ImGuiAdapter::GetLineHeightFactor(ImGuiManager::GetStandardFont()));
		// The last line has no spacing below it, hence one spacing less than two advances. With a
		// height of 720, margin 10, advance 20 and spacing 4, the lines start at 674 and 694, and
		// the second ends at 694 + 16 = 710, on the margin.
		EXPECT_EQ(texts[0].line_y, std::floor(m.display_height - m.margin - (2 * advance - m.spacing)));
		EXPECT_EQ(texts[1].line_y - texts[0].line_y, advance);
		EXPECT_FLOAT_EQ(texts[1].line_y + advance - m.spacing, m.display_height - m.margin)
			<< "the second ends on the bottom margin";

		// Shadow first, offset by the shadow offset; no bold copy.
		const std::vector<GlyphRun> all = overlay_test::GlyphRuns(
			ImGui::GetBackgroundDrawList(), {0xF11B, 0xF071, 0x235A, 0x2022}, ImGuiManager::GetStandardFont());
		// Two lines, each as shadow and white text, make four runs; a bold copy would add more,
		// although the fixture sets OsdBoldText.
		ASSERT_EQ(all.size(), 4u);
		EXPECT_EQ(all[0].colour, ImGuiOverlays::SHADOW_COLOR);
		EXPECT_EQ(all[0].x - all[1].x, m.shadow_offset);
		EXPECT_EQ(all[0].text, all[1].text);

		const ImDrawList* dl = ImGui::GetBackgroundDrawList();
		ASSERT_FALSE(dl->CmdBuffer.empty());
		const ImVec4 clip = dl->CmdBuffer[0].ClipRect;
		EXPECT_EQ(clip.x, std::floor(m.margin));
		EXPECT_EQ(clip.y, texts[0].line_y);
		EXPECT_EQ(clip.z, m.display_width - m.margin);
		EXPECT_EQ(clip.w, m.display_height);
	}

	TEST_F(InputOverlayTest, PressedAndDeflectedInputs)
	{
		TestPad& pad = Install(0, "P");
		// Buttons run to 255 and axes to 1. A full input shows its bare name, and so does 254; 128
		// adds ":128". An axis at 0.003 is left out, while 0.004 is drawn and rounds to "0.00".
		const struct
		{
			std::vector<float> values; // Cross, Circle, LeftX, LeftY, Motor
			const char* line;
		} rows[] = {
			{{255.0f, 128.0f, 0.0f, 0.0f, 1.0f}, "<F11B>1<2022>P|CrossCircle:128"},
			{{254.0f, 0.0f, -0.5f, 0.0f, 0.0f}, "<F11B>1<2022>P|CrossLeftX:-0.50"},
			{{0.0f, 1.0f, 0.003f, 0.004f, 0.0f}, "<F11B>1<2022>P|Circle:1LeftY:0.00"},
			{{0.0f, 0.0f, -1.0f, 1.0f, 0.0f}, "<F11B>1<2022>P|LeftXLeftY"},
			{{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, "<F11B>1<2022>P|"},
		};
		for (const auto& row : rows)
		{
			pad.values = row.values;
			Frame();
			EXPECT_EQ(Strings(), Lines{row.line}) << row.line;
		}
	}

	TEST_F(InputOverlayTest, UsbPortInUseWithItsBindingsByIndexAndNegativeDeflection)
	{
		TestUsbDevice device;
		// Set before SetPortDevice, so the first frame meets a port in use with no device behind
		// it: the warning glyph replaces the icon and no inputs follow.
		EmuConfig.USB.Ports[1].DeviceType = 0;
		Frame();
		EXPECT_EQ(Strings(), Lines{Usb("2<2022><F071>|")}) << "a port in use without device state";

		USB::Internal::SetPortDevice(1, &device, &device.device);
		const struct
		{
			float wheel, pedal;
			std::string line;
		} rows[] = {
			{-0.5f, 0.0f, Usb("2<2022>W|Wheel:-0.50")},
			{0.5f, 200.0f, Usb("2<2022>W|Wheel:0.50Pedal:200")},
			{-1.0f, 255.0f, Usb("2<2022>W|WheelPedal")},
			{0.003f, 0.0f, Usb("2<2022>W|")},
		};
		for (const auto& row : rows)
		{
			device.wheel = row.wheel;
			device.pedal = row.pedal;
			Frame();
			EXPECT_EQ(Strings(), Lines{row.line}) << row.line;
		}

		// Pads first, then the USB ports.
		Install(7, "P");
		// The pad's number 8 is higher than the USB line's 2, so an order by number would put them
		// the other way round.
		Frame();
		EXPECT_EQ(Strings(), (Lines{"<F11B>8<2022>P|", Usb("2<2022>W|")}));

		GSConfig.OsdShowInputs = false;
		Frame();
		EXPECT_EQ(Strings(), Lines{});
	}

	// Runs without the fixture, as these look-ups need neither a GS device nor an ImGui context,
	// and therefore takes its pad out again itself.
	TEST(PadPorts, EveryPortHoldsAPadAndOnlyInstalledOnesAreConnected)
	{
		Install(3, nullptr);
		for (u32 port = 0; port < Pad::NUM_CONTROLLER_PORTS; port++)
		{
			// An empty port also yields a pad object, so a non-null pointer does not mean that a
			// pad is connected; HasConnectedPad tells the two apart.
			ASSERT_NE(Pad::GetPad(port), nullptr);
			EXPECT_EQ(Pad::HasConnectedPad(port), port == 3) << port;
		}
		EXPECT_EQ(Pad::GetPad(8), nullptr);
		EXPECT_FALSE(Pad::HasConnectedPad(8));
		Pad::Internal::SetPad(3, nullptr);
		EXPECT_FALSE(Pad::HasConnectedPad(3));
		EXPECT_TRUE(USB::GetDeviceBindings(0).empty());
		EXPECT_EQ(USB::GetDeviceIconName(0), nullptr);
		EXPECT_EQ(USB::GetDeviceBindValue(0, 0), 0.0f);
	}

} // namespace
