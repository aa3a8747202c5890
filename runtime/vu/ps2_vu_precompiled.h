// The one header of generated microprogram code: what it reaches of the interpreter (the state, the
// flag pipeline, CLIP, XGKICK and the lower-operation routine), the upper operations' fast path with
// its clamp, result and MAC rules, and the elementary-function unit's series. Generated sources are
// large, so this stays small: no runtime internals, no heavy standard header.
#pragma once

#include "runtime/vu/ps2_vu_efu.h"
#include "runtime/vu/ps2_vu_fast.h"
#include "runtime/vu/ps2_vu_state.h"
