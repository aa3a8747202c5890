// The IPU's decoder against FFmpeg's on intra pictures that FFmpeg's MPEG-1 and MPEG-2 encoders make
// from test images: a small header parser sets IPU_CTRL and the quantiser matrix as a game's video
// library would, and every macroblock of every slice goes through VDEC and BDEC. The samples must
// match FFmpeg's within the inverse DCTs' difference, every slice must end exactly at the next start
// code, and IDEC's RGB32 of each slice must equal a scalar conversion of BDEC's samples.
#include "tests/wexlo/emu/IPU/IpuTestSupport.h"

// Each test case goes from settings to a synthetic picture, to an encoded stream, and from there
// down two paths: FFmpeg's decoder gives the reference, while the parsed headers and the stream in
// EE RAM drive the emulated IPU through its registers. The IPU's position in the stream is machine
// state that carries over from one command to the next, so the order is fixed: reset, IPU_CTRL,
// matrix, then the slices. The BDEC pass fills the picture that the IDEC pass is checked against,
// so it has to run first.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>

using namespace HwTest;
using namespace IpuTest;

namespace
{
	constexpr u32 kToIpuMadr = 0x1000B410;

	// Indexed by scan position, giving the natural index (row * 8 + column). Parse uses it to undo
	// the order in which headers send a matrix, which is zigzag even when the coefficients use the
	// alternate scan.
	constexpr u8 kZigzag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
		13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
		60, 61, 54, 47, 55, 62, 63};
	// Used by LoadMatrix alone; the matrices in the headers are never stored in this order.
	constexpr u8 kAlternate[64] = {0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11, 4, 12, 19,
		27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52, 60, 37, 45, 53, 61, 22, 30, 7, 15, 23, 31,
		38, 46, 54, 62, 39, 47, 55, 63};
	// The standard's default intra matrix, natural order.
	constexpr u8 kDefaultIntra[64] = {8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34,
		38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58, 26, 27, 29, 34, 38,
		46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

	// ---- pictures -----------------------------------------------------------------------------

	enum class Pattern
	{
		Gradient,
		Noise,
		// Cells of 5 by 7 samples do not line up with the 8x8 blocks, so the steps fall at
		// changing places inside them.
		Edges,
		// One value for a whole 8x8 block leaves only the DC coefficient, which is why the test
		// can demand exact equality for this pattern.
		FlatTiles,
	};

	// Planar 4:2:0 without row padding: the stride of y is w and that of cb and cr is w / 2, so w
	// and h must be even.
	struct Picture
	{
		int w, h;
		std::vector<u8> y, cb, cr;
	};

	// The same seed gives the same picture. One generator runs through the three planes in turn,
	// so changing the order of the fills changes the random patterns.
	Picture MakePicture(Pattern p, int w, int h, u32 seed)
	{
		Picture pic{w, h, std::vector<u8>(w * h), std::vector<u8>(w * h / 4), std::vector<u8>(w * h / 4)};
		std::mt19937 rng(seed);
		auto fill = [&](std::vector<u8>& plane, int pw, int ph, int channel)
		{
			for (int yy = 0; yy < ph; yy++)
			{
				for (int xx = 0; xx < pw; xx++)
				{
					int v = 0;
					switch (p)
					{
						// Wraps instead of saturating: at the right edge of the luma, row 0 gives
						// 255 and row 1 gives 257 & 0xff = 1. The max keeps a plane one sample
						// wide from dividing by zero.
						case Pattern::Gradient: v = (xx * 255 / std::max(pw - 1, 1) + yy * 2 + channel * 40) & 0xff; break;
						case Pattern::Noise: v = static_cast<int>(rng() & 0xff); break;
						case Pattern::Edges: v = (((xx / 5) + (yy / 7) + channel) & 1) ? 235 : 16; break;
						case Pattern::FlatTiles: v = 0; break;
					}
					plane[yy * pw + xx] = static_cast<u8>(v);
				}
			}
			if (p == Pattern::FlatTiles)
			{
				// Only whole tiles are written, so a plane whose sides are not multiples of 8
				// would keep zeros along its right and bottom edges.
				for (int ty = 0; ty < ph / 8; ty++)
				{
					for (int tx = 0; tx < pw / 8; tx++)
					{
						const u8 v = static_cast<u8>(16 + rng() % 224);
						for (int yy = 0; yy < 8; yy++)
							std::memset(&plane[(ty * 8 + yy) * pw + tx * 8], v, 8);
					}
				}
			}
		};
		fill(pic.y, w, h, 0);
		fill(pic.cb, w / 2, h / 2, 1);
		fill(pic.cr, w / 2, h / 2, 2);
		return pic;
	}

	// ---- FFmpeg's side ------------------------------------------------------------------------

	struct Settings
	{
		const char* name;
		bool mpeg2;
		Pattern pattern;
		int w, h;
		int qscale;
		bool non_linear;
		bool intra_vlc;
		bool alternate;
		int dc_precision; // extra bits over 8
		bool custom_matrix;
	};

	struct CodecDeleter
	{
		// FFmpeg's free functions take a pointer to the pointer and null it; here that is the
		// local parameter, which is enough because unique_ptr is giving the object up anyway. The
		// frame and packet deleters do the same.
		void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
	};
	using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
	struct FrameDeleter
	{
		void operator()(AVFrame* f) const { av_frame_free(&f); }
	};
	struct PacketDeleter
	{
		void operator()(AVPacket* p) const { av_packet_free(&p); }
	};

	// Returns the raw elementary stream of one intra picture, or an empty vector when the encoder
	// is absent, refuses the settings or rejects the frame.
	std::vector<u8> Encode(const Settings& s, const Picture& pic)
	{
		const AVCodec* codec = avcodec_find_encoder(s.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
		if (!codec)
			return {};
		CodecPtr c(avcodec_alloc_context3(codec));
		c->width = pic.w;
		c->height = pic.h;
		c->pix_fmt = AV_PIX_FMT_YUV420P;
		c->time_base = {1, 25};
		c->framerate = {25, 1};
		c->gop_size = 0;
		c->max_b_frames = 0;
		// The QSCALE flag asks for a fixed quantiser taken from global_quality, which is in lambda
		// units, hence the FF_QP2LAMBDA factor; the frame's own quality is set to the same value
		// further down.
		c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
		c->global_quality = FF_QP2LAMBDA * s.qscale;
		c->intra_dc_precision = s.dc_precision;
		if (s.non_linear)
			c->qmax = 28; // the encoder's limit for the non-linear scale
		if (s.custom_matrix)
		{
			// The context owns this matrix and releases it with FFmpeg's allocator, so it must
			// come from av_malloc and not from new or a local array.
			c->intra_matrix = static_cast<u16*>(av_malloc(64 * sizeof(u16)));
			for (int i = 0; i < 64; i++)
				c->intra_matrix[i] = static_cast<u16>(i == 0 ? 8 : 10 + (i * 7) % 50);
		}
		AVDictionary* opts = nullptr;
		// These are private options of the MPEG-2 encoder. An option the encoder does not know is
		// no error for avcodec_open2, so the test compares the parsed headers with the settings
		// later.
		if (s.mpeg2)
		{
			av_dict_set(&opts, "non_linear_quant", s.non_linear ? "1" : "0", 0);
			av_dict_set(&opts, "intra_vlc", s.intra_vlc ? "1" : "0", 0);
			av_dict_set(&opts, "alternate_scan", s.alternate ? "1" : "0", 0);
		}
		const int opened = avcodec_open2(c.get(), codec, &opts);
		// avcodec_open2 leaves unrecognised entries in the dictionary, so it is freed before the
		// early return below.
		av_dict_free(&opts);
		if (opened < 0)
			return {};

		std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
		frame->format = AV_PIX_FMT_YUV420P;
		frame->width = pic.w;
		frame->height = pic.h;
		if (av_frame_get_buffer(frame.get(), 0) < 0)
			return {};
		// Copied row by row because FFmpeg may align linesize to more than the picture's width.
		for (int yy = 0; yy < pic.h; yy++)
			std::memcpy(frame->data[0] + yy * frame->linesize[0], &pic.y[yy * pic.w], pic.w);
		for (int yy = 0; yy < pic.h / 2; yy++)
		{
			std::memcpy(frame->data[1] + yy * frame->linesize[1], &pic.cb[yy * pic.w / 2], pic.w / 2);
			std::memcpy(frame->data[2] + yy * frame->linesize[2], &pic.cr[yy * pic.w / 2], pic.w / 2);
		}
		frame->pts = 0;
		frame->quality = c->global_quality;
		frame->pict_type = AV_PICTURE_TYPE_I;

		std::vector<u8> es;
		std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
		auto drain = [&]
		{
			while (avcodec_receive_packet(c.get(), pkt.get()) == 0)
			{
				es.insert(es.end(), pkt->data, pkt->data + pkt->size);
				av_packet_unref(pkt.get());
			}
		};
		if (avcodec_send_frame(c.get(), frame.get()) < 0)
			return {};
		drain();
		// A null frame puts the encoder into draining, so a packet it was still holding comes out
		// in the second drain.
		avcodec_send_frame(c.get(), nullptr);
		drain();
		return es;
	}

	// Gives the last decoded frame that has the expected size, or nullopt if there was none;
	// frames of another size are passed over.
	std::optional<Picture> Decode(bool mpeg2, const std::vector<u8>& es, int w, int h)
	{
		const AVCodec* codec = avcodec_find_decoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
		if (!codec)
			return std::nullopt;
		CodecPtr c(avcodec_alloc_context3(codec));
		// The inverse DCT is named instead of left to FFmpeg's choice, because the tolerances in
		// the test depend on how its rounding differs from the IPU's.
		c->idct_algo = FF_IDCT_SIMPLE;
		c->flags |= AV_CODEC_FLAG_BITEXACT;
		if (avcodec_open2(c.get(), codec, nullptr) < 0)
			return std::nullopt;
		std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
		std::vector<u8> padded(es);
		// FFmpeg's bit readers may read past the end of the data, so the buffer needs this zeroed
		// padding; the packet's size leaves it out.
		padded.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
		// The packet only borrows this memory: it has no buffer reference, so av_packet_free does
		// not release it, and padded must live until the packet has been sent.
		pkt->data = padded.data();
		pkt->size = static_cast<int>(es.size());
		std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
		std::optional<Picture> out;
		auto take = [&]
		{
			while (avcodec_receive_frame(c.get(), frame.get()) == 0)
			{
				if (frame->width != w || frame->height != h)
					continue;
				Picture p{w, h, std::vector<u8>(w * h), std::vector<u8>(w * h / 4), std::vector<u8>(w * h / 4)};
				for (int yy = 0; yy < h; yy++)
					std::memcpy(&p.y[yy * w], frame->data[0] + yy * frame->linesize[0], w);
				for (int yy = 0; yy < h / 2; yy++)
				{
					std::memcpy(&p.cb[yy * w / 2], frame->data[1] + yy * frame->linesize[1], w / 2);
					std::memcpy(&p.cr[yy * w / 2], frame->data[2] + yy * frame->linesize[2], w / 2);
				}
				out = std::move(p);
			}
		};
		// The stream holds a single picture with its headers, so it can go in as one packet
		// without a parser to split it. The null packet below then flushes the frame the decoder
		// may be holding back.
		avcodec_send_packet(c.get(), pkt.get());
		take();
		avcodec_send_packet(c.get(), nullptr);
		take();
		return out;
	}

	// ---- the header parser a game's library would have -----------------------------------------

	class BitReader
	{
	public:
		BitReader(const std::vector<u8>& d, size_t bit)
			: m_d(d)
			, m_bit(bit)
		{
		}
		// Reads the most significant bit first: 4 bits from 0xb3 give 0xb. With n above 32 the
		// early bits fall out of the result but the position still moves by n, so it also serves
		// as a skip. Past the end of the data it returns zeros, which lets loops that run while a
		// bit is set come to an end.
		u32 Get(int n)
		{
			u32 v = 0;
			for (int k = 0; k < n; k++, m_bit++)
			{
				const size_t byte = m_bit / 8;
				const u32 b = byte < m_d.size() ? (m_d[byte] >> (7 - m_bit % 8)) & 1 : 0;
				v = (v << 1) | b;
			}
			return v;
		}
		size_t Bit() const { return m_bit; }

	private:
		// A reference, so the stream must outlive the reader.
		const std::vector<u8>& m_d;
		size_t m_bit;
	};

	struct Slice
	{
		size_t start;        // byte offset of its start code
		size_t first_mb_bit; // bit offset of its first macroblock
		size_t end;          // byte offset of the next start code
		int row;
		// The 5-bit code from the slice header, not yet turned into a quantiser scale.
		u32 qsc;
	};

	struct Stream
	{
		// The defaults describe an MPEG-1 stream, which has no extensions to change them; a
		// sequence extension is what clears mpeg1.
		bool mpeg1 = true;
		bool progressive = true;
		u8 intra_natural[64]; // natural order
		int dc_precision = 0;
		bool q_scale_type = false, intra_vlc = false, alternate = false, frame_pred_frame_dct = true;
		int picture_type = 0;
		std::vector<Slice> slices;
	};

	std::vector<size_t> StartCodes(const std::vector<u8>& es)
	{
		std::vector<size_t> at;
		// Written as i + 3 < size so that a stream shorter than 3 bytes does not underflow, and so
		// that the code byte after the prefix, which Parse reads, exists. For 00 00 00 01 b3 the
		// match is at index 1, leaving the first zero to what came before.
		for (size_t i = 0; i + 3 < es.size(); i++)
		{
			if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
				at.push_back(i);
		}
		return at;
	}

	Stream Parse(const std::vector<u8>& es)
	{
		Stream st;
		std::memcpy(st.intra_natural, kDefaultIntra, 64);
		const std::vector<size_t> codes = StartCodes(es);
		for (size_t k = 0; k < codes.size(); k++)
		{
			const size_t at = codes[k];
			const size_t next = k + 1 < codes.size() ? codes[k + 1] : es.size();
			const u8 code = es[at + 3];
			BitReader r(es, 8 * (at + 4));
			if (code == 0xb3)
			{
				// Skips 62 bits of fixed fields, up to the flag that tells whether an intra matrix
				// follows.
				r.Get(12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
				if (r.Get(1))
				{
					for (int i = 0; i < 64; i++)
						st.intra_natural[kZigzag[i]] = static_cast<u8>(r.Get(8));
				}
			}
			else if (code == 0xb5)
			{
				// The extension's ID: 1 is the sequence extension, 8 the picture coding extension
				// and 3 the quantiser matrix extension. Others are ignored.
				const u32 id = r.Get(4);
				if (id == 1)
				{
					st.mpeg1 = false;
					r.Get(8);
					st.progressive = r.Get(1);
				}
				else if (id == 8)
				{
					r.Get(16);
					st.dc_precision = static_cast<int>(r.Get(2));
					r.Get(2 + 1);
					st.frame_pred_frame_dct = r.Get(1);
					r.Get(1);
					st.q_scale_type = r.Get(1);
					st.intra_vlc = r.Get(1);
					st.alternate = r.Get(1);
				}
				else if (id == 3)
				{
					if (r.Get(1))
					{
						for (int i = 0; i < 64; i++)
							st.intra_natural[kZigzag[i]] = static_cast<u8>(r.Get(8));
					}
				}
			}
			else if (code == 0x00)
			{
				r.Get(10);
				st.picture_type = static_cast<int>(r.Get(3));
			}
			else if (code >= 0x01 && code <= 0xaf)
			{
				// Slice start codes count macroblock rows from 1, so code 0x01 is row 0.
				Slice s{at, 0, next, code - 1, r.Get(5)};
				// Each set bit announces 8 bits of extra information. The clear bit that ends the
				// loop is consumed too, which leaves the reader exactly on the first macroblock.
				while (r.Get(1))
					r.Get(8);
				s.first_mb_bit = r.Bit();
				st.slices.push_back(s);
			}
		}
		return st;
	}

	// ---- the test's colour conversion -------------------------------------------------------

	int FloorShift(int v, int k)
	{
		const int d = 1 << k;
		// Rounds towards minus infinity without right-shifting a negative number: for v = -5 and k
		// = 1 it gives -((5 + 1) / 2) = -3, where plain division would give -2.
		return v >= 0 ? v / d : -((-v + d - 1) / d);
	}
	int Clamp(int v)
	{
		return v < 0 ? 0 : v > 255 ? 255 : v;
	}
	rgb32 RefPixel(int y, int cb, int cr)
	{
		// The factors carry one bit more than the result, which the final rounded shift removes.
		// For y = 235 with neutral chroma: 219 * 596 / 256 gives 509, and (509 + 1) / 2 gives 255.
		const int yy = FloorShift((y < 16 ? 0 : y - 16) * 596, 8);
		const int rc = FloorShift((cr - 128) * 816, 8);
		// The two products are floored separately, and joining them would change results: cr = 129
		// with cb = 127 gives -2 + 0 = -2, while the joined sum, -216 / 256, floors to -1.
		// CompareIdec accepts no such difference.
		const int gc = FloorShift((cr - 128) * -416, 8) + FloorShift((cb - 128) * -200, 8);
		const int bc = FloorShift((cb - 128) * 1032, 8);
		return {static_cast<u8>(Clamp(FloorShift(yy + rc + 1, 1))), static_cast<u8>(Clamp(FloorShift(yy + gc + 1, 1))),
			static_cast<u8>(Clamp(FloorShift(yy + bc + 1, 1))), 0x80};
	}

	// ---- the IPU's side ---------------------------------------------------------------------

	constexpr u32 kStream = 0x00400000;
	constexpr u32 kMatrix = 0x00010100;

	struct Totals
	{
		int worst = 0;
		u64 sum = 0;
		u64 samples = 0;
		u64 differing = 0;
	};

	// The IPU's events until none is pending: a whole slice of IDEC takes many rounds.
	void RunSliceEvents()
	{
		for (int round = 0; round < 1000000; round++)
		{
			// The earliest due time among the pending events, with the all-ones value meaning
			// none. The clock jumps straight there, and the max below keeps it from going
			// backwards when an event is overdue. A parked to-IPU channel is not pending, so it
			// does not hold the loop open.
			u64 due = ~0ull;
			for (const EE_EventType n : {DMAC_FROM_IPU, DMAC_TO_IPU, IPU_PROCESS})
			{
				if (Pending(n))
					due = std::min(due, cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]));
			}
			if (due == ~0ull)
				return;
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
			_cpuEventTest_Shared();
		}
		ADD_FAILURE() << "the IPU's events keep rescheduling";
	}

	// StreamBit is only meaningful after Position, as LoadMatrix points the to-IPU channel at the
	// matrix instead of the stream.
	class IpuMpegTest : public CommandFixture
	{
	protected:
		// Where the IPU stands in the stream, in bits from its start.
		size_t StreamBit() const
		{
			// What the channel has fetched, less the quadwords still in the FIFO (IFC) and the bit
			// buffer (FP), plus the bits used of the current one (BP). With 160 bytes fetched, IFC
			// 7, FP 2 and BP 5: 1280 - 1152 + 5 = 133.
			const u32 fetched = dmacCh(DMAC_CH_TO_IPU).madr - kStream;
			return 8 * static_cast<size_t>(fetched) - 128 * (g_BP.IFC + g_BP.FP) + g_BP.BP;
		}

		// The input FIFO emptied and the stream from bit `bit` on behind the to-IPU channel.
		void Position(size_t bit, size_t end_byte)
		{
			// The old transfer is stopped and its events run out before anything is reprogrammed,
			// and BCLR comes before the new start because it would discard data already fed.
			Write32(kToIpuChcr, 0);
			RunSliceEvents();
			// The channel moves whole quadwords, so BCLR takes the rest as a bit offset: bit 300
			// starts at quadword 2 with offset 44.
			const u32 qw = static_cast<u32>(bit / 128);
			Write32(IPU_CMD, Cmd(SCE_IPU_BCLR, static_cast<u32>(bit % 128)));
			Write32(kToIpuMadr, kStream + 16 * qw);
			Write32(kToIpuQwc, static_cast<u32>((end_byte + 15) / 16 - qw));
			Write32(kToIpuChcr, CHCR_STR);
		}

		// out_qwc is the output expected in quadwords, 0 for commands that write none. The
		// from-IPU channel starts before the command so that output drains while the command runs.
		void Run(u32 word, u32 out_qwc)
		{
			if (out_qwc)
			{
				Write32(kFromIpuMadr, kOut);
				Write32(kFromIpuQwc, out_qwc);
				Write32(kFromIpuChcr, CHCR_STR);
			}
			Write32(IPU_CMD, word);
			RunSliceEvents();
			// A fatal assertion leaves only this function; callers carry on until something checks
			// HasFatalFailure.
			ASSERT_FALSE(Busy()) << std::hex << "command " << word << " did not end; waiting on input "
								 << IPUCoreStatus.waiting_on_input << ", on output " << IPUCoreStatus.waiting_on_output;
		}

		void LoadMatrix(const Stream& st)
		{
			// The IPU takes the matrix by scan position: a game loads it in the order of the scan.
			const u8* scan = st.alternate ? kAlternate : kZigzag;
			// Entry 1, for example, is natural index 1 with the zigzag scan and 8 with the
			// alternate one.
			u8 m[64];
			for (int i = 0; i < 64; i++)
				m[i] = st.intra_natural[scan[i]];
			std::memcpy(eeMem->Main + kMatrix, m, 64);
			// The channel is stopped and the FIFO cleared so that SETIQ sees the 64 matrix bytes,
			// 4 quadwords, and nothing left over before them.
			Write32(kToIpuChcr, 0);
			Write32(IPU_CMD, Cmd(SCE_IPU_BCLR));
			Write32(kToIpuMadr, kMatrix);
			Write32(kToIpuQwc, 4);
			Write32(kToIpuChcr, CHCR_STR);
			Run(Cmd(SCE_IPU_SETIQ), 0);
		}

		// Every macroblock of every slice through VDEC and BDEC, against FFmpeg's picture.
		void CompareBdec(
			const Settings& s, const std::vector<u8>& es, const Stream& st, const Picture& ref, Picture& ipu, Totals& t)
		{
			// An MPEG-2 sequence that is not progressive codes whole pairs of macroblock rows: the rows
			// past the picture are decoded and not compared.
			const int mbw = ipu.w / 16, mbh = ipu.h / 16;
			std::vector<bool> seen(mbw * mbh, false);
			for (const Slice& sl : st.slices)
			{
				SCOPED_TRACE("slice at byte " + std::to_string(sl.start));
				// Seeking anew for every slice keeps a misplaced end from spilling into the next
				// one. The data runs on to the end of the stream, so the decoder can see the start
				// code behind the slice.
				Position(sl.first_mb_bit, es.size());
				int mb = -1;
				// Carries over between macroblocks until one brings its own code.
				u32 qsc = sl.qsc;
				for (int n = 0; n < mbw * mbh; n++)
				{
					SCOPED_TRACE("macroblock after " + std::to_string(mb) + " at bit " + std::to_string(StreamBit()));
					Run(Cmd(SCE_IPU_VDEC, 0), 0);
					const u32 inc = ipuRegs().cmd.DATA;
					ASSERT_NE(inc, 0u) << "no address increment";
					// The first increment counts from just before the row: row 2 with 4
					// macroblocks per row and an increment of 1 gives 8 - 1 + 1 = 8.
					mb = (mb < 0 ? sl.row * mbw - 1 : mb) + static_cast<int>(inc & 0xffff);
					ASSERT_LT(mb, mbw * mbh);
					Run(Cmd(SCE_IPU_VDEC, 1u << 26), 0);
					const u32 modes = ipuRegs().cmd.DATA;
					ASSERT_TRUE(modes & 1) << "macroblock type " << modes;
					u32 skip = 0;
					bool interlaced = false;
					// The next 32 bits, looked at but not consumed. The DCT type bit and the
					// quantiser code are read from here, and skip then tells BDEC to pass over
					// them.
					const u32 next = ipuRegs().top.DATA;
					if (!st.frame_pred_frame_dct)
					{
						interlaced = next >> 31;
						skip = 1;
					}
					if (modes & 0x10)
					{
						// The shift drops the DCT type bit when there is one: 0x94000000 with skip
						// 1 becomes 0x28000000, whose top five bits are 5.
						qsc = (next << skip) >> 27;
						skip += 5;
					}
					// Bit 26 resets the DC predictors and is set only for the slice's first
					// macroblock, as later ones predict from their neighbours; bit 27 marks an
					// intra macroblock. The 48 quadwords are 384 samples of 16 bits.
					Run(Cmd(SCE_IPU_BDEC,
							skip | (qsc << 16) | (interlaced ? 1u << 25 : 0) | (n == 0 ? 1u << 26 : 0) | (1u << 27)),
						48);
					const s16* raw = reinterpret_cast<const s16*>(eeMem->Main + kOut);
					seen[mb] = true;
					const int x0 = (mb % mbw) * 16, y0 = (mb / mbw) * 16;
					for (int k = 0; k < 384; k++)
					{
						int px, py, pw;
						const std::vector<u8>* ref_plane;
						std::vector<u8>* ipu_plane;
						if (k < 256)
						{
							px = x0 + k % 16, py = y0 + k / 16, pw = ref.w, ref_plane = &ref.y, ipu_plane = &ipu.y;
						}
						else
						{
							// The samples come as 256 of Y, 64 of Cb and 64 of Cr, each in raster
							// order. Sample 325 is in Cr, at c = 5: row 0, column 5.
							const int c = (k - 256) % 64;
							px = x0 / 2 + c % 8, py = y0 / 2 + c / 8, pw = ref.w / 2;
							ref_plane = k < 320 ? &ref.cb : &ref.cr;
							ipu_plane = k < 320 ? &ipu.cb : &ipu.cr;
						}
						ASSERT_GE(raw[k], 0);
						ASSERT_LE(raw[k], 255);
						(*ipu_plane)[py * pw + px] = static_cast<u8>(raw[k]);
						// The sample is stored before this check because CompareIdec needs the
						// padding rows as well.
						if (py >= (k < 256 ? ref.h : ref.h / 2))
							continue;
						const int d = std::abs(raw[k] - (*ref_plane)[py * pw + px]);
						t.worst = std::max(t.worst, d);
						t.sum += d;
						t.samples++;
						t.differing += d != 0;
					}
					if (ipuRegs().ctrl._u32 & tIPU_CTRL::kSCD)
					{
						// The slice's bits are used up: the IPU stands on the next start code.
						EXPECT_EQ(StreamBit(), 8 * sl.end);
						// The top 24 bits are 00 00 01, the start code prefix.
						EXPECT_EQ(ipuRegs().top.DATA >> 8, 1u);
						break;
					}
					ASSERT_FALSE(ipuRegs().ctrl._u32 & tIPU_CTRL::kECD) << "error after macroblock " << mb;
				}
			}
			// A macroblock skipped by an increment above 1, or a slice that ended early, shows up
			// here as a gap.
			EXPECT_EQ(std::count(seen.begin(), seen.end(), true), mbw * mbh) << s.name;
		}

		// IDEC over each slice against the conversion of the BDEC samples.
		void CompareIdec(const std::vector<u8>& es, const Stream& st, const Picture& ipu)
		{
			const int mbw = ipu.w / 16;
			for (size_t k = 0; k < st.slices.size(); k++)
			{
				const Slice& sl = st.slices[k];
				SCOPED_TRACE("IDEC of the slice at byte " + std::to_string(sl.start));
				// IDEC is given the scale where BDEC was given the code. On the linear scale code
				// 15 gives 30 and still fits; code 16 would give 32 and fail the assertion.
				const u32 scale = st.q_scale_type ? static_cast<u32>(non_linear_quantizer_scale[sl.qsc]) : 2 * sl.qsc;
				ASSERT_LT(scale, 32u) << "the quantiser scale does not fit IDEC's field";
				// A slice is taken to run up to the row where the next one starts, and the last to
				// the end of the coded picture. This needs one slice per row at most, in rising
				// order.
				const size_t next_first = k + 1 < st.slices.size() ? st.slices[k + 1].row * mbw : ipu.w * ipu.h / 256;
				const int first = sl.row * mbw;
				const u32 count = static_cast<u32>(next_first - first);
				// IDEC starts at the first macroblock's type: its address increment, 1, is skipped.
				ASSERT_EQ(BitReader(es, sl.first_mb_bit).Get(1), 1u);
				Position(sl.first_mb_bit, es.size());
				// 64 quadwords per macroblock: 256 pixels of 4 bytes. Bit 24 is set when the
				// macroblocks carry a DCT type bit for IDEC to read.
				Run(Cmd(SCE_IPU_IDEC, 1 | (scale << 16) | (st.frame_pred_frame_dct ? 0 : 1u << 24)), 64 * count);
				EXPECT_TRUE(ipuRegs().ctrl._u32 & tIPU_CTRL::kSCD);
				EXPECT_EQ(StreamBit(), 8 * sl.end);
				const rgb32* out = reinterpret_cast<const rgb32*>(eeMem->Main + kOut);
				u32 mismatches = 0;
				for (u32 m = 0; m < count; m++)
				{
					const int mb = first + static_cast<int>(m);
					const int x0 = (mb % mbw) * 16, y0 = (mb / mbw) * 16;
					for (int p = 0; p < 256; p++)
					{
						const int x = x0 + p % 16, y = y0 + p / 16;
						// The expected pixel comes from the IPU's own samples, not FFmpeg's, so
						// inverse DCT differences cannot excuse a mismatch. Chroma is repeated
						// over 2x2 pixels, not interpolated.
						const rgb32 e = RefPixel(
							ipu.y[y * ipu.w + x], ipu.cb[(y / 2) * ipu.w / 2 + x / 2], ipu.cr[(y / 2) * ipu.w / 2 + x / 2]);
						// The output is one macroblock after another, 256 pixels each, not rows
						// across the picture.
						const rgb32& g = out[256 * m + p];
						mismatches += g.r != e.r || g.g != e.g || g.b != e.b || g.a != e.a;
					}
				}
				EXPECT_EQ(mismatches, 0u);
			}
		}
	};

	TEST_F(IpuMpegTest, IntraPicturesDecodeAsFfmpegDecodesThem)
	{
		const Settings cases[] = {
			{"MPEG-1 gradient", false, Pattern::Gradient, 64, 64, 3, false, false, false, 0, false},
			{"MPEG-1 noise", false, Pattern::Noise, 96, 64, 2, false, false, false, 0, false},
			{"MPEG-1 edges, custom matrix", false, Pattern::Edges, 176, 144, 5, false, false, false, 0, true},
			{"MPEG-1 flat tiles", false, Pattern::FlatTiles, 64, 64, 4, false, false, false, 0, false},
			{"MPEG-2 gradient", true, Pattern::Gradient, 64, 64, 3, false, false, false, 0, false},
			{"MPEG-2 noise, non-linear", true, Pattern::Noise, 128, 96, 6, true, false, false, 1, false},
			{"MPEG-2 edges, intra VLC", true, Pattern::Edges, 96, 96, 4, false, true, false, 2, false},
			{"MPEG-2 noise, alternate scan, custom matrix", true, Pattern::Noise, 64, 64, 2, false, true, true, 1, true},
			{"MPEG-2 gradient, all options", true, Pattern::Gradient, 352, 240, 8, true, true, true, 2, true},
			{"MPEG-2 edges, non-linear, alternate", true, Pattern::Edges, 128, 64, 10, true, false, true, 0, false},
			{"MPEG-2 flat tiles", true, Pattern::FlatTiles, 96, 64, 5, false, false, false, 0, false},
			{"MPEG-2 flat tiles, 10-bit DC", true, Pattern::FlatTiles, 64, 64, 3, true, true, true, 2, false},
		};
		Totals all;
		for (const Settings& s : cases)
		{
			SCOPED_TRACE(s.name);
			ResetIpuMachine();
			const Picture pic = MakePicture(s.pattern, s.w, s.h, static_cast<u32>(s.w * 31 + s.qscale));
			std::vector<u8> es = Encode(s, pic);
			ASSERT_FALSE(es.empty()) << "FFmpeg's encoder refused the settings";
			// The picture alone ends on its last slice: the stream's end code closes it as a stream would.
			if (es.size() < 4 || es[es.size() - 1] != 0xb7 || es[es.size() - 2] != 1)
				es.insert(es.end(), {0x00, 0x00, 0x01, 0xb7});
			const std::optional<Picture> ref = Decode(s.mpeg2, es, s.w, s.h);
			ASSERT_TRUE(ref.has_value()) << "FFmpeg's decoder gave no picture";
			const Stream st = Parse(es);
			ASSERT_EQ(st.mpeg1, !s.mpeg2);
			ASSERT_EQ(st.picture_type, 1);
			ASSERT_FALSE(st.slices.empty());
			if (s.mpeg2)
			{
				// Guards against an encoder that ignored an option: the case would otherwise pass
				// without covering what its name promises.
				EXPECT_EQ(st.q_scale_type, s.non_linear);
				EXPECT_EQ(st.intra_vlc, s.intra_vlc);
				EXPECT_EQ(st.alternate, s.alternate);
				EXPECT_EQ(st.dc_precision, s.dc_precision);
			}

			ASSERT_LE(es.size(), 0x100000u);
			std::memcpy(eeMem->Main + kStream, es.data(), es.size());
			// Position rounds the length up to whole quadwords, so up to 15 bytes past the stream
			// are fed to the IPU; these zeros are what it finds there.
			std::memset(eeMem->Main + kStream + es.size(), 0, 64);
			Write32(IPU_CTRL,
				(st.mpeg1 ? tIPU_CTRL::kMP1 : 0) | (st.q_scale_type ? tIPU_CTRL::kQST : 0) |
					(st.intra_vlc ? tIPU_CTRL::kIVF : 0) | (st.alternate ? tIPU_CTRL::kAS : 0) |
					(static_cast<u32>(st.dc_precision) << 16) | (1u << 24));
			LoadMatrix(st);

			// A height of 240 stays 240 when progressive but becomes 271 / 32 * 32 = 256 when not,
			// one macroblock row more than the picture shows.
			const int coded_h = st.progressive ? (s.h + 15) / 16 * 16 : (s.h + 31) / 32 * 32;
			Picture ipu{s.w, coded_h, std::vector<u8>(s.w * coded_h), std::vector<u8>(s.w * coded_h / 4),
				std::vector<u8>(s.w * coded_h / 4)};
			Totals t;
			CompareBdec(s, es, st, *ref, ipu, t);
			// Without this the test would go on with a partly filled picture, and perhaps divide
			// by a sample count of zero.
			if (HasFatalFailure())
				return;
			if (s.pattern == Pattern::FlatTiles)
			{
				EXPECT_EQ(t.worst, 0) << "flat tiles decode to the same samples";
			}
			// A sample may be off by 2 at most, and the mean limit catches a small error spread
			// widely, which the first limit would let through.
			EXPECT_LE(t.worst, 2);
			EXPECT_LT(static_cast<double>(t.sum) / static_cast<double>(t.samples), 0.1);
			std::printf("[ ipu vs ffmpeg ] %-48s worst %d, mean %.5f, %llu of %llu samples differ\n", s.name, t.worst,
				static_cast<double>(t.sum) / static_cast<double>(t.samples), static_cast<unsigned long long>(t.differing),
				static_cast<unsigned long long>(t.samples));
			all.worst = std::max(all.worst, t.worst);
			all.sum += t.sum;
			all.samples += t.samples;
			all.differing += t.differing;

			CompareIdec(es, st, ipu);
		}
		std::printf("[ ipu vs ffmpeg ] all pictures: worst %d, mean %.5f, %llu of %llu samples differ\n", all.worst,
			static_cast<double>(all.sum) / static_cast<double>(all.samples), static_cast<unsigned long long>(all.differing),
			static_cast<unsigned long long>(all.samples));
	}
} // namespace
