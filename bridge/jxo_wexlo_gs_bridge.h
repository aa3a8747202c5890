/* The C interface of the GS bridge library, shared by the library and the main program.
 * Every record is a plain little-endian structure that begins with the u32 size its caller
 * allocated; the callee accepts any size at least as large as the one defined here and touches
 * only the bytes defined here. Error buffers are caller-owned: a failing call writes one message,
 * cut to the buffer and always NUL-terminated, and returns 0 (create returns null). */
#ifndef JXO_WEXLO_GS_BRIDGE_H
#define JXO_WEXLO_GS_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(JXO_WEXLO_GS_BRIDGE_BUILDING)
#define JXO_WEXLO_GS_BRIDGE_API __attribute__((visibility("default")))
#else
#define JXO_WEXLO_GS_BRIDGE_API
#endif

#ifdef __cplusplus
#define JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C"
{
#endif

/* The interface version this header describes. The main program refuses any other. */
#define JXO_WEXLO_GS_BRIDGE_ABI_VERSION 5u

	/* Renderer kind, in the configuration (the request; 0 takes it from the library's environment)
 * and in the capabilities (the instantiated renderer; 0 there means none of the others). The
 * records carry it as a u32; the values are part of the interface and never change. */
	typedef enum JxoWexloGsBridgeRendererKind
	{
		JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT = 0,
		JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE = 1,
		JXO_WEXLO_GS_BRIDGE_RENDERER_METAL = 2,
		JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC = 3,
		JXO_WEXLO_GS_BRIDGE_RENDERER_VULKAN = 4,
		JXO_WEXLO_GS_BRIDGE_RENDERER_D3D11 = 5
	} JxoWexloGsBridgeRendererKind;

	/* The renderer that a word of JXO_WEXLO_GS_RENDERER names: "software", "metal" or "auto". Any other
 * word, and no word, names none of them (FROM_ENVIRONMENT). */
	static inline JxoWexloGsBridgeRendererKind jxo_wexlo_gs_bridge_renderer_named(const char* word)
	{
		if (word && strcmp(word, "software") == 0)
			return JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE;
		if (word && strcmp(word, "metal") == 0)
			return JXO_WEXLO_GS_BRIDGE_RENDERER_METAL;
		if (word && strcmp(word, "auto") == 0)
			return JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC;
		return JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT;
	}

/* Renderer names the library hands out: static text owned by the library. */
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_SOFTWARE "WEXLO Software"
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_METAL "WEXLO Metal"
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_AUTOMATIC "WEXLO Auto"
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_VULKAN "WEXLO Vulkan"
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_D3D11 "WEXLO Direct3D 11"
#define JXO_WEXLO_GS_BRIDGE_RENDERER_NAME_OTHER "WEXLO Other"

	/* Render mode, the library's way of executing the GS output: field by field at native scale, or
 * whole frames on a hardware renderer at an upscale factor. Carried as a u32. */
	typedef enum JxoWexloGsBridgeRenderMode
	{
		JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FIELD = 0,
		JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL = 1
	} JxoWexloGsBridgeRenderMode;

	/* Presentation mode: without a caller surface frames are taken through snapshots. Carried as a
 * u32. */
	typedef enum JxoWexloGsBridgePresentationMode
	{
		JXO_WEXLO_GS_BRIDGE_PRESENTATION_NONE = 0,
		JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT = 1
	} JxoWexloGsBridgePresentationMode;

/* Surface kind and flags. */
#define JXO_WEXLO_GS_BRIDGE_SURFACE_MACOS_VIEW 1u
#define JXO_WEXLO_GS_BRIDGE_SURFACE_DIRECT_PRESENTATION (1u << 0)
#define JXO_WEXLO_GS_BRIDGE_SURFACE_VALID (1u << 1)
#define JXO_WEXLO_GS_BRIDGE_SURFACE_OWNER_PREPARED (1u << 2)

/* Render-mode mask of the capabilities. */
#define JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FIELD (1u << 0)
#define JXO_WEXLO_GS_BRIDGE_RENDER_MODES_FULL (1u << 1)

/* Capability flags. Bits 3 and 4 are always set; callers rely on bit 2 only. */
#define JXO_WEXLO_GS_BRIDGE_CAP_HARDWARE (1u << 0)
#define JXO_WEXLO_GS_BRIDGE_CAP_METAL (1u << 1)
#define JXO_WEXLO_GS_BRIDGE_CAP_DIRECT_PRESENTATION (1u << 2)
#define JXO_WEXLO_GS_BRIDGE_CAP_ALWAYS 24u
#define JXO_WEXLO_GS_BRIDGE_CAP_VULKAN (1u << 5)
#define JXO_WEXLO_GS_BRIDGE_CAP_D3D11 (1u << 6)

/* Sizes of the records as defined here; the library accepts records at least this large. */
#define JXO_WEXLO_GS_BRIDGE_CONFIG_SIZE 80u
#define JXO_WEXLO_GS_BRIDGE_SURFACE_SIZE 48u
#define JXO_WEXLO_GS_BRIDGE_CAPABILITIES_SIZE 24u
#define JXO_WEXLO_GS_BRIDGE_FRAME_SIZE 32u
#define JXO_WEXLO_GS_BRIDGE_STATS_SIZE 64u
#define JXO_WEXLO_GS_BRIDGE_CAPTURE_REQUEST_SIZE 32u
#define JXO_WEXLO_GS_BRIDGE_CAPTURE_RESULT_SIZE 64u
#define JXO_WEXLO_GS_BRIDGE_UI_SIZE 272u

	/* The handle; allocated by create, freed by destroy. */
	typedef struct JxoWexloGsBridge JxoWexloGsBridge;

	/* The drawable the library presents into, read only with direct presentation. The view and the
 * layer must stay alive for the handle's lifetime. */
	typedef struct JxoWexloGsBridgeSurface
	{
		uint32_t size;
		uint32_t kind;
		uint32_t flags;
		uint32_t reserved0;
		void* native_view;
		void* native_layer;
		uint32_t width;
		uint32_t height;
		float scale;
		uint32_t reserved1;
	} JxoWexloGsBridgeSurface;

	/* May be passed to create as null: renderer from the environment, field mode, no caller surface. */
	typedef struct JxoWexloGsBridgeConfig
	{
		uint32_t size;
		uint32_t frame_width;
		uint32_t frame_height;
		uint32_t sw_threads;
		uint32_t render_mode;
		uint32_t presentation_mode;
		uint32_t renderer_kind;
		uint32_t reserved;
		JxoWexloGsBridgeSurface surface;
	} JxoWexloGsBridgeConfig;

	/* Filled by create as soon as the renderer request is resolved, and again once the GS is open. */
	typedef struct JxoWexloGsBridgeCapabilities
	{
		uint32_t size;
		uint32_t render_modes;
		uint32_t renderer_kind;
		uint32_t flags;
		const char* renderer_name;
	} JxoWexloGsBridgeCapabilities;

	/* The 19 GS privileged registers handed to vsync; no size field. */
	typedef struct JxoWexloGsPrivilegedRegisters
	{
		uint64_t PMODE;
		uint64_t SMODE1;
		uint64_t SMODE2;
		uint64_t SRFSH;
		uint64_t SYNCH1;
		uint64_t SYNCH2;
		uint64_t SYNCV;
		uint64_t DISPFB1;
		uint64_t DISPLAY1;
		uint64_t DISPFB2;
		uint64_t DISPLAY2;
		uint64_t EXTBUF;
		uint64_t EXTDATA;
		uint64_t EXTWRITE;
		uint64_t BGCOLOR;
		uint64_t CSR;
		uint64_t IMR;
		uint64_t BUSDIR;
		uint64_t SIGLBLID;
	} JxoWexloGsPrivilegedRegisters;

	/* A frame: red in the lowest byte, alpha in the highest, rows top to bottom, stride width * 4. The
 * pixels belong to the library and stay valid until the next snapshot or capture, or destroy. */
	typedef struct JxoWexloGsBridgeFrame
	{
		uint32_t size;
		uint32_t width;
		uint32_t height;
		uint32_t stride;
		const uint32_t* pixels;
		uint64_t sequence;
	} JxoWexloGsBridgeFrame;

	typedef struct BridgeStats
	{
		uint32_t size;
		uint32_t reserved;
		uint64_t presented;
		uint64_t direct_gpu;
		uint64_t captures_requested;
		uint64_t captures_completed;
		uint64_t sync_readbacks;
		uint64_t unexpected_readbacks;
		uint64_t cpu_waits;
	} BridgeStats;

	typedef struct BridgeCaptureRequest
	{
		uint32_t size;
		uint32_t reserved;
		uint64_t tag;
		uint64_t field;
		uint64_t present;
	} BridgeCaptureRequest;

	typedef struct BridgeCaptureResult
	{
		uint32_t size;
		uint32_t status;
		uint64_t tag;
		uint64_t field;
		uint64_t present;
		JxoWexloGsBridgeFrame frame;
	} BridgeCaptureResult;

	/* The drawing table handed to the overlay callback; valid only during that call. */
	typedef struct JxoWexloGsBridgeUi
	{
		uint32_t size;
		uint32_t reserved0;
		float display_width;
		float display_height;
		float scale;
		uint32_t reserved1;
		void (*AddKey)(uint32_t key, int down);
		void (*AddMousePosition)(float x, float y);
		void (*AddMouseButton)(uint32_t button, int down);
		void (*AddMouseWheel)(float x, float y);
		void (*ClearInput)(void);
		bool (*ConsumesCancel)(void);
		bool (*BeginMenu)(const char* title, int focus);
		void (*EndMenu)(void);
		void (*Section)(const char* text);
		void (*Text)(const char* text);
		void (*TextDisabled)(const char* text);
		void (*TextWrapped)(const char* text);
		void (*TextWarning)(const char* text);
		void (*Separator)(void);
		void (*SameLine)(void);
		void (*Spacing)(void);
		void (*PushId)(int id);
		void (*PopId)(void);
		void (*BeginDisabled)(int disabled);
		void (*EndDisabled)(void);
		void (*Tooltip)(const char* text);
		void (*DefaultFocus)(void);
		bool (*Checkbox)(const char* label, int* value);
		bool (*Combo)(const char* label, int* index, const char* const* items, int count);
		bool (*SliderInt)(const char* label, int* value, int min, int max);
		bool (*SliderFloat)(const char* label, float* value, float min, float max, const char* format);
		bool (*Button)(const char* label);
		bool (*SetAspect)(const char* aspect);
		void (*SetIntegerScaling)(int enabled);
		void (*SetFxaa)(int enabled);
		bool (*SetCas)(int enabled);
	} JxoWexloGsBridgeUi;

	/* The GS privileged registers as the GS keeps them, in the console's register map: each register
 * a u64 at a 16-byte stride in two banks, every other byte zero. A handle begins with this block:
 * the GS reads the display registers from it and writes CSR and SIGLBLID into it. */
	typedef struct GSPrivRegSet
	{
		uint64_t PMODE;
		uint8_t reserved0[8];
		uint64_t SMODE1;
		uint8_t reserved1[8];
		uint64_t SMODE2;
		uint8_t reserved2[8];
		uint64_t SRFSH;
		uint8_t reserved3[8];
		uint64_t SYNCH1;
		uint8_t reserved4[8];
		uint64_t SYNCH2;
		uint8_t reserved5[8];
		uint64_t SYNCV;
		uint8_t reserved6[8];
		uint64_t DISPFB1;
		uint8_t reserved7[8];
		uint64_t DISPLAY1;
		uint8_t reserved8[8];
		uint64_t DISPFB2;
		uint8_t reserved9[8];
		uint64_t DISPLAY2;
		uint8_t reserved10[8];
		uint64_t EXTBUF;
		uint8_t reserved11[8];
		uint64_t EXTDATA;
		uint8_t reserved12[8];
		uint64_t EXTWRITE;
		uint8_t reserved13[8];
		uint64_t BGCOLOR;
		uint8_t reserved14[3864];
		uint64_t CSR;
		uint8_t reserved15[8];
		uint64_t IMR;
		uint8_t reserved16[40];
		uint64_t BUSDIR;
		uint8_t reserved17[56];
		uint64_t SIGLBLID;
		uint8_t reserved18[3960];
	} GSPrivRegSet;

	/* The overlay callback emits widgets into the open overlay frame. Its draw lists must carry no draw
   callbacks (the render-state reset callback included): the device renders none and stops with an
   "Unimplemented" exception on one. */
	typedef void (*JxoWexloGsBridgeOverlayCallback)(void* user, const JxoWexloGsBridgeUi* ui);
	typedef void (*JxoWexloGsBridgeOwnerTask)(void* user);

	/* Every entry point takes and returns plain C values and never throws. */
	JXO_WEXLO_GS_BRIDGE_API uint32_t jxo_wexlo_gs_bridge_version(void);
	/* Puts the calling thread's floating-point control register into its default state. */
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_owner_thread_init(void);
	JXO_WEXLO_GS_BRIDGE_API JxoWexloGsBridge* jxo_wexlo_gs_bridge_create(
		const JxoWexloGsBridgeConfig* config, JxoWexloGsBridgeCapabilities* caps, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_destroy(JxoWexloGsBridge* bridge);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_submit(
		JxoWexloGsBridge* bridge, uint32_t path, const uint8_t* data, uint32_t bytes, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_reset_gs(JxoWexloGsBridge* bridge, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_readback(
		JxoWexloGsBridge* bridge, uint64_t* csr, uint64_t* siglblid, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_read_local_memory(JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes,
		uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot_local_memory(
		JxoWexloGsBridge* bridge, uint8_t* dst, uint32_t bytes, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_restore_local_memory(
		JxoWexloGsBridge* bridge, const uint8_t* src, uint32_t bytes, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_set_overlay(JxoWexloGsBridgeOverlayCallback callback, void* user);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_vsync(JxoWexloGsBridge* bridge,
		const JxoWexloGsPrivilegedRegisters* registers, uint64_t field, uint32_t parity, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_resize(
		JxoWexloGsBridge* bridge, uint32_t width, uint32_t height, float scale, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_snapshot(
		JxoWexloGsBridge* bridge, JxoWexloGsBridgeFrame* frame, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_capture(
		JxoWexloGsBridge* bridge, const BridgeCaptureRequest* request, BridgeCaptureResult* result, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_get_stats(
		JxoWexloGsBridge* bridge, BridgeStats* stats, char* err, uint32_t err_size);
	/* Runs task(user) inside a fresh autorelease pool on the calling thread; a null task only makes and
 * drains the pool. */
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_owner_command(JxoWexloGsBridgeOwnerTask task, void* user);
	/* On the main thread runs one slice of about a millisecond of its run loop and returns 1; on any
 * other thread returns 0 at once. */
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_pump_main_thread(void);
	/* Main thread only: checks the surface and marks it (flag bit 2) for creation on another thread. */
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_prepare_owner_surface(
		JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size);

#ifdef __cplusplus
}
#endif

/* The layouts above are the interface: every size and offset is fixed. */
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(void*) == 8, "the bridge interface is defined for 64-bit hosts");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsBridgeSurface) == 48, "surface size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, size) == 0, "surface size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, kind) == 4, "surface kind");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, flags) == 8, "surface flags");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, reserved0) == 12, "surface reserved0");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, native_view) == 16, "surface native_view");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, native_layer) == 24, "surface native_layer");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, width) == 32, "surface width");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, height) == 36, "surface height");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, scale) == 40, "surface scale");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeSurface, reserved1) == 44, "surface reserved1");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsBridgeConfig) == 80, "config size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, size) == 0, "config size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, frame_width) == 4, "config frame_width");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, frame_height) == 8, "config frame_height");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, sw_threads) == 12, "config sw_threads");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, render_mode) == 16, "config render_mode");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, presentation_mode) == 20, "config presentation_mode");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, renderer_kind) == 24, "config renderer_kind");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, reserved) == 28, "config reserved");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeConfig, surface) == 32, "config surface");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsBridgeCapabilities) == 24, "capabilities size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeCapabilities, size) == 0, "capabilities size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeCapabilities, render_modes) == 4, "capabilities render_modes");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeCapabilities, renderer_kind) == 8, "capabilities renderer_kind");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeCapabilities, flags) == 12, "capabilities flags");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeCapabilities, renderer_name) == 16, "capabilities renderer_name");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsPrivilegedRegisters) == 152, "privileged registers size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, PMODE) == 0, "privileged registers PMODE");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SMODE1) == 8, "privileged registers SMODE1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SMODE2) == 16, "privileged registers SMODE2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SRFSH) == 24, "privileged registers SRFSH");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SYNCH1) == 32, "privileged registers SYNCH1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SYNCH2) == 40, "privileged registers SYNCH2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SYNCV) == 48, "privileged registers SYNCV");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, DISPFB1) == 56, "privileged registers DISPFB1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, DISPLAY1) == 64, "privileged registers DISPLAY1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, DISPFB2) == 72, "privileged registers DISPFB2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, DISPLAY2) == 80, "privileged registers DISPLAY2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, EXTBUF) == 88, "privileged registers EXTBUF");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, EXTDATA) == 96, "privileged registers EXTDATA");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, EXTWRITE) == 104, "privileged registers EXTWRITE");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, BGCOLOR) == 112, "privileged registers BGCOLOR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, CSR) == 120, "privileged registers CSR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, IMR) == 128, "privileged registers IMR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, BUSDIR) == 136, "privileged registers BUSDIR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsPrivilegedRegisters, SIGLBLID) == 144, "privileged registers SIGLBLID");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsBridgeFrame) == 32, "frame size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, size) == 0, "frame size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, width) == 4, "frame width");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, height) == 8, "frame height");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, stride) == 12, "frame stride");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, pixels) == 16, "frame pixels");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeFrame, sequence) == 24, "frame sequence");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(BridgeStats) == 64, "stats size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, size) == 0, "stats size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, reserved) == 4, "stats reserved");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, presented) == 8, "stats presented");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, direct_gpu) == 16, "stats direct_gpu");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, captures_requested) == 24, "stats captures_requested");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, captures_completed) == 32, "stats captures_completed");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, sync_readbacks) == 40, "stats sync_readbacks");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, unexpected_readbacks) == 48, "stats unexpected_readbacks");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeStats, cpu_waits) == 56, "stats cpu_waits");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(BridgeCaptureRequest) == 32, "capture request size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureRequest, size) == 0, "capture request size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureRequest, reserved) == 4, "capture request reserved");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureRequest, tag) == 8, "capture request tag");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureRequest, field) == 16, "capture request field");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureRequest, present) == 24, "capture request present");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(BridgeCaptureResult) == 64, "capture result size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, size) == 0, "capture result size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, status) == 4, "capture result status");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, tag) == 8, "capture result tag");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, field) == 16, "capture result field");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, present) == 24, "capture result present");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(BridgeCaptureResult, frame) == 32, "capture result frame");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(JxoWexloGsBridgeUi) == 272, "ui size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, size) == 0, "ui size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, reserved0) == 4, "ui reserved0");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, display_width) == 8, "ui display_width");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, display_height) == 12, "ui display_height");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, scale) == 16, "ui scale");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, reserved1) == 20, "ui reserved1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, AddKey) == 24, "ui AddKey");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, AddMousePosition) == 32, "ui AddMousePosition");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, AddMouseButton) == 40, "ui AddMouseButton");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, AddMouseWheel) == 48, "ui AddMouseWheel");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, ClearInput) == 56, "ui ClearInput");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, ConsumesCancel) == 64, "ui ConsumesCancel");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, BeginMenu) == 72, "ui BeginMenu");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, EndMenu) == 80, "ui EndMenu");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Section) == 88, "ui Section");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Text) == 96, "ui Text");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, TextDisabled) == 104, "ui TextDisabled");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, TextWrapped) == 112, "ui TextWrapped");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, TextWarning) == 120, "ui TextWarning");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Separator) == 128, "ui Separator");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SameLine) == 136, "ui SameLine");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Spacing) == 144, "ui Spacing");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, PushId) == 152, "ui PushId");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, PopId) == 160, "ui PopId");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, BeginDisabled) == 168, "ui BeginDisabled");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, EndDisabled) == 176, "ui EndDisabled");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Tooltip) == 184, "ui Tooltip");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, DefaultFocus) == 192, "ui DefaultFocus");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Checkbox) == 200, "ui Checkbox");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Combo) == 208, "ui Combo");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SliderInt) == 216, "ui SliderInt");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SliderFloat) == 224, "ui SliderFloat");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, Button) == 232, "ui Button");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SetAspect) == 240, "ui SetAspect");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SetIntegerScaling) == 248, "ui SetIntegerScaling");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SetFxaa) == 256, "ui SetFxaa");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(JxoWexloGsBridgeUi, SetCas) == 264, "ui SetCas");

JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(sizeof(GSPrivRegSet) == 8192, "GSPrivRegSet size");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, PMODE) == 0, "GSPrivRegSet PMODE");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SMODE1) == 16, "GSPrivRegSet SMODE1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SMODE2) == 32, "GSPrivRegSet SMODE2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SRFSH) == 48, "GSPrivRegSet SRFSH");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SYNCH1) == 64, "GSPrivRegSet SYNCH1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SYNCH2) == 80, "GSPrivRegSet SYNCH2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SYNCV) == 96, "GSPrivRegSet SYNCV");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, DISPFB1) == 112, "GSPrivRegSet DISPFB1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, DISPLAY1) == 128, "GSPrivRegSet DISPLAY1");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, DISPFB2) == 144, "GSPrivRegSet DISPFB2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, DISPLAY2) == 160, "GSPrivRegSet DISPLAY2");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, EXTBUF) == 176, "GSPrivRegSet EXTBUF");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, EXTDATA) == 192, "GSPrivRegSet EXTDATA");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, EXTWRITE) == 208, "GSPrivRegSet EXTWRITE");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, BGCOLOR) == 224, "GSPrivRegSet BGCOLOR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, CSR) == 4096, "GSPrivRegSet CSR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, IMR) == 4112, "GSPrivRegSet IMR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, BUSDIR) == 4160, "GSPrivRegSet BUSDIR");
JXO_WEXLO_GS_BRIDGE_STATIC_ASSERT(offsetof(GSPrivRegSet, SIGLBLID) == 4224, "GSPrivRegSet SIGLBLID");

#endif
