// Save-state loading from a file: the input is written as an archive and restored over the machine's
// units, the real SPU2 and the real GS on the GS thread (software renderer). It loads, or is
// refused with a message; reads outside the archive and the machine are for the sanitizers to find,
// and no allocation is larger than the cap on entries read whole (a declared size is not believed).
#include "fuzz_target.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "spu2/Defs.h"
#include "tests/support/build_paths.h"
#include "tests/wexlo/savestate/AllocationCounter.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/config/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/mtgs/ZADA.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
MemorySettingsInterface s_settings;
std::vector<u8> s_font;

// The overlay's font from the built library's resources, as the bridge's start-up hands it in.
void InstallFont()
{
    EmuFolders::Resources = (quorel::testing::bridgeLibrary().parent_path() / "resources").string();
    const std::string font = EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf");
    auto data = FileSystem::ReadBinaryFile(font.c_str());
    if (!data)
        quorel::fuzz::broken("no overlay font in", font.c_str());
    s_font = std::move(*data);
    std::vector<ImGuiManager::FontInfo> fonts(1);
    fonts[0].data = s_font;
    ImGuiManager::SetFonts(std::move(fonts));
}

// The machine as a boot leaves it, once for every input.
const std::string& Machine()
{
    static const std::string path = [] {
        InstallFont();
        // The software renderer on the CPU test device, for every kind: a reset after a failed load applies
        // the settings, whose renderer may be another.
        GSSetFactories(MakeGSDeviceCPU, GSMakeRendererSW);
        GSSetSoftwareRendererFactory(GSMakeRendererSW);
        // The memories the archive's entries and the IOP section load into.
        if (!SysMemory::Allocate())
            quorel::fuzz::broken("the machine's memory could not be reserved");
        Cores[0].Init(0);
        Cores[1].Init(1);
        Cpu = &intCpu;
        psxCpu = &psxInt;
        CpuVU0 = &CpuIntVU0;
        CpuVU1 = &CpuIntVU1;
        Host::Internal::SetBaseSettingsLayer(&s_settings);
        // The USB bus, which a boot opens; the archive's USB block loads into it.
        if (!USBopen())
            quorel::fuzz::broken("the USB bus does not open");
        EmuConfig.GS.Renderer = GSRendererType::SW;
        if (!ZADA::WaitForOpen())
            quorel::fuzz::broken("the GS thread does not open");
        std::atexit([] { ZADA::StopThread(); });
        return (std::filesystem::temp_directory_path() / "fuzz-save-state.p2s").string();
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = Machine();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        quorel::fuzz::broken("the input cannot be written");

    test_alloc::LargestSince();
    Error error;
    const bool loaded = SaveState_UnzipFromDisk(path, &error);
    if (!loaded && error.GetDescription().empty())
        quorel::fuzz::broken("a refused archive has no message");
    // A seed written as a whole state must stay loadable (see the internal-structures target).
    if (!loaded && std::getenv("QUOREL_FUZZ_MUST_LOAD"))
        quorel::fuzz::broken("a whole state was refused:", error.GetDescription().c_str());
    if (test_alloc::LargestSince() > kSaveStateMaxEntryBytes + 64 * 1024)
        quorel::fuzz::broken("an allocation exceeds the entry cap");
    return 0;
}
