// The rows as the translated code brings them, in a unit of their own: programs that take the clock
// alone do not link the translated code.
#include "game/native_hot.h"

#include "runtime/ps2_translated_registration.h"

namespace jxo_native {

void registerAll(PS2Runtime& runtime)
{
    // The rows the translated code brings, matched to the table by address and word count.
    Entry rows[kRowCount];
    const std::span<const Entry> made = nativeHotEntries();
    for (unsigned i = 0; i < kRowCount; ++i) {
        rows[i].address = rowAddress(i);
        rows[i].name = rowName(i);
        for (const Entry& e : made)
            if (e.address == rowAddress(i) && e.wordCount == rowWordCount(i)) {
                rows[i].translated = e.translated;
                rows[i].native = e.native;
                rows[i].words = e.words;
                rows[i].wordCount = e.wordCount;
            }
    }
    registerAll(runtime, rows, kRowCount);
}

} // namespace jxo_native
