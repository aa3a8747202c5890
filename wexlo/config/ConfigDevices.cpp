/*
 * Loads and saves the settings of the emulated machine's devices: audio output, network and disk,
 * USB ports and controllers. Enum values are mostly stored as names and turned back by lookup, and
 * what happens to an unknown name differs by device: audio keeps its present choice, a controller
 * port is disconnected. Numbers from the store are brought into range before use. Network
 * addresses travel as dotted text, and the host list as a count with numbered sections.
 */
#include "Config.h"
#include "ConfigDevices.h"
#include "ConfigWrap.h"

#include "common/Console.h"
#include "wexlo/config/Host.h"
#include "common/SmallString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

// The names are what the store holds, in the order of the enum, with a null to end the list.
const char* const AudioStreamParameters::ExpansionModeNames[] = {
	"Disabled", "StereoLFE", "Quadraphonic", "QuadraphonicLFE", "Surround51", "Surround71", nullptr};

// The caller names the section, so these keys share it with whatever else the caller puts there;
// SPU2Options passes "SPU2/Output".
void AudioStreamParameters::LoadSave(SettingsWrapper& wrap, const char* section)
{
	const char* const S = section;
	// Taken before anything is read, so that the float fields have a value to fall back on when
	// the store holds a NaN.
	const AudioStreamParameters before = *this;

	// Whole numbers are held to the field's width, so that a value beyond it lands at the nearer end
	// rather than on its low bits.
	const auto whole = [&wrap, S](const char* key, auto& field)
	{
		using T = std::remove_reference_t<decltype(field)>;
		// The value stays an int until it has been clamped: 300 for an eight-bit field becomes
		// 255, where a bare cast would leave 44, which looks like a valid setting.
		const int value = wrap.EntryBitfield(S, key, static_cast<int>(field), static_cast<int>(field));
		field = static_cast<T>(std::clamp<int>(value, 0, std::numeric_limits<T>::max()));
	};

	WRAP_ENUM(S, ExpansionMode, ExpansionModeNames);
	WRAP_BITBOOL(S, OutputLatencyMinimal);
	whole("BufferMS", BufferMS);
	whole("OutputLatencyMS", OutputLatencyMS);
	whole("StretchSequenceLengthMS", StretchSequenceLengthMS);
	whole("StretchSeekWindowMS", StretchSeekWindowMS);
	whole("StretchOverlapMS", StretchOverlapMS);
	WRAP_BITBOOL(S, StretchUseQuickSeek);
	WRAP_BITBOOL(S, StretchUseAAFilter);
	WRAP_ENTRY(S, ExpandCircularWrap);
	WRAP_ENTRY(S, ExpandShift);
	WRAP_ENTRY(S, ExpandDepth);
	WRAP_ENTRY(S, ExpandFocus);
	WRAP_ENTRY(S, ExpandCenterImage);
	WRAP_ENTRY(S, ExpandFrontSeparation);
	WRAP_ENTRY(S, ExpandRearSeparation);
	whole("ExpandBlockSize", ExpandBlockSize);
	whole("ExpandLowCutoff", ExpandLowCutoff);
	whole("ExpandHighCutoff", ExpandHighCutoff);

	// The limits below apply to loaded values only; saving has already written the fields and
	// leaves here.
	if (!wrap.IsLoading())
		return;
	StretchSequenceLengthMS = std::clamp<u16>(StretchSequenceLengthMS, 20, 100);
	StretchSeekWindowMS = std::clamp<u16>(StretchSeekWindowMS, 10, 30);
	StretchOverlapMS = std::clamp<u16>(StretchOverlapMS, 5, 15);
	// The decoder's block is a power of two: a size in between rounds up.
	u32 block = 128;
	// Doubles from 128 until the size is reached or 8192 stops it: 1000 gives 1024, 0 gives 128
	// and 9000 gives 8192.
	while (block < ExpandBlockSize && block < 8192)
		block <<= 1;
	ExpandBlockSize = static_cast<u16>(block);
	// The number reader accepts "nan", which no range holds: such a value leaves the field as it was,
	// like one that does not read as a number.
	const auto inRange = [](float value, float previous, float low, float high)
	{ return std::clamp(std::isnan(value) ? previous : value, low, high); };
	// The NaN test in inRange is needed because std::clamp hands a NaN back unchanged, all
	// comparisons with it being false. Infinity needs no such care: it is clamped, here to 360.
	ExpandCircularWrap = inRange(ExpandCircularWrap, before.ExpandCircularWrap, 0.0f, 360.0f);
	ExpandShift = inRange(ExpandShift, before.ExpandShift, -1.0f, 1.0f);
	ExpandDepth = inRange(ExpandDepth, before.ExpandDepth, 0.0f, 5.0f);
	ExpandFocus = inRange(ExpandFocus, before.ExpandFocus, -1.0f, 1.0f);
	ExpandCenterImage = inRange(ExpandCenterImage, before.ExpandCenterImage, 0.0f, 1.0f);
	ExpandFrontSeparation = inRange(ExpandFrontSeparation, before.ExpandFrontSeparation, 0.0f, 10.0f);
	ExpandRearSeparation = inRange(ExpandRearSeparation, before.ExpandRearSeparation, 0.0f, 10.0f);
	// Second stage after whole: a stored 300 arrives here as 255 and ends as 100.
	ExpandLowCutoff = std::min<u8>(ExpandLowCutoff, 100);
	ExpandHighCutoff = std::min<u8>(ExpandHighCutoff, 100);
}

// Floats are compared exactly. A NaN would make a record unequal even to itself, one more reason
// for LoadSave to replace it.
bool operator==(const AudioStreamParameters& lhs, const AudioStreamParameters& rhs)
{
	return lhs.ExpansionMode == rhs.ExpansionMode && lhs.OutputLatencyMinimal == rhs.OutputLatencyMinimal &&
		lhs.BufferMS == rhs.BufferMS && lhs.OutputLatencyMS == rhs.OutputLatencyMS &&
		lhs.StretchSequenceLengthMS == rhs.StretchSequenceLengthMS && lhs.StretchSeekWindowMS == rhs.StretchSeekWindowMS &&
		lhs.StretchOverlapMS == rhs.StretchOverlapMS && lhs.StretchUseQuickSeek == rhs.StretchUseQuickSeek &&
		lhs.StretchUseAAFilter == rhs.StretchUseAAFilter && lhs.ExpandCircularWrap == rhs.ExpandCircularWrap &&
		lhs.ExpandShift == rhs.ExpandShift && lhs.ExpandDepth == rhs.ExpandDepth && lhs.ExpandFocus == rhs.ExpandFocus &&
		lhs.ExpandCenterImage == rhs.ExpandCenterImage && lhs.ExpandFrontSeparation == rhs.ExpandFrontSeparation &&
		lhs.ExpandRearSeparation == rhs.ExpandRearSeparation && lhs.ExpandBlockSize == rhs.ExpandBlockSize &&
		lhs.ExpandLowCutoff == rhs.ExpandLowCutoff && lhs.ExpandHighCutoff == rhs.ExpandHighCutoff;
}

const char* const WexloConfig::SPU2Options::s_spu2_sync_mode_names[] = {"Disabled", "TimeStretch", nullptr};

WexloConfig::SPU2Options::SPU2Options()
{
	bitset = 0;
}

void WexloConfig::SPU2Options::LoadSave(SettingsWrapper& wrap)
{
	{
		constexpr const char* S = "SPU2/Debug";
		WRAP_BITBOOL(S, Global_Enable);
		WRAP_BITBOOL(S, Show_Messages);
		WRAP_BITBOOL(S, Show_Messages_Key_On_Off);
		WRAP_BITBOOL(S, Show_Messages_Voice_Off);
		WRAP_BITBOOL(S, Show_Messages_DMA_Transfer);
		WRAP_BITBOOL(S, Show_Messages_AutoDMA);
		WRAP_BITBOOL(S, Show_Messages_CacheStats);
		WRAP_BITBOOL(S, Log_Register_Access);
		WRAP_BITBOOL(S, Log_DMA_Transfers);
		WRAP_BITBOOL(S, Log_WAVE_Output);
		WRAP_BITBOOL(S, Dump_Info);
		WRAP_BITBOOL(S, Dump_Memory);
		WRAP_BITBOOL(S, Dump_Regs);

		// The debug flags only count under the master switch.
		if (wrap.IsLoading() && !Global_Enable)
			bitset = 0;
	}

	{
		constexpr const char* S = "SPU2/Output";
		WRAP_ENTRY(S, StandardVolume);
		WRAP_ENTRY(S, FastForwardVolume);
		WRAP_ENTRY(S, OutputMuted);

		// The backend is stored by name, so the file does not depend on the enum's numbering. The
		// name is copied into a local buffer because the wrapper writes the loaded text into it.
		SmallStackString<64> backend_name(GetAudioBackendName(Backend));
		wrap.Entry(S, "Backend", backend_name, backend_name.view());
		// An unknown name leaves Backend as it was, without a message.
		if (const std::optional<AudioBackend> backend = ParseAudioBackendName(backend_name.c_str()))
			Backend = *backend;

		// Handled like the backend: the untranslated name is stored, and text that ParseSyncMode
		// does not know keeps the current mode.
		SmallStackString<64> sync_mode_name(GetSyncModeName(SyncMode));
		wrap.Entry(S, "SyncMode", sync_mode_name, sync_mode_name.view());
		if (const std::optional<SPU2SyncMode> mode = ParseSyncMode(sync_mode_name.c_str()))
			SyncMode = *mode;

		WRAP_ENTRY(S, DriverName);
		WRAP_ENTRY(S, DeviceName);

		StreamParameters.LoadSave(wrap, S);
	}
}

const char* WexloConfig::SPU2Options::GetSyncModeName(SPU2SyncMode mode)
{
	// The unsigned cast turns a negative value into a very large one, so a single comparison
	// rejects both ends.
	const unsigned index = static_cast<unsigned>(mode);
	return index < static_cast<unsigned>(SPU2SyncMode::Count) ? s_spu2_sync_mode_names[index] : "";
}

// Meant for showing, not storing: the text is translated, and ParseSyncMode does not accept even
// the untranslated form "TimeStretch (Recommended)".
const char* WexloConfig::SPU2Options::GetSyncModeDisplayName(SPU2SyncMode mode)
{
	switch (mode)
	{
		case SPU2SyncMode::Disabled: return Host::TranslateToCString("WexloConfig", "Disabled (Noisy)");
		case SPU2SyncMode::TimeStretch: return Host::TranslateToCString("WexloConfig", "TimeStretch (Recommended)");
		default: return "";
	}
}

// Needs a non-null string, as strcmp reads it directly. The match is case-sensitive: "timestretch"
// gives nullopt.
std::optional<SPU2SyncMode> WexloConfig::SPU2Options::ParseSyncMode(const char* str)
{
	for (unsigned i = 0; i < static_cast<unsigned>(SPU2SyncMode::Count); i++)
	{
		if (std::strcmp(str, s_spu2_sync_mode_names[i]) == 0)
			return static_cast<SPU2SyncMode>(i);
	}
	return std::nullopt;
}

// These exact strings, spaces included, are the stored values, so rewording one would orphan
// existing settings.
const char* const WexloConfig::DEV9Options::NetApiNames[] = {"Unset", "PCAP Bridged", "PCAP Switched", "TAP", "Sockets", nullptr};

const char* const WexloConfig::DEV9Options::DnsModeNames[] = {"Manual", "Auto", "Internal", nullptr};

namespace
{
	std::string FormatAddress(const u8 (&address)[4])
	{
		// fmt prints a u8 as a number, not as a character, which gives the dotted form that
		// ParseAddress reads.
		return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
	}

	void ParseAddress(const std::string& text, u8 (&address)[4])
	{
		// Parsed into a local first, so text that breaks off after two numbers cannot leave the
		// address half old and half new.
		u8 parsed[4];
		// Fewer than four numbers, or empty text, zeroes the whole address and logs a message.
		// Text after the fourth number is not looked at.
		if (std::sscanf(text.c_str(), "%hhu.%hhu.%hhu.%hhu", &parsed[0], &parsed[1], &parsed[2], &parsed[3]) < 4)
		{
			Console.WriteLn(Color_StrongRed, "Invalid IP address in settings file");
			std::fill(std::begin(address), std::end(address), 0);
			return;
		}
		std::copy(std::begin(parsed), std::end(parsed), std::begin(address));
	}

	// A missing key loads as 0.0.0.0, not as the address the record held.
	void AddressEntry(SettingsWrapper& wrap, const char* section, const char* key, u8 (&address)[4])
	{
		std::string text = "0.0.0.0";
		if (wrap.IsSaving())
			text = FormatAddress(address);
		wrap.Entry(section, key, text, text);
		if (wrap.IsLoading())
			ParseAddress(text, address);
	}
} // namespace

bool WexloConfig::DEV9Options::HostEntry::operator==(const HostEntry& right) const
{
	return Url == right.Url && Desc == right.Desc && std::equal(std::begin(Address), std::end(Address), right.Address) &&
		Enabled == right.Enabled;
}

void WexloConfig::DEV9Options::LoadSave(SettingsWrapper& wrap)
{
	{
		constexpr const char* S = "DEV9/Eth";
		WRAP_ENTRY(S, EthEnable);
		WRAP_ENUM(S, EthApi, NetApiNames);
		WRAP_ENTRY(S, EthDevice);
		WRAP_ENTRY(S, EthLogDHCP);
		WRAP_ENTRY(S, EthLogDNS);
		WRAP_ENTRY(S, InterceptDHCP);

		AddressEntry(wrap, S, "PS2IP", PS2IP);
		AddressEntry(wrap, S, "Mask", Mask);
		AddressEntry(wrap, S, "Gateway", Gateway);
		AddressEntry(wrap, S, "DNS1", DNS1);
		AddressEntry(wrap, S, "DNS2", DNS2);

		WRAP_ENTRY(S, AutoMask);
		WRAP_ENTRY(S, AutoGateway);
		WRAP_ENUM(S, ModeDNS1, DnsModeNames);
		WRAP_ENUM(S, ModeDNS2, DnsModeNames);
	}

	// Must precede the count: emptying the list makes the default for a missing "Count" 0 and
	// keeps a second load from appending the same hosts again.
	if (wrap.IsLoading())
		EthHosts.clear();

	int hostCount = static_cast<int>(EthHosts.size());
	wrap.Entry("DEV9/Eth/Hosts", "Count", hostCount, hostCount);

	for (int i = 0; i < hostCount; i++)
	{
		// Sections run from "Host0" upwards in list order. Saving a shorter list does not remove
		// higher-numbered sections here; loading passes over them because it stops at Count.
		const std::string section = fmt::format("DEV9/Eth/Hosts/Host{}", i);

		HostEntry entry;
		// Only saving has an entry i to copy; loading starts from a fresh one.
		if (wrap.IsSaving())
			entry = EthHosts[i];

		wrap.Entry(section.c_str(), "Url", entry.Url, entry.Url);
		wrap.Entry(section.c_str(), "Desc", entry.Desc, entry.Desc);
		AddressEntry(wrap, section.c_str(), "Address", entry.Address);
		wrap.Entry(section.c_str(), "Enabled", entry.Enabled, entry.Enabled);

		if (wrap.IsLoading())
		{
			EthHosts.push_back(entry);
			// Relies on EthLogDNS having been read above, so the Ethernet section has to be
			// handled before the hosts. Disabled entries are kept in the list but not logged.
			if (EthLogDNS && entry.Enabled)
			{
				Console.WriteLn(
					"DEV9: Host entry %i: url %s mapped to %s", i, entry.Url.c_str(), FormatAddress(entry.Address).c_str());
			}
		}
	}

	{
		constexpr const char* S = "DEV9/Hdd";
		WRAP_ENTRY(S, HddEnable);
		WRAP_ENTRY(S, HddFile);
	}
}

bool WexloConfig::DEV9Options::operator==(const DEV9Options& right) const
{
	// Taking the arrays by reference keeps their length; a plain == would compare their locations,
	// not their bytes.
	const auto sameAddress = [](const u8(&a)[4], const u8(&b)[4]) { return std::equal(std::begin(a), std::end(a), b); };
	return EthEnable == right.EthEnable && EthApi == right.EthApi && EthDevice == right.EthDevice &&
		EthLogDHCP == right.EthLogDHCP && EthLogDNS == right.EthLogDNS && InterceptDHCP == right.InterceptDHCP &&
		sameAddress(PS2IP, right.PS2IP) && sameAddress(Gateway, right.Gateway) && sameAddress(DNS1, right.DNS1) &&
		sameAddress(DNS2, right.DNS2) && AutoMask == right.AutoMask && AutoGateway == right.AutoGateway &&
		ModeDNS1 == right.ModeDNS1 && ModeDNS2 == right.ModeDNS2 && EthHosts == right.EthHosts && HddEnable == right.HddEnable &&
		HddFile == right.HddFile;
}

bool WexloConfig::USBOptions::Port::operator==(const Port& right) const
{
	return DeviceType == right.DeviceType && DeviceSubtype == right.DeviceSubtype;
}

void WexloConfig::USBOptions::LoadSave(SettingsWrapper& wrap)
{
	for (u32 i = 0; i < Ports.size(); i++)
	{
		const std::string section = USB::GetConfigSection(static_cast<int>(i));
		Port& port = Ports[i];

		std::string type = USB::DeviceTypeIndexToName(port.DeviceType);
		wrap.Entry(section.c_str(), "Type", type, type);
		// The type has to be settled before the subtype, whose key is built from it.
		if (wrap.IsLoading())
			port.DeviceType = USB::DeviceTypeNameToIndex(type);

		if (port.DeviceType >= 0)
		{
			// Each device type has its own subtype key within the port's section, so choosing
			// another type does not overwrite the subtype stored for the previous one. A missing
			// key gives subtype 0; a negative type index skips the step.
			const std::string subtype_key = fmt::format("{}_subtype", USB::DeviceTypeIndexToName(port.DeviceType));
			wrap.Entry(section.c_str(), subtype_key.c_str(), port.DeviceSubtype, 0u);
		}
	}
}

WexloConfig::PadOptions::PadOptions()
{
	// The default depends on the port number, so ports can start with different controllers.
	for (u32 i = 0; i < Ports.size(); i++)
		Ports[i] = Pad::GetDefaultPadType(i);
}

void WexloConfig::PadOptions::LoadSave(SettingsWrapper& wrap)
{
	for (u32 i = 0; i < Ports.size(); i++)
	{
		const std::string section = Pad::GetConfigSection(i);
		const char* const name = Pad::GetControllerTypeName(Ports[i]);

		// A type without a name yields a null pointer, which must not reach std::string; "None"
		// stands in for it.
		std::string type = name ? name : "None";
		wrap.Entry(section.c_str(), "Type", type, type);
		if (wrap.IsLoading())
		{
			const std::optional<Pad::ControllerType> loaded = Pad::GetControllerTypeByName(type);
			// Unlike the audio names, an unknown controller name does not keep the old type: the
			// port is set to NotConnected and a message is logged.
			if (!loaded)
			{
				// The finished message goes through "%s" because it contains text from the store,
				// where a percent sign would otherwise be taken as a format code.
				Console.WriteLn(Color_StrongRed, "%s",
					fmt::format("Invalid controller type {} specified in config, disconnecting.", type).c_str());
				Ports[i] = Pad::ControllerType::NotConnected;
			}
			else
			{
				Ports[i] = *loaded;
			}
		}
	}

	constexpr const char* S = "Pad";
	WRAP_ENTRY(S, MultitapPort1);
	WRAP_ENTRY(S, MultitapPort2);
}
