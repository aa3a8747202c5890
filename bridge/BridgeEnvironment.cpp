// Reading the bridge's environment variables into GS options, knob values and diagnostic lines.
#include "bridge/BridgeEnvironment.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "wexlo/GS/GS.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace bridge
{

	// The context is unused, since the process environment needs none. The returned pointer is
	// getenv's own storage: null when the variable is unset, and not to be freed or written
	// through.
	const char* ProcessEnvLookup(const char* name, void*)
	{
		return std::getenv(name);
	}

	namespace
	{

		// The DoF line printed by ReadFullMode spells this block out as text, so a change here
		// needs the same change there.
		constexpr uint32_t kFullScratchBlock = 0x1A40;

		// Carries the lookup and the configuration being built through the reading functions.
		// Warnings collect in the configuration's lines and a failure becomes its error text, so
		// the reader must not outlive the EnvConfig it refers to.
		class Reader
		{
		public:
			Reader(EnvLookup lookup, void* ctx, EnvConfig& out)
				: m_lookup(lookup)
				, m_ctx(ctx)
				, m_out(out)
			{
			}

			// Null means unset. An empty string comes back as it is: Digit, Decimal and Switch
			// treat it as unset, while callers that compare words themselves decide on their own.
			const char* Get(const char* name) const { return m_lookup(name, m_ctx); }

			// The format attribute counts the implicit this as argument 1, hence 2 for the format
			// and 3 for the first value.
			[[gnu::format(printf, 2, 3)]] void Print(const char* format, ...)
			{
				va_list ap;
				va_start(ap, format);
				m_out.lines.push_back(Format(format, ap));
				va_end(ap);
			}

			// The first failure wins; later ones are not reported.
			[[gnu::format(printf, 2, 3)]] void Fail(const char* format, ...)
			{
				if (!m_out.error.empty())
					return;
				va_list ap;
				va_start(ap, format);
				m_out.error = Format(format, ap);
				va_end(ap);
			}

			// The error text itself is the failure flag, so a message passed to Fail must never
			// format to an empty string.
			bool Failed() const { return !m_out.error.empty(); }

			// Digit rule: exactly one of `allowed`; empty counts as unset. nullopt when unset; -1 when invalid.
			std::optional<int> Digit(const char* name, const char* allowed) const
			{
				const char* value = Get(name);
				if (!value || !value[0])
					return std::nullopt;
				// The empty check above matters here too: strchr also matches the terminating NUL,
				// so an empty value would otherwise pass as allowed. With "012", the value "2"
				// gives 2, while "3" and "02" both give -1.
				if (value[1] == '\0' && std::strchr(allowed, value[0]))
					return value[0] - '0';
				return -1;
			}

			// Decimal rule: the whole value a base-10 number within [0, max]; empty counts as unset.
			std::optional<long> Decimal(const char* name, unsigned long max) const
			{
				const char* value = Get(name);
				if (!value || !value[0])
					return std::nullopt;
				char* end = nullptr;
				// strtoul sets errno on overflow but never clears it, so a stale error from an
				// earlier call would make a good number look invalid.
				errno = 0;
				const unsigned long parsed = std::strtoul(value, &end, 10);
				// strtoul accepts a minus sign and wraps the result, so the sign is refused
				// explicitly. With max 5, "5" and "05" give 5; "6" exceeds the range, and "5x"
				// stops at the x, so both give -1.
				if (errno != 0 || *end != '\0' || value[0] == '-' || parsed > max)
					return -1;
				return static_cast<long>(parsed);
			}

			// Switch rule: on when set, not empty and not beginning with the digit 0.
			bool Switch(const char* name) const
			{
				const char* value = Get(name);
				// Only the first character counts: "1" and "yes" are on, "0" and "01" are off.
				return value && value[0] && value[0] != '0';
			}

		private:
			// Formats in two passes, the first measuring the length and the second writing the
			// text, so messages of any length fit without a fixed buffer.
			static std::string Format(const char* format, va_list ap)
			{
				va_list copy;
				// vsnprintf consumes the list it is given, so the measuring pass works on a copy
				// and leaves the original for the writing pass.
				va_copy(copy, ap);
				const int length = std::vsnprintf(nullptr, 0, format, copy);
				va_end(copy);
				std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
				// The extra byte is the string's own terminator position, where vsnprintf puts its
				// NUL. If measuring failed, the text is empty and just that NUL is written.
				std::vsnprintf(text.data(), text.size() + 1, format, ap);
				return text;
			}

			EnvLookup m_lookup;
			void* m_ctx;
			EnvConfig& m_out;
		};

		// The index is the digit accepted for the Metal texture-inside-RT setting; a value past
		// the table gives an empty name rather than a read out of bounds.
		const char* TextureInsideRtName(unsigned value)
		{
			static const char* const names[] = {"Disabled", "InsideTargets", "MergeTargets"};
			return value < 3 ? names[value] : "";
		}

		// Settles the renderer kind first, because BuildEnvConfig picks the Metal profile from the
		// result. A kind fixed by the request is taken as it is and the renderer variable is not
		// read.
		void ReadRenderer(Reader& env, const EnvRequest& request, EnvConfig& out)
		{
			out.renderer_kind = request.renderer_kind;
			if (request.renderer_kind == JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT)
			{
				const char* value = env.Get("JXO_WEXLO_GS_RENDERER");
				// An unset variable means software. An empty one is not unset here: it goes to the
				// name lookup like any other word.
				out.renderer_kind = value ? jxo_wexlo_gs_bridge_renderer_named(value) : JXO_WEXLO_GS_BRIDGE_RENDERER_SOFTWARE;
				// The "from environment" kind doubles as the lookup's answer for a name it does
				// not accept. The unset case has already become software, so value is not null in
				// the comparisons below.
				if (out.renderer_kind == JXO_WEXLO_GS_BRIDGE_RENDERER_FROM_ENVIRONMENT)
				{
					if (std::strcmp(value, "vulkan") == 0)
						env.Fail("JXO_WEXLO_GS_RENDERER=vulkan is not available on macOS (use metal)");
					else if (std::strcmp(value, "d3d11") == 0)
						env.Fail("JXO_WEXLO_GS_RENDERER=d3d11 is only available on Windows");
					else
						env.Fail("invalid JXO_WEXLO_GS_RENDERER='%s' (expected software, metal, vulkan, d3d11, or auto)", value);
				}
			}

			// An invalid value here costs a warning and leaves isolation off; it does not end the
			// creation. With "1" as the sole allowed digit, a present result other than 1 can only
			// be -1.
			const std::optional<int> fp = env.Digit("JXO_WEXLO_GS_FP_ISOLATED", "1");
			if (fp == 1)
				out.fp_isolation = true;
			else if (fp)
				env.Print("[wexlo-gs-bridge:fpcr] ignoring invalid JXO_WEXLO_GS_FP_ISOLATED=%s (expected 1)\n",
					env.Get("JXO_WEXLO_GS_FP_ISOLATED"));
		}

		// Sets the hardware defaults for the Metal and automatic kinds. Invalid values are warned
		// about and the default kept, unlike in ReadFullMode, where they are failures. It must run
		// before ReadFullMode, which takes its large-ST default from the RewriteLargeST set here.
		void ApplyMetalProfile(Reader& env, EnvConfig& out)
		{
			WexloConfig::GSOptions& o = out.options;

			unsigned inside_rt = 1;
			bool inside_rt_env = false;
			if (const std::optional<int> v = env.Digit("JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT", "012"))
			{
				if (*v >= 0)
				{
					inside_rt = static_cast<unsigned>(*v);
					inside_rt_env = true;
				}
				else
				{
					env.Print(
						"[wexlo-gs-bridge] ignoring invalid %s=%s (expected 0=Disabled, 1=InsideTargets, or 2=MergeTargets)\n",
						"JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT", env.Get("JXO_WEXLO_GS_METAL_TEXTURE_INSIDE_RT"));
				}
			}
			// When the variable is unset or invalid, both outputs stay untouched, so the default
			// of 1 holds and the printed line carries no override tag.
			auto zero_or_one = [&](const char* name, unsigned& value, bool& from_env)
			{
				if (const std::optional<int> v = env.Digit(name, "01"))
				{
					if (*v >= 0)
					{
						value = static_cast<unsigned>(*v);
						from_env = true;
					}
					else
					{
						env.Print("[wexlo-gs-bridge] ignoring invalid %s=%s (expected 0 or 1)\n", name, env.Get(name));
					}
				}
			};
			unsigned sprite_bw = 1, paltex = 1;
			bool sprite_bw_env = false, paltex_env = false;
			zero_or_one("JXO_WEXLO_GS_CPU_SPRITE_BW", sprite_bw, sprite_bw_env);
			zero_or_one("JXO_WEXLO_GS_PALTEX", paltex, paltex_env);

			o.UserHacks_TextureInsideRt = static_cast<u8>(inside_rt);
			o.UserHacks_CPUSpriteRenderBW = static_cast<u8>(sprite_bw);
			// This level and RewriteLargeST are fixed, and the line below prints them as literal
			// ones; change both places together.
			o.UserHacks_CPUSpriteRenderLevel = 1;
			o.RewriteLargeST = true;
			o.paltex = paltex != 0;
			env.Print(
				"[wexlo-gs-bridge] KV4 %s profile: TextureInsideRt=%u (%s)%s CPUSpriteRenderBW=%u%s CPUSpriteRenderLevel=%u "
				"RewriteLargeST=%u GPUPaletteConversion=%u%s\n",
				"Metal", inside_rt, TextureInsideRtName(inside_rt), inside_rt_env ? " [env override]" : "", sprite_bw,
				sprite_bw_env ? " [diagnostic override]" : "", 1u, 1u, paltex, paltex_env ? " [env override]" : "");
		}

		// Starts from the full-mode defaults and lets variables replace them one at a time. The
		// first invalid value returns at once, leaving the options partly filled beside the error
		// text, so they are of use only when ok() holds.
		void ReadFullMode(Reader& env, EnvConfig& out)
		{
			WexloConfig::GSOptions& o = out.options;
			o.upscale_multiplier = 2.0f;
			o.deinterlace_mode = 1;
			o.HWAA1 = true;
			o.UserHacks_HalfPixelOffset = 2;
			o.UserHacks_round_sprite_offset = 1;
			// Affects nothing but the tag on the last printed line. It records that a variable was
			// set, even when its value equals the default.
			bool matrix_override = false;

			// Must stay ahead of the DoF block below, which compares the final scale with 1.
			if (const std::optional<int> v = env.Digit("JXO_WEXLO_GS_FULL_SCALE", "12345678"))
			{
				if (*v < 0)
					return env.Fail("invalid JXO_WEXLO_GS_FULL_SCALE=%s (expected 1..8)", env.Get("JXO_WEXLO_GS_FULL_SCALE"));
				o.upscale_multiplier = static_cast<float>(*v);
				env.Print("[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=%s%s\n", env.Get("JXO_WEXLO_GS_FULL_SCALE"),
					*v == 1 ? " [diagnostic override]" : "");
			}
			if (const std::optional<int> v = env.Digit("JXO_WEXLO_GS_FULL_HWMIPMAP", "01"))
			{
				if (*v < 0)
					return env.Fail(
						"invalid JXO_WEXLO_GS_FULL_HWMIPMAP=%s (expected 0 or 1)", env.Get("JXO_WEXLO_GS_FULL_HWMIPMAP"));
				o.hw_mipmap = *v != 0;
				env.Print("[wexlo-gs-bridge] render mode=full: HWMipmap=%s [override]\n", env.Get("JXO_WEXLO_GS_FULL_HWMIPMAP"));
			}
			if (const std::optional<int> v = env.Digit("JXO_WEXLO_GS_FULL_HWAA1", "01"))
			{
				if (*v < 0)
					return env.Fail("invalid JXO_WEXLO_GS_FULL_HWAA1=%s (expected 0 or 1)", env.Get("JXO_WEXLO_GS_FULL_HWAA1"));
				o.HWAA1 = *v != 0;
				env.Print("[wexlo-gs-bridge] render mode=full: HWAA1=%s [override]\n", env.Get("JXO_WEXLO_GS_FULL_HWAA1"));
			}
			// Any non-empty value ends the creation in this mode, even a "0" that ReadFieldMode
			// would accept.
			if (const char* interlace = env.Get("JXO_WEXLO_GS_INTERLACE"); interlace && interlace[0])
				return env.Fail("JXO_WEXLO_GS_INTERLACE is a field-mode option; full-frame mode never deinterlaces");

			const std::optional<int> ofy = env.Digit("JXO_GS_FULL_OFY_CANONICAL", "01");
			if (ofy == -1)
				return env.Fail("invalid JXO_GS_FULL_OFY_CANONICAL=%s (expected 0 or 1)", env.Get("JXO_GS_FULL_OFY_CANONICAL"));
			// Unset counts as 1, so the pair is active by default: 0x7908 is mapped to 0x7900. The
			// value "0" sets both to zero.
			if (ofy.value_or(1) == 1)
			{
				out.knobs.ofy_from = 0x7908;
				out.knobs.ofy_to = 0x7900;
			}
			else
			{
				out.knobs.ofy_from = 0;
				out.knobs.ofy_to = 0;
				env.Print("[wexlo-gs-bridge] render mode=full: field OFY canonicalization OFF [A/B override]\n");
			}

			const std::optional<int> u_only = env.Digit("JXO_GS_FULL_ROUND_SPRITE_U_ONLY", "01");
			if (u_only == -1)
				return env.Fail(
					"invalid JXO_GS_FULL_ROUND_SPRITE_U_ONLY=%s (expected 0 or 1)", env.Get("JXO_GS_FULL_ROUND_SPRITE_U_ONLY"));
			out.knobs.round_sprite_u_only = u_only.value_or(1) == 1;
			// Uses has_value rather than the value, so an explicit "1" is also tagged as an
			// override.
			matrix_override |= u_only.has_value();

			const char* filter = env.Get("JXO_WEXLO_GS_SPRITE_FILTER");
			// Unset and "even" are the same choice. An empty value matches neither word and fails,
			// unlike in the digit variables.
			if (!filter || std::strcmp(filter, "even") == 0)
			{
				out.knobs.sprite_coverage = true;
				// The knob goes to the GS through ApplyEnvKnobs and this flag is the bridge's own
				// copy, so the two are set as a pair.
				out.sprite_coverage = true;
				env.Print(
					"[wexlo-gs-bridge] render mode=full: sprite filter %s\n", "even (texel coverage on point-sampled sprites)");
			}
			else if (std::strcmp(filter, "ps2") == 0)
			{
				out.knobs.sprite_coverage = false;
				out.sprite_coverage = false;
				env.Print("[wexlo-gs-bridge] render mode=full: sprite filter %s\n", "ps2 [JXO_WEXLO_GS_SPRITE_FILTER]");
			}
			else
			{
				return env.Fail("invalid JXO_WEXLO_GS_SPRITE_FILTER=%s (expected even or ps2)", filter);
			}

			const std::optional<int> dof = env.Digit("JXO_WEXLO_GS_FULL_DOF_NATIVE", "01");
			if (dof == -1)
				return env.Fail(
					"invalid JXO_WEXLO_GS_FULL_DOF_NATIVE=%s (expected 0 or 1)", env.Get("JXO_WEXLO_GS_FULL_DOF_NATIVE"));
			const bool dof_on = dof.value_or(1) == 1;
			// The block is non-zero only above native scale. At the default scale of 2 it is
			// 0x1A40; with JXO_WEXLO_GS_FULL_SCALE=1 it is 0 even though the blur was not switched
			// off.
			out.knobs.native_blur_block = (dof_on && o.upscale_multiplier > 1.0f) ? kFullScratchBlock : 0;
			const std::optional<int> dof_log = env.Digit("JXO_WEXLO_GS_FULL_DOF_LOG", "01");
			if (dof_log == -1)
				return env.Fail("invalid JXO_WEXLO_GS_FULL_DOF_LOG=%s (expected 0 or 1)", env.Get("JXO_WEXLO_GS_FULL_DOF_LOG"));
			out.dof_log = dof_log.value_or(0) == 1;
			env.Print("[wexlo-gs-bridge] render mode=full: DoF native-size blur %s%s\n",
				out.knobs.native_blur_block ? "ON (scratch block 0x1a40)" : "off",
				!dof_on ? " [JXO_WEXLO_GS_FULL_DOF_NATIVE=0]" : (o.upscale_multiplier > 1.0f ? "" : " (scale 1)"));

			const std::optional<int> large_st = env.Digit("JXO_WEXLO_GS_FULL_LARGE_ST", "012");
			if (large_st == -1)
				return env.Fail("invalid JXO_WEXLO_GS_FULL_LARGE_ST=%s (expected 0..2)", env.Get("JXO_WEXLO_GS_FULL_LARGE_ST"));
			// Mode 0 turns both settings off, 1 rewrites large ST, and 2 also drops the triangles.
			// When unset, the mode follows RewriteLargeST, so after the Metal profile, which sets
			// it to true, the default is 2.
			const unsigned large_st_mode = static_cast<unsigned>(large_st.value_or(o.RewriteLargeST ? 2 : 0));
			o.RewriteLargeST = large_st_mode != 0;
			out.knobs.drop_large_st_triangles = large_st_mode == 2;
			matrix_override |= large_st.has_value();
			env.Print("[wexlo-gs-bridge] render mode=full: large-ST mode=%u\n", large_st_mode);

			// Read by the decimal rule, so "05" is accepted here, while the digit rule used for
			// the neighbouring variables would refuse it.
			if (const std::optional<long> v = env.Decimal("JXO_WEXLO_GS_FULL_HPO", 5))
			{
				if (*v < 0)
					return env.Fail("invalid JXO_WEXLO_GS_FULL_HPO=%s (expected 0..%u)", env.Get("JXO_WEXLO_GS_FULL_HPO"), 5u);
				o.UserHacks_HalfPixelOffset = static_cast<u8>(*v);
				matrix_override = true;
			}
			if (const std::optional<int> v = env.Digit("JXO_WEXLO_GS_FULL_ROUND_SPRITE", "012"))
			{
				if (*v < 0)
					return env.Fail(
						"invalid JXO_WEXLO_GS_FULL_ROUND_SPRITE=%s (expected 0..2)", env.Get("JXO_WEXLO_GS_FULL_ROUND_SPRITE"));
				o.UserHacks_round_sprite_offset = static_cast<s8>(*v);
				matrix_override = true;
			}
			// An invalid value is returned as -1 in a present optional, not as unset. Callers
			// therefore enter their block and must test Failed() before storing it. Earlier
			// failures have already returned, so a failure seen there belongs to this call.
			auto ranged = [&](const char* name, unsigned max) -> std::optional<long>
			{
				const std::optional<long> v = env.Decimal(name, max);
				if (v && *v < 0)
					env.Fail("invalid %s=%s (expected 0..%u)", name, env.Get(name), max);
				return v;
			};
			if (const std::optional<long> v = ranged("JXO_WEXLO_GS_FULL_NATIVE_SCALING", 4))
			{
				if (env.Failed())
					return;
				o.UserHacks_native_scaling = static_cast<u8>(*v);
				matrix_override = true;
			}
			// This setting and the two after it leave the matrix tag alone; their values show in
			// the line printed after them.
			if (const std::optional<long> v = ranged("JXO_WEXLO_GS_FULL_ALIGN_SPRITE", 1))
			{
				if (env.Failed())
					return;
				o.UserHacks_align_sprite_X = *v != 0;
			}
			if (const std::optional<long> v = ranged("JXO_WEXLO_GS_FULL_MERGE_SPRITE", 1))
			{
				if (env.Failed())
					return;
				o.UserHacks_merge_pp_sprite = *v != 0;
			}
			if (const std::optional<long> v = ranged("JXO_WEXLO_GS_FULL_BILINEAR", 2))
			{
				if (env.Failed())
					return;
				o.UserHacks_BilinearHack = static_cast<u8>(*v);
			}

			env.Print("[wexlo-gs-bridge] render mode=full: NativeScaling=%u AlignSprite=%u MergeSprite=%u BilinearHack=%u\n",
				static_cast<unsigned>(o.UserHacks_native_scaling), static_cast<unsigned>(o.UserHacks_align_sprite_X),
				static_cast<unsigned>(o.UserHacks_merge_pp_sprite), static_cast<unsigned>(o.UserHacks_BilinearHack));
			env.Print("[wexlo-gs-bridge] render mode=full: UpscaleMultiplier=%g InterlaceMode=Off field OFY 0x7908->0x7900 "
					  "HalfPixelOffset=%u RoundSprite=%d%s%s\n",
				static_cast<double>(o.upscale_multiplier), static_cast<unsigned>(o.UserHacks_HalfPixelOffset),
				static_cast<int>(o.UserHacks_round_sprite_offset),
				out.knobs.round_sprite_u_only ? " (minified sprites: V on progressive grid)" : " (U and V)",
				matrix_override ? " [matrix override]" : "");
		}

		// Field mode uses none of the full-mode knobs. They are put back to zero and false, which
		// ApplyEnvKnobs then passes to the setters like any other values.
		void ReadFieldMode(Reader& env, EnvConfig& out)
		{
			out.knobs = EnvKnobs{};
			out.sprite_coverage = false;
			// An invalid value is just reported and the options keep their deinterlace mode; the
			// creation goes on.
			if (const std::optional<long> v = env.Decimal("JXO_WEXLO_GS_INTERLACE", 9))
			{
				if (*v < 0)
				{
					env.Print(
						"[wexlo-gs-bridge] ignoring invalid JXO_WEXLO_GS_INTERLACE=%s\n", env.Get("JXO_WEXLO_GS_INTERLACE"));
				}
				else
				{
					out.options.deinterlace_mode = static_cast<u8>(*v);
					env.Print("[wexlo-gs-bridge] InterlaceMode=%lu\n", static_cast<unsigned long>(*v));
				}
			}
		}

		// "start" or "start,count": each part's leading number (0 when none); never fails.
		void ReadStartCount(const char* value, s32& start, s32& count)
		{
			char* end = nullptr;
			start = static_cast<s32>(std::strtol(value, &end, 10));
			// Without a comma the count keeps what the caller put there. "10,5" gives start 10 and
			// count 5, "10" leaves the count alone, and "10," sets it to 0.
			if (const char* comma = std::strchr(value, ','))
				count = static_cast<s32>(std::strtol(comma + 1, nullptr, 10));
		}

		// Without a path no dump option is touched, and the other dump variables are not read.
		void ReadDrawDumps(Reader& env, EnvConfig& out)
		{
			const char* path = env.Get("JXO_WEXLO_GS_DRAWDUMP");
			if (!path || !path[0])
				return;
			WexloConfig::GSOptions& o = out.options;
			o.DumpGSData = true;
			o.SaveInfo = true;
			o.HWDumpDirectory = path;
			o.SWDumpDirectory = path;
			// These defaults have to be in place before the ranges are read below, because
			// ReadStartCount leaves the count unchanged when a value has no comma.
			// JXO_WEXLO_GS_DRAWDUMP_FRAMES=30 thus gives start 30 and count -1.
			o.SaveFrameStart = 0;
			o.SaveFrameCount = -1;
			o.SaveFrameBy = 1;
			o.SaveDrawCount = -1;
			// Comparing with 1 covers unset and invalid alike, so a wrong value here is ignored
			// without a message.
			if (env.Digit("JXO_WEXLO_GS_DRAWDUMP_TEX", "1") == 1)
			{
				o.SaveRT = true;
				o.SaveTexture = true;
			}
			if (env.Digit("JXO_WEXLO_GS_DRAWDUMP_DEPTH", "1") == 1)
				o.SaveDepth = true;
			if (const char* draws = env.Get("JXO_WEXLO_GS_DRAWDUMP_DRAWS"))
				ReadStartCount(draws, o.SaveDrawStart, o.SaveDrawCount);
			if (const char* frames = env.Get("JXO_WEXLO_GS_DRAWDUMP_FRAMES"))
				ReadStartCount(frames, o.SaveFrameStart, o.SaveFrameCount);
			env.Print("[wexlo-gs-bridge] draw dump -> %s (frames %d count %d)\n", path, o.SaveFrameStart, o.SaveFrameCount);
		}

		// Resets the presentation options first, so the outcome depends on the variables and not
		// on the defaults of GSOptions. It runs for both render modes and can still end the
		// creation through an invalid aspect, anisotropy, texture filter or CAS value.
		void ReadPresentation(Reader& env, const EnvRequest& request, EnvConfig& out)
		{
			WexloConfig::GSOptions& o = out.options;
			const bool direct = request.direct_presentation;
			o.IntegerScaling = false;
			o.fxaa = false;
			o.CASMode = 0;
			o.MaxAnisotropy = 0;
			o.filter = 2;

			// Vsync needs direct presentation, and the fast-forward field is looked up only when
			// vsync was requested. Text without a leading number parses as 0, which means no
			// fast-forward.
			out.vsync_requested = direct && env.Switch("JXO_WEXLO_GS_VSYNC");
			if (out.vsync_requested)
			{
				if (const char* ff = env.Get("JXO_GATE3_FAST_FORWARD"); ff && ff[0])
					out.fast_forward_field = std::strtoull(ff, nullptr, 10);
			}

			// "fifo" needs no assignment because the mode already starts at 1. Any other word, the
			// empty one included, is warned about and leaves FIFO in place.
			if (const char* sync = env.Get("JXO_WEXLO_GS_DISPLAY_SYNC"))
			{
				if (std::strcmp(sync, "mailbox") == 0)
					out.display_sync_mode = 2;
				else if (std::strcmp(sync, "fifo") != 0)
					env.Print("[wexlo-gs-bridge] ignoring JXO_WEXLO_GS_DISPLAY_SYNC=%s (expected fifo or mailbox)\n", sync);
			}

			out.aspect_ratio = o.AspectRatio;
			out.custom_aspect_ratio = 0.0f;
			if (const char* aspect = env.Get("JXO_WEXLO_GS_ASPECT"))
			{
				struct Aspect
				{
					const char* word;
					AspectRatioType type;
					float custom;
				};
				// Ratios without a type of their own pair the automatic type with a custom number:
				// 16:10 gives 1.6 and 21:9 about 2.3333. A custom value of 0 means the type alone
				// decides. Words must match exactly, including case.
				static const Aspect aspects[] = {
					{"auto", AspectRatioType::RAuto4_3_3_2, 0.0f},
					{"4:3", AspectRatioType::R4_3, 0.0f},
					{"16:9", AspectRatioType::R16_9, 0.0f},
					{"16:10", AspectRatioType::RAuto4_3_3_2, 1.6f},
					{"21:9", AspectRatioType::RAuto4_3_3_2, 21.0f / 9.0f},
					{"stretch", AspectRatioType::Stretch, 0.0f},
				};
				const Aspect* found = nullptr;
				for (const Aspect& a : aspects)
					if (std::strcmp(aspect, a.word) == 0)
						found = &a;
				if (!found)
					return env.Fail("JXO_WEXLO_GS_ASPECT must be auto, 4:3, 16:9, 16:10, 21:9 or stretch, got %s", aspect);
				out.aspect_ratio = found->type;
				out.custom_aspect_ratio = found->custom;
			}
			// Written after the variable is resolved, so the option and the configuration's
			// separate copy agree.
			o.AspectRatio = out.aspect_ratio;

			o.IntegerScaling = env.Switch("JXO_WEXLO_GS_INTEGER_SCALING");

			if (const char* aniso = env.Get("JXO_WEXLO_GS_ANISO"))
			{
				// Matching whole words keeps out numbers in between and other spellings, such as
				// "3" or "02". The conversion below therefore sees only these five values, which
				// fit in a u8.
				static const char* const words[] = {"0", "2", "4", "8", "16"};
				bool valid = false;
				for (const char* w : words)
					valid |= std::strcmp(aniso, w) == 0;
				if (!valid)
					return env.Fail("JXO_WEXLO_GS_ANISO must be 0, 2, 4, 8 or 16, got %s", aniso);
				o.MaxAnisotropy = static_cast<u8>(std::strtoul(aniso, nullptr, 10));
				env.Print("[wexlo-gs-bridge] anisotropic filtering=%ux\n", static_cast<unsigned>(o.MaxAnisotropy));
			}

			if (const char* filter = env.Get("JXO_WEXLO_GS_TEXTURE_FILTER"))
			{
				// The numbers are the option's values for the two words; 2 is also the setting
				// when the variable is unset.
				if (std::strcmp(filter, "ps2") == 0)
					o.filter = 2;
				else if (std::strcmp(filter, "bilinear") == 0)
					o.filter = 3;
				else
					return env.Fail("JXO_WEXLO_GS_TEXTURE_FILTER must be ps2 or bilinear, got %s", filter);
				env.Print("[wexlo-gs-bridge] texture filter=%s\n", filter);
			}

			// Without direct presentation, FXAA and CAS stay off and their variables are not read,
			// so an invalid JXO_WEXLO_GS_CAS fails only a direct creation.
			if (direct)
			{
				o.fxaa = env.Switch("JXO_WEXLO_GS_FXAA");
				if (const std::optional<long> cas = env.Decimal("JXO_WEXLO_GS_CAS", 100))
				{
					if (*cas < 0)
						return env.Fail("JXO_WEXLO_GS_CAS must be 0 to 100, got %s", env.Get("JXO_WEXLO_GS_CAS"));
					// "0" is valid and leaves sharpening off with the sharpness untouched; "50"
					// gives mode 2 with sharpness 50.
					if (*cas > 0)
					{
						o.CASMode = 2;
						o.CASSharpness = static_cast<u8>(*cas);
					}
				}
				// With CAS off the line shows 0 instead of CASSharpness, which may still hold the
				// option's default.
				env.Print("[wexlo-gs-bridge] presentation fxaa=%u cas=%u\n", static_cast<unsigned>(o.fxaa),
					o.CASMode == 0 ? 0u : static_cast<unsigned>(o.CASSharpness));
				env.Print("[wexlo-gs-bridge] presentation aspect=%s custom=%.4f integer-scaling=%u\n",
					WexloConfig::GSOptions::AspectRatioNames[static_cast<int>(out.aspect_ratio)],
					static_cast<double>(out.custom_aspect_ratio), static_cast<unsigned>(o.IntegerScaling));
			}
		}

	} // namespace

	// Runs the readers in dependency order: renderer, Metal profile, mode options, then dumps and
	// presentation. It calls none of the knob setters. After a failure the result still carries
	// the lines gathered so far, so callers can print them, but they must check ok() before using
	// the rest.
	EnvConfig BuildEnvConfig(const EnvRequest& request, EnvLookup lookup, void* ctx)
	{
		EnvConfig out;
		Reader env(lookup, ctx, out);

		ReadRenderer(env, request, out);
		if (env.Failed())
			return out;

		// Tests the resolved kind in the output, not the request's, so a renderer chosen through
		// the environment gets the profile as well.
		if (out.renderer_kind == JXO_WEXLO_GS_BRIDGE_RENDERER_METAL ||
			out.renderer_kind == JXO_WEXLO_GS_BRIDGE_RENDERER_AUTOMATIC)
			ApplyMetalProfile(env, out);

		// Any mode other than full is read as field mode.
		if (request.render_mode == JXO_WEXLO_GS_BRIDGE_RENDER_MODE_FULL)
			ReadFullMode(env, out);
		else
			ReadFieldMode(env, out);
		if (env.Failed())
			return out;

		ReadDrawDumps(env, out);
		// Needs no check afterwards: the configuration is returned either way, with the error text
		// telling the caller which it is.
		ReadPresentation(env, request, out);
		return out;
	}

	// Passes on all values, zeros and false included, so a knob that is off is set explicitly and
	// not skipped.
	void ApplyEnvKnobs(const EnvKnobs& knobs)
	{
		GSJxoSetFieldOfyCanonical(knobs.ofy_from, knobs.ofy_to);
		GSJxoSetRoundSpriteUOnly(knobs.round_sprite_u_only);
		GSJxoSetDropLargeSTTriangles(knobs.drop_large_st_triangles);
		GSJxoSetNativeBlurCopy(knobs.native_blur_block);
		GSJxoSetSpriteCoverage(knobs.sprite_coverage);
	}

} // namespace bridge
