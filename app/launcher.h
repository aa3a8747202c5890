// The application launcher: runs first in every start of the program. Started from the application
// folder it prepares the per-user support folder, unpacks the game disc on the first start, loads and
// repairs the settings, builds the game process's environment and replaces itself with the game
// process. In every other case it returns at once.
#pragma once

#include "app/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::app {

void quorelAppEntry();

// The running executable, every link resolved; empty when the platform cannot tell.
std::filesystem::path executablePath();
// The application's contents folder when the executable lies in NAME.app/Contents/MacOS/; else empty.
std::filesystem::path bundleContents(const std::filesystem::path& executable);
// The variable's value when set and not empty, else the fallback.
std::string envOr(const char* name, const std::string& fallback);
// A modal alert; the index of the button pressed. Style: 0 warning, 1 information, 2 critical. When
// no dialog can be shown at all, says so on standard error and ends the process with status 1: no
// answer is ever made up for the user.
int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, int style);
// Ends the process at once: no exit handlers, no static destructors, no flushing.
[[noreturn]] void quit(int status);

// The effective settings (the user's file completed from the defaults), or none once the user was
// told why there are none.
std::optional<settings::IniDocument> loadSettings(const std::filesystem::path& settingsFile,
                                                  const std::filesystem::path& defaultsFile);
// The first-run dialogs: true once the disc folder is unpacked and marked, false when the user quit.
// With `damage`, the first dialog says that the unpacked game files are damaged (that text, then the
// way out) in place of the welcome.
bool setUpDisc(const std::filesystem::path& discFolder, const std::string& damage = {});
// Called by the game process once its first frame is presented: tells the launcher that started it
// (through the descriptor JXO_QUOREL_READY_FD names) that the game is under way. Only the first call
// does anything, and nothing without a launcher.
void signalFirstFrame();

namespace detail {

std::string timestamp();
// One entry per name (the text before the first "="), at the name's first position, with its last
// value.
std::vector<std::string> lastWins(const std::vector<std::string>& entries);
bool discReady(const std::filesystem::path& discFolder);
// Why the unpacked disc folder cannot be used although it was unpacked (its marker is there): the
// first file the marker names that is missing or has another size. Empty for a folder that is ready
// and for one that was never unpacked.
std::string discDamage(const std::filesystem::path& discFolder);
// The line of a failed game process's standard error that says why: the first one that reads as an
// error, else the last line; its "[tag] " prefix removed. Empty for an empty log.
std::string firstErrorLine(std::string_view log);
void writeMarker(const std::filesystem::path& discFolder);
settings::IniDocument effectiveSettings(settings::IniDocument document, const std::filesystem::path& defaultsFile);
// The welcome dialog's text for a disc that takes `bytes`, unpacked into `discFolder`; no `bytes`
// when the build has no table of the disc's files, so that no image can pass.
std::string welcomeText(std::optional<std::uint64_t> bytes, const std::filesystem::path& discFolder);
// The entries of `outer` (NAME=VALUE strings, ended by a null entry) that carry the session's display,
// sound and locale: DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XAUTHORITY, PULSE_SERVER, LANG, LC_*
// and SDL_*, in their order. Without them the game process on Linux has no window and no sound.
std::vector<std::string> sessionVariables(const char* const* outer);
// The game process's whole environment: the generated list with the session variables of `outer`
// and XDG_DATA_HOME (the folder `support` lies in) after its base entries, then the hand-over
// variables, collapsed by lastWins. Nothing else of `outer` passes.
std::vector<std::string> childEnvironment(const std::vector<std::string>& generated, const char* const* outer,
                                          const std::filesystem::path& settingsFile,
                                          const std::filesystem::path& support);
// The per-user support folder: the one handed to the game process (JXO_QUOREL_SUPPORT) when a
// restart runs the launcher again, else $XDG_DATA_HOME/Quorel, else HOME (or the password
// database's home folder) + "/.local/share/Quorel"; empty when there is no home folder.
std::filesystem::path supportFolder();
// Creates a new folder `base`, or base-2, base-3, ... when that exists; the folder made, or empty.
std::filesystem::path createFreshFolder(const std::filesystem::path& base);

} // namespace detail

} // namespace quorel::app
