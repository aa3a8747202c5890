// The application launcher: runs first in every start of the program. Started from the application
// folder it prepares the per-user support folder, unpacks the game disc on the first start, loads and
// repairs the settings, builds the game process's environment and replaces itself with the game
// process. In every other case it returns at once.
#pragma once

#include "app/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel::app {

void quorelAppEntry();

// The running executable, every link resolved; empty when the platform cannot tell.
std::filesystem::path executablePath();
// The application's contents folder when the executable lies in NAME.app/Contents/MacOS/; else empty.
std::filesystem::path bundleContents(const std::filesystem::path& executable);
// The variable's value when set and not empty, else the fallback.
std::string envOr(const char* name, const std::string& fallback);
// A modal alert; the index of the button pressed. Style: 0 warning, 1 information, 2 critical.
int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, int style);
// Ends the process at once: no exit handlers, no static destructors, no flushing.
[[noreturn]] void quit(int status);

// The effective settings (the user's file completed from the defaults), or none once the user was
// told why there are none.
std::optional<settings::IniDocument> loadSettings(const std::filesystem::path& settingsFile,
                                                  const std::filesystem::path& defaultsFile);
// The first-run dialogs: true once the disc folder is unpacked and marked, false when the user quit.
bool setUpDisc(const std::filesystem::path& discFolder);

namespace detail {

std::string timestamp();
// One entry per name (the text before the first "="), at the name's first position, with its last
// value.
std::vector<std::string> lastWins(const std::vector<std::string>& entries);
bool discReady(const std::filesystem::path& discFolder);
void writeMarker(const std::filesystem::path& discFolder);
settings::IniDocument effectiveSettings(settings::IniDocument document, const std::filesystem::path& defaultsFile);
// The welcome dialog's text for a disc that takes `bytes`.
std::string welcomeText(std::uint64_t bytes);
// The per-user support folder: the one handed to the game process (JXO_QUOREL_SUPPORT) when a
// restart runs the launcher again, else $XDG_DATA_HOME/Quorel, else HOME (or the password
// database's home folder) + "/.local/share/Quorel"; empty when there is no home folder.
std::filesystem::path supportFolder();
// Creates a new folder `base`, or base-2, base-3, ... when that exists; the folder made, or empty.
std::filesystem::path createFreshFolder(const std::filesystem::path& base);

} // namespace detail

} // namespace quorel::app
