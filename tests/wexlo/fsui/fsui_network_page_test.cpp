// The network page on a headless context over a base layer in memory, with the host's adapters set
// through the capture list and a host interface list of the test's own (the program is linked with
// AdapterUtils::GetAllAdapters wrapped, so the socket list never shows the machine's): which rows the adapter, its kind and its DHCP handling enable, the kinds
// and devices offered, and what choosing them stores. The page lists the host adapters once per
// process; every test sets the same ones, so whichever frame lists them first sees the same.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/DEV9/NetAdapters.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
	// The host's interfaces for the socket list: two up IPv4 interfaces, in the host's order.
	struct Interface
	{
		std::string name;
		sockaddr_in address{};
		ifaddrs entry{};
	};
	Interface s_interfaces[2] = {{"enp3s0"}, {"br0"}};
	u32 s_interfaceListings = 0;

	// Both host adapter lists, each time the page asks for them.
	u32 Listings()
	{
		return DEV9Adapters_Internal::GetAdapterQueriesForTest() + s_interfaceListings;
	}
} // namespace

ifaddrs* FakeGetAllAdapters(AdapterUtils::AdapterBuffer* list) asm(
	"__wrap__ZN12AdapterUtils14GetAllAdaptersEPSt10unique_ptrI7ifaddrsNS_17IfAdaptersDeleterEE");
ifaddrs* FakeGetAllAdapters(AdapterUtils::AdapterBuffer* list)
{
	list->reset();
	s_interfaceListings++;
	for (int i = 0; i < 2; i++)
	{
		Interface& entry = s_interfaces[i];
		entry.address.sin_family = AF_INET;
		entry.entry.ifa_name = entry.name.data();
		entry.entry.ifa_flags = IFF_UP;
		entry.entry.ifa_addr = reinterpret_cast<sockaddr*>(&entry.address);
		entry.entry.ifa_next = i == 0 ? &s_interfaces[1].entry : nullptr;
	}
	return &s_interfaces[0].entry;
}

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;
	using ImGuiFullscreen::ChoiceDialogOptions;
	using NetApi = WexloConfig::DEV9Options::NetApi;

	const std::string kEnable = "\uF6FF Enable Network Adapter";
	const std::string kType = "\uF1E6 Ethernet Device Type";
	const std::string kDevice = "\uF796 Ethernet Device";
	const std::string kIntercept = "\uF3ED Intercept DHCP";
	const std::string kAddress = "\uF6FF Address";
	const std::string kAutoMask = "\uF0D0 Auto Subnet Mask";
	const std::string kMask = "\uF6FF Subnet Mask";
	const std::string kAutoGateway = "\uF0D0 Auto Gateway";
	const std::string kGateway = "\uF6FF Gateway Address";
	const std::string kDns1Mode = "\uF233 DNS1 Mode";
	const std::string kDns1 = "\uF233 DNS1 Address";
	const std::string kDns2Mode = "\uF233 DNS2 Mode";
	const std::string kDns2 = "\uF233 DNS2 Address";
	const std::vector<std::string> kConfiguration = {
		kAddress, kAutoMask, kMask, kAutoGateway, kGateway, kDns1Mode, kDns1, kDns2Mode, kDns2};

	class FsuiNetwork : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// eth0 under both capture kinds, wlan0 twice under one; sorting puts "Bond" first.
			PCAPAdapter::SetAdaptersForTest({{NetApi::PCAP_Switched, "eth0", "eth0"}, {NetApi::PCAP_Bridged, "eth0", "eth0"},
				{NetApi::PCAP_Bridged, "wlan0", "wlan0"}, {NetApi::PCAP_Bridged, "wlan0", "wlan0"},
				{NetApi::PCAP_Bridged, "Bond", "bond0"}});
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
		}

		void Frame()
		{
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 4000.0f), "page"))
					{
						auto lock = Host::GetSettingsLock();
						UI::DrawNetworkHDDSettingsPage();
					}
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::EndLayout();
				});
		}
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		ChoiceDialogContent OpenChoice(const std::string& id)
		{
			rows.Press(id);
			Frame();
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value()) << id;
			return dialog.value_or(ChoiceDialogContent{});
		}
		void Use(const char* api, const char* device, bool intercept = false)
		{
			base.SetBoolValue("DEV9/Eth", "EthEnable", true);
			base.SetStringValue("DEV9/Eth", "EthApi", api);
			base.SetStringValue("DEV9/Eth", "EthDevice", device);
			base.SetBoolValue("DEV9/Eth", "InterceptDHCP", intercept);
		}
		std::string Stored(const char* key) const { return base.GetStringValue("DEV9/Eth", key, "<unset>"); }

		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		SettingsInterface* m_previous_base = nullptr;
	};

	TEST_F(FsuiNetwork, AnAdapterThatIsOffDisablesEveryRowAndAsksTheHostNothing)
	{
		base.SetStringValue("DEV9/Eth", "EthApi", "Sockets");
		base.SetBoolValue("DEV9/Eth", "InterceptDHCP", true);
		const u32 queries = Listings();
		Frame();
		EXPECT_TRUE(Enabled(kEnable));
		for (const std::string& id : {kType, kDevice, kIntercept})
			EXPECT_FALSE(Enabled(id)) << id;
		for (const std::string& id : kConfiguration)
			EXPECT_FALSE(Enabled(id)) << id;
		EXPECT_NE(fsui_test::FindRow(rows, "\uF0C7 Enable HDD"), nullptr) << "the hard disk section ends the page";
		EXPECT_EQ(Listings(), queries);

		// Turned on, both kinds of host adapter are listed once, and never again.
		rows.Press(kEnable);
		Frame();
		EXPECT_TRUE(Enabled(kType));
		const u32 listed = Listings();
		EXPECT_EQ(listed, queries == 0 ? 2u : queries);
		Frame();
		Frame();
		EXPECT_EQ(Listings(), listed);
	}

	TEST_F(FsuiNetwork, TheKindsOfferTheirAdaptersSortedWithoutRepeats)
	{
		Use("PCAP Bridged", "bond0");
		ChoiceDialogContent d = OpenChoice(kType);
		EXPECT_EQ(d.title, kType + "##choice_dialog");
		EXPECT_EQ(d.options,
			(ChoiceDialogOptions{{"Unset", false}, {"PCAP Bridged", true}, {"PCAP Switched", false}, {"Sockets", false}}))
			<< "TAP is never offered";
		ImGuiFullscreen::CloseChoiceDialog();

		EXPECT_EQ(Shown(kDevice), "Bond") << "a known device by its name";
		d = OpenChoice(kDevice);
		EXPECT_EQ(d.options, (ChoiceDialogOptions{{"Bond", true}, {"eth0", false}, {"wlan0", false}}));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "wlan0", false);
		EXPECT_EQ(Stored("EthDevice"), "wlan0");
		EXPECT_EQ(Stored("EthApi"), "PCAP Bridged");
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

		Use("PCAP Switched", "");
		Frame();
		EXPECT_EQ(Shown(kDevice), "Not Selected");
		d = OpenChoice(kDevice);
		EXPECT_EQ(d.options, (ChoiceDialogOptions{{"eth0", false}}));
		ImGuiFullscreen::CloseChoiceDialog();

		Use("Sockets", "tap9");
		Frame();
		EXPECT_EQ(Shown(kDevice), "tap9") << "an unknown device by its identifier";
		d = OpenChoice(kDevice);
		EXPECT_EQ(d.options, (ChoiceDialogOptions{{"Auto", false}, {"br0", false}, {"enp3s0", false}}));
		ImGuiFullscreen::CloseChoiceDialog();

		// A stored kind that is not offered counts as "Unset", and stays stored until one is chosen.
		Use("TAP", "tap0");
		Frame();
		EXPECT_EQ(Shown(kType), "Unset");
		EXPECT_FALSE(Enabled(kDevice));
		EXPECT_EQ(Stored("EthApi"), "TAP");
	}

	TEST_F(FsuiNetwork, ChoosingAKindKeepsTheDeviceItHasElseTakesItsFirst)
	{
		struct Case
		{
			const char* device;
			s32 kind;
			const char* api;
			const char* result;
		};
		for (const Case& c :
			{Case{"eth0", 3, "Sockets", "Auto"}, Case{"br0", 3, "Sockets", "br0"}, Case{"eth0", 2, "PCAP Switched", "eth0"},
				Case{"wlan0", 2, "PCAP Switched", "eth0"}, Case{"", 1, "PCAP Bridged", "bond0"}, Case{"eth0", 0, "Unset", ""}})
		{
			SCOPED_TRACE(testing::Message() << c.device << " -> " << c.api);
			Use("PCAP Bridged", c.device);
			OpenChoice(kType);
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.kind, c.api, false);
			EXPECT_EQ(Stored("EthApi"), c.api);
			EXPECT_EQ(Stored("EthDevice"), c.result);
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
			EXPECT_TRUE(UIInternal::HasSettingsChanged());
		}

		// A dismissal changes nothing.
		Use("PCAP Bridged", "eth0");
		OpenChoice(kType);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		EXPECT_EQ(Stored("EthApi"), "PCAP Bridged");
		EXPECT_EQ(Stored("EthDevice"), "eth0");
	}

	TEST_F(FsuiNetwork, TheAddressRowsFollowDhcpAndWhatTheAdapterSupplies)
	{
		// Sockets: DHCP is always intercepted, and the adapter supplies address, mask and gateway.
		Use("PCAP Bridged", "eth0", true);
		OpenChoice(kType);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(3, "Sockets", false);
		Frame();
		for (const std::string& id : {kIntercept, kAddress, kAutoMask, kMask, kAutoGateway, kGateway})
			EXPECT_FALSE(Enabled(id)) << id;
		EXPECT_TRUE(Enabled(kDns1Mode));
		EXPECT_TRUE(Enabled(kDns2Mode));

		// A capture kind without DHCP interception: the whole configuration is off.
		Use("PCAP Switched", "eth0", false);
		Frame();
		EXPECT_TRUE(Enabled(kIntercept));
		for (const std::string& id : kConfiguration)
			EXPECT_FALSE(Enabled(id)) << id;

		// Turned on in this frame, the rows below follow in the same frame; the automatic toggles keep
		// their addresses off, as do the automatic DNS modes.
		rows.Press(kIntercept);
		Frame();
		for (const std::string& id : {kAddress, kAutoMask, kAutoGateway, kDns1Mode, kDns2Mode})
			EXPECT_TRUE(Enabled(id)) << id;
		for (const std::string& id : {kMask, kGateway, kDns1, kDns2})
			EXPECT_FALSE(Enabled(id)) << id;

		base.SetBoolValue("DEV9/Eth", "AutoMask", false);
		base.SetStringValue("DEV9/Eth", "ModeDNS1", "manual");
		base.SetStringValue("DEV9/Eth", "ModeDNS2", "Manual");
		Frame();
		EXPECT_TRUE(Enabled(kMask));
		EXPECT_FALSE(Enabled(kGateway));
		EXPECT_FALSE(Enabled(kDns1)) << "only the exact \"Manual\"";
		EXPECT_TRUE(Enabled(kDns2));
	}
} // namespace
