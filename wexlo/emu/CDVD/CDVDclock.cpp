// The console's real-time clock as a reset sets it: the OSD's time zone, daylight saving and formats,
// and the clock itself, which runs on UTC+9 like the console's.
#include "wexlo/emu/CDVD/CDVD.h"

#include "common/Console.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <ctime>
#include <cstdlib>

namespace
{
	// The row's index is the location code itself: 0 is Afghanistan, 51 is Japan and 127 is South
	// Korea. Each of the 128 codes that fit in seven bits has a row, so a masked lookup never
	// meets a null name. Inserting or removing a row would rename every location after it.
	struct TimeZoneLocation
	{
		const char* country;
		const char* city;
	};

	// By location code: the older OSDs name the country (and the region, where it has several zones),
	// the newer ones a city or region.
	constexpr TimeZoneLocation TimeZoneLocations[128] = {
		{"Afghanistan", "Kabul"},
		{"Albania", "Tirana"},
		{"Algeria", "Algiers"},
		{"Andorra", "Andorra la Vella"},
		{"Armenia", "Yerevan"},
		{"Australia – Perth", "Perth"},
		{"Australia – Adelaide", "Adelaide"},
		{"Australia – Sydney", "Sydney"},
		{"Australia – Lord Howe Island", "Lord Howe Island"},
		{"Austria", "Vienna"},
		{"Azerbaijan", "Baku"},
		{"Bahrain", "Manama"},
		{"Bangladesh", "Dhaka"},
		{"Belarus", "Minsk"},
		{"Belgium", "Brussels"},
		{"Bosnia and Herzegovina", "Sarajevo"},
		{"Bulgaria", "Sofia"},
		{"Canada – Pacific", "Pacific (Canada)"},
		{"Canada – Mountain", "Mountain (Canada)"},
		{"Canada – Central", "Central (Canada)"},
		{"Canada – Eastern", "Eastern (Canada)"},
		{"Canada – Atlantic", "Atlantic (Canada)"},
		{"Canada – Newfoundland", "Newfoundland"},
		{"Cape Verde", "Praia"},
		{"Chile – Santiago", "Santiago"},
		{"Chile – Easter Island", "Easter Island"},
		{"China", "Beijing"},
		{"Croatia", "Zagreb"},
		{"Cyprus", "Nicosia"},
		{"Czech Republic", "Prague"},
		{"Denmark", "Copenhagen"},
		{"Egypt", "Cairo"},
		{"Estonia", "Tallinn"},
		{"Fiji", "Suva"},
		{"Finland", "Helsinki"},
		{"France", "Paris"},
		{"Georgia", "Tbilisi"},
		{"Germany", "Berlin"},
		{"Gibraltar", "Gibraltar"},
		{"Greece", "Athens"},
		{"Greenland – Northwest", "Northwestern Greenland"},
		{"Greenland – Southwest", "Southwestern Greenland"},
		{"Greenland – East", "Eastern Greenland"},
		{"Hungary", "Budapest"},
		{"Iceland", "Reykjavik"},
		{"India", "Calcutta"},
		{"Iran", "Tehran"},
		{"Iraq", "Baghdad"},
		{"Ireland", "Dublin"},
		{"Israel", "Jerusalem"},
		{"Italy", "Rome"},
		{"Japan", "Tokyo"},
		{"Jordan", "Amman"},
		{"Kazakhstan – West", "Western Kazakhstan"},
		{"Kazakhstan – Central", "Central Kazakhstan"},
		{"Kazakhstan – East", "Eastern Kazakhstan"},
		{"Kuwait", "Kuwait City"},
		{"Kyrgyzstan", "Bishkek"},
		{"Latvia", "Riga"},
		{"Lebanon", "Beirut"},
		{"Liechtenstein", "Vaduz"},
		{"Lithuania", "Vilnius"},
		{"Luxembourg", "Luxembourg"},
		{"Macedonia", "Skopje"},
		{"Malta", "Valletta"},
		{"Mexico – Tijuana", "Tijuana"},
		{"Mexico – Chihuahua", "Chihuahua"},
		{"Mexico – Mexico City", "Mexico City"},
		{"Midway Islands", "Midway Islands"},
		{"Monaco", "Monaco"},
		{"Morocco", "Casablanca"},
		{"Namibia", "Windhoek"},
		{"Nepal", "Kathmandu"},
		{"Netherlands", "Amsterdam"},
		{"New Caledonia", "New Caledonia"},
		{"New Zealand", "Wellington"},
		{"Norway", "Oslo"},
		{"Oman", "Muscat"},
		{"Pakistan", "Karachi"},
		{"Panama", "Panama City"},
		{"Poland", "Warsaw"},
		{"Portugal – Azores", "Azores"},
		{"Portugal – Lisbon", "Lisbon"},
		{"Puerto Rico", "Puerto Rico"},
		{"Reunion", "Reunion"},
		{"Romania", "Bucharest"},
		{"Russia – Kaliningrad", "Kaliningrad"},
		{"Russia – Moscow", "Moscow"},
		{"Russia – Izhevsk", "Izhevsk"},
		{"Russia – Perm", "Perm"},
		{"Russia – Omsk", "Omsk"},
		{"Russia – Norilsk", "Norilsk"},
		{"Russia – Bratsk", "Bratsk"},
		{"Russia – Yakutsk", "Yakutsk"},
		{"Russia – Vladivostok", "Vladivostok"},
		{"Russia – Magadan", "Magadan"},
		{"Russia – Petropavlovsk-Kamchatsky", "Petropavlovsk-Kamchatsky"},
		{"Samoa Islands", "Samoa Islands"},
		{"San Marino", "San Marino"},
		{"Saudi Arabia", "Riyadh"},
		{"Slovakia", "Bratislava"},
		{"Slovenia", "Ljubljana"},
		{"South Africa", "Johannesburg"},
		{"Spain – Canary Islands", "Canary Islands"},
		{"Spain – Madrid", "Madrid"},
		{"Sweden", "Stockholm"},
		{"Switzerland", "Bern"},
		{"Syria", "Damascus"},
		{"Tunisia", "Tunis"},
		{"Turkey", "Istanbul"},
		{"Ukraine", "Kiev"},
		{"United Arab Emirates", "Abu Dhabi"},
		{"United Kingdom", "London"},
		{"United States – Hawaii", "Hawaii"},
		{"United States – Alaska", "Alaska"},
		{"United States – Pacific", "Pacific (USA)"},
		{"United States – Mountain", "Mountain (USA)"},
		{"United States – Central", "Central (USA)"},
		{"United States – Eastern", "Eastern (USA)"},
		{"Uzbekistan", "Tashkent"},
		{"Venezuela", "Caracas"},
		{"Serbia", "Belgrade"},
		{"Thailand", "Bangkok"},
		{"Hong Kong", "Hong Kong"},
		{"Malaysia", "Kuala Lumpur"},
		{"Singapore", "Singapore"},
		{"Taiwan", "Taipei"},
		{"South Korea", "Seoul"},
	};

	// The OSD's clock settings, from its language parameter block.
	struct OsdClockConfig
	{
		// Minutes from GMT without the summer hour, from -1024 to 1023; cdvdSetClockAtReset adds
		// the hour for daylight_saving on its own.
		int offset_minutes; // signed
		u32 location;
		bool daylight_saving;
		bool twelve_hour;
		u32 date_format;
	};

	// Unpacks bytes 3, 4 and 6 of the 16-byte language block. Byte 3 is shared: bits 0-2 are the
	// top of the zone offset, bit 3 is daylight saving, bit 4 the 12-hour clock, bits 5 and 6 the
	// date format. A byte 3 of 0x2A thus means offset bits 2, summer time, a 24-hour clock and
	// date format 1.
	OsdClockConfig ReadClockConfig()
	{
		ReadOSDConfigParames();
		u8 p[16];
		cdvdReadLanguageParams(p);
		OsdClockConfig config;
		// The offset has 11 bits, the low eight in byte 4: with 2 in the low bits of byte 3 and
		// 0x1C in byte 4 it is 0x21C, or 540 minutes, which is GMT+9.
		const u32 offset = static_cast<u32>(p[4]) | (static_cast<u32>(p[3] & 7) << 8);
		// Bit 10 is the sign of an 11-bit two's complement number: 0x6D4 is 1748, and 1748 - 2048
		// gives -300 minutes, or GMT-5.
		config.offset_minutes = (offset & 0x400) ? static_cast<int>(offset) - 0x800 : static_cast<int>(offset);
		config.location = p[6] & 0x7F;
		config.daylight_saving = (p[3] >> 3) & 1;
		config.twelve_hour = (p[3] >> 4) & 1;
		// Bit 6 is tested first, so a block with both bits set counts as format 2.
		config.date_format = (p[3] & 0x40) ? 2 : (p[3] & 0x20) ? 1 : 0;
		return config;
	}

	// Format 1 is the default case, which also takes any value that ReadClockConfig does not
	// produce.
	const char* DateFormatName(u32 format)
	{
		switch (format)
		{
			case 0: return "YYYY/MM/DD";
			case 2: return "DD/MM/YYYY";
			default: return "MM/DD/YYYY";
		}
	}

	// The callers have already added the zone they want to t, so it is split as UTC; localtime
	// would add the host's zone on top.
	std::tm ToTm(std::time_t t)
	{
		std::tm tm{};
		gmtime_r(&t, &tm);
		return tm;
	}

	// Takes a time already moved to UTC+9 and narrows it to the RTC's plain bytes. tm counts
	// months from 0 and years from 1900, so March 2020 (tm_mon 2, tm_year 120) is stored as month
	// 3, year 20. The count of fields towards the next second, rtcFrames, is left as it was.
	void StoreRtc(const std::tm& tm)
	{
		cdvd.rtc.second = static_cast<u8>(tm.tm_sec);
		cdvd.rtc.minute = static_cast<u8>(tm.tm_min);
		cdvd.rtc.hour = static_cast<u8>(tm.tm_hour);
		cdvd.rtc.pad = 0;
		cdvd.rtc.day = static_cast<u8>(tm.tm_mday);
		cdvd.rtc.month = static_cast<u8>(tm.tm_mon + 1);
		cdvd.rtc.year = static_cast<u8>((tm.tm_year + 1900 - 2000) % 100);
	}
} // namespace

// The mask keeps any argument inside the table, so a code above 127 wraps around instead of
// reading past the end.
const char* cdvdTimeZoneLocationName(u32 location)
{
	const TimeZoneLocation& row = TimeZoneLocations[location & 0x7F];
	// The city names go with a high byte of 2, or a low byte of 0x5A and up: 0x0146 gives the
	// country, 0x0160 and 0x0200 the city.
	const bool newer = (BiosVersion >> 8) == 2 || (BiosVersion & 0xFE) > 0x59;
	return newer ? row.city : row.country;
}

// Works out two times that differ only by zone: rtc, on UTC+9, which is stored in the drive
// record, and local, in the zone set in the OSD, which is only logged. With the manual clock local
// is given and rtc follows from it; otherwise rtc comes first.
void cdvdSetClockAtReset()
{
	const OsdClockConfig config = ReadClockConfig();
	const int abs_offset = std::abs(config.offset_minutes);
	// Division truncates towards zero and the minutes come from the absolute value, so -210 prints
	// as GMT-03:30 and not with negative minutes. The width of 3 leaves room for the minus sign.
	if (config.offset_minutes < 0)
		DevCon.WriteLn("Time Zone Offset: GMT%03d:%02d", config.offset_minutes / 60, abs_offset % 60);
	else
		DevCon.WriteLn("Time Zone Offset: GMT+%02d:%02d", config.offset_minutes / 60, abs_offset % 60);
	DevCon.WriteLn("Time Zone Location: %s", cdvdTimeZoneLocationName(config.location));
	DevCon.WriteLn("DST: %s Time", config.daylight_saving ? "Summer" : "Winter");
	DevCon.WriteLn("Time Format: %s-Hour", config.twelve_hour ? "12" : "24");
	DevCon.WriteLn("Date Format: %s", DateFormatName(config.date_format));

	const bool manual = EmuConfig.ManuallySetRealTimeClock;
	// The manual clock wins over an active input recording, which gets its fixed date only when
	// the manual clock is off.
	const bool recording = !manual && g_InputRecording.isActive();
	DevCon.WriteLn("System Time Basis: %s",
		manual          ? "Manual RTC"
			: recording ? "Default Input Recording Time"
						: "Operating System Time");

	// Seconds east of GMT with the summer hour included: an offset of 60 minutes with daylight
	// saving gives (60 + 60) * 60 = 7200.
	const std::time_t zone = static_cast<std::time_t>(config.offset_minutes + (config.daylight_saving ? 60 : 0)) * 60;
	constexpr std::time_t kConsoleZone = 9 * 60 * 60;
	std::time_t rtc;
	std::time_t local;
	if (manual)
	{
		std::tm tm{};
		tm.tm_year = EmuConfig.RtcYear + 2000 - 1900;
		tm.tm_mon = EmuConfig.RtcMonth - 1;
		tm.tm_mday = EmuConfig.RtcDay;
		tm.tm_hour = EmuConfig.RtcHour;
		tm.tm_min = EmuConfig.RtcMinute;
		tm.tm_sec = EmuConfig.RtcSecond;
		// timegm reads the fields as UTC, so the host's own time zone has no part in the result.
		local = timegm(&tm);
		// The user enters the time the OSD should show, so its zone is taken off before the
		// console's is added: 12:00 at GMT+1 without daylight saving is stored as 20:00.
		rtc = local - zone + kConsoleZone;
	}
	else
	{
		if (recording)
		{
			// A fixed start, 4 March 2020 at 00:00:00, makes each run of a recording begin with
			// the same clock, whatever the host's time. The value is already on UTC+9, so no zone
			// is added; tm_mon 2 is March.
			std::tm tm{};
			tm.tm_year = 2020 - 1900;
			tm.tm_mon = 2;
			tm.tm_mday = 4;
			rtc = timegm(&tm);
		}
		else
		{
			rtc = std::time(nullptr) + kConsoleZone;
		}
		// The manual branch's formula turned around: the recording's midnight at GMT+1 without
		// daylight saving shows as 16:00 on 3 March.
		local = rtc - kConsoleZone + zone;
	}
	StoreRtc(ToTm(rtc));

	const std::tm shown = ToTm(local);
	DevCon.WriteLn("Resulting System Time: 20%02u-%02u-%02u %02u:%02u:%02u",
		static_cast<unsigned>((shown.tm_year + 1900 - 2000) % 100), static_cast<unsigned>(shown.tm_mon + 1),
		static_cast<unsigned>(shown.tm_mday), static_cast<unsigned>(shown.tm_hour), static_cast<unsigned>(shown.tm_min),
		static_cast<unsigned>(shown.tm_sec));
}
