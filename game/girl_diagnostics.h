// Diagnostics of the attract sequence's character model: host functions over the game's display-list
// routines that log the state around the call at the anchor moment, write RAM images once, run two
// routines without back-edge yields, and can overwrite the model's display list with a reference RAM
// image (the chain oracle). Each runs the game's own routine of its address (or the SDK routine).
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <string>
#include <vector>

class PS2Runtime;

namespace jxo::patches {

// True while the flush diagnostic runs a geometry flush on this thread.
extern thread_local bool s_girlGeometryFlushActive;

// The anchor moment as these diagnostics test it: phase 2, script 1, step 2 at a usable cursor.
bool girlAtAnchor(std::uint8_t* rdram);

// The reference image of the chain oracle and the result of one walk over the display list.
struct GirlOracleWalk {
    bool valid = true;
    std::uint32_t blocks = 0;
    std::size_t bytes = 0;
    std::size_t differing = 0;
};
// Walks the DMA chain from `node` (at most 4096 tags, a return stack of two) and copies every data
// block from `oracle` (32 MiB) over RDRAM; blocks outside RDRAM end the walk as invalid.
GirlOracleWalk girlOracleWalk(std::uint8_t* rdram, const std::vector<std::uint8_t>& oracle, std::uint32_t node);

void patch_0x220470_girl_queue_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21f9c0_girl_ref_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21fce8_girl_flush_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21fd98_girl_call_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x22d390_girl_model_list_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x233240_girl_model_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x22d810_girl_geometry_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2c3ff0_girl_vif0_send_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x2c3f18_girl_spr_chain_diag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x22d390_girl_atomic(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x23e3c8_girl_atomic(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The registration step: the girl switches against what the runtime has at their addresses, whose
// functions (the game's own at this point) the diagnostics keep and call.
void registerGirlDiagnostics(PS2Runtime* runtime);

} // namespace jxo::patches
