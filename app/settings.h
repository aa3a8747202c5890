// The settings of the product: the lossless INI document, the schema of the known settings, their
// validation, command-line overrides and defaults, the typed launch configuration and the game
// process's environment built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::settings {

// The settings file as its verbatim lines, each with its parsed meaning. Reading a text and writing
// it back gives the same bytes; `set` touches one line (or adds lines at one place).
struct IniDocument {
    struct Line {
        std::string raw;     // the line as read, without its line feed (a CR stays)
        std::string section; // lower-cased section in force (on a header: the one it opens)
        std::string key;     // lower-cased key on a key line, else empty
        std::string value;   // trimmed value on a key line, else empty
    };
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
        int line = 0;     // 1-based
        std::string name; // the key as written
    };

    std::vector<Line> lines;
    bool trailingNewline = true;

    static IniDocument parse(std::string_view text);
    // A missing file gives an empty document; a file that cannot be read gives none.
    static std::optional<IniDocument> load(const std::filesystem::path& path);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;
    std::vector<Entry> all() const;
    std::vector<std::uint32_t> malformed() const;
    std::string text() const;
    // Writes text() as path + ".tmp", flushes it to storage and renames it over path.
    bool save(const std::filesystem::path& path) const;
};

// One known setting.
struct Spec {
    enum Kind : std::int32_t { Bool = 0, Choice = 1, Integer = 2, Decimal = 3, Size = 4, Text = 5 };

    std::string_view section;
    std::string_view key;
    std::string_view label;
    std::string_view help;
    std::int32_t kind = Text;
    std::string_view defaultValue;
    std::vector<std::string_view> choices;
    double min = 0;
    double max = 0;
    std::int32_t restart = 1;
    bool inMenu = false;
    bool experimental = false;
};

// The 39 known settings in their fixed order.
const std::vector<Spec>& schema();
const Spec* find(std::string_view section, std::string_view key);
bool boolValue(std::string_view text);
// The handheld host profile: JXO_STEAM_DECK set, not empty and not starting with the digit 0.
bool steamDeck();
int hostScale(int scale, bool handheld);

struct Issue {
    int line = 0;
    std::string message;
};

bool valid(const Spec& spec, std::string_view text);
// The document's value when present and valid, else the default ("no47" for hud reads "stretch").
std::string value(const IniDocument& document, const Spec& spec);
bool envAllowed(std::string_view name, bool developer);
std::string messageFor(const Spec& spec);
std::vector<Issue> check(const IniDocument& document, bool checkPaths, bool forceDeveloper);

struct Override {
    std::string section;
    std::string key;
    std::string value;
};

// Stores every override the schema accepts; returns one message per refused override.
std::vector<std::string> applyOverrides(IniDocument& document, const std::vector<Override>& overrides);
// What the defaults document would add to the user's.
std::vector<Override> inherited(const IniDocument& user, const IniDocument& defaults);
IniDocument withDefaults(IniDocument user, const IniDocument& defaults);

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

    // Every member from the document's effective values; never throws on any document.
    static LaunchConfig fromIni(const IniDocument& document, bool forceDeveloper);
    // The members that the game process's switches decide, read from its environment as the units
    // that own them read them (the rest keep their initial values): what a run started without a
    // settings file uses.
    static LaunchConfig fromEnvironment();
};

// A document holding every setting of the menu's sections at the configuration's value.
IniDocument documentOf(const LaunchConfig& config);

// What the settings file does not hold: the folders and files of one run and the host variables
// that the game process inherits.
struct LaunchPaths {
    std::filesystem::path boundWorkload;
    std::filesystem::path memoryCardRoot;
    std::filesystem::path sessionFolder;
    std::filesystem::path libraryFolder;
    std::filesystem::path settingsFile;
    bool livePad = true;
    std::string home;
    std::string path;
    std::string tmpDir;
};

// The game process's whole environment as NAME=VALUE strings, in their fixed order; repeated names
// are kept.
std::vector<std::string> environment(const LaunchConfig& config, const LaunchPaths& paths);
std::vector<std::string> environment(const IniDocument& document, const LaunchPaths& paths);
std::string pathText(const std::filesystem::path& path);
// The scale of 2D elements on a picture of this ratio, "%.17g" of (4/3) / (width / height).
std::string hudScaleText(const std::string& ratio);

// The tool behind "--print-launch-env" and "--print-launch-config": returns the process exit code.
int launchEnvMain(int argc, char** argv, const std::filesystem::path& defaultIniPath);

} // namespace quorel::settings
