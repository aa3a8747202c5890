// The settings window's network page: whether the console has its network adapter, the host adapter
// it attaches to, and the addresses its DHCP and DNS handling give the guest; the internal hard disk's
// section ends the page.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "wexlo/DEV9/NetAdapters.h"
#include "wexlo/emu/DEV9/sockets.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/Config.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::GetEffectiveBoolSetting;
	using FullscreenUI::IPAddressType;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;
	using NetApi = WexloConfig::DEV9Options::NetApi;

	// Draws one settings page afresh from the settings each frame, with rows that unlock one
	// another downwards: the adapter switch opens the device kind, the kind opens the device, and
	// intercepted DHCP opens the address rows. The host's adapters go into a process-wide cache
	// the first time the page is drawn with the adapter on, and the two choice dialogs work on
	// copies of it. Their callbacks run after the draw that opened them, so each takes the
	// settings lock, looks its layer up again from the game flag and writes kind and device
	// together.
	constexpr const char* ETH_SECTION = "DEV9/Eth";
	constexpr const char* NO_ADAPTERS = "No adapters found";
	// Paired by position with s_dns_values. The page compares the stored mode with "Manual" to
	// unlock an address row, so that value must keep its spelling.
	constexpr const char* s_dns_options[] = {"Manual", "Auto", "Internal"};
	constexpr const char* s_dns_values[] = {"Manual", "Auto", "Internal"};

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Returned by value: a caller passing Title(...).c_str() hands over a pointer that dies at the
	// end of that statement.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// The enumerator's number indexes NetApiNames, and the name found there is the text EthApi
	// holds. The kind dialog writes it and the page matches against it.
	const char* ApiName(NetApi api)
	{
		return WexloConfig::DEV9Options::NetApiNames[static_cast<int>(api)];
	}

	// The kinds offered and their adapters, built once per process.
	struct AdapterLists
	{
		// These three vectors run in parallel: one position stands for the same kind in each, so a
		// kind must be added to all three at once.
		std::vector<NetApi> apis;
		std::vector<std::string> names;
		std::vector<std::vector<AdapterEntry>> adapters;
		// While this is false the vectors are empty, and the page shows the Unset name instead.
		bool populated = false;
	};

	AdapterLists& Lists()
	{
		static AdapterLists s_lists;
		return s_lists;
	}

	// Plain string order, so capitals come first: "Wi-Fi" sorts before "eth0". The order matters
	// beyond display, because changing the kind can pick the first adapter of a list.
	bool ByName(const AdapterEntry& a, const AdapterEntry& b)
	{
		return a.name < b.name;
	}

	// Position 0 is Unset with an empty adapter list, which is why the page can test current != 0
	// to learn whether a real kind is chosen. The other kinds follow in fixed order, each only if
	// it has an adapter.
	void PopulateAdapterLists(AdapterLists& lists)
	{
		lists.apis = {NetApi::Unset};
		lists.names = {ApiName(NetApi::Unset)};
		lists.adapters = {{}};

		// A device reported twice under one kind is offered once; under both kinds, under each.
		std::vector<AdapterEntry> bridged, switched;
		for (AdapterEntry& entry : PCAPAdapter::GetAdapters())
		{
			// An entry of any other type gets a null list and is dropped.
			std::vector<AdapterEntry>* list = entry.type == NetApi::PCAP_Bridged ? &bridged
				: entry.type == NetApi::PCAP_Switched                            ? &switched
																				 : nullptr;
			// Ids are compared, not names, so two devices that share a name both stay. The check
			// has to come before the move, which empties the entry.
			if (list && std::none_of(list->begin(), list->end(), [&entry](const AdapterEntry& e) { return e.id == entry.id; }))
				list->push_back(std::move(entry));
		}
		for (auto& [api, list] : {std::pair{NetApi::PCAP_Bridged, &bridged}, std::pair{NetApi::PCAP_Switched, &switched}})
		{
			if (list->empty())
				continue;
			std::sort(list->begin(), list->end(), ByName);
			lists.apis.push_back(api);
			lists.names.push_back(ApiName(api));
			lists.adapters.push_back(std::move(*list));
		}

		std::vector<AdapterEntry> sockets = SocketAdapter::GetAdapters();
		if (!sockets.empty())
		{
			// Stable, so adapters with equal names keep the order in which they were reported.
			std::stable_sort(sockets.begin(), sockets.end(), ByName);
			lists.apis.push_back(NetApi::Sockets);
			lists.names.push_back(ApiName(NetApi::Sockets));
			lists.adapters.push_back(std::move(sockets));
		}
		// Set even if no adapter was found; the lists then offer Unset alone.
		lists.populated = true;
	}

	// Works from the stored name and not from the cache, so the flags are known even before the
	// adapters are listed. Unset and unknown names give no flags.
	u32 GetAdapterOptions(const std::string& api)
	{
		if (api == ApiName(NetApi::PCAP_Bridged) || api == ApiName(NetApi::PCAP_Switched))
			return PCAPAdapter::GetAdapterOptions();
		if (api == ApiName(NetApi::Sockets))
			return SocketAdapter::GetAdapterOptions();
		return AdapterOptions_None;
	}

	// The callback owns copies of the kinds and adapters, so the index it receives fits the list
	// that was shown.
	void OpenApiChoice(bool game, const AdapterLists& lists, size_t current)
	{
		ChoiceDialogOptions options;
		for (size_t i = 0; i < lists.names.size(); i++)
			options.emplace_back(lists.names[i], i == current);
		OpenChoiceDialog(Title("\uF1E6", "Ethernet Device Type"), false, std::move(options),
			[game, apis = lists.apis, adapters = lists.adapters](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= apis.size())
					return;
				auto lock = Host::GetSettingsLock();
				SettingsInterface* si = GetEditingSettingsInterface(game);
				const std::string old_device = si->GetStringValue(ETH_SECTION, "EthDevice");
				si->SetStringValue(ETH_SECTION, "EthApi", ApiName(apis[index]));

				// The device stays when the new kind has it, else the kind's first adapter.
				std::string device;
				if (static_cast<size_t>(index) < adapters.size())
				{
					const std::vector<AdapterEntry>& list = adapters[index];
					// With "b" stored and a new list of "a", "b", the device stays "b"; with "c"
					// stored it becomes "a". Unset has no adapters, so choosing it stores an empty
					// device.
					if (!old_device.empty() &&
						std::any_of(
							list.begin(), list.end(), [&old_device](const AdapterEntry& e) { return e.id == old_device; }))
						device = old_device;
					else if (!list.empty())
						device = list.front().id;
				}
				si->SetStringValue(ETH_SECTION, "EthDevice", device.c_str());
				SetSettingsChanged(si);
				CloseChoiceDialog();
			});
	}

	void OpenDeviceChoice(bool game, std::vector<AdapterEntry> adapters, const std::string& device, std::string api)
	{
		ChoiceDialogOptions options;
		for (const AdapterEntry& adapter : adapters)
			options.emplace_back(adapter.name, adapter.id == device);
		// A placeholder row keeps the dialog from being empty. The callback recognises it by its
		// title, as its index 0 looks like a real choice.
		if (options.empty())
			options.emplace_back(NO_ADAPTERS, false);
		OpenChoiceDialog(Title("\uF796", "Ethernet Device"), false, std::move(options),
			[game, adapters = std::move(adapters), api = std::move(api)](s32 index, const std::string& title, bool)
			{
				if (index < 0 || title == NO_ADAPTERS)
					return;
				if (static_cast<size_t>(index) < adapters.size())
				{
					auto lock = Host::GetSettingsLock();
					SettingsInterface* si = GetEditingSettingsInterface(game);
					// The kind is written along with the device, so the edited layer holds a
					// matching pair.
					si->SetStringValue(ETH_SECTION, "EthApi", api.c_str());
					si->SetStringValue(ETH_SECTION, "EthDevice", adapters[index].id.c_str());
					SetSettingsChanged(si);
				}
				CloseChoiceDialog();
			});
	}
} // namespace

void FullscreenUI::DrawNetworkHDDSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	MenuHeading(TR("Network Adapter"));
	DrawToggleSetting(bsi, Title("\uF6FF", "Enable Network Adapter").c_str(),
		TR("Enables the network adapter for online functionality and LAN play."), ETH_SECTION, "EthEnable", false);
	const bool enabled = GetEffectiveBoolSetting(bsi, ETH_SECTION, "EthEnable", false);
	const std::string api = bsi->GetStringValue(ETH_SECTION, "EthApi", ApiName(NetApi::Unset));

	// The host is asked only once the adapter is on, and then never again.
	AdapterLists& lists = Lists();
	if (enabled && !lists.populated)
		PopulateAdapterLists(lists);

	// A stored kind that is not in the lists, such as Sockets on a host without socket adapters,
	// leaves this at 0 and is shown as Unset.
	size_t current = 0;
	for (size_t i = 0; i < lists.apis.size(); i++)
	{
		if (api == ApiName(lists.apis[i]))
		{
			current = i;
			break;
		}
	}
	// A static empty list lets the choice below bind a reference; a temporary in its place would
	// make it copy the adapters each frame.
	static const std::vector<AdapterEntry> s_no_adapters;
	const std::vector<AdapterEntry>& adapters = current < lists.adapters.size() ? lists.adapters[current] : s_no_adapters;

	if (MenuButtonWithValue(Title("\uF1E6", "Ethernet Device Type").c_str(),
			TR("Determines the simulated Ethernet adapter type."),
			current < lists.names.size() ? lists.names[current].c_str() : ApiName(NetApi::Unset), enabled))
	{
		OpenApiChoice(game, lists, current);
	}

	const std::string device = bsi->GetStringValue(ETH_SECTION, "EthDevice");
	std::string device_text;
	if (current != 0)
	{
		if (device.empty())
		{
			device_text = "Not Selected";
		}
		else
		{
			// A stored device the host does not report is shown by its raw id.
			const auto it =
				std::find_if(adapters.begin(), adapters.end(), [&device](const AdapterEntry& e) { return e.id == device; });
			device_text = it != adapters.end() ? it->name : device;
		}
	}
	if (MenuButtonWithValue(Title("\uF796", "Ethernet Device").c_str(), TR("Network adapter to use for PS2 network emulation."),
			device_text.c_str(), enabled && current != 0))
	{
		OpenDeviceChoice(game, current != 0 ? adapters : std::vector<AdapterEntry>(), device, api);
	}

	// Taken from the stored kind, not from current, so the flags apply even if that kind is not
	// offered.
	const u32 options = GetAdapterOptions(api);
	DrawToggleSetting(bsi, Title("\uF3ED", "Intercept DHCP").c_str(),
		TR("When enabled, DHCP packets will be intercepted and replaced with internal responses."), ETH_SECTION, "InterceptDHCP",
		false, enabled && !(options & AdapterOptions_DHCP_ForcedOn));

	MenuHeading(TR("Network Configuration"));
	// A kind that forces DHCP on counts as intercepting whatever the toggle holds, which is why
	// the toggle is locked then. The rows below all need this to be true.
	const bool dhcp = enabled &&
		((options & AdapterOptions_DHCP_ForcedOn) || GetEffectiveBoolSetting(bsi, ETH_SECTION, "InterceptDHCP", false));

	DrawIPAddressSetting(bsi, Title("\uF6FF", "Address").c_str(), TR("IP address for the PS2 virtual network adapter."),
		ETH_SECTION, "PS2IP", "0.0.0.0", dhcp && !(options & AdapterOptions_DHCP_OverrideIP), SETTING_ROW_HEIGHT, g_large_font,
		g_medium_font, IPAddressType::PS2IP);

	// The mask row needs three things: DHCP intercepted, no subnet flag from the adapter, and the
	// automatic mask off. The gateway pair below follows the same pattern with its own flag and
	// key.
	const bool auto_mask = dhcp && !(options & AdapterOptions_DHCP_OverrideSubnet);
	DrawToggleSetting(bsi, Title("\uF0D0", "Auto Subnet Mask").c_str(),
		TR("Automatically determine the subnet mask based on the IP address class."), ETH_SECTION, "AutoMask", true, auto_mask);
	DrawIPAddressSetting(bsi, Title("\uF6FF", "Subnet Mask").c_str(), TR("Subnet mask for the PS2 virtual network adapter."),
		ETH_SECTION, "Mask", "0.0.0.0", auto_mask && !GetEffectiveBoolSetting(bsi, ETH_SECTION, "AutoMask", true),
		SETTING_ROW_HEIGHT, g_large_font, g_medium_font, IPAddressType::SubnetMask);

	const bool auto_gateway = dhcp && !(options & AdapterOptions_DHCP_OverrideGateway);
	DrawToggleSetting(bsi, Title("\uF0D0", "Auto Gateway").c_str(),
		TR("Automatically determine the gateway address based on the IP address."), ETH_SECTION, "AutoGateway", true,
		auto_gateway);
	DrawIPAddressSetting(bsi, Title("\uF6FF", "Gateway Address").c_str(),
		TR("Gateway address for the PS2 virtual network adapter."), ETH_SECTION, "Gateway", "0.0.0.0",
		auto_gateway && !GetEffectiveBoolSetting(bsi, ETH_SECTION, "AutoGateway", true), SETTING_ROW_HEIGHT, g_large_font,
		g_medium_font, IPAddressType::Gateway);

	// The fallback "Auto" matches the default of the mode rows, so a missing key leaves the
	// address rows locked.
	const std::string dns1 = bsi->GetStringValue(ETH_SECTION, "ModeDNS1", "Auto");
	const std::string dns2 = bsi->GetStringValue(ETH_SECTION, "ModeDNS2", "Auto");
	DrawStringListSetting(bsi, Title("\uF233", "DNS1 Mode").c_str(), TR("Determines how primary DNS requests are handled."),
		ETH_SECTION, "ModeDNS1", "Auto", s_dns_options, s_dns_values, std::size(s_dns_options), true, dhcp);
	DrawIPAddressSetting(bsi, Title("\uF233", "DNS1 Address").c_str(),
		TR("Primary DNS server address for the PS2 virtual network adapter."), ETH_SECTION, "DNS1", "0.0.0.0",
		dhcp && dns1 == "Manual", SETTING_ROW_HEIGHT, g_large_font, g_medium_font, IPAddressType::DNS1);
	DrawStringListSetting(bsi, Title("\uF233", "DNS2 Mode").c_str(), TR("Determines how secondary DNS requests are handled."),
		ETH_SECTION, "ModeDNS2", "Auto", s_dns_options, s_dns_values, std::size(s_dns_options), true, dhcp);
	DrawIPAddressSetting(bsi, Title("\uF233", "DNS2 Address").c_str(),
		TR("Secondary DNS server address for the PS2 virtual network adapter."), ETH_SECTION, "DNS2", "0.0.0.0",
		dhcp && dns2 == "Manual", SETTING_ROW_HEIGHT, g_large_font, g_medium_font, IPAddressType::DNS2);

	DrawInternalHddSettings(bsi);
	EndMenuButtons();
}
