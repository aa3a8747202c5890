/* Layout facts of the bridge's records, listed once for the C and the C++ compilation. */
#pragma once

/* Expands to a flat list of size_t constants: a record's sizeof, followed by the offsetof of some
   of its fields. The closing comma lets the list stand inside a brace initializer, so two
   compilations can each build an array and compare it index by index; the order of entries
   therefore matters as much as their values. Offsets are needed beside sizes because swapping two
   neighbouring fields of equal width leaves sizeof unchanged while their offsets trade places. The
   header includes nothing, so offsetof and the record types must be declared before the expansion,
   and C needs typedefs because the names carry no struct keyword. */
#define JXO_LAYOUT_FACTS                                                                                                         \
	sizeof(JxoWexloGsBridgeSurface), offsetof(JxoWexloGsBridgeSurface, kind), offsetof(JxoWexloGsBridgeSurface, flags),          \
		offsetof(JxoWexloGsBridgeSurface, native_view), offsetof(JxoWexloGsBridgeSurface, native_layer),                         \
		offsetof(JxoWexloGsBridgeSurface, width), offsetof(JxoWexloGsBridgeSurface, height),                                     \
		offsetof(JxoWexloGsBridgeSurface, scale), sizeof(JxoWexloGsBridgeConfig), offsetof(JxoWexloGsBridgeConfig, frame_width), \
		offsetof(JxoWexloGsBridgeConfig, frame_height), offsetof(JxoWexloGsBridgeConfig, sw_threads),                            \
		offsetof(JxoWexloGsBridgeConfig, render_mode), offsetof(JxoWexloGsBridgeConfig, presentation_mode),                      \
		offsetof(JxoWexloGsBridgeConfig, renderer_kind), offsetof(JxoWexloGsBridgeConfig, surface),                              \
		sizeof(JxoWexloGsBridgeCapabilities), offsetof(JxoWexloGsBridgeCapabilities, render_modes),                              \
		offsetof(JxoWexloGsBridgeCapabilities, renderer_kind), offsetof(JxoWexloGsBridgeCapabilities, flags),                    \
		offsetof(JxoWexloGsBridgeCapabilities, renderer_name), sizeof(JxoWexloGsPrivilegedRegisters),                            \
		offsetof(JxoWexloGsPrivilegedRegisters, PMODE), offsetof(JxoWexloGsPrivilegedRegisters, DISPLAY2),                       \
		offsetof(JxoWexloGsPrivilegedRegisters, BGCOLOR), offsetof(JxoWexloGsPrivilegedRegisters, CSR),                          \
		offsetof(JxoWexloGsPrivilegedRegisters, SIGLBLID), sizeof(JxoWexloGsBridgeFrame),                                        \
		offsetof(JxoWexloGsBridgeFrame, width), offsetof(JxoWexloGsBridgeFrame, height),                                         \
		offsetof(JxoWexloGsBridgeFrame, stride), offsetof(JxoWexloGsBridgeFrame, pixels),                                        \
		offsetof(JxoWexloGsBridgeFrame, sequence), sizeof(BridgeStats), offsetof(BridgeStats, presented),                        \
		offsetof(BridgeStats, direct_gpu), offsetof(BridgeStats, captures_requested), offsetof(BridgeStats, captures_completed), \
		offsetof(BridgeStats, sync_readbacks), offsetof(BridgeStats, unexpected_readbacks), offsetof(BridgeStats, cpu_waits),    \
		sizeof(BridgeCaptureRequest), offsetof(BridgeCaptureRequest, tag), offsetof(BridgeCaptureRequest, field),                \
		offsetof(BridgeCaptureRequest, present), sizeof(BridgeCaptureResult), offsetof(BridgeCaptureResult, status),             \
		offsetof(BridgeCaptureResult, tag), offsetof(BridgeCaptureResult, field), offsetof(BridgeCaptureResult, present),        \
		offsetof(BridgeCaptureResult, frame), sizeof(JxoWexloGsBridgeUi), offsetof(JxoWexloGsBridgeUi, display_width),           \
		offsetof(JxoWexloGsBridgeUi, display_height), offsetof(JxoWexloGsBridgeUi, scale), offsetof(JxoWexloGsBridgeUi, AddKey), \
		offsetof(JxoWexloGsBridgeUi, ConsumesCancel), offsetof(JxoWexloGsBridgeUi, Combo),                                       \
		offsetof(JxoWexloGsBridgeUi, SliderFloat), offsetof(JxoWexloGsBridgeUi, SetCas), sizeof(GSPrivRegSet),                   \
		offsetof(GSPrivRegSet, PMODE), offsetof(GSPrivRegSet, BGCOLOR), offsetof(GSPrivRegSet, CSR),                             \
		offsetof(GSPrivRegSet, IMR), offsetof(GSPrivRegSet, BUSDIR), offsetof(GSPrivRegSet, SIGLBLID),
