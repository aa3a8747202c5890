// Identifying BIOS images, as the settings screens and the layout of the confirm button ask it. The
// IOP and its BIOS loader are not part of this library yet, so no file on disk is taken for a BIOS
// image; tests name the files that are to be one, with the region they are of.
#pragma once

#include "common/Types.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

// The loaded BIOS as the VM manager reads it, kept with the machine's records
// (wexlo/SaveStateComponents.cpp): no BIOS is loaded yet, so the record stays empty.
extern std::string BiosSerial;
extern std::string BiosZone;
extern std::string BiosDescription;
extern u32 BiosChecksum;
// The BIOS image's path (empty while none is loaded), its version (major << 8 | minor) and region
// index, which the CDVD drive's NVRAM follows.
extern std::string BiosPath;
extern u32 BiosVersion;
extern u32 BiosRegion;

namespace BiosTools::Internal
{
	struct TestBiosImage
	{
		u32 version;
		u32 region;
		std::string zone;
		std::string description;
	};

	inline std::mutex s_test_images_mutex;
	inline std::map<std::string, TestBiosImage, std::less<>> s_test_images;
	// How many files were asked about, so that tests see when images are looked for.
	inline u32 s_is_bios_calls = 0;

	// From now on the file at `path` (as the caller names it) is a BIOS image of `region`.
	inline void SetTestBiosImage(std::string path, u32 region, std::string zone = {}, u32 version = 0x0200)
	{
		std::lock_guard lock(s_test_images_mutex);
		std::string description = zone.empty() ? std::string("BIOS") : zone + " BIOS";
		s_test_images.insert_or_assign(std::move(path), TestBiosImage{version, region, std::move(zone), std::move(description)});
	}

	inline void ClearTestBiosImages()
	{
		std::lock_guard lock(s_test_images_mutex);
		s_test_images.clear();
	}
} // namespace BiosTools::Internal

// Fills the image's description, version (major << 8 | minor), region code and zone name and returns
// true when the file is a BIOS image; false otherwise, the outputs left as they were.
inline bool IsBIOS(const char* filename, u32& version, std::string& description, u32& region, std::string& zone)
{
	using namespace BiosTools::Internal;
	if (!filename)
		return false;
	std::lock_guard lock(s_test_images_mutex);
	s_is_bios_calls++;
	const auto it = s_test_images.find(std::string_view(filename));
	if (it == s_test_images.end())
		return false;
	version = it->second.version;
	region = it->second.region;
	zone = it->second.zone;
	description = it->second.description;
	return true;
}
