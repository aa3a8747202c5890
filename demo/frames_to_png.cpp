// Turns the PPM frames that a run captured ("t<tick>-f<field>-p<present>.ppm") into PNG files beside
// them, removing each PPM once its PNG is written. Other files of the folder are not touched; a
// capture that is not a binary 8-bit PPM image is left alone and reported.
//
// usage: quorel_demo_frames_to_png <folder>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads "P6 <w> <h> 255" and the pixels after it; false on anything else.
bool readPpm(const fs::path& path, unsigned& width, unsigned& height, std::vector<unsigned char>& rgb)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned maxval = 0;
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width == 0 || height == 0
        || width > 16384 || height > 16384)
        return false;
    in.get(); // the one blank after the header
    rgb.resize(static_cast<std::size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(rgb.size());
}

bool writePng(const fs::path& path, unsigned width, unsigned height, const std::vector<unsigned char>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), static_cast<png_int_32>(width * 3), nullptr) != 0;
    png_image_free(&image);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder of PPM frames>\n", argc > 0 ? argv[0] : "frames_to_png");
        return 2;
    }
    std::error_code ec;
    std::vector<fs::path> frames;
    const std::regex capture("t[0-9]+-f[0-9]+-p[0-9]+\\.ppm");
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1], ec))
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), capture))
            frames.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "%s: cannot read the folder %s: %s\n", argv[0], argv[1], ec.message().c_str());
        return 1;
    }
    std::sort(frames.begin(), frames.end());
    int failures = 0;
    for (const fs::path& ppm : frames) {
        unsigned width = 0, height = 0;
        std::vector<unsigned char> rgb;
        fs::path png = ppm;
        png.replace_extension(".png");
        if (!readPpm(ppm, width, height, rgb)) {
            std::fprintf(stderr, "%s: not a complete 8-bit PPM image: %s\n", argv[0], ppm.c_str());
            ++failures;
        } else if (!writePng(png, width, height, rgb)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], png.c_str());
            ++failures;
        } else {
            fs::remove(ppm, ec);
        }
    }
    return failures == 0 ? 0 : 1;
}
