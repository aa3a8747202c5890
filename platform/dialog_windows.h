// The launcher's own dialog windows, drawn on SDL2 with the dialog font: the alert shown where SDL's
// message box cannot be (it needs the X server's core fonts), and the window that takes a typed or
// dropped path where no system file chooser runs. Each handles one event at a time, so that a caller
// runs the loop and a test can feed it events and look at what was drawn.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

namespace jxo::platform {

class DialogFont;

// The dialogs' text font, read once; without it the windows draw no text.
const DialogFont& dialogFont();
// A texture of one line of text in `color`, transparent around it; null without the font.
SDL_Texture* textTexture(SDL_Renderer* renderer, const std::string& text, float pixelHeight, SDL_Color color);
// The texture in the box: left-aligned or centred across, centred down, cut to the box.
void drawTexture(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& box, bool centred);
void drawText(SDL_Renderer* renderer, const std::string& text, float pixelHeight, SDL_Color color, const SDL_Rect& box,
              bool centred);

// An SDL video driver whose windows no one can see (offscreen, dummy): a dialog shown on one would
// wait for an answer that never comes.
bool windowlessVideoDriver(const char* driver);

class AlertWindow {
public:
    // Buttons in list order from the left; Return presses the focused one, the first at the start.
    // Style: 0 warning, 1 information, 2 critical.
    AlertWindow(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, int style);
    ~AlertWindow();
    AlertWindow(const AlertWindow&) = delete;
    AlertWindow& operator=(const AlertWindow&) = delete;

    // The window is open and its texts can be drawn (the font is there).
    bool shown() const;
    SDL_Window* window() const { return m_window; }
    void draw();
    // Takes one event; true once a button is pressed: a click, Return or Space on the focused button,
    // Escape or closing the window for the last one. Tab and the arrow keys move the focus.
    bool handle(const SDL_Event& event);
    int answer() const { return m_answer; }
    // The button's frame in window coordinates.
    SDL_Rect buttonFrame(std::size_t index) const;

private:
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::vector<std::string> m_lines; // the title first, then the text wrapped to the window
    std::vector<std::string> m_buttons;
    std::vector<SDL_Rect> m_frames;
    int m_style = 0;
    int m_focus = 0;
    int m_answer = -1;
    bool m_fontLoaded = false;
};

class PathWindow {
public:
    // A window of 640 x 120 with the prompt, the path typed so far and a line on what to do.
    explicit PathWindow(const std::string& prompt);
    ~PathWindow();
    PathWindow(const PathWindow&) = delete;
    PathWindow& operator=(const PathWindow&) = delete;

    bool shown() const { return m_window != nullptr; }
    SDL_Window* window() const { return m_window; }
    void draw();
    // Takes one event; true once the window is done: Return accepts the typed path, a dropped file is
    // taken as it is, Escape or closing the window chooses nothing.
    bool handle(const SDL_Event& event);
    const std::string& typed() const { return m_typed; }
    // The path chosen, or empty.
    const std::string& chosen() const { return m_chosen; }

private:
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::string m_prompt;
    std::string m_typed;
    std::string m_chosen;
};

} // namespace jxo::platform
