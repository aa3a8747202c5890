// Writes the save-state selector's picture for a slot without a save: a plain 128 x 96 frame, a light
// border round a dark, half-transparent field.
#include "common/RGBA8Image.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
		return 2;
	}
	constexpr u32 width = 128, height = 96, border = 4;
	constexpr u32 frame = 0xFFB4B4B4u; // 0xAABBGGRR
	constexpr u32 field = 0x80302820u;
	std::vector<u32> pixels(width * height);
	for (u32 y = 0; y < height; y++)
	{
		for (u32 x = 0; x < width; x++)
		{
			const bool edge = x < border || y < border || x >= width - border || y >= height - border;
			pixels[y * width + x] = edge ? frame : field;
		}
	}
	const RGBA8Image image(width, height, std::move(pixels));
	if (!image.SaveToFile(argv[1]))
	{
		std::fprintf(stderr, "could not write %s\n", argv[1]);
		return 1;
	}
	return 0;
}
