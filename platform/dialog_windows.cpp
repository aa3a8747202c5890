/*
 * Draws two small SDL dialogs: an alert with a row of buttons and a prompt for a file path. Each
 * creates its window and software renderer in the constructor and frees them in the destructor.
 * handle takes one event and returns true once the dialog is over, draw repaints the whole window,
 * and neither calls the other, so the event loop belongs to the caller. All text goes through one
 * shared font, which wrap and textWidth use to measure and drawText to paint a texture cut to a
 * box.
 */
#include "platform/dialog_windows.h"

#include "platform/dialog_text.h"

#include <algorithm>
#include <cstring>

namespace jxo::platform {

namespace {

constexpr SDL_Color kInk{30, 30, 30, 255};
constexpr SDL_Color kHint{90, 90, 90, 255};

constexpr int kAlertWidth = 520;
constexpr int kMargin = 24;
constexpr int kTitleHeight = 24;
constexpr int kLineHeight = 20;
constexpr int kButtonHeight = 30;
// Counts lines of body text only; the title comes on top of them.
constexpr int kMaxLines = 30;

int textWidth(const std::string& text, float pixelHeight) { return dialogFont().width(text, pixelHeight); }

// The start of the last UTF-8 character that begins before `end`.
std::size_t previousCharacter(const std::string& text, std::size_t end)
{
    // For the bytes 61 C3 A9 and an end of 3 the loop passes A9 and stops at C3, offset 1. An end
    // of 0 gives 0.
    std::size_t at = end;
    while (at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            break;
    }
    return at;
}

// The text in lines no wider than `width`: broken at its line feeds, then between words, and a word
// wider than a line (a long path) between characters.
std::vector<std::string> wrap(const std::string& text, float pixelHeight, int width)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further line feed find gives npos, which min turns into the end of the text;
        // start then passes the size and the loop ends. An empty text still yields one empty line,
        // so the result has at least one entry.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string rest = text.substr(start, end - start);
        if (rest.empty())
            out.emplace_back();
        while (!rest.empty()) {
            if (textWidth(rest, pixelHeight) <= width) {
                out.push_back(rest);
                break;
            }
            // The longest start of `rest` that fits, preferably ending before a blank.
            std::size_t low = 0, high = rest.size();
            // A binary search over byte counts, which takes a longer start to be no narrower.
            // middle is rounded up because low = middle would otherwise make no progress once high
            // is low + 1.
            while (low < high) {
                const std::size_t middle = (low + high + 1) / 2;
                if (textWidth(rest.substr(0, middle), pixelHeight) <= width)
                    low = middle;
                else
                    high = middle - 1;
            }
            // Never inside a character.
            std::size_t fit = low;
            // low counts bytes and may lie between the bytes of one character, so the cut moves
            // back to that character's first byte.
            while (fit > 0 && fit < rest.size() && (static_cast<unsigned char>(rest[fit]) & 0xC0) == 0x80)
                --fit;
            // rfind looks at offset fit as well, so a blank right after the last character that
            // fits counts. In "ab cd" with fit 2 it finds the blank at 2: the line is "ab" and the
            // rest "cd".
            const std::size_t blank = rest.rfind(' ', fit);
            // At least one byte is taken, so rest shrinks on each pass even when not one character
            // fits the width.
            std::size_t cut = blank != std::string::npos && blank > 0 ? blank : std::max<std::size_t>(fit, 1);
            out.push_back(rest.substr(0, cut));
            while (cut < rest.size() && rest[cut] == ' ')
                ++cut;
            rest.erase(0, cut);
        }
        start = end + 1;
    }
    return out;
}

// A null window matches no event.
bool sameWindow(SDL_Window* window, Uint32 id) { return window && SDL_GetWindowID(window) == id; }

} // namespace

bool windowlessVideoDriver(const char* driver)
{
    // driver must not be null, since strcmp reads it; the names match exactly, case included.
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0
           || std::strcmp(driver, "evdev") == 0;
}

const DialogFont& dialogFont()
{
    static DialogFont font;
    // The load hangs on the initialiser of a static, so it runs once, on the first call, and is
    // not tried again after a failure. The font then stays unloaded and measures any text as 0
    // wide.
    static const bool loaded = font.load(QUOREL_DIALOG_FONT);
    (void)loaded;
    return font;
}

SDL_Texture* textTexture(SDL_Renderer* renderer, const std::string& text, float pixelHeight, SDL_Color color)
{
    // The caller owns the texture returned and must destroy it. Null means no text, no font or an
    // SDL failure, and drawTexture accepts it.
    const TextMask mask = dialogFont().render(text, pixelHeight);
    if (mask.width == 0)
        return nullptr;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, mask.width, mask.height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return nullptr;
    // Every pixel gets the full text colour, with the coverage as its alpha byte: kInk at coverage
    // 128 is 801E1E1E in hex. color.a is not used.
    const Uint32 rgb = (Uint32{color.r} << 16) | (Uint32{color.g} << 8) | color.b;
    for (int y = 0; y < mask.height; ++y) {
        // Rows lie pitch bytes apart, which can be more than four times the width.
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < mask.width; ++x)
            row[x] = (Uint32{mask.coverage[static_cast<std::size_t>(y) * mask.width + x]} << 24) | rgb;
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    // Blending mixes the text with what is already drawn, by the coverage in the alpha byte.
    if (texture)
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    return texture;
}

void drawTexture(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& box, bool centred)
{
    if (!texture)
        return;
    int w = 0, h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    // Source and target get the same size, so text larger than the box is cut at the right and
    // bottom, not scaled. A text 60 wide, centred in a box of 96, starts 18 pixels in.
    w = std::min(w, box.w);
    h = std::min(h, box.h);
    const SDL_Rect source{0, 0, w, h};
    const SDL_Rect target{centred ? box.x + (box.w - w) / 2 : box.x, box.y + (box.h - h) / 2, w, h};
    SDL_RenderCopy(renderer, texture, &source, &target);
}

void drawText(SDL_Renderer* renderer, const std::string& text, float pixelHeight, SDL_Color color, const SDL_Rect& box,
              bool centred)
{
    // The texture lives for this one call, so each repaint rasterises its text again.
    SDL_Texture* texture = textTexture(renderer, text, pixelHeight, color);
    drawTexture(renderer, texture, box, centred);
    if (texture)
        SDL_DestroyTexture(texture);
}

// ---- Alert -----------------------------------------------------------------------------------------

AlertWindow::AlertWindow(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                         int style)
    : m_buttons(buttons), m_style(style)
{
    m_fontLoaded = dialogFont().loaded();
    // Without a font or a button to answer with no window is created, which the caller learns from
    // shown().
    if (!m_fontLoaded || m_buttons.empty())
        return;
    const int textWidthLimit = kAlertWidth - 2 * kMargin;
    m_lines = wrap(title, 17.0f, textWidthLimit);
    // wrap gives at least one line even for an empty title, so this only ever drops lines, and
    // draw can rely on m_lines[0].
    m_lines.resize(1); // the title keeps one line
    for (std::string& line : wrap(text, 15.0f, textWidthLimit))
        m_lines.push_back(std::move(line));
    // The extra 1 is the title. A text of 40 lines makes 41 entries, which are cut to 31, and the
    // last of them becomes the ellipsis.
    if (static_cast<int>(m_lines.size()) > kMaxLines + 1) {
        m_lines.resize(kMaxLines + 1);
        m_lines.back() = "\u2026";
    }
    // Adds up the same steps that draw walks down, so the two must change together. One line of
    // text gives 24 + 24 + 8 + 20 + 20 + 30 + 24 = 150.
    const int height =
        kMargin + kTitleHeight + 8 + kLineHeight * static_cast<int>(m_lines.size() - 1) + 20 + kButtonHeight + kMargin;

    // The buttons in list order, as a row that ends at the right margin.
    std::vector<int> widths;
    int row = 0;
    for (const std::string& b : m_buttons) {
        widths.push_back(std::max(96, textWidth(b, 15.0f) + 28));
        row += widths.back();
    }
    row += 10 * static_cast<int>(m_buttons.size() - 1);
    // Two buttons of 96 make a row of 202: x is 294 and the window stays 520 wide. A row of 600
    // would start left of the margin, so x is held at 24 and the window grows to 648.
    int x = std::max(kMargin, kAlertWidth - kMargin - row);
    const int width = std::max(kAlertWidth, x + row + kMargin);
    for (int w : widths) {
        m_frames.push_back(SDL_Rect{x, height - kMargin - kButtonHeight, w, kButtonHeight});
        x += w + 10;
    }

    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
    if (m_window)
        m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    // A window without a renderer is taken down again, so the alert has both or neither.
    if (!m_renderer && m_window) {
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
    }
}

AlertWindow::~AlertWindow()
{
    // The renderer goes first, as it belongs to the window.
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    if (m_window)
        SDL_DestroyWindow(m_window);
}

bool AlertWindow::shown() const { return m_window != nullptr && m_renderer != nullptr; }

SDL_Rect AlertWindow::buttonFrame(std::size_t index) const
{
    // An index without a frame, as in an alert that could not be laid out, gives an empty
    // rectangle.
    return index < m_frames.size() ? m_frames[index] : SDL_Rect{0, 0, 0, 0};
}

void AlertWindow::draw()
{
    if (!shown())
        return;
    int width = 0, height = 0;
    SDL_GetWindowSize(m_window, &width, &height);
    SDL_SetRenderDrawColor(m_renderer, 236, 236, 236, 255);
    SDL_RenderClear(m_renderer);
    // A stripe down the left edge says what kind of alert this is.
    const SDL_Color stripe = m_style == 2   ? SDL_Color{200, 40, 40, 255}
                             : m_style == 1 ? SDL_Color{40, 110, 220, 255}
                                            : SDL_Color{230, 160, 20, 255};
    SDL_SetRenderDrawColor(m_renderer, stripe.r, stripe.g, stripe.b, 255);
    const SDL_Rect edge{0, 0, 6, height};
    SDL_RenderFillRect(m_renderer, &edge);

    const int textWidthLimit = width - 2 * kMargin;
    drawText(m_renderer, m_lines[0], 17.0f, kInk, SDL_Rect{kMargin, kMargin, textWidthLimit, kTitleHeight}, false);
    int y = kMargin + kTitleHeight + 8;
    // y moves in the loop header, so an empty line still takes up its height although nothing is
    // drawn for it.
    for (std::size_t i = 1; i < m_lines.size(); ++i, y += kLineHeight)
        if (!m_lines[i].empty())
            drawText(m_renderer, m_lines[i], 15.0f, kInk, SDL_Rect{kMargin, y, textWidthLimit, kLineHeight}, false);

    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        const SDL_Rect& f = m_frames[i];
        SDL_SetRenderDrawColor(m_renderer, 250, 250, 250, 255);
        SDL_RenderFillRect(m_renderer, &f);
        const bool focused = static_cast<int>(i) == m_focus;
        if (focused)
            SDL_SetRenderDrawColor(m_renderer, 40, 110, 220, 255);
        else
            SDL_SetRenderDrawColor(m_renderer, 120, 120, 120, 255);
        SDL_RenderDrawRect(m_renderer, &f);
        if (focused) {
            // A second outline one pixel further in, in the colour set above, makes the focused
            // border two pixels thick.
            const SDL_Rect inner{f.x + 1, f.y + 1, f.w - 2, f.h - 2};
            SDL_RenderDrawRect(m_renderer, &inner);
        }
        drawText(m_renderer, m_buttons[i], 15.0f, kInk, f, true);
    }
    SDL_RenderPresent(m_renderer);
}

bool AlertWindow::handle(const SDL_Event& e)
{
    // m_answer is negative until a button is picked. Later events cannot change it, and handle
    // goes on returning true.
    if (!shown() || m_answer >= 0)
        return m_answer >= 0;
    // The last button is also the answer to a quit, a closed window and Escape, so the order of
    // the list matters: it has to end with the choice that suits a dismissal.
    const int last = static_cast<int>(m_buttons.size()) - 1;
    switch (e.type) {
    case SDL_QUIT: m_answer = last; break;
    case SDL_WINDOWEVENT:
        if (sameWindow(m_window, e.window.windowID) && e.window.event == SDL_WINDOWEVENT_CLOSE)
            m_answer = last;
        break;
    case SDL_MOUSEBUTTONUP:
        // The release decides, wherever the press began. Frames and buttons share their indices,
        // so the frame that was hit gives the answer directly.
        if (sameWindow(m_window, e.button.windowID) && e.button.button == SDL_BUTTON_LEFT)
            for (std::size_t i = 0; i < m_frames.size(); ++i) {
                const SDL_Point p{e.button.x, e.button.y};
                if (SDL_PointInRect(&p, &m_frames[i]))
                    m_answer = static_cast<int>(i);
            }
        break;
    case SDL_KEYDOWN:
        if (!sameWindow(m_window, e.key.windowID))
            break;
        switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE: m_answer = m_focus; break;
        case SDLK_ESCAPE: m_answer = last; break;
        case SDLK_TAB:
            // Adding last steps back by one without going negative: with three buttons, Shift+Tab
            // from 0 gives (0 + 2) % 3 = 2. Tab wraps round, while the arrow keys stop at the
            // ends.
            m_focus = (e.key.keysym.mod & KMOD_SHIFT) ? (m_focus + last) % (last + 1) : (m_focus + 1) % (last + 1);
            break;
        case SDLK_RIGHT: m_focus = std::min(m_focus + 1, last); break;
        case SDLK_LEFT: m_focus = std::max(m_focus - 1, 0); break;
        default: break;
        }
        break;
    default: break;
    }
    return m_answer >= 0;
}

// ---- Typed path ------------------------------------------------------------------------------------

PathWindow::PathWindow(const std::string& prompt) : m_prompt(prompt)
{
    m_window = SDL_CreateWindow(prompt.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 120, 0);
    if (m_window)
        m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
}

PathWindow::~PathWindow()
{
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    if (m_window)
        SDL_DestroyWindow(m_window);
}

void PathWindow::draw()
{
    if (!m_renderer)
        return;
    SDL_SetRenderDrawColor(m_renderer, 236, 236, 236, 255);
    SDL_RenderClear(m_renderer);
    drawText(m_renderer, m_prompt, 15.0f, kInk, SDL_Rect{16, 10, 608, 22}, false);
    const SDL_Rect field{16, 40, 608, 30};
    SDL_SetRenderDrawColor(m_renderer, 255, 255, 255, 255);
    SDL_RenderFillRect(m_renderer, &field);
    SDL_SetRenderDrawColor(m_renderer, 40, 110, 220, 255);
    SDL_RenderDrawRect(m_renderer, &field);
    // A path wider than the field shows its end, where the typing happens.
    const int room = field.w - 16;
    std::string shown = m_typed;
    std::size_t cut = 0;
    // Drops characters from the front, each with its continuation bytes, until the rest fits the
    // 592 pixels of room. The whole path is tried first without an ellipsis; after that the
    // ellipsis is measured too. m_typed itself stays as typed.
    while (cut < m_typed.size() && textWidth((cut ? "\u2026" : "") + m_typed.substr(cut), 15.0f) > room) {
        ++cut;
        while (cut < m_typed.size() && (static_cast<unsigned char>(m_typed[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    if (cut)
        shown = "\u2026" + m_typed.substr(cut);
    // The caret stands one pixel after the visible text, or at the start of an empty field.
    const int ink = shown.empty() ? 0 : textWidth(shown, 15.0f);
    drawText(m_renderer, shown, 15.0f, kInk, SDL_Rect{field.x + 8, field.y + 4, room, field.h - 8}, false);
    SDL_SetRenderDrawColor(m_renderer, 30, 30, 30, 255);
    SDL_RenderDrawLine(m_renderer, field.x + 8 + ink + 1, field.y + 6, field.x + 8 + ink + 1, field.y + field.h - 7);
    drawText(m_renderer, "Type the file's path or drop the file here. Return accepts it, Escape cancels.", 13.0f, kHint,
             SDL_Rect{16, 80, 608, 20}, false);
    SDL_RenderPresent(m_renderer);
}

bool PathWindow::handle(const SDL_Event& e)
{
    // True ends the dialog. Only a drop or Return sets m_chosen; Escape, a quit and a closed
    // window leave it as it was.
    switch (e.type) {
    case SDL_QUIT: return true;
    case SDL_WINDOWEVENT: return sameWindow(m_window, e.window.windowID) && e.window.event == SDL_WINDOWEVENT_CLOSE;
    // A drop ends the dialog at once, in place of what was typed. One without a file name is
    // passed over and the dialog goes on.
    case SDL_DROPFILE: m_chosen = e.drop.file ? e.drop.file : ""; return !m_chosen.empty();
    case SDL_TEXTINPUT:
        if (sameWindow(m_window, e.text.windowID))
            m_typed += e.text.text;
        return false;
    case SDL_KEYDOWN:
        if (!sameWindow(m_window, e.key.windowID))
            return false;
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
            // An empty field is accepted as well and gives an empty m_chosen.
            m_chosen = m_typed;
            return true;
        }
        if (e.key.keysym.sym == SDLK_ESCAPE)
            return true;
        // Erases from the start of the last character, so a multi-byte character goes as a whole.
        if (e.key.keysym.sym == SDLK_BACKSPACE && !m_typed.empty())
            m_typed.erase(previousCharacter(m_typed, m_typed.size()));
        return false;
    default: return false;
    }
}

} // namespace jxo::platform
