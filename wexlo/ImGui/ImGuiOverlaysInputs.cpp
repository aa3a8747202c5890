// The input overlay: one line per connected pad and USB device with the inputs pressed or deflected
// at this moment, on the bottom-left margin.
#include "ImGuiOverlays.h"
#include "ImGuiAdapter.h"
#include "ImGuiManager.h"

#include "wexlo/config/Config.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/USBRegistry.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace
{
	constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B
	constexpr const char* ICON_USB = "\xe2\x8d\x9a";     // U+235A
	constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071

	// Pad and USB axis values count 1.0 as full deflection, so 254/255 (about 0.996) already reads
	// as full and anything under 1/255 (about 0.004) counts as rest.
	constexpr float kFullPress = 254.0f / 255.0f;
	constexpr float kLeastPress = 1.0f / 255.0f;

	const char* Label(const InputBindingInfo& bi)
	{
		return bi.icon_name ? bi.icon_name : bi.name;
	}

	bool IsAxis(InputBindingInfo::Type type)
	{
		return type == InputBindingInfo::Type::Axis || type == InputBindingInfo::Type::HalfAxis;
	}

	// A button's pressure (0 to 255) as its label alone when fully pressed, else with its value.
	void AppendButton(std::string& line, const InputBindingInfo& bi, float value)
	{
		// 255 and 254 give the label alone, 128 gives "label: 128", and zero or less adds nothing
		// to the line.
		if (value >= 254.0f)
			fmt::format_to(std::back_inserter(line), " {}", Label(bi));
		else if (value > 0.0f)
			fmt::format_to(std::back_inserter(line), " {}: {:.0f}", Label(bi), value);
	}
} // namespace

void ImGuiOverlays::DrawInputsOverlay(const Metrics& m)
{
	// Loaded once, so the null test and all later calls use the same pointer. A null pointer gives
	// zero pad ports, and the pad loops then never touch it.
	const InputSources* sources = Internal::s_input_sources.load(std::memory_order_acquire);
	const u32 pad_ports = sources ? sources->num_pad_ports : 0;

	ImFont* font = ImGuiManager::GetStandardFont();
	const float advance = m.spacing + std::ceil(m.text_size * ImGuiAdapter::GetLineHeightFactor(font));

	// The lines are counted before drawing because the block is anchored at the bottom and its top
	// depends on their number. The conditions here must stay the same as in the drawing loops, or
	// the block ends too high or too low.
	u32 count = 0;
	for (u32 port = 0; port < pad_ports; port++)
		count += sources->pad_connected(port) ? 1 : 0;
	for (u32 port = 0; port < USB::NUM_PORTS; port++)
		count += EmuConfig.USB.Ports[port].DeviceType >= 0 ? 1 : 0;
	if (count == 0)
		return;

	const float x = std::floor(m.margin);
	// The last line needs no spacing below it: three lines with an advance of 20 and a spacing of
	// 4 take 3 * 20 - 4 = 56.
	float y = std::floor(m.display_height - m.margin - (advance * static_cast<float>(count) - m.spacing));
	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	// Cuts long lines at the right margin. The background draw list is shared, so this push needs
	// the pop at the end; the early return above comes before it.
	dl->PushClipRect(ImVec2(x, y), ImVec2(m.display_width - m.margin, m.display_height), true);

	std::string line;
	for (u32 port = 0; port < pad_ports; port++)
	{
		if (!sources->pad_connected(port))
			continue;
		const char* icon = sources->pad_icon(port);
		line = fmt::format("{} {} \xe2\x80\xa2 {} |", ICON_GAMEPAD, port + 1, icon ? icon : ICON_WARNING);
		const std::span<const InputBindingInfo> bindings = sources->pad_bindings(port);
		for (u32 bind = 0; bind < bindings.size(); bind++)
		{
			const InputBindingInfo& bi = bindings[bind];
			const float value = sources->pad_value(port, bind);
			if (IsAxis(bi.bind_type))
			{
				// The magnitude decides, but the signed value is printed: -0.5 reads "-0.50",
				// while a full deflection shows the label alone in either direction.
				if (std::fabs(value) >= kFullPress)
					fmt::format_to(std::back_inserter(line), " {}", Label(bi));
				else if (std::fabs(value) >= kLeastPress)
					fmt::format_to(std::back_inserter(line), " {}: {:.2f}", Label(bi), value);
			}
			else if (bi.bind_type == InputBindingInfo::Type::Button)
			{
				AppendButton(line, bi, value);
			}
		}
		DrawShadowedText(dl, m, ImVec2(x, y), WHITE_COLOR, line, false, font, m.text_size);
		y += advance;
	}

	for (u32 port = 0; port < USB::NUM_PORTS; port++)
	{
		// A negative device type means that nothing is plugged into the port; the count above uses
		// the same test.
		if (EmuConfig.USB.Ports[port].DeviceType < 0)
			continue;
		const char* icon = USB::GetDeviceIconName(port);
		line = fmt::format("{} {} \xe2\x80\xa2 {} | ", ICON_USB, port + 1, icon ? icon : ICON_WARNING);
		for (const InputBindingInfo& bi : USB::GetDeviceBindings(port))
		{
			// USB values are looked up by the binding's own bind_index, whereas pad values are
			// looked up by position in the span.
			const float value = USB::GetDeviceBindValue(port, bi.bind_index);
			// By magnitude, as for the pads: a deflection to the negative side is a deflection too.
			if (IsAxis(bi.bind_type))
			{
				if (std::fabs(value) >= kFullPress)
					fmt::format_to(std::back_inserter(line), " {}", Label(bi));
				else if (std::fabs(value) > kLeastPress)
					fmt::format_to(std::back_inserter(line), " {}: {:.2f}", Label(bi), value);
			}
			else if (bi.bind_type == InputBindingInfo::Type::Button)
			{
				AppendButton(line, bi, value);
			}
		}
		DrawShadowedText(dl, m, ImVec2(x, y), WHITE_COLOR, line, false, font, m.text_size);
		y += advance;
	}

	dl->PopClipRect();
}
