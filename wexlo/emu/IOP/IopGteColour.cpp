// The geometry coprocessor's lighting, colour and interpolation commands.
#include "wexlo/emu/IOP/IopGte.h"

#include <cmath>

using namespace IopGte;

namespace
{
	struct Vec
	{
		s32 n[4]; // components 1..3; n[0] unused
	};

	s32 Wrap(u32 value)
	{
		return static_cast<s32>(value);
	}

	// The light vector of vertex i: LLM · Vi, negative components lit as 0.
	Vec LightVector(int i)
	{
		Vec l;
		for (int n = 1; n <= 3; n++)
		{
			const s32 dot = RowDot(Ctrl::LLM, n, VX(i), VY(i), VZ(i)) >> 12;
			l.n[n] = static_cast<s32>(Clamp(dot, 0, INT32_MAX, Flag::Component(n)));
		}
		return l;
	}

	// BK + LCM · x, clamped to [0, 0x7FFF000].
	Vec LightColour(const Vec& x)
	{
		Vec c;
		for (int n = 1; n <= 3; n++)
		{
			const s32 sum = Wrap(C(Ctrl::BK + n - 1) + static_cast<u32>(RowDot(Ctrl::LCM, n, x.n[1], x.n[2], x.n[3]) >> 12));
			c.n[n] = static_cast<s32>(Clamp(sum, 0, 0x7FFF000, Flag::Component(n)));
		}
		return c;
	}

	Vec IRVector()
	{
		return {{0, IR(1), IR(2), IR(3)}};
	}

	// The colour word MAC1..MAC3 make, with CODE from RGB.
	u32 ColourFromMAC()
	{
		u32 word = D(Data::RGB) & 0xFF000000;
		for (int n = 1; n <= 3; n++)
			word |= static_cast<u32>(Clamp(MAC(n) >> 4, 0, 255, Flag::Colour(n))) << (8 * (n - 1));
		return word;
	}

	void PushColour()
	{
		const u32 word = ColourFromMAC();
		D(Data::RGB0) = D(Data::RGB0 + 1);
		D(Data::RGB0 + 1) = D(Data::RGB0 + 2);
		D(Data::RGB0 + 2) = word;
	}

	// Pushes the colour, sets IR1..IR3 from MAC and summarises: how most commands end.
	void Finish(s32 low)
	{
		PushColour();
		SaturateIRs(low);
		Summarise(Flag::CommandErrors);
	}

	// ---- the normal-colour family: one step per vertex ----

	void NormalColour(int i)
	{
		const Vec c = LightColour(LightVector(i));
		for (int n = 1; n <= 3; n++)
			SetMAC(n, c.n[n]);
	}

	void NormalColourColour(int i)
	{
		const Vec c = LightColour(LightVector(i));
		for (int n = 1; n <= 3; n++)
			SetMAC(n, Wrap(static_cast<u32>((static_cast<u64>(Colour(n)) * static_cast<u32>(c.n[n])) >> 8)));
	}

	void NormalColourDepth(int i)
	{
		const Vec c = LightColour(LightVector(i));
		const s64 ir0 = IR(0);
		for (int n = 1; n <= 3; n++)
		{
			const s64 p = Wrap(Colour(n) * static_cast<u32>(c.n[n]));
			const s64 far = Wrap(C(Ctrl::FC + n - 1) << 8);
			const s64 d = Clamp(far - p, -0x8000000, 0x7FFF000, Flag::Component(n));
			SetMAC(n, Wrap(static_cast<u32>((p + ((d * ir0) >> 12)) >> 8)));
		}
	}

	// One vertex pushed like a single command.
	template <void (*Step)(int)>
	void Single()
	{
		FLAG() = 0;
		Step(0);
		Finish(0);
	}

	// Three vertices whose colours go straight to RGB0..RGB2; MAC and IR come from the third.
	template <void (*Step)(int)>
	void Triple()
	{
		FLAG() = 0;
		for (int i = 0; i < 3; i++)
		{
			Step(i);
			D(Data::RGB0 + i) = ColourFromMAC();
		}
		SaturateIRs(0);
		Summarise(Flag::CommandErrors);
	}

	// ---- depth cueing ----

	// MAC1..MAC3 from a colour word moved towards the far colour by IR0.
	void DepthCueColour(u32 colour)
	{
		const u32 ir0 = D(Data::IR0);
		for (int n = 1; n <= 3; n++)
		{
			const s32 c = static_cast<s32>(((colour >> (8 * (n - 1))) & 0xFF) << 4);
			const s64 d = Clamp(static_cast<s64>(Wrap(C(Ctrl::FC + n - 1))) - c, -0x8000, 0x7FFF, 0);
			SetMAC(n, Wrap(static_cast<u32>(c) + static_cast<u32>(Wrap(static_cast<u32>(d) * ir0) >> 12)));
		}
	}

	// GPF and GPL: IR0 × IR, added to MAC by GPL.
	void GeneralPurpose(bool accumulate)
	{
		const bool sf = Sf(psxRegs.code);
		FLAG() = 0;
		for (int n = 1; n <= 3; n++)
		{
			s32 product = Wrap(D(Data::IR0) * D(Data::IR0 + n));
			if (sf)
				product >>= 12;
			SetMAC(n, accumulate ? Wrap(static_cast<u32>(MAC(n)) + static_cast<u32>(product)) : product);
		}
		Finish(-0x8000);
	}
} // namespace

void gteNCS()
{
	Single<NormalColour>();
}

void gteNCT()
{
	Triple<NormalColour>();
}

void gteNCCS()
{
	Single<NormalColourColour>();
}

void gteNCCT()
{
	Triple<NormalColourColour>();
}

void gteNCDS()
{
	Single<NormalColourDepth>();
}

void gteNCDT()
{
	Triple<NormalColourDepth>();
}

void gteCC()
{
	FLAG() = 0;
	const Vec ir = IRVector();
	for (int n = 1; n <= 3; n++)
	{
		const u32 c = C(Ctrl::BK + n - 1) + static_cast<u32>(RowDot(Ctrl::LCM, n, ir.n[1], ir.n[2], ir.n[3]) >> 12);
		SetMAC(n, Wrap(c * Colour(n)) >> 8);
	}
	Finish(0);
}

// In double precision with one rounding of the multiply-add; the dot product is not scaled.
void gteCDP()
{
	FLAG() = 0;
	const Vec ir = IRVector();
	const double ir0 = IR(0);
	for (int n = 1; n <= 3; n++)
	{
		const s32 s = Wrap(C(Ctrl::BK + n - 1) + static_cast<u32>(RowDot(Ctrl::LCM, n, ir.n[1], ir.n[2], ir.n[3])));
		const double p = static_cast<double>(s) * Colour(n);
		double d = static_cast<double>(Wrap(C(Ctrl::FC + n - 1))) - p;
		if (d < -32768.0 || d > 32767.0)
		{
			FLAG() |= Flag::Component(n);
			d = d < 0 ? -32768.0 : 32767.0;
		}
		const double mac = std::trunc(std::fma(d, ir0, p));
		SetMAC(n, mac >= 2147483647.0 ? INT32_MAX : mac <= -2147483648.0 ? INT32_MIN : static_cast<s32>(mac));
	}
	Finish(0);
}

void gteDCPL()
{
	FLAG() = 0;
	const u32 ir0 = D(Data::IR0);
	for (int n = 1; n <= 3; n++)
	{
		const s64 p = static_cast<s64>(IR(n)) * Colour(n);
		const s64 d = Clamp(static_cast<s64>(Wrap(C(Ctrl::FC + n - 1))) - (p >> 12), -0x8000, 0x7FFF, 0);
		SetMAC(n, Wrap(static_cast<u32>((p + Wrap(static_cast<u32>(d) * ir0)) >> 8)));
	}
	Finish(-0x8000);
}

void gteDPCS()
{
	FLAG() = 0;
	DepthCueColour(D(Data::RGB));
	Finish(-0x8000);
}

// Each pass takes the FIFO entry that the pushes have not reached yet, so the three inputs are the
// FIFO as it was.
void gteDPCT()
{
	const u32 inputs[] = {D(Data::RGB0), D(Data::RGB0 + 1), D(Data::RGB0 + 2)};
	FLAG() = 0;
	for (int k = 0; k < 3; k++)
	{
		if (k == 2)
			FLAG() = 0;
		DepthCueColour(inputs[k]);
		PushColour();
	}
	SaturateIRs(-0x8000);
	Summarise(Flag::CommandErrors);
}

void gteINTPL()
{
	FLAG() = 0;
	const u32 ir0 = D(Data::IR0);
	for (int n = 1; n <= 3; n++)
	{
		const s64 d = Clamp(static_cast<s64>(Wrap(C(Ctrl::FC + n - 1))) - IR(n), -0x8000, 0x7FFF, 0);
		SetMAC(n, Wrap(D(Data::IR0 + n) + static_cast<u32>(Wrap(static_cast<u32>(d) * ir0) >> 12)));
	}
	Finish(-0x8000);
}

void gteGPF()
{
	GeneralPurpose(false);
}

void gteGPL()
{
	GeneralPurpose(true);
}
