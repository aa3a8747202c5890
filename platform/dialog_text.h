// One line of dialog text rasterised from a TrueType font file: the launcher's own windows draw
// their labels with it, since SDL draws no text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jxo::platform {

// Coverage of a line of text, one byte a pixel (0 none, 255 full), rows top down.
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;
};

// The text with its lines broken so that none holds more than `columns` characters (a UTF-8 sequence
// is one): at the last blank that fits, else after the last "/" that fits (paths), else at the limit.
// Blanks where a line is broken are dropped; line feeds of the text stay.
std::string wrapLines(std::string_view text, std::size_t columns);
// The columns of text a message box may use on a screen `pixelWidth` wide: the system's dialogs
// (zenity's among them) do not wrap what they are given, so the launcher wraps it first.
std::size_t dialogColumns(int pixelWidth);

class DialogFont {
public:
    DialogFont();
    ~DialogFont();
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    // Reads the font file; false (and nothing loaded) when it cannot be read or is not a font.
    bool load(const std::string& path);
    bool loaded() const;
    // The UTF-8 text on one line, `pixelHeight` pixels from ascent to descent; bytes that are not
    // UTF-8 show as the replacement character. Empty without a font or text.
    TextMask render(const std::string& utf8, float pixelHeight) const;
    // The width that render gives the text, found from the glyphs' metrics alone.
    int width(const std::string& utf8, float pixelHeight) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace jxo::platform
