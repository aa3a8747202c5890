// BC7 blocks: the eight modes of the format with its partition, anchor and weight tables.
#include "wexlo/GS/Renderers/HW/BCDecompress.h"

#include <cstring>

namespace bc7decomp
{
	namespace
	{

		// Subset of each texel in the 64 two-subset partitions: bit i is texel i's subset.
		constexpr u16 s_partitions2[64] = {
			0xCCCC,
			0x8888,
			0xEEEE,
			0xECC8,
			0xC880,
			0xFEEC,
			0xFEC8,
			0xEC80,
			0xC800,
			0xFFEC,
			0xFE80,
			0xE800,
			0xFFE8,
			0xFF00,
			0xFFF0,
			0xF000,
			0xF710,
			0x008E,
			0x7100,
			0x08CE,
			0x008C,
			0x7310,
			0x3100,
			0x8CCE,
			0x088C,
			0x3110,
			0x6666,
			0x366C,
			0x17E8,
			0x0FF0,
			0x718E,
			0x399C,
			0xAAAA,
			0xF0F0,
			0x5A5A,
			0x33CC,
			0x3C3C,
			0x55AA,
			0x9696,
			0xA55A,
			0x73CE,
			0x13C8,
			0x324C,
			0x3BDC,
			0x6996,
			0xC33C,
			0x9966,
			0x0660,
			0x0272,
			0x04E4,
			0x4E40,
			0x2720,
			0xC936,
			0x936C,
			0x39C6,
			0x639C,
			0x9336,
			0x9CC6,
			0x817E,
			0xE718,
			0xCCF0,
			0x0FCC,
			0x7744,
			0xEE22,
		};

		// Subset of each texel in the 64 three-subset partitions.
		constexpr u8 s_partitions3[64][16] = {
			{0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2},
			{0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
			{0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1},
			{0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
			{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2},
			{0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
			{0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
			{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
			{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
			{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
			{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2},
			{0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
			{0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2},
			{0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
			{0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2},
			{0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
			{0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2},
			{0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
			{0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2},
			{0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
			{0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2},
			{0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
			{0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2},
			{0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
			{0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0},
			{0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
			{0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0},
			{0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
			{0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2},
			{0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
			{0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1},
			{0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
			{0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2},
			{0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
			{0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2},
			{0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
			{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0},
			{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
			{0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0},
			{0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
			{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1},
			{0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
			{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1},
			{0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
			{0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1},
			{0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
			{0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1},
			{0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
			{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2},
			{0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
			{0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2},
			{0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
			{0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2},
			{0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
			{0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2},
			{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
			{0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2},
			{0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
			{0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2},
			{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
			{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1},
			{0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
			{0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
			{0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
		};

		// The texel whose index drops its top bit, for the second subset of a two-subset partition and for
		// the second and third subsets of a three-subset one; subset 0's is always texel 0.
		constexpr u8 s_anchor2_second[64] = {
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			2,
			8,
			2,
			2,
			8,
			8,
			15,
			2,
			8,
			2,
			2,
			8,
			8,
			2,
			2,
			15,
			15,
			6,
			8,
			2,
			8,
			15,
			15,
			2,
			8,
			2,
			2,
			2,
			15,
			15,
			6,
			6,
			2,
			6,
			8,
			15,
			15,
			2,
			2,
			15,
			15,
			15,
			15,
			15,
			2,
			2,
			15,
		};
		// Indexed by the same partition number as s_partitions3. In partition 0 texel 3 belongs to
		// subset 1 and is listed here, while texel 15 belongs to subset 2 and is listed in
		// s_anchor3_third.
		constexpr u8 s_anchor3_second[64] = {
			3,
			3,
			15,
			15,
			8,
			3,
			15,
			15,
			8,
			8,
			6,
			6,
			6,
			5,
			3,
			3,
			3,
			3,
			8,
			15,
			3,
			3,
			6,
			10,
			5,
			8,
			8,
			6,
			8,
			5,
			15,
			15,
			8,
			15,
			3,
			5,
			6,
			10,
			8,
			15,
			15,
			3,
			15,
			5,
			15,
			15,
			15,
			15,
			3,
			15,
			5,
			5,
			5,
			8,
			5,
			10,
			5,
			10,
			8,
			13,
			15,
			12,
			3,
			3,
		};
		// The third subset's anchor may come before the second's: partition 3 has texel 3 here and
		// texel 15 in s_anchor3_second. ReadIndices therefore can't assume ascending anchors.
		constexpr u8 s_anchor3_third[64] = {
			15,
			8,
			8,
			3,
			15,
			15,
			3,
			8,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			8,
			15,
			8,
			15,
			3,
			15,
			8,
			15,
			8,
			3,
			15,
			6,
			10,
			15,
			15,
			10,
			8,
			15,
			3,
			15,
			10,
			10,
			8,
			9,
			10,
			6,
			15,
			8,
			15,
			3,
			6,
			6,
			8,
			15,
			3,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			15,
			3,
			15,
			15,
			8,
		};

		// Weights are in 64ths. The three tables start at 0 and end at 64, so the lowest and
		// highest index reproduce the two endpoints exactly.
		constexpr u32 s_weights2[4] = {0, 21, 43, 64};
		constexpr u32 s_weights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
		constexpr u32 s_weights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

		// The mode of a block is the position of the lowest set bit of its first byte; 8 means none.
		constexpr auto s_mode_of_first_byte = []
		{
			struct Table
			{
				u8 mode[256];
			} t{};
			for (u32 b = 0; b < 256; b++)
			{
				// Stays 8 when b is 0, which sends unpack_bc7 to its default branch.
				u8 m = 8;
				// Scanning upwards makes the first hit the lowest set bit: 0x50 has bits 4 and 6
				// set and gives mode 4.
				for (u8 i = 0; i < 8; i++)
				{
					if (b & (1u << i))
					{
						m = i;
						break;
					}
				}
				t.mode[b] = m;
			}
			return t;
		}();

		// Reads the block's 128 bits from the lowest bit of byte 0 upwards.
		class BitReader
		{
		public:
			explicit BitReader(const u8* block)
				: m_block(block)
			{
			}

			// The first bit read becomes bit 0 of the result. A count of 0 returns 0 and moves
			// nothing, which the layouts without partition or alpha bits can rely on. There is no
			// bounds check: the fields read from one block must add up to 128 bits at most.
			u32 Read(u32 count)
			{
				u32 value = 0;
				// The position splits into a byte number and a bit number: position 10 is bit 2 of
				// byte 1.
				for (u32 i = 0; i < count; i++, m_pos++)
					value |= static_cast<u32>((m_block[m_pos >> 3] >> (m_pos & 7)) & 1) << i;
				return value;
			}

		private:
			// Borrowed, so the block must outlive the reader.
			const u8* m_block;
			// Moves forward with Read and can't be set back, so the order of the Read calls has to
			// be the order of the fields in the block.
			u32 m_pos = 0;
		};

		// An endpoint channel of `bits` bits (p-bit included) widened by replicating its top bits.
		u32 Widen(u32 value, u32 bits)
		{
			// For 5 bits, 22 (10110) shifts to 176 and its top three bits, 5, fill the gap, giving
			// 181. One replication fills the gap for the widths used here, 5 to 8; at 8 bits the
			// value comes back unchanged.
			value <<= (8 - bits);
			return value | (value >> bits);
		}

		// Weight must lie in 0 to 64. Adding 32 rounds to nearest: endpoints 0 and 255 with weight
		// 21 give (5355 + 32) >> 6 = 84. Two 8-bit endpoints can't produce more than 255, so the
		// callers' casts to u8 lose nothing.
		u32 Interpolate(u32 e0, u32 e1, u32 weight)
		{
			return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
		}

		// A width other than 2 or 3 gets the 16-entry table. The width must be the one the indices
		// were read with, or an index selects a wrong weight or runs past a shorter table.
		const u32* WeightsFor(u32 index_bits)
		{
			return index_bits == 2 ? s_weights2 : (index_bits == 3 ? s_weights3 : s_weights4);
		}

		// The per-texel indices of one index field: anchors carry one bit less.
		void ReadIndices(BitReader& bits, u32 index_bits, const u8* subset_of, const u8* anchors, u32 subsets, u8* out)
		{
			for (u32 i = 0; i < 16; i++)
			{
				bool anchor = false;
				// A texel is an anchor when it is listed for the subset it belongs to. Its missing
				// top bit counts as 0, so a 3-bit anchor index lies in 0 to 3. Missing one anchor
				// would shift the indices after it by a bit.
				for (u32 s = 0; s < subsets; s++)
					anchor |= (anchors[s] == i && subset_of[i] == s);
				out[i] = static_cast<u8>(bits.Read(anchor ? index_bits - 1 : index_bits));
			}
		}

		// Modes with two or three subsets and no separate alpha: the endpoint bits are read channel by
		// channel for every endpoint in order, then the p-bits, then the indices.
		struct MultiSubsetLayout
		{
			// Selects the partition table too: 2 uses the bit masks, other values the three-subset
			// rows.
			u32 subsets;
			// Mode 0 has 4 bits here and so reaches just the first 16 three-subset partitions.
			u32 partition_bits;
			// Stored bits per colour channel, without the p-bit.
			u32 colour_bits;
			u32 alpha_bits;      // 0: alpha is 255
			bool endpoint_pbits; // one p-bit per endpoint
			bool shared_pbits;   // one p-bit per subset
			u32 index_bits;
		};

		// Decodes in stream order with one reader: mode, partition, endpoints, p-bits, indices.
		// The layout's widths must add up to the block's 128 bits; for mode 1 that is 2 + 6 + 72 +
		// 2 + 46, the last being 16 indices of 3 bits less two anchor bits.
		void UnpackMultiSubset(u32 mode, const MultiSubsetLayout& layout, const u8* block, color_rgba* texels)
		{
			BitReader bits(block);
			// The mode is stored as that many zeros and a one, so mode 3 takes 4 bits. Its value
			// is known already; the read just moves past it.
			bits.Read(mode + 1);
			const u32 partition = bits.Read(layout.partition_bits);
			const u32 endpoints = layout.subsets * 2;
			// Rows 2 * s and 2 * s + 1 are the endpoint pair of subset s. Two-subset modes leave
			// rows 4 and 5 unset, and no texel then refers to them.
			u32 e[6][4];
			for (u32 c = 0; c < 4; c++)
			{
				const u32 width = c < 3 ? layout.colour_bits : layout.alpha_bits;
				for (u32 i = 0; i < endpoints; i++)
					e[i][c] = bits.Read(width);
			}
			u32 pbits[6] = {};
			if (layout.endpoint_pbits)
			{
				for (u32 i = 0; i < endpoints; i++)
					pbits[i] = bits.Read(1);
			}
			else if (layout.shared_pbits)
			{
				// Both endpoints of the subset get the same bit, so the later loop needn't know
				// whether p-bits were shared.
				for (u32 s = 0; s < layout.subsets; s++)
					pbits[2 * s] = pbits[2 * s + 1] = bits.Read(1);
			}
			const bool has_pbit = layout.endpoint_pbits || layout.shared_pbits;
			// Widening waits for this second pass because the p-bits come after the endpoint
			// channels in the block.
			for (u32 i = 0; i < endpoints; i++)
			{
				for (u32 c = 0; c < 4; c++)
				{
					const u32 width = c < 3 ? layout.colour_bits : layout.alpha_bits;
					// With 255 at both endpoints, interpolation gives 255 for whatever weight the
					// texel has.
					if (width == 0)
					{
						e[i][c] = 255;
						continue;
					}
					// The p-bit becomes the lowest bit of the channel before widening. In mode 1 a
					// stored 33 with p-bit 1 becomes the 7-bit value 67, which widens to 135.
					const u32 value = has_pbit ? ((e[i][c] << 1) | pbits[i]) : e[i][c];
					e[i][c] = Widen(value, has_pbit ? width + 1 : width);
				}
			}

			u8 subset_of[16];
			// Entry 0 holds for subset 0 in both branches below; the other entries depend on the
			// partition.
			u8 anchors[3] = {0, 0, 0};
			if (layout.subsets == 2)
			{
				// Partition 0 is 0xCCCC, which puts the two right-hand texels of a row in subset
				// 1.
				for (u32 i = 0; i < 16; i++)
					subset_of[i] = static_cast<u8>((s_partitions2[partition] >> i) & 1);
				anchors[1] = s_anchor2_second[partition];
			}
			else
			{
				std::memcpy(subset_of, s_partitions3[partition], 16);
				anchors[1] = s_anchor3_second[partition];
				anchors[2] = s_anchor3_third[partition];
			}
			u8 indices[16];
			// Must follow the p-bit reads, since it continues from the reader's current position.
			ReadIndices(bits, layout.index_bits, subset_of, anchors, layout.subsets, indices);
			const u32* weights = WeightsFor(layout.index_bits);
			for (u32 i = 0; i < 16; i++)
			{
				// A texel of subset 2 blends rows 4 and 5.
				const u32* e0 = e[2 * subset_of[i]];
				const u32* e1 = e[2 * subset_of[i] + 1];
				const u32 w = weights[indices[i]];
				texels[i].r = static_cast<u8>(Interpolate(e0[0], e1[0], w));
				texels[i].g = static_cast<u8>(Interpolate(e0[1], e1[1], w));
				texels[i].b = static_cast<u8>(Interpolate(e0[2], e1[2], w));
				texels[i].a = static_cast<u8>(Interpolate(e0[3], e1[3], w));
			}
		}

		void unpack_bc7_mode0_2(u32 mode, const u8* block, color_rgba* texels)
		{
			// The widths fill the block: mode 0 takes 1 + 4 + 72 + 6 + 45 bits, mode 2 takes 3 + 6
			// + 90 + 29.
			static constexpr MultiSubsetLayout mode0 = {3, 4, 4, 0, true, false, 3};
			static constexpr MultiSubsetLayout mode2 = {3, 6, 5, 0, false, false, 2};
			UnpackMultiSubset(mode, mode == 0 ? mode0 : mode2, block, texels);
		}

		void unpack_bc7_mode1_3_7(u32 mode, const u8* block, color_rgba* texels)
		{
			static constexpr MultiSubsetLayout mode1 = {2, 6, 6, 0, false, true, 3};
			static constexpr MultiSubsetLayout mode3 = {2, 6, 7, 0, true, false, 2};
			static constexpr MultiSubsetLayout mode7 = {2, 6, 5, 5, true, false, 2};
			// Whatever is neither 1 nor 3 decodes as mode 7, so the caller must pass one of the
			// three modes.
			UnpackMultiSubset(mode, mode == 1 ? mode1 : (mode == 3 ? mode3 : mode7), block, texels);
		}

		// Rotation 1, 2, 3 exchanges alpha with red, green or blue after interpolation.
		void Rotate(color_rgba& texel, u32 rotation)
		{
			// Saved first, because the exchange overwrites alpha before the colour channel.
			u8 t = texel.a;
			switch (rotation)
			{
				case 1:
					texel.a = texel.r;
					texel.r = t;
					break;
				case 2:
					texel.a = texel.g;
					texel.g = t;
					break;
				case 3:
					texel.a = texel.b;
					texel.b = t;
					break;
				default: break;
			}
		}

		// Modes 4 and 5: one subset, a rotation, and separate index fields for colour and alpha (mode 4 can
		// swap which field serves which).
		void unpack_bc7_mode4_5(u32 mode, const u8* block, color_rgba* texels)
		{
			BitReader bits(block);
			bits.Read(mode + 1);
			const u32 rotation = bits.Read(2);
			// Mode 5 has no selection bit; reading one would shift the fields behind it.
			const u32 index_selection = mode == 4 ? bits.Read(1) : 0;
			const u32 colour_bits = mode == 4 ? 5 : 7;
			const u32 alpha_bits = mode == 4 ? 6 : 8;
			u32 e[2][4];
			// Stored as red of both endpoints, then green, then blue, with the alpha pair last.
			// There are no p-bits, so widening can happen at once.
			for (u32 c = 0; c < 3; c++)
				for (u32 i = 0; i < 2; i++)
					e[i][c] = Widen(bits.Read(colour_bits), colour_bits);
			for (u32 i = 0; i < 2; i++)
				e[i][3] = Widen(bits.Read(alpha_bits), alpha_bits);

			// Zeros put the whole block in subset 0, leaving texel 0 as the sole anchor. A 2-bit
			// field thus takes 31 bits and a 3-bit field 47.
			const u8 subset_of[16] = {};
			const u8 anchors[1] = {0};
			const u32 primary_bits = 2;
			const u32 secondary_bits = mode == 4 ? 3 : 2;
			u8 primary[16], secondary[16];
			// The narrower field comes first in the block whichever channels it serves; the
			// selection is applied after both are read.
			ReadIndices(bits, primary_bits, subset_of, anchors, 1, primary);
			ReadIndices(bits, secondary_bits, subset_of, anchors, 1, secondary);
			const u8* colour_index = index_selection ? secondary : primary;
			const u8* alpha_index = index_selection ? primary : secondary;
			// The weight table has to change with the index array: a 3-bit index of 7 would run
			// past the four 2-bit weights.
			const u32* colour_weights = WeightsFor(index_selection ? secondary_bits : primary_bits);
			const u32* alpha_weights = WeightsFor(index_selection ? primary_bits : secondary_bits);
			for (u32 i = 0; i < 16; i++)
			{
				const u32 wc = colour_weights[colour_index[i]];
				const u32 wa = alpha_weights[alpha_index[i]];
				texels[i].r = static_cast<u8>(Interpolate(e[0][0], e[1][0], wc));
				texels[i].g = static_cast<u8>(Interpolate(e[0][1], e[1][1], wc));
				texels[i].b = static_cast<u8>(Interpolate(e[0][2], e[1][2], wc));
				texels[i].a = static_cast<u8>(Interpolate(e[0][3], e[1][3], wa));
				// Comes last so that the exchanged channels were blended with the weights of their
				// stored places.
				Rotate(texels[i], rotation);
			}
		}

		// Mode 6: one subset of seven-bit colour and alpha with a p-bit per endpoint and 4-bit indices.
		void unpack_bc7_mode6(const u8* block, color_rgba* texels)
		{
			BitReader bits(block);
			bits.Read(7);
			u32 e[2][4];
			for (u32 c = 0; c < 4; c++)
				for (u32 i = 0; i < 2; i++)
					e[i][c] = bits.Read(7);
			// Both p-bits follow the 56 endpoint bits, hence the separate loop. One bit serves the
			// four channels of its endpoint.
			for (u32 i = 0; i < 2; i++)
			{
				const u32 pbit = bits.Read(1);
				// Seven bits and the p-bit already make 8, so Widen changes nothing: 127 gives 254
				// or 255.
				for (u32 c = 0; c < 4; c++)
					e[i][c] = Widen((e[i][c] << 1) | pbit, 8);
			}
			const u8 subset_of[16] = {};
			const u8 anchors[1] = {0};
			u8 indices[16];
			// Takes 63 bits, which with 7 mode, 56 endpoint and 2 p-bits makes 128.
			ReadIndices(bits, 4, subset_of, anchors, 1, indices);
			for (u32 i = 0; i < 16; i++)
			{
				const u32 w = s_weights4[indices[i]];
				texels[i].r = static_cast<u8>(Interpolate(e[0][0], e[1][0], w));
				texels[i].g = static_cast<u8>(Interpolate(e[0][1], e[1][1], w));
				texels[i].b = static_cast<u8>(Interpolate(e[0][2], e[1][2], w));
				texels[i].a = static_cast<u8>(Interpolate(e[0][3], e[1][3], w));
			}
		}

	} // namespace

	bool unpack_bc7(const void* block, color_rgba* texels)
	{
		// Copying first means the block needs no alignment and may overlap the output texels.
		u8 copy[16];
		std::memcpy(copy, block, sizeof(copy));
		const u32 mode = s_mode_of_first_byte.mode[copy[0]];
		switch (mode)
		{
			case 0:
			case 2: unpack_bc7_mode0_2(mode, copy, texels); return true;
			case 1:
			case 3:
			case 7: unpack_bc7_mode1_3_7(mode, copy, texels); return true;
			case 4:
			case 5: unpack_bc7_mode4_5(mode, copy, texels); return true;
			case 6: unpack_bc7_mode6(copy, texels); return true;
			// Reached with mode 8, when the first byte is 0. The texels are still written, so a
			// caller that ignores the result sees transparent black.
			default: std::memset(texels, 0, sizeof(color_rgba) * 16); return false;
		}
	}

} // namespace bc7decomp
