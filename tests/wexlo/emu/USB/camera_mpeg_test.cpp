// The camera's MPEG intra-frame writer: the stream's header and end, the exact bits of a grey
// picture, edge columns and mirroring, the colour conversion's range, and pictures decoded by an
// independent IPU decoder (FFmpeg's) compared with the writer's own YCbCr.
#include "wexlo/emu/USB/Camera/CameraMPEG.h"

#include <gtest/gtest.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace CameraMPEG;

namespace
{

	using Bytes = std::vector<u8>;

	struct Picture
	{
		int width;
		int height;
		Bytes rgb;

		Picture(int w, int h)
			: width(w)
			, height(h)
			, rgb(static_cast<size_t>(w) * h * 3, 0)
		{
		}
		u8* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
		void Set(int x, int y, u8 r, u8 g, u8 b)
		{
			u8* p = At(x, y);
			p[0] = r;
			p[1] = g;
			p[2] = b;
		}
	};

	Picture Solid(int w, int h, u8 r, u8 g, u8 b)
	{
		Picture p(w, h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				p.Set(x, y, r, g, b);
		return p;
	}

	Bytes Encode(const Picture& p, bool mirror = false)
	{
		Bytes out;
		const size_t n = mpeg_write_intra_frame(&out, p.rgb.data(), p.width, p.height, mirror);
		EXPECT_EQ(n, out.size());
		return out;
	}

	// Bytes from a string of bits ("0101 ..."; spaces ignored), zero-padded to a byte.
	Bytes FromBits(const std::string& bits)
	{
		Bytes out;
		int count = 0;
		u8 cur = 0;
		for (char c : bits)
		{
			if (c == ' ')
				continue;
			cur = static_cast<u8>((cur << 1) | (c == '1'));
			if (++count == 8)
			{
				out.push_back(cur);
				count = 0;
				cur = 0;
			}
		}
		if (count)
			out.push_back(static_cast<u8>(cur << (8 - count)));
		return out;
	}

	const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB0};

	bool EndsWithEndCode(const Bytes& s)
	{
		return s.size() >= 4 && Bytes(s.end() - 4, s.end()) == kEndCode;
	}

	// A decoded picture: full-size luma, chroma halved both ways.
	struct Planes
	{
		int width = 0;
		int height = 0;
		Bytes y, cb, cr;
	};

	// FFmpeg's IPU decoder takes the stream after its 16-byte file header (the picture's flag byte,
	// the macroblocks, the end code); the size comes from the header, as its demuxer would set it.
	std::optional<Planes> DecodeIpu(const Bytes& stream)
	{
		if (stream.size() < 17)
			return std::nullopt;
		const int width = stream[8] | (stream[9] << 8);
		const int height = stream[10] | (stream[11] << 8);
		const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_IPU);
		if (!codec)
		{
			ADD_FAILURE() << "this FFmpeg has no IPU decoder";
			return std::nullopt;
		}
		AVCodecContext* ctx = avcodec_alloc_context3(codec);
		ctx->width = width;
		ctx->height = height;
		std::optional<Planes> result;
		AVPacket* pkt = av_packet_alloc();
		AVFrame* frame = av_frame_alloc();
		if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, static_cast<int>(stream.size() - 16)) == 0)
		{
			std::memcpy(pkt->data, stream.data() + 16, stream.size() - 16);
			if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0)
			{
				EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
				Planes p;
				p.width = frame->width;
				p.height = frame->height;
				const int cw = (p.width + 1) / 2;
				const int ch = (p.height + 1) / 2;
				for (int y = 0; y < p.height; y++)
					p.y.insert(
						p.y.end(), frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + p.width);
				for (int y = 0; y < ch; y++)
				{
					p.cb.insert(
						p.cb.end(), frame->data[1] + y * frame->linesize[1], frame->data[1] + y * frame->linesize[1] + cw);
					p.cr.insert(
						p.cr.end(), frame->data[2] + y * frame->linesize[2], frame->data[2] + y * frame->linesize[2] + cw);
				}
				result = std::move(p);
			}
		}
		av_frame_free(&frame);
		av_packet_free(&pkt);
		avcodec_free_context(&ctx);
		return result;
	}

	// The writer's own YCbCr of a picture (both sides multiples of 16), chroma as 2x2 averages.
	struct Reference
	{
		std::vector<float> y, cb, cr;
	};

	Reference OwnYCbCr(const Picture& p)
	{
		Reference r;
		std::vector<YCbCr> px;
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
			{
				const u8* c = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
				px.push_back(RgbToYCbCr(c[0], c[1], c[2]));
				r.y.push_back(px.back().y);
			}
		for (int y = 0; y < p.height; y += 2)
			for (int x = 0; x < p.width; x += 2)
			{
				auto at = [&](int dx, int dy) { return px[static_cast<size_t>(y + dy) * p.width + x + dx]; };
				r.cb.push_back((at(0, 0).cb + at(1, 0).cb + at(0, 1).cb + at(1, 1).cb) * 0.25f);
				r.cr.push_back((at(0, 0).cr + at(1, 0).cr + at(0, 1).cr + at(1, 1).cr) * 0.25f);
			}
		return r;
	}

	double Psnr(const Bytes& decoded, const std::vector<float>& reference)
	{
		EXPECT_EQ(decoded.size(), reference.size());
		double sum = 0;
		for (size_t i = 0; i < decoded.size() && i < reference.size(); i++)
		{
			const double d = decoded[i] - reference[i];
			sum += d * d;
		}
		const double mse = sum / static_cast<double>(decoded.size());
		return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
	}

	TEST(CameraMpeg, StreamHasTheIpuHeaderAndEndsWithTheEndCode)
	{
		const Bytes s = Encode(Solid(320, 240, 40, 90, 200));
		const Bytes head = {0x69, 0x70, 0x75, 0x6D, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
		ASSERT_GT(s.size(), head.size() + 4);
		EXPECT_EQ(Bytes(s.begin(), s.begin() + 17), head);
		EXPECT_TRUE(EndsWithEndCode(s));

		// No macroblock for an empty picture, but the header, flag byte and end code all the same.
		Bytes empty;
		EXPECT_EQ(mpeg_write_intra_frame(&empty, nullptr, 0, 240, false), 21u);
		EXPECT_TRUE(EndsWithEndCode(empty));
		EXPECT_EQ(empty[8], 0);
		EXPECT_EQ(empty[10], 0xF0);
	}

	// A grey picture: luma DC 126, chroma DC 128; after the first luma block every difference is 0
	// and is coded by its size code alone, and every block ends with "10".
	TEST(CameraMpeg, GreyPictureCodesExactly)
	{
		const Bytes s = Encode(Solid(32, 16, 128, 128, 128));
		const std::string first_mb = "01 01000"             // intra, quantiser scale code 8
									 "01 01 10"             // luma: size 2, 126 - 128 = -2, end of block
									 "100 10 100 10 100 10" // three luma blocks with no difference
									 "00 10 00 10";         // Cb and Cr at their predictor 128
		const std::string second_mb = "1 1"                 // next address, intra, same quantiser
									  "100 10 100 10 100 10 100 10"
									  "00 10 00 10";
		Bytes expected = FromBits(first_mb + second_mb);
		expected.insert(expected.end(), kEndCode.begin(), kEndCode.end());
		EXPECT_EQ(Bytes(s.begin() + 17, s.end()), expected);

		const auto planes = DecodeIpu(s);
		ASSERT_TRUE(planes.has_value());
		for (u8 v : planes->y)
			ASSERT_EQ(v, 126);
		for (size_t i = 0; i < planes->cb.size(); i++)
		{
			ASSERT_EQ(planes->cb[i], 128);
			ASSERT_EQ(planes->cr[i], 128);
		}
	}

	// A partial macroblock repeats the last column (and row) across what lies outside the picture.
	TEST(CameraMpeg, EdgeMacroblocksRepeatTheLastColumnAndRow)
	{
		Picture narrow(17, 17);
		Picture wide(32, 32);
		std::mt19937 rng(7);
		for (u8& v : narrow.rgb)
			v = rng() & 0xFF;
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 32; x++)
			{
				const u8* src = narrow.At(std::min(x, 16), std::min(y, 16));
				wide.Set(x, y, src[0], src[1], src[2]);
			}
		const Bytes a = Encode(narrow);
		const Bytes b = Encode(wide);
		EXPECT_EQ(a[8], 17);
		// 2 x 2 macroblocks, coded alike after the header's size.
		EXPECT_EQ(Bytes(a.begin() + 12, a.end()), Bytes(b.begin() + 12, b.end()));
	}

	// Mirroring codes the picture flipped left to right, partial macroblocks included.
	TEST(CameraMpeg, MirrorCodesTheFlippedPicture)
	{
		for (const int width : {16, 17, 40})
		{
			SCOPED_TRACE(width);
			Picture p(width, 16);
			Picture flipped(width, 16);
			std::mt19937 rng(width);
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < width; x++)
					p.Set(x, y, rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < width; x++)
				{
					const u8* src = p.At(width - 1 - x, y);
					flipped.Set(x, y, src[0], src[1], src[2]);
				}
			EXPECT_EQ(Encode(p, true), Encode(flipped, false));
			EXPECT_NE(Encode(p, true), Encode(p, false));
		}
	}

	// The colour differences in the studio range: grey stays at 128, the primaries reach the range's
	// ends (Cb 240 for blue, Cr 240 for red) and nothing leaves 16..240.
	TEST(CameraMpeg, ColourConversionStaysInTheStudioRange)
	{
		struct Case
		{
			float r, g, b;
			float y, cb, cr;
		};
		const Case cases[] = {
			{0, 0, 0, 16, 128, 128},
			{255, 255, 255, 235, 128, 128},
			{128, 128, 128, 125.93f, 128, 128},
			{0, 0, 255, 40.97f, 240, 109.79f},
			{255, 0, 0, 81.48f, 90.20f, 240},
			{0, 255, 0, 144.55f, 53.80f, 34.21f},
			{255, 255, 0, 210.03f, 16, 146.21f},
			{0, 255, 255, 169.52f, 165.80f, 16},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
			const YCbCr v = RgbToYCbCr(c.r, c.g, c.b);
			EXPECT_NEAR(v.y, c.y, 0.01);
			EXPECT_NEAR(v.cb, c.cb, 0.01);
			EXPECT_NEAR(v.cr, c.cr, 0.01);
		}
	}

	TEST(CameraMpeg, QuantiserScalesAreTheDctScaleOverTheIntraMatrix)
	{
		const int intra[64] = {8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38, 22,
			22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58, 26, 27, 29, 34, 38, 46,
			56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
		auto s = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
		for (int u = 0; u < 8; u++)
			for (int v = 0; v < 8; v++)
			{
				const double want = 1.0 / (8 * s(u) * s(v) * intra[u * 8 + v]);
				EXPECT_NEAR(s_mpeg_quant_scales[u * 8 + v], want, want * 6e-4) << u << "," << v;
			}
	}

	// Pictures decoded by FFmpeg's IPU decoder against the writer's own YCbCr: PSNR at least 50 dB for
	// flat colour bars, 44 dB for a smooth gradient and 25 dB for noise, whose escapes and long codes
	// would throw every later block out of step if one code were wrong.
	TEST(CameraMpeg, IndependentDecoderReproducesThePicture)
	{
		struct Case
		{
			const char* name;
			Picture picture;
			double min_psnr;
		};
		std::vector<Case> cases;
		{
			const u8 bars[8][3] = {
				{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
			Picture p(128, 32);
			for (int y = 0; y < 32; y++)
				for (int x = 0; x < 128; x++)
					p.Set(x, y, bars[x / 16][0], bars[x / 16][1], bars[x / 16][2]);
			cases.push_back({"saturated bars", p, 50.0});
		}
		{
			Picture p(320, 240);
			for (int y = 0; y < 240; y++)
				for (int x = 0; x < 320; x++)
					p.Set(x, y, static_cast<u8>(x * 255 / 319), static_cast<u8>(y * 255 / 239),
						static_cast<u8>((x + y) * 255 / 558));
			cases.push_back({"gradient", p, 44.0});
		}
		{
			Picture p(64, 48);
			std::mt19937 rng(3);
			for (u8& b : p.rgb)
				b = rng() & 0xFF;
			cases.push_back({"noise", p, 25.0});
		}
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const auto planes = DecodeIpu(Encode(c.picture));
			ASSERT_TRUE(planes.has_value());
			ASSERT_EQ(planes->width, c.picture.width);
			ASSERT_EQ(planes->height, c.picture.height);
			const Reference ref = OwnYCbCr(c.picture);
			const double py = Psnr(planes->y, ref.y);
			const double pcb = Psnr(planes->cb, ref.cb);
			const double pcr = Psnr(planes->cr, ref.cr);
			RecordProperty(std::string(c.name) + " psnr", testing::PrintToString(std::vector<double>{py, pcb, pcr}));
			EXPECT_GE(py, c.min_psnr);
			EXPECT_GE(pcb, c.min_psnr);
			EXPECT_GE(pcr, c.min_psnr);
		}
	}

} // namespace
