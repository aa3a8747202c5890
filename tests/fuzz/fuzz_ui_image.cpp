// Covers, badges and backgrounds of the full-screen interface: the first byte picks the file's
// extension (PNG, JPEG, WebP or BMP), the rest is the file, read and decoded as the kit reads an
// image from disk. It decodes to one pixel per position, or is refused.
#include "fuzz_target.h"

#include "wexlo/fsui/ImGuiFullscreenTextures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kExtensions[] = {"png", "jpg", "webp", "bmp"};
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-ui-image-"
                             + std::to_string(::getpid()) + "." + kExtensions[data[0] % 4];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        quorel::fuzz::broken("ui image: cannot write the input file");
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    const std::optional<RGBA8Image> image = ImGuiFullscreen::LoadTextureImage(path.c_str());
    if (image
        && (!image->IsValid()
            || image->GetPixels().size() != static_cast<std::size_t>(image->GetWidth()) * image->GetHeight()))
        quorel::fuzz::broken("ui image: a decoded image whose pixels do not match its size");
    return 0;
}
