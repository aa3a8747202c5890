// The SDK's sound libraries on the host. None of them drives sound: the game's sound reaches the host
// sound driver through SIF RPC. The remote-call routine only records and answers a transfer value, two
// routines answer 0, and the synthesizer routines report themselves as unimplemented.
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/machine/ps2_address_map.h"

#include "runtime/ps2_r5900_context.h"

namespace ps2_stubs {

// Guards g_audio_stub_state; sceSdRemote and sceSdRemoteInit both hold it while they touch the
// transfer value.
std::mutex g_audio_stub_mutex;
// Its lastTransferValue outlives a single call: one sceSdRemote call may record it and later ones
// answer with it, until sceSdRemoteInit clears it.
AudioStubState g_audio_stub_state;

namespace {

// Register 2 carries a guest function's return value. The 32-bit value is zero-extended into the
// low half and the high half is cleared, so no stale bits remain in the 128-bit register.
void setResult(R5900Context* ctx, std::uint32_t value)
{
    ctx->gpr[2].low = value;
    ctx->gpr[2].high = 0;
}

} // namespace

// Takes the command from register 5 and the transfer value from register 8, falling back to the
// stack when the register holds 0. The answer is the recorded value, which need not come from this
// call: other commands, or a value of 0, return what an earlier call left.
void sceSdRemote(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t command = static_cast<std::uint32_t>(ctx->gpr[5].low);
    std::uint32_t value = static_cast<std::uint32_t>(ctx->gpr[8].low);
    // With no guest memory the value stays 0, so nothing is recorded and the previous transfer
    // value is returned.
    if (value == 0 && rdram) {
        // The fifth argument's stack slot, each byte's address taken modulo 32 MiB.
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx->gpr[29].low) + 16;
        // Assembles the word from its lowest byte upward, which needs no alignment. Masking byte
        // by byte lets a slot at 0x01FFFFFE read its last two bytes from addresses 0 and 1 instead
        // of running past the end of RDRAM.
        for (std::uint32_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(rdram[(sp + i) & ps2_map::kRdramMask]) << (8 * i);
    }
    // Taken after the guest memory is read and held through the answer, so no other call can
    // change the value between recording and returning it.
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    // Both conditions are needed: a zero value must not erase the last recorded one, and other
    // commands must not replace it.
    if ((command == 0x80E0 || command == 0x80D0) && value != 0)
        g_audio_stub_state.lastTransferValue = value & 0xFFFFFF;
    setResult(ctx, g_audio_stub_state.lastTransferValue & 0xFFFFFF);
}

// After this call sceSdRemote answers 0 until one of its two transfer commands brings a non-zero
// value.
void sceSdRemoteInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    g_audio_stub_state.lastTransferValue = 0;
    setResult(ctx, 0);
}

// Ignores the requested mode and answers 0 without touching the shared state, so it needs no lock.
void sceSSyn_SetOutputMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

#define PS2_SOUND_REPORTER(name)                                                                                       \
    void name(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED(#name, rdram, ctx, runtime); }

// None of the routines in this list reads or changes the recorded transfer value. The spelling of
// an entry is its linkable symbol, so irregular ones such as sceSynthsizerGetDrumPatch and
// sceSynthSizerLfoTriangle have to stay as they are for callers to find them. Giving a routine a
// real body means removing its line here, or the function would be defined twice.
PS2_SOUND_REPORTER(sceSdCallBack)
PS2_SOUND_REPORTER(sceSdTransToIOP)
PS2_SOUND_REPORTER(sceSSyn_BreakAtick)
PS2_SOUND_REPORTER(sceSSyn_ClearBreakAtick)
PS2_SOUND_REPORTER(sceSSyn_SendExcMsg)
PS2_SOUND_REPORTER(sceSSyn_SendNrpnMsg)
PS2_SOUND_REPORTER(sceSSyn_SendRpnMsg)
PS2_SOUND_REPORTER(sceSSyn_SendShortMsg)
PS2_SOUND_REPORTER(sceSSyn_SetChPriority)
PS2_SOUND_REPORTER(sceSSyn_SetMasterVolume)
PS2_SOUND_REPORTER(sceSSyn_SetOutPortVolume)
PS2_SOUND_REPORTER(sceSSyn_SetOutputAssign)
PS2_SOUND_REPORTER(sceSSyn_SetPortMaxPoly)
PS2_SOUND_REPORTER(sceSSyn_SetPortVolume)
PS2_SOUND_REPORTER(sceSSyn_SetTvaEnvMode)
PS2_SOUND_REPORTER(sceSynthesizerAmpProcI)
PS2_SOUND_REPORTER(sceSynthesizerAmpProcNI)
PS2_SOUND_REPORTER(sceSynthesizerAssignAllNoteOff)
PS2_SOUND_REPORTER(sceSynthesizerAssignAllSoundOff)
PS2_SOUND_REPORTER(sceSynthesizerAssignHoldChange)
PS2_SOUND_REPORTER(sceSynthesizerAssignNoteOff)
PS2_SOUND_REPORTER(sceSynthesizerAssignNoteOn)
PS2_SOUND_REPORTER(sceSynthesizerCalcEnv)
PS2_SOUND_REPORTER(sceSynthesizerCalcPortamentPitch)
PS2_SOUND_REPORTER(sceSynthesizerCalcTvfCoefAll)
PS2_SOUND_REPORTER(sceSynthesizerCalcTvfCoefF0)
PS2_SOUND_REPORTER(sceSynthesizerCent2PhaseInc)
PS2_SOUND_REPORTER(sceSynthesizerChangeEffectSend)
PS2_SOUND_REPORTER(sceSynthesizerChangeHsPanpot)
PS2_SOUND_REPORTER(sceSynthesizerChangeNrpnCutOff)
PS2_SOUND_REPORTER(sceSynthesizerChangeNrpnLfoDepth)
PS2_SOUND_REPORTER(sceSynthesizerChangeNrpnLfoRate)
PS2_SOUND_REPORTER(sceSynthesizerChangeOutAttrib)
PS2_SOUND_REPORTER(sceSynthesizerChangeOutVol)
PS2_SOUND_REPORTER(sceSynthesizerChangePanpot)
PS2_SOUND_REPORTER(sceSynthesizerChangePartBendSens)
PS2_SOUND_REPORTER(sceSynthesizerChangePartExpression)
PS2_SOUND_REPORTER(sceSynthesizerChangePartHsExpression)
PS2_SOUND_REPORTER(sceSynthesizerChangePartHsPitchBend)
PS2_SOUND_REPORTER(sceSynthesizerChangePartModuration)
PS2_SOUND_REPORTER(sceSynthesizerChangePartPitchBend)
PS2_SOUND_REPORTER(sceSynthesizerChangePartVolume)
PS2_SOUND_REPORTER(sceSynthesizerChangePortamento)
PS2_SOUND_REPORTER(sceSynthesizerChangePortamentoTime)
PS2_SOUND_REPORTER(sceSynthesizerClearKeyMap)
PS2_SOUND_REPORTER(sceSynthesizerClearSpr)
PS2_SOUND_REPORTER(sceSynthesizerCopyOutput)
PS2_SOUND_REPORTER(sceSynthesizerDmaFromSPR)
PS2_SOUND_REPORTER(sceSynthesizerDmaSpr)
PS2_SOUND_REPORTER(sceSynthesizerDmaToSPR)
PS2_SOUND_REPORTER(sceSynthesizerGetPartial)
PS2_SOUND_REPORTER(sceSynthesizerGetPartOutLevel)
PS2_SOUND_REPORTER(sceSynthesizerGetSampleParam)
PS2_SOUND_REPORTER(sceSynthesizerHsMessage)
PS2_SOUND_REPORTER(sceSynthesizerLfoNone)
PS2_SOUND_REPORTER(sceSynthesizerLfoProc)
PS2_SOUND_REPORTER(sceSynthesizerLfoSawDown)
PS2_SOUND_REPORTER(sceSynthesizerLfoSawUp)
PS2_SOUND_REPORTER(sceSynthesizerLfoSquare)
PS2_SOUND_REPORTER(sceSynthesizerReadNoise)
PS2_SOUND_REPORTER(sceSynthesizerReadNoiseAdd)
PS2_SOUND_REPORTER(sceSynthesizerReadSample16)
PS2_SOUND_REPORTER(sceSynthesizerReadSample16Add)
PS2_SOUND_REPORTER(sceSynthesizerReadSample8)
PS2_SOUND_REPORTER(sceSynthesizerReadSample8Add)
PS2_SOUND_REPORTER(sceSynthesizerResetPart)
PS2_SOUND_REPORTER(sceSynthesizerRestorDma)
PS2_SOUND_REPORTER(sceSynthesizerSelectPatch)
PS2_SOUND_REPORTER(sceSynthesizerSendShortMessage)
PS2_SOUND_REPORTER(sceSynthesizerSetMasterVolume)
PS2_SOUND_REPORTER(sceSynthesizerSetRVoice)
PS2_SOUND_REPORTER(sceSynthesizerSetupDma)
PS2_SOUND_REPORTER(sceSynthesizerSetupLfo)
PS2_SOUND_REPORTER(sceSynthesizerSetupMidiModuration)
PS2_SOUND_REPORTER(sceSynthesizerSetupMidiPanpot)
PS2_SOUND_REPORTER(sceSynthesizerSetupNewNoise)
PS2_SOUND_REPORTER(sceSynthesizerSetupReleaseEnv)
PS2_SOUND_REPORTER(sceSynthesizerSetuptEnv)
PS2_SOUND_REPORTER(sceSynthesizerSetupTruncateTvaEnv)
PS2_SOUND_REPORTER(sceSynthesizerSetupTruncateTvfPitchEnv)
PS2_SOUND_REPORTER(sceSynthesizerTonegenerator)
PS2_SOUND_REPORTER(sceSynthesizerTransposeMatrix)
PS2_SOUND_REPORTER(sceSynthesizerTvfProcI)
PS2_SOUND_REPORTER(sceSynthesizerTvfProcNI)
PS2_SOUND_REPORTER(sceSynthesizerWaitDmaFromSPR)
PS2_SOUND_REPORTER(sceSynthesizerWaitDmaToSPR)
PS2_SOUND_REPORTER(sceSynthsizerGetDrumPatch)
PS2_SOUND_REPORTER(sceSynthsizerGetMeloPatch)
PS2_SOUND_REPORTER(sceSynthsizerLfoNoise)
PS2_SOUND_REPORTER(sceSynthSizerLfoTriangle)

#undef PS2_SOUND_REPORTER

} // namespace ps2_stubs
