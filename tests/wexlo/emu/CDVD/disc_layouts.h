// Disc images in every sector layout the image front end detects, made at test time from an ISO9660
// image that genisoimage writes: MODE2 frames of 2352 bytes by the disc tests' frame writer, the same
// frames without sync and header (2336 bytes) or with 96 bytes of subchannel data (2448 bytes), and
// copies behind a 307,200-byte lead-in.
#pragma once

#include "common/Types.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace cdvd_test
{
	struct LayoutImage
	{
		std::string name;
		u32 block_size;
		u32 data_offset;
		u32 block_offset;
		std::filesystem::path path;
	};

	struct Disc
	{
		// The ISO9660 image of 2048-byte sectors.
		std::filesystem::path iso;
		u32 sectors = 0;
		// The raw 2352-byte frame of every sector, as the frame writer made it.
		std::vector<std::vector<u8>> frames;
		std::vector<LayoutImage> layouts;
	};

	// Files named by their path on the disc; `name` prefixes every image file made in `dir`.
	Disc MakeDisc(const std::filesystem::path& dir, const std::string& name, const std::map<std::string, std::vector<u8>>& files);

	// The 96 subchannel bytes stored after a sector in a 2448-byte image.
	std::vector<u8> Subchannel(u32 lsn);

	// The raw sector coordinates of a stored block, as a 2448-byte view: the stored bytes at the block
	// offset, the rest as `outside`.
	std::vector<u8> StoredView(const Disc& disc, const LayoutImage& layout, u32 lsn, u8 outside);

	// A disc whose root directory fits one sector (a CD by its volume descriptor), and one whose root
	// directory takes several (a DVD by the same test). Both hold a SYSTEM.CNF.
	std::map<std::string, std::vector<u8>> NarrowRootFiles();
	std::map<std::string, std::vector<u8>> WideRootFiles();
} // namespace cdvd_test
