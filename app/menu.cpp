/*
 * Runs the in-game settings menu: input is queued by post(), and frameCallback() drains the queue
 * once a frame and draws the rows from the settings schema through the bridge's function table. An
 * edited row goes through change(), which checks the value, writes it to the settings file and
 * applies it at once where that is possible. Two value maps drive the restart notices: the values
 * the run started with and the current ones, where a difference in a setting that is not live
 * means a restart is pending. m_inputMutex guards the queue, while m_settingsMutex guards the
 * status text and each load-edit-save of the file; the value maps have no lock.
 */
#include "menu.h"

#include "app/app_paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <unistd.h>

namespace quorel::menu {

namespace s = quorel::settings;

namespace {

constexpr const char* kCouldNotRead = "Could not read the settings file.";
constexpr const char* kCouldNotSave = "Could not save the settings file.";

// A whole decimal integer (leading blanks and a sign allowed, nothing after it), or none.
std::optional<long long> wholeInteger(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long n = std::strtoll(begin, &end, 10);
    // No digits leave end at begin, which also covers empty text, and "12px" stops at the "p". A
    // number too large for long long comes back as the nearest limit, which the callers then clamp
    // to their own range.
    if (end == begin || *end != '\0')
        return std::nullopt;
    return n;
}

// The same rule as wholeInteger for a decimal number. Infinity, NaN and overflowing text such as
// "1e999" give none, so a caller can clamp the result without meeting a NaN.
std::optional<double> wholeDecimal(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// The text shown for a stored choice; the stored form itself is what gets saved. An empty choice
// is settled first because its name depends on the key: an empty aspect follows the widescreen
// setting, any other empty choice reads "Automatic". For aniso, "0" becomes "Off" and "8" becomes
// "8x".
std::string choiceName(std::string_view key, std::string_view choice)
{
    if (key == "aspect" && choice.empty())
        return "Same as Widescreen";
    if (choice.empty())
        return "Automatic";
    if (key == "aniso")
        return choice == "0" ? std::string("Off") : std::string(choice) + "x";
    if (key == "render_mode")
        return choice == "full" ? "Full frames" : "Fields";
    if (key == "sprite_filter")
        return choice == "ps2" ? "PS2 (stock)" : "Even";
    if (key == "texture_filter")
        return choice == "ps2" ? "PS2 (stock)" : "Bilinear";
    std::string name(choice);
    // Keys without names of their own just get a capital first letter; a choice that starts with a
    // digit, such as "4:3", stays as it is.
    if (name[0] >= 'a' && name[0] <= 'z')
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::optional<s::IniDocument> loadOrNone(const std::filesystem::path& path) { return s::IniDocument::load(path); }

} // namespace

// The settings that take effect without a restart. This list has to agree with applyLive() and
// with the fullscreen branch of change(): a key named here but handled in neither would show no
// restart mark and also do nothing.
bool appliesLive(std::string_view section, std::string_view key)
{
    return (section == "display" && (key == "aspect" || key == "integer_scaling" || key == "fullscreen"))
           || (section == "rendering" && (key == "fxaa" || key == "cas"));
}

// The key of both value maps and the name used in the log, for example "display.aspect".
std::string id(std::string_view section, std::string_view key) { return std::string(section) + "." + std::string(key); }

// Takes the snapshot of launch values that pendingRestart() compares against, so it has to be
// built from the settings this run started with. An unreadable user file is treated as an empty
// one completed from the defaults, and the status line reports it.
Menu::Menu(std::filesystem::path settingsPath, const std::filesystem::path& defaultsPath)
    : m_settingsPath(std::move(settingsPath)), m_savesFolder(app::savesFolder().string()),
      m_logsFolder(app::logsFolder().string())
{
    std::optional<s::IniDocument> user;
    if (!m_settingsPath.empty())
        user = loadOrNone(m_settingsPath);
    if (!m_settingsPath.empty() && !defaultsPath.empty())
        if (auto defaults = loadOrNone(defaultsPath))
            m_defaultsDocument = std::move(*defaults);
    // Without a settings file the run's settings are its switches: the menu shows those.
    const s::IniDocument merged = m_settingsPath.empty()
                                      ? s::documentOf(s::LaunchConfig::fromEnvironment())
                                      : s::withDefaults(user ? *user : s::IniDocument{}, m_defaultsDocument);
    for (const s::Spec& entry : s::schema())
        m_launchValues[id(entry.section, entry.key)] = s::value(merged, entry);
    // A change is saved by writing a new file beside the old one: a folder that cannot be written
    // keeps none, which the user is told once, in the log and on the menu's first line.
    if (!m_settingsPath.empty()) {
        // A bare file name has an empty parent path, which access() would reject, so the current
        // folder stands in for it.
        const std::filesystem::path folder =
            m_settingsPath.parent_path().empty() ? std::filesystem::path(".") : m_settingsPath.parent_path();
        // Creating a file in a folder takes both write and search permission on it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            m_notSaved = "Changes are not saved: the settings folder " + folder.string() + " can't be written ("
                         + std::strerror(errno) + ").";
            std::fprintf(stderr, "[quorel-menu] %s\n", m_notSaved.c_str());
        }
    }
    m_currentValues = m_launchValues;
    const char* wide = std::getenv("JXO_KV4_WIDESCREEN");
    // Kept for the whole run, since applyLive() falls back to it when the aspect choice is empty.
    // An unset or empty variable counts as "4:3".
    m_widescreenAtLaunch = wide && *wide ? wide : "4:3";
    if (!m_settingsPath.empty() && !user)
        m_status = kCouldNotRead;
}

// Does nothing until ready is set. The exchange makes a repeated call harmless: only the call that
// changes the state writes the log line.
void Menu::open()
{
    if (!ready.load(std::memory_order_acquire))
        return;
    if (!isOpen.exchange(true, std::memory_order_acq_rel))
        std::fprintf(stderr, "[quorel-menu] open\n");
}

void Menu::close()
{
    if (isOpen.exchange(false, std::memory_order_acq_rel))
        std::fprintf(stderr, "[quorel-menu] closed\n");
    // The queue is emptied even if the menu was already closed, so no input left over from this
    // session reaches the next one.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    m_inputs.clear();
}

void Menu::post(const Input& input)
{
    if (!isOpen.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_inputMutex);
    // A full queue gives up its oldest input, so the newest one is always kept.
    if (m_inputs.size() >= kQueueLimit)
        m_inputs.pop_front();
    m_inputs.push_back(input);
}

std::vector<Input> Menu::takeInputs()
{
    std::lock_guard<std::mutex> lock(m_inputMutex);
    std::vector<Input> out(m_inputs.begin(), m_inputs.end());
    m_inputs.clear();
    return out;
}

std::string Menu::status() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_status;
}

std::string Menu::currentValue(std::string_view section, std::string_view key) const
{
    auto it = m_currentValues.find(id(section, key));
    // An unknown setting gives the same empty string as a known one whose value is empty.
    return it == m_currentValues.end() ? std::string() : it->second;
}

std::string Menu::launchValue(std::string_view section, std::string_view key) const
{
    auto it = m_launchValues.find(id(section, key));
    return it == m_launchValues.end() ? std::string() : it->second;
}

void Menu::setStatus(std::string text)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_status = std::move(text);
}

// Records the window's state, and with persist also writes it to the file. The state is stored
// before any early return, so it is current even when nothing can be saved.
void Menu::fullscreenChanged(bool state, bool persist)
{
    m_fullscreen.store(state, std::memory_order_release);
    if (!persist || m_settingsPath.empty())
        return;
    // Held over load, edit and save, so that a save() from another thread cannot slip in between
    // and have its change overwritten.
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    std::optional<s::IniDocument> document = loadOrNone(m_settingsPath);
    if (!document) {
        // Assigned directly because setStatus() takes the mutex already held here, and std::mutex
        // cannot be locked twice by one thread.
        m_status = kCouldNotRead;
        return;
    }
    const std::optional<std::string> stored = document->get("display", "fullscreen");
    // The file is left alone when it already says so. A missing entry is written even if the state
    // equals the default.
    if (stored && s::boolValue(*stored) == state)
        return;
    const char* text = state ? "true" : "false";
    document->set("display", "fullscreen", text);
    if (document->save(m_settingsPath))
        std::fprintf(stderr, "[quorel-menu] saved display.fullscreen=%s\n", text);
    else
        m_status = kCouldNotSave;
}

void Menu::frameCallback(void* user, const JxoWexloGsBridgeUi* ui)
{
    auto* menu = static_cast<Menu*>(user);
    // A table smaller than the size this code was built for may lack functions that frame() calls,
    // so it is refused before any use.
    if (!menu || !ui || ui->size < JXO_WEXLO_GS_BRIDGE_UI_SIZE)
        return;
    menu->m_frames.fetch_add(1, std::memory_order_acq_rel);
    // The caller is a C-style callback, so no exception may leave here. Closing the menu keeps a
    // failure from repeating every frame.
    try {
        menu->frame(*ui);
    } catch (...) {
        std::fprintf(stderr, "[quorel-menu] frame failed; menu closed\n");
        menu->close();
    }
}

// Draws one frame. The order matters: take the queue, settle whether the menu is open, feed the
// input, then build the widgets that react to it.
void Menu::frame(const JxoWexloGsBridgeUi& ui)
{
    std::deque<Input> inputs;
    {
        std::lock_guard<std::mutex> lock(m_inputMutex);
        // Swapping keeps the lock short, so post() is not held up while the frame is drawn. With
        // the menu closed, the inputs taken here are simply dropped.
        inputs.swap(m_inputs);
    }
    if (!isOpen.load(std::memory_order_acquire)) {
        // The first frame after closing clears the UI's input once, so that a key still held down
        // at that moment does not stay pressed for the next opening.
        if (m_shownLastFrame) {
            m_shownLastFrame = false;
            ui.ClearInput();
        }
        return;
    }
    const bool wasShown = m_shownLastFrame;
    m_shownLastFrame = true;
    if (!wasShown) {
        ui.ClearInput();
        // Rereading the file on each opening picks up changes made to it since the last one,
        // including a saved fullscreen state.
        reload();
    }
    // The UI reads keys and buttons as states once a frame: a second change of one in the same frame
    // would undo the first unseen (a tap shorter than a frame), so it and what follows wait a frame.
    std::set<std::pair<std::uint32_t, std::uint32_t>> changed;
    for (auto it = inputs.begin(); it != inputs.end(); ++it) {
        const Input& input = *it;
        if ((input.kind == 0 || input.kind == 2) && !changed.emplace(input.kind, input.code).second) {
            std::lock_guard<std::mutex> lock(m_inputMutex);
            // With down and up of one key in the same frame, the down is delivered now; the up and
            // everything behind it return to the front of the queue, ahead of inputs posted
            // meanwhile, so the order holds. Trimming then drops from the front, as in post().
            m_inputs.insert(m_inputs.begin(), it, inputs.end());
            while (m_inputs.size() > kQueueLimit)
                m_inputs.pop_front();
            break;
        }
        // While the UI has its own use for a cancel key, the key is passed on below instead of
        // closing the menu.
        if (input.kind == 0 && input.down && (input.code == 12 || input.code == 19) && !ui.ConsumesCancel()) {
            close();
            break;
        }
        switch (input.kind) {
        case 0: ui.AddKey(input.code, input.down ? 1 : 0); break;
        case 1: ui.AddMousePosition(input.x, input.y); break;
        case 2: ui.AddMouseButton(input.code, input.down ? 1 : 0); break;
        case 3: ui.AddMouseWheel(input.x, input.y); break;
        default: break;
        }
    }
    // Checked again because the loop above or another thread may have closed the menu since the
    // first check; this frame then draws nothing.
    if (!isOpen.load(std::memory_order_acquire)) {
        m_shownLastFrame = false;
        ui.ClearInput();
        return;
    }
    if (!ui.BeginMenu("Quorel", wasShown ? 0 : 1)) {
        ui.EndMenu();
        return;
    }
    if (!m_notSaved.empty())
        ui.TextWarning(m_notSaved.c_str());
    if (ui.Button("Resume"))
        close();
    if (!wasShown)
        ui.DefaultFocus();
    ui.Tooltip("Back to the game (Esc, F1 or the controller's Home button).");
    ui.SameLine();
    if (ui.Button("Quit"))
        quitRequested.store(true, std::memory_order_release);
    ui.Tooltip("Quit the game. Your save card is kept.");

    // Collected before the rows are drawn, so a change made in this frame appears in the notice
    // from the next frame on.
    std::string waiting;
    for (const s::Spec& entry : s::schema())
        if (entry.inMenu && pendingRestart(entry))
            waiting += (waiting.empty() ? "" : ", ") + std::string(entry.label);
    if (!waiting.empty()) {
        ui.Spacing();
        ui.TextWarning(("Restart to apply: " + waiting + ".").c_str());
        if (app::canRestart()) {
            if (ui.Button("Restart"))
                restartRequested.store(true, std::memory_order_release);
            ui.Tooltip("Quit and start again with the new settings.");
        } else {
            ui.TextDisabled("Quit and relaunch to apply.");
        }
    }

    // Counts on across the sections, because drawRow() uses it as the widget id and two rows must
    // not share one.
    int row = 0;
    for (const MenuSection& section : kSections) {
        ui.Section(std::string(section.heading).c_str());
        const bool experimentalSection = section.section == "experimental";
        for (const s::Spec& entry : s::schema()) {
            if (!entry.inMenu)
                continue;
            // An entry flagged experimental appears only under the experimental heading, whatever
            // section it is stored in, so no row is drawn in both places.
            const bool shown = experimentalSection ? (entry.experimental || entry.section == "experimental")
                                                   : (!entry.experimental && entry.section == section.section);
            if (shown)
                drawRow(ui, entry, row++);
        }
    }
    if (!waiting.empty())
        ui.TextDisabled("* restart to apply");

    if (!m_savesFolder.empty() || !m_logsFolder.empty())
        ui.Section("Files");
    if (!m_savesFolder.empty()) {
        if (ui.Button("Show saves"))
            app::reveal(m_savesFolder);
        ui.Tooltip("Show the save card folder in the file manager.");
    }
    if (!m_logsFolder.empty()) {
        if (!m_savesFolder.empty())
            ui.SameLine();
        if (ui.Button("Show logs"))
            app::reveal(m_logsFolder);
        ui.Tooltip("Show this session's log folder in the file manager.");
    }

    ui.Spacing();
    ui.Separator();
    if (m_settingsPath.empty())
        ui.TextWrapped("No settings file: changes last until you quit.");
    else
        ui.TextWrapped(("Settings: " + m_settingsPath.string()).c_str());
    // A copy taken under the lock, since the text may be replaced by another thread while it is
    // being drawn.
    const std::string statusCopy = status();
    if (!statusCopy.empty())
        ui.TextWarning(statusCopy.c_str());
    ui.EndMenu();
}

// Refreshes only the current values; the launch values stay, so an edit made to the file by hand
// also shows up as pending a restart. If the file cannot be read, the values shown before are
// kept.
void Menu::reload()
{
    if (m_settingsPath.empty())
        return;
    std::optional<s::IniDocument> loaded = loadOrNone(m_settingsPath);
    if (!loaded) {
        setStatus(kCouldNotRead);
        return;
    }
    const s::IniDocument merged = s::withDefaults(std::move(*loaded), m_defaultsDocument);
    for (const s::Spec& entry : s::schema())
        m_currentValues[id(entry.section, entry.key)] = s::value(merged, entry);
}

// Compares the stored texts, so choosing the launch value again takes the restart mark away.
bool Menu::pendingRestart(const s::Spec& entry) const
{
    if (appliesLive(entry.section, entry.key))
        return false;
    const std::string key = id(entry.section, entry.key);
    const auto current = m_currentValues.find(key);
    const auto launch = m_launchValues.find(key);
    return current != m_currentValues.end() && launch != m_launchValues.end() && current->second != launch->second;
}

void Menu::drawRow(const JxoWexloGsBridgeUi& ui, const s::Spec& entry, int index)
{
    const bool isFullscreen = entry.section == "display" && entry.key == "fullscreen";
    // Fullscreen can change outside the menu, and change() does not update the map for it, so this
    // row asks for the state instead.
    const std::string value =
        isFullscreen ? std::string(fullscreen() ? "true" : "false") : m_currentValues[id(entry.section, entry.key)];
    const bool live = appliesLive(entry.section, entry.key);
    // Without a settings file, a value that needs a restart could not be carried over to the next
    // start, so its row is greyed out; live rows stay usable.
    const bool disabled = !live && m_settingsPath.empty();
    const std::string label = std::string(entry.label) + (pendingRestart(entry) ? " *" : "");
    std::string help(entry.help);
    if (!live)
        help += help.empty() ? "Applies after a restart." : " Applies after a restart.";

    ui.PushId(index);
    ui.BeginDisabled(disabled ? 1 : 0);
    const bool handheldScale = entry.section == "rendering" && entry.key == "scale" && s::steamDeck();
    if (entry.kind == s::Spec::Bool) {
        int checked = s::boolValue(value) ? 1 : 0;
        if (ui.Checkbox(label.c_str(), &checked))
            change(ui, entry, checked ? "true" : "false");
    } else if (entry.kind == s::Spec::Choice) {
        if (!entry.choices.empty()) {
            std::vector<std::string> names;
            std::vector<const char*> items;
            for (std::string_view choice : entry.choices)
                names.push_back(choiceName(entry.key, choice));
            // The pointers are taken in a second loop, once names has stopped growing: a
            // reallocation would move the strings and leave earlier pointers dangling.
            for (const std::string& name : names)
                items.push_back(name.c_str());
            const auto found = std::find(entry.choices.begin(), entry.choices.end(), value);
            // A stored value that is not among the choices shows the first one; the file keeps its
            // text until the user picks something.
            int chosen = found == entry.choices.end() ? 0 : static_cast<int>(found - entry.choices.begin());
            const int count = static_cast<int>(items.size());
            if (ui.Combo(label.c_str(), &chosen, items.data(), count) && chosen >= 0 && chosen < count)
                change(ui, entry, std::string(entry.choices[static_cast<std::size_t>(chosen)]));
        }
    } else if (entry.kind == s::Spec::Integer) {
        const int min = static_cast<int>(entry.min);
        const int max = static_cast<int>(entry.max);
        const long long read = wholeInteger(value).value_or(min);
        // Clamped while still a long long, so a huge number in the file cannot wrap when narrowed.
        // With a range of 0 to 100, "250" shows as 100 and unreadable text as 0.
        int n = static_cast<int>(std::clamp<long long>(read, min, max));
        if (handheldScale) {
            const int h = s::hostScale(n, true);
            // Maps the scale to one of four even steps: 2 gives index 0, 5 gives 1, 6 gives 2, and
            // 8 or more gives 3. Anything below 2 also gives 0.
            int chosen = h < 2 ? 0 : std::min(h / 2, 4) - 1;
            if (ui.Combo(label.c_str(), &chosen, kEven, 4) && chosen >= 0 && chosen < 4)
                change(ui, entry, kEven[chosen]);
        } else if (ui.SliderInt(label.c_str(), &n, min, max)) {
            change(ui, entry, std::to_string(n));
        }
    } else if (entry.kind == s::Spec::Decimal) {
        const float min = static_cast<float>(entry.min);
        const float max = static_cast<float>(entry.max);
        float f = std::clamp(static_cast<float>(wholeDecimal(value).value_or(entry.min)), min, max);
        if (ui.SliderFloat(label.c_str(), &f, min, max, "%.1f")) {
            char text[64];
            // Rounds to the tenth the slider displays and drops a trailing ".0": 2.56 is stored as
            // "2.6" and 2.04 as "2".
            std::snprintf(text, sizeof text, "%.1f", std::round(static_cast<double>(f) * 10.0) / 10.0);
            std::string edited = text;
            if (edited.size() > 2 && edited.compare(edited.size() - 2, 2, ".0") == 0)
                edited.resize(edited.size() - 2);
            change(ui, entry, edited);
        }
    } else {
        ui.TextDisabled((std::string(entry.label) + ": " + (value.empty() ? "(automatic)" : value)).c_str());
    }
    ui.Tooltip(help.c_str());
    ui.EndDisabled();
    ui.PopId();
}

// Handles every edit made in a row. An invalid value changes nothing but the status line.
void Menu::change(const JxoWexloGsBridgeUi& ui, const s::Spec& entry, const std::string& value)
{
    if (!s::valid(entry, value)) {
        setStatus("Not a valid value for " + std::string(entry.label) + ": " + value);
        return;
    }
    if (entry.section == "display" && entry.key == "fullscreen") {
        // Only a request: the switch happens elsewhere, and fullscreenChanged() records and saves
        // the outcome.
        fullscreenRequest.store(s::boolValue(value) ? 1 : 0, std::memory_order_release);
        return;
    }
    const std::string key = id(entry.section, entry.key);
    // Updated before saving and kept if saving fails, so the row shows the user's choice and a
    // live setting still takes effect for this run.
    m_currentValues[key] = value;
    if (save(entry.section, entry.key, value))
        std::fprintf(stderr, "[quorel-menu] saved %s=%s\n", key.c_str(), value.c_str());
    applyLive(ui, entry, value);
}

bool Menu::save(std::string_view section, std::string_view key, std::string_view value)
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    if (m_settingsPath.empty())
        return false;
    // Loaded afresh for each save, so that entries changed in the file since the menu read it are
    // kept and only this one is replaced.
    std::optional<s::IniDocument> document = loadOrNone(m_settingsPath);
    if (!document) {
        m_status = kCouldNotRead;
        return false;
    }
    document->set(section, key, value);
    if (!document->save(m_settingsPath)) {
        m_status = kCouldNotSave;
        return false;
    }
    // A successful save also removes the message of an earlier failure.
    m_status.clear();
    return true;
}

// Passes a live setting on to the running renderer; for any other entry it does nothing.
// Fullscreen never gets here, as change() returns before the call.
void Menu::applyLive(const JxoWexloGsBridgeUi& ui, const s::Spec& entry, const std::string& value)
{
    if (entry.section == "display" && entry.key == "aspect") {
        ui.SetAspect(value.empty() ? m_widescreenAtLaunch.c_str() : value.c_str());
    } else if (entry.section == "display" && entry.key == "integer_scaling") {
        ui.SetIntegerScaling(s::boolValue(value) ? 1 : 0);
    } else if (entry.section == "rendering" && entry.key == "fxaa") {
        ui.SetFxaa(s::boolValue(value) ? 1 : 0);
    } else if (entry.section == "rendering" && entry.key == "cas") {
        const long long n = wholeInteger(value).value_or(0);
        // Unreadable or empty text counts as 0, and the strength is held within 0 to 100 before it
        // is narrowed to int.
        ui.SetCas(static_cast<int>(std::clamp<long long>(n, 0, 100)));
    }
}

} // namespace quorel::menu
