// The typed settings of one launch and the launch-configuration tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorel::settings {

// The typed picture of one launch, one member per settings key, with their initial values.
struct LaunchConfig {
    std::string ratio = "16:9";
    std::string hud = "race";
    std::string aspect;
    std::string window;
    bool fullscreen = false;
    bool integerScaling = false;
    bool presentPacing = true;
    std::string refreshRate = "auto";
    std::string vrr = "auto";
    bool syncToDisplay = true;
    std::string renderMode = "full";
    std::int32_t scale = 4;
    bool aa1 = true;
    bool fxaa = false;
    std::int32_t cas = 0;
    std::int32_t aniso = 0;
    std::string textureFilter = "ps2";
    std::string spriteFilter = "even";
    bool mipmap = false;
    std::string backend = "auto";
    bool analog = true;
    bool rumble = true;
    std::string carLod = "4";
    std::int32_t drawDistance = 0;
    bool fastUnpack = true;
    bool nativeCode = true;
    bool carDepthFix = false;
    bool logging = false;
    bool unpaced = false;
    bool inlineExecution = false;
    bool headless = false;
    bool splitGs = false;
    std::int32_t pacerSpin = 0;
    std::string from;
    std::string runtime;
    std::string workload;
    std::string replay;
    std::string elf;
    bool developer = false;
    std::vector<std::pair<std::string, std::string>> env;
};

// The tool behind "--print-launch-env" and "--print-launch-config": returns the process exit code.
int launchEnvMain(int argc, char** argv, const std::filesystem::path& defaultIniPath);

} // namespace quorel::settings
