// The decoder's state, one instance.
#include "wexlo/emu/IPU/Mpeg.h"

alignas(16) decoder_t decoder;
