// A second geometry coprocessor, written from the commands' definitions in plain 64-bit integer
// arithmetic (double for CDP) and sharing nothing with the library's, run beside it on random
// register files: every command, with random command fields, must leave the same data registers,
// control registers and FLAG.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace
{
	using i64 = std::int64_t;

	// To s32 and back, as a 64-bit value: what "32-bit wrapping" leaves.
	i64 W(i64 v)
	{
		// Through the unsigned type first, which drops the upper bits: 0x80000000 comes back as
		// -2147483648.
		return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
	}
	i64 Lo(u32 w)
	{
		return static_cast<std::int16_t>(w & 0xFFFF);
	}
	i64 Hi(u32 w)
	{
		return static_cast<std::int16_t>(w >> 16);
	}
	u32 U(i64 v)
	{
		return static_cast<u32>(v);
	}

	struct Vec3
	{
		i64 x, y, z;
		i64 operator[](int n) const { return n == 0 ? x : n == 1 ? y : z; }
	};

	// The two arrays have the layout of psxRegs.gteData and gteCtrl, so a file can be copied and
	// compared word for word. Commands clear FLAG, compute, store results in d and, where they
	// have a summary bit, set it last.
	class Model
	{
	public:
		u32 d[32];
		u32 c[32];
		u32 code = 0;

		// ---- fields ----
		u32& flag() { return c[31]; }
		bool sf() const { return (code >> 19) & 1; }
		bool lm() const { return (code >> 10) & 1; }
		// Vertex i takes two words: x and y in the halves of d[2i], z in the low half of d[2i +
		// 1].
		Vec3 vertex(int i) const { return {Lo(d[2 * i]), Hi(d[2 * i]), Lo(d[2 * i + 1])}; }
		i64 ir(int n) const { return static_cast<std::int32_t>(d[8 + n]); } // n = 0..3
		i64 mac(int n) const { return static_cast<std::int32_t>(d[24 + n]); }
		i64 ctrl(int i) const { return static_cast<std::int32_t>(c[i]); }
		i64 colourByte(u32 word, int n) const { return (word >> (8 * n)) & 0xFF; } // n = 0..2: R, G, B
		// Element (row, column) of the matrix whose first word is control register `base`.
		i64 element(int base, int row, int column) const
		{
			// Nine signed halfwords are packed in five words, low half first. Row 1, column 0 of
			// the matrix at 8 is element 3, the high half of c[9].
			const int e = row * 3 + column;
			return (e & 1) ? Hi(c[base + e / 2]) : Lo(c[base + e / 2]);
		}
		// Products and running sum wrap to 32 bits without setting any flag; callers shift the
		// wrapped sum.
		i64 dot(int base, int row, const Vec3& v) const
		{
			i64 sum = 0;
			for (int k = 0; k < 3; k++)
				sum = W(sum + W(element(base, row, k) * v[k]));
			return sum;
		}

		// ---- shared rules; n = 0..2 stands for component 1..3 ----
		i64 clamp(i64 v, i64 low, i64 high, int bit)
		{
			if (v < low || v > high)
			{
				if (bit >= 0)
					flag() |= 1u << bit;
				return v < low ? low : high;
			}
			return v;
		}
		// An overflow is only flagged. The register still gets the low 32 bits, so what is later
		// derived from MAC starts from the wrapped value.
		void macTested(int n, i64 sum)
		{
			if (sum < -(i64(1) << 31))
				flag() |= 1u << (29 - n);
			if (sum > (i64(1) << 31) - 1)
				flag() |= 1u << (26 - n);
			d[25 + n] = U(sum);
		}
		void setMac(int n, i64 v) { d[25 + n] = U(v); }
		// Reads MAC back from the register, so it must follow the MAC write. Index n means IR and
		// MAC n + 1, with FLAG bit 24 - n.
		void irFromMac(int n, i64 low) { d[9 + n] = U(clamp(mac(n + 1), low, 0x7FFF, 24 - n)); }
		void irsFromMac(i64 low)
		{
			for (int n = 0; n < 3; n++)
				irFromMac(n, low);
		}
		// Bit 31 is the summary of the bits in mask, so this has to come after every step that can
		// set a flag. Bits 12 and 19 to 22 are in neither mask used below and never set it.
		void summary(u32 mask)
		{
			if (flag() & mask)
				flag() |= 0x80000000;
		}

		// ---- geometry ----
		void transform(int i)
		{
			const Vec3 v = vertex(i);
			for (int n = 0; n < 3; n++)
				macTested(n, ctrl(5 + n) + (dot(0, n, v) >> 12));
		}
		i64 quotient(i64 z)
		{
			if (z == 0)
			{
				flag() |= 1u << 17;
				return 0x20000;
			}
			// The quotient has 16 fractional bits and a ceiling of 2.0. With 0x200 in c[26] and a
			// depth of 0x100 it is exactly 0x20000, which passes without the flag.
			i64 q = ((c[26] & 0xFFFF) * i64(65536)) / z;
			if (q > 0x20000)
			{
				flag() |= 1u << 17;
				q = 0x20000;
			}
			return q;
		}
		u32 screen(i64 q)
		{
			// The offset has 16 fractional bits too, so it is added before the shift. Each
			// coordinate is then held to -1024..1023.
			const i64 x = clamp((ctrl(24) + q * ir(1)) >> 16, -0x400, 0x3FF, 14);
			const i64 y = clamp((ctrl(25) + q * ir(2)) >> 16, -0x400, 0x3FF, 13);
			return (U(x) & 0xFFFF) | (U(y) << 16);
		}
		// MAC0 keeps the low 32 bits, while IR0 is clamped from the full sum, so a wrap in the
		// first does not show in the second.
		void depthCue(i64 q)
		{
			const i64 m = ctrl(28) + q * Lo(c[27]);
			d[24] = U(m);
			d[8] = U(clamp(m >> 12, 0, 0xFFFF, 12));
		}
		void setLowHalf(int i, i64 v) { d[i] = (d[i] & 0xFFFF0000) | (U(v) & 0xFFFF); }
		i64 sz(int i) const { return d[16 + i] & 0xFFFF; }

		void rtps()
		{
			flag() = 0;
			transform(0);
			irsFromMac(-0x8000);
			// The depth queue moves up before the new depth goes into the last place; the other
			// order would copy the new value back and lose an old one. The screen queue below
			// follows the same rule.
			for (int i = 0; i < 3; i++)
				setLowHalf(16 + i, sz(i + 1));
			setLowHalf(19, clamp(mac(3), 0, 0xFFFF, 18));
			d[12] = d[13];
			d[13] = d[14];
			const i64 q = quotient(sz(3));
			d[14] = screen(q);
			d[15] = d[14];
			depthCue(q);
			summary(0x3F87E000);
		}
		void rtpt()
		{
			flag() = 0;
			// Three new depths arrive, so only the newest old one survives, as the first entry.
			setLowHalf(16, sz(3));
			i64 q = 0;
			for (int i = 0; i < 3; i++)
			{
				transform(i);
				setLowHalf(17 + i, clamp(mac(3), 0, 0xFFFF, 18));
				irFromMac(0, -0x8000);
				irFromMac(1, -0x8000);
				// IR3 is formed for the last vertex only, so a saturation of the first two in that
				// component leaves FLAG bit 22 alone. The depth cue after the loop likewise uses
				// the last quotient.
				if (i == 2)
					irFromMac(2, -0x8000);
				q = quotient(sz(i + 1));
				d[12 + i] = screen(q);
			}
			d[15] = d[14];
			depthCue(q);
			summary(0x3F87E000);
		}
		void mvmva()
		{
			const u32 mx = (code >> 17) & 3, v = (code >> 15) & 3, cv = (code >> 13) & 3;
			// Selector 3 takes the vector from the low halves of IR1 to IR3. All of it is read
			// before the loop, and IR is written only after it.
			const Vec3 vec = v == 3 ? Vec3{Lo(d[9]), Lo(d[10]), Lo(d[11])} : vertex(static_cast<int>(v));
			const int matrix[] = {0, 8, 16};
			const int translation[] = {5, 13, 21};
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				i64 p = mx == 3 ? 0 : dot(matrix[mx], n, vec);
				// The shift applies to the matrix product alone; the translation is added
				// afterwards unshifted. Without a translation the wrapped product cannot overflow,
				// so it is stored untested.
				if (sf())
					p >>= 12;
				if (cv == 3)
					setMac(n, p);
				else
					macTested(n, ctrl(translation[cv] + n) + p);
			}
			irsFromMac(lm() ? 0 : -0x8000);
			summary(0x3F87E000);
		}
		void nclip()
		{
			flag() = 0;
			const i64 x0 = Lo(d[12]), y0 = Hi(d[12]), x1 = Lo(d[13]), y1 = Hi(d[13]), x2 = Lo(d[14]), y2 = Hi(d[14]);
			// Twice the signed area of the screen triangle: (0,0), (1,0), (0,1) gives 1, and
			// swapping two points changes the sign.
			d[24] = U(W(x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1)));
		}
		void averageZ(i64 sum, int scale)
		{
			flag() = 0;
			// The scale has 12 fractional bits: a sum of 0x3000 times 0x555 gives 0xFFF. MAC0
			// keeps an out-of-range average as it is and only the stored depth is clamped, with
			// bits 31 and 18 set directly.
			const i64 m = W(sum * Lo(c[scale])) >> 12;
			d[24] = U(m);
			if (m < 0 || m > 0xFFFF)
				flag() = 0x80040000;
			setLowHalf(7, m < 0 ? 0 : m > 0xFFFF ? 0xFFFF : m);
		}
		void avsz3() { averageZ(sz(1) + sz(2) + sz(3), 29); }
		void avsz4() { averageZ(sz(0) + sz(1) + sz(2) + sz(3), 30); }
		void sqr()
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				// Unsigned throughout, so the shift brings in zeros. For an IR of 0x200 the square
				// is 0x40000: with sf it becomes 0x40, without it IR saturates to 0x7FFF.
				std::uint64_t m = (std::uint64_t(d[9 + n]) * d[9 + n]) & 0xFFFFFFFF;
				if (sf())
					m >>= 12;
				d[25 + n] = static_cast<u32>(m);
				if (m < 0x8000)
				{
					d[9 + n] = static_cast<u32>(m);
				}
				else
				{
					d[9 + n] = 0x7FFF;
					flag() |= 1u << (24 - n);
				}
			}
			summary(0x0187E000);
		}
		void op()
		{
			flag() = 0;
			// The vector is taken from the diagonal of the first matrix.
			const i64 d1 = element(0, 0, 0), d2 = element(0, 1, 1), d3 = element(0, 2, 2);
			const i64 m[] = {W(ir(3) * d2 - ir(2) * d3), W(ir(1) * d3 - ir(3) * d1), W(ir(2) * d1 - ir(1) * d2)};
			for (int n = 0; n < 3; n++)
				setMac(n, sf() ? m[n] >> 12 : m[n]);
			irsFromMac(-0x8000);
			summary(0x0187E000);
		}

		// ---- lighting and colour ----
		Vec3 light(int i)
		{
			const Vec3 v = vertex(i);
			i64 l[3];
			for (int n = 0; n < 3; n++)
			{
				// Negative light is cut to zero and flagged here; there is no upper limit at this
				// stage.
				l[n] = dot(8, n, v) >> 12;
				if (l[n] < 0)
				{
					l[n] = 0;
					flag() |= 1u << (24 - n);
				}
			}
			return {l[0], l[1], l[2]};
		}
		Vec3 lightColour(const Vec3& x)
		{
			i64 col[3];
			for (int n = 0; n < 3; n++)
				col[n] = clamp(W(ctrl(13 + n) + (dot(16, n, x) >> 12)), 0, 0x7FFF000, 24 - n);
			return {col[0], col[1], col[2]};
		}
		// Four fractional bits are dropped, so a MAC of 0x800 gives a byte of 0x80. The top byte
		// is carried over from d[6] unchanged.
		u32 colourWord()
		{
			u32 w = d[6] & 0xFF000000;
			for (int n = 0; n < 3; n++)
				w |= U(clamp(mac(n + 1) >> 4, 0, 255, 21 - n)) << (8 * n);
			return w;
		}
		void push()
		{
			const u32 w = colourWord();
			d[20] = d[21];
			d[21] = d[22];
			d[22] = w;
		}
		Vec3 irVector() const { return {ir(1), ir(2), ir(3)}; }

		enum class Nc
		{
			Plain,
			Colour,
			Depth
		};
		void normalColour(int i, Nc kind)
		{
			const Vec3 col = lightColour(light(i));
			for (int n = 0; n < 3; n++)
			{
				const i64 rgb = colourByte(d[6], n);
				switch (kind)
				{
					case Nc::Plain: setMac(n, col[n]); break;
					case Nc::Colour: setMac(n, W(static_cast<i64>((std::uint64_t(rgb) * std::uint64_t(col[n])) >> 8))); break;
					case Nc::Depth:
					{
						const i64 p = W(rgb * col[n]);
						// Blends toward the far colour, scaled by 256 to match p. Without clamping
						// or wrapping, an IR0 of 0 leaves p >> 8 and an IR0 of 0x1000 gives the
						// far colour itself.
						const i64 diff = clamp(W(ctrl(21 + n) * 256) - p, -0x8000000, 0x7FFF000, 24 - n);
						setMac(n, (p + ((diff * ir(0)) >> 12)) >> 8);
						break;
					}
				}
			}
		}
		void ncSingle(Nc kind)
		{
			flag() = 0;
			normalColour(0, kind);
			push();
			irsFromMac(0);
			summary(0x0187E000);
		}
		void ncTriple(Nc kind)
		{
			flag() = 0;
			for (int i = 0; i < 3; i++)
			{
				normalColour(i, kind);
				// Each colour goes straight to its own place, which ends as three pushes would. IR
				// is formed once after the loop, from the last vertex.
				d[20 + i] = colourWord();
			}
			irsFromMac(0);
			summary(0x0187E000);
		}
		void cc()
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				const i64 col = W(ctrl(13 + n) + (dot(16, n, irVector()) >> 12));
				setMac(n, W(col * colourByte(d[6], n)) >> 8);
			}
			irsFromMac(0);
			push();
			summary(0x0187E000);
		}
		void cdp()
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				// The matrix sum is added without the 12-bit shift that CC applies, and the
				// product with the colour byte is carried in double.
				const i64 s = W(ctrl(13 + n) + dot(16, n, irVector()));
				const double p = double(s) * double(colourByte(d[6], n));
				double diff = double(ctrl(21 + n)) - p;
				if (diff < -32768.0 || diff > 32767.0)
				{
					flag() |= 1u << (24 - n);
					diff = diff < -32768.0 ? -32768.0 : 32767.0;
				}
				// The fused form rounds once; a separate product and sum could differ in the last
				// bit and so in the truncated MAC.
				const double m = std::fma(diff, double(ir(0)), p);
				i64 t = m >= 2147483647.0 ? 2147483647 : m <= -2147483648.0 ? -2147483648LL : static_cast<i64>(m);
				setMac(n, t);
			}
			irsFromMac(0);
			push();
			summary(0x0187E000);
		}
		void dcpl()
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				const i64 p = ir(n + 1) * colourByte(d[6], n);
				const i64 diff = clamp(ctrl(21 + n) - (p >> 12), -0x8000, 0x7FFF, -1);
				setMac(n, W((p + W(diff * ir(0))) >> 8));
			}
			irsFromMac(-0x8000);
			push();
			summary(0x0187E000);
		}
		void depthCueColour(u32 word)
		{
			for (int n = 0; n < 3; n++)
			{
				const i64 cn = colourByte(word, n) << 4;
				const i64 diff = clamp(ctrl(21 + n) - cn, -0x8000, 0x7FFF, -1);
				setMac(n, W(cn + (W(diff * ir(0)) >> 12)));
			}
		}
		void dpcs()
		{
			flag() = 0;
			depthCueColour(d[6]);
			irsFromMac(-0x8000);
			push();
			summary(0x0187E000);
		}
		void dpct()
		{
			// Copied first, because each push below shifts the queue being read.
			const u32 old[] = {d[20], d[21], d[22]};
			flag() = 0;
			for (int k = 0; k < 3; k++)
			{
				// FLAG starts over for the third colour, so only that colour's saturations are
				// left in it.
				if (k == 2)
					flag() = 0;
				depthCueColour(old[k]);
				irsFromMac(-0x8000);
				push();
			}
			summary(0x0187E000);
		}
		void intpl()
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				const i64 diff = clamp(ctrl(21 + n) - ir(n + 1), -0x8000, 0x7FFF, -1);
				setMac(n, W(ir(n + 1) + (W(diff * ir(0)) >> 12)));
			}
			irsFromMac(-0x8000);
			push();
			summary(0x0187E000);
		}
		void gp(bool add)
		{
			flag() = 0;
			for (int n = 0; n < 3; n++)
			{
				i64 p = W(ir(0) * ir(n + 1));
				if (sf())
					p >>= 12;
				// The accumulating form adds the old MAC as it stands; sf shifts only the new
				// product.
				setMac(n, add ? W(mac(n + 1) + p) : p);
			}
			irsFromMac(-0x8000);
			push();
			summary(0x0187E000);
		}

		void run(u32 funct)
		{
			switch (funct)
			{
				case 1: rtps(); break;
				case 48: rtpt(); break;
				case 18: mvmva(); break;
				case 6: nclip(); break;
				case 45: avsz3(); break;
				case 46: avsz4(); break;
				case 40: sqr(); break;
				case 12: op(); break;
				case 30: ncSingle(Nc::Plain); break;
				case 32: ncTriple(Nc::Plain); break;
				case 27: ncSingle(Nc::Colour); break;
				case 63: ncTriple(Nc::Colour); break;
				case 19: ncSingle(Nc::Depth); break;
				case 22: ncTriple(Nc::Depth); break;
				case 28: cc(); break;
				case 20: cdp(); break;
				case 41: dcpl(); break;
				case 16: dpcs(); break;
				case 42: dpct(); break;
				case 17: intpl(); break;
				case 61: gp(false); break;
				case 62: gp(true); break;
				default: ADD_FAILURE() << "no command " << funct;
			}
		}
	};

	// Words that reach the saturations and wraps as well as the plain paths.
	class Words
	{
	public:
		explicit Words(u32 seed)
			: m_rng(seed)
		{
		}
		u32 operator()()
		{
			static constexpr u32 kEdges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1000, 0x7FFF000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
				0xFFFF8000, 0x00010000, 0x0FFF0FFF};
			// Plain random words alone would nearly always saturate. The mix adds boundary values,
			// small numbers as a word or as two halves, sign-extended halves, and random low
			// halves with an optional 0x8000 on top.
			switch (m_rng() % 6)
			{
				case 0: return m_rng();
				case 1: return kEdges[m_rng() % std::size(kEdges)];
				case 2: return U(small());
				case 3: return (U(small()) & 0xFFFF) | (U(small()) << 16);
				case 4: return U(Lo(m_rng()));
				default: return (m_rng() & 0xFFFF) | (m_rng() % 3 == 0 ? 0x80008000 : 0);
			}
		}
		u32 bits(u32 mask) { return m_rng() & mask; }

	private:
		// From -0x1000 to 0x1000 inclusive.
		i64 small() { return static_cast<i64>(m_rng() % 0x2001) - 0x1000; }
		std::mt19937 m_rng;
	};

	// A register file as the moves can leave it: IR1..IR3 within s16, IR0 within -0x8000..0xFFFF, SZ
	// in 16 bits; everything else any word.
	void RandomFile(Words& words, u32* data, u32* ctrl)
	{
		for (int i = 0; i < 32; i++)
		{
			data[i] = words();
			ctrl[i] = words();
		}
		// The model reads these registers as full words, so the drawn values are first brought
		// into the ranges the registers can hold.
		for (int i = 9; i <= 11; i++)
			data[i] = U(Lo(data[i]));
		data[8] = words.bits(1) ? (data[8] & 0xFFFF) : U(Lo(data[8]));
		for (int i = 16; i <= 19; i++)
			data[i] &= 0xFFFF;
	}

	struct Cmd
	{
		const char* name;
		u32 funct;
		void (*handler)();
	};
	constexpr Cmd kCommands[] = {
		{"RTPS", 1, gteRTPS},
		{"NCLIP", 6, gteNCLIP},
		{"OP", 12, gteOP},
		{"DPCS", 16, gteDPCS},
		{"INTPL", 17, gteINTPL},
		{"MVMVA", 18, gteMVMVA},
		{"NCDS", 19, gteNCDS},
		{"CDP", 20, gteCDP},
		{"NCDT", 22, gteNCDT},
		{"NCCS", 27, gteNCCS},
		{"CC", 28, gteCC},
		{"NCS", 30, gteNCS},
		{"NCT", 32, gteNCT},
		{"SQR", 40, gteSQR},
		{"DCPL", 41, gteDCPL},
		{"DPCT", 42, gteDPCT},
		{"AVSZ3", 45, gteAVSZ3},
		{"AVSZ4", 46, gteAVSZ4},
		{"RTPT", 48, gteRTPT},
		{"GPF", 61, gteGPF},
		{"GPL", 62, gteGPL},
		{"NCCT", 63, gteNCCT},
	};

	// Lists each differing register with both values; an empty string means the files are equal.
	std::string Diff(const char* file, const u32* got, const u32* want)
	{
		std::string out;
		char line[64];
		for (int i = 0; i < 32; i++)
		{
			if (got[i] != want[i])
			{
				std::snprintf(line, sizeof(line), " %s %d: 0x%08X, model 0x%08X;", file, i, got[i], want[i]);
				out += line;
			}
		}
		return out;
	}

	TEST(IopGteModel, EveryCommandMatchesTheModelOnRandomRegisterFiles)
	{
		IopTest::ResetMachine();
		constexpr int kTrials = 4000;
		u32 flagsSeen = 0;
		for (const Cmd& cmd : kCommands)
		{
			SCOPED_TRACE(cmd.name);
			// The seed includes the command number, so a failing trial repeats on every run and
			// does not depend on the commands tested before it.
			Words words(0x6E7E0000u + cmd.funct);
			int mismatches = 0;
			bool sfSeen[2] = {}, lmSeen[2] = {};
			// Three mismatches end a command's trials, which keeps the report of a broken command
			// short.
			for (int t = 0; t < kTrials && mismatches < 3; t++)
			{
				Model model;
				RandomFile(words, model.d, model.c);
				// The command's fields (sf, lm, mx, v, cv) and the bits no command reads, at random.
				model.code = 0x4A000000 | words.bits(0x01FFFFC0) | cmd.funct;
				sfSeen[(model.code >> 19) & 1] = lmSeen[(model.code >> 10) & 1] = true;
				// Both sides get the same file before either runs, and the handler finds its
				// fields in psxRegs.code while the model has its own copy.
				std::memcpy(psxRegs.gteData, model.d, sizeof(model.d));
				std::memcpy(psxRegs.gteCtrl, model.c, sizeof(model.c));
				psxRegs.code = model.code;
				cmd.handler();
				model.run(cmd.funct);
				flagsSeen |= model.c[31];
				const std::string diff = Diff("data", psxRegs.gteData, model.d) + Diff("control", psxRegs.gteCtrl, model.c);
				if (!diff.empty())
				{
					ADD_FAILURE() << "trial " << t << ", word 0x" << std::hex << model.code << ":" << diff;
					mismatches++;
				}
			}
			// Guards the test itself: both values of sf and lm must have occurred among the
			// trials.
			EXPECT_TRUE(sfSeen[0] && sfSeen[1] && lmSeen[0] && lmSeen[1]);
		}
		// The files reach the rare paths too: every FLAG bit a command can set (31, 29..17, 14..12) is set
		// in some trial, so the comparison is not only of quiet results.
		EXPECT_EQ(flagsSeen, 0xBFFE7000u) << std::hex << flagsSeen;
	}

} // namespace
