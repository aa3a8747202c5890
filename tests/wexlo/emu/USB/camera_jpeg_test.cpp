// The camera's JPEG frames, read back with libjpeg's decompressor: 4:2:2 sampling, the picture
// within a stated PSNR whatever room the caller's vector had, and libjpeg's fatal error reported
// as a failure with its log line.
#include "wexlo/emu/USB/Camera/CameraJPEG.h"

#include "../../../common/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace
{

	using Bytes = std::vector<u8>;

	struct Decoded
	{
		bool ok = false;
		int h_samp[3] = {};
		int v_samp[3] = {};
		unsigned width = 0, height = 0;
		Bytes rgb;
	};

	struct DecodeError
	{
		jpeg_error_mgr pub;
		std::jmp_buf jump;
	};

	Decoded DecodeJpeg(const Bytes& data)
	{
		Decoded d;
		jpeg_decompress_struct cinfo{};
		DecodeError err{};
		cinfo.err = jpeg_std_error(&err.pub);
		err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1); };
		if (setjmp(err.jump))
		{
			jpeg_destroy_decompress(&cinfo);
			d.ok = false;
			return d;
		}
		jpeg_create_decompress(&cinfo);
		jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
		jpeg_read_header(&cinfo, TRUE);
		for (int c = 0; c < 3 && c < cinfo.num_components; c++)
		{
			d.h_samp[c] = cinfo.comp_info[c].h_samp_factor;
			d.v_samp[c] = cinfo.comp_info[c].v_samp_factor;
		}
		cinfo.out_color_space = JCS_RGB;
		jpeg_start_decompress(&cinfo);
		d.width = cinfo.output_width;
		d.height = cinfo.output_height;
		d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
		while (cinfo.output_scanline < cinfo.output_height)
		{
			JSAMPROW row = &d.rgb[static_cast<size_t>(cinfo.output_scanline) * d.width * 3];
			jpeg_read_scanlines(&cinfo, &row, 1);
		}
		jpeg_finish_decompress(&cinfo);
		jpeg_destroy_decompress(&cinfo);
		d.ok = true;
		return d;
	}

	double Psnr(const Bytes& a, const Bytes& b)
	{
		double sum = 0;
		for (size_t i = 0; i < a.size(); i++)
		{
			const double e = static_cast<double>(a[i]) - b[i];
			sum += e * e;
		}
		const double mse = sum / static_cast<double>(a.size());
		return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
	}

	Bytes Gradient(unsigned w, unsigned h)
	{
		Bytes rgb(static_cast<size_t>(w) * h * 3);
		for (unsigned y = 0; y < h; y++)
			for (unsigned x = 0; x < w; x++)
			{
				u8* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
				p[0] = static_cast<u8>(x * 255 / (w - 1));
				p[1] = static_cast<u8>(y * 255 / (h - 1));
				p[2] = static_cast<u8>(255 - p[0] / 2);
			}
		return rgb;
	}

	// The caller's vector is the encoder's first room: one the size of the picture (as the camera
	// passes it), one far too small, which must grow, and an empty one. A gradient at quality 80
	// decodes within 35 dB of the input.
	TEST(CameraJpeg, DecodesAs422WithinPsnrWhateverTheRoom)
	{
		const unsigned w = 320, h = 240;
		const Bytes rgb = Gradient(w, h);
		for (const size_t room : {size_t{w * h * 3}, size_t{16}, size_t{0}})
		{
			SCOPED_TRACE(room);
			Bytes out(room, 0xEE);
			ASSERT_TRUE(CompressCamJPEG(&out, rgb.data(), w, h, 80));
			ASSERT_GT(out.size(), 2u);
			EXPECT_EQ(out[0], 0xFF);
			EXPECT_EQ(out[1], 0xD8);
			EXPECT_EQ(out[out.size() - 2], 0xFF);
			EXPECT_EQ(out[out.size() - 1], 0xD9);

			const Decoded d = DecodeJpeg(out);
			ASSERT_TRUE(d.ok);
			EXPECT_EQ(d.width, w);
			EXPECT_EQ(d.height, h);
			EXPECT_EQ(d.h_samp[0], 2);
			EXPECT_EQ(d.v_samp[0], 1);
			for (int c = 1; c < 3; c++)
			{
				EXPECT_EQ(d.h_samp[c], 1);
				EXPECT_EQ(d.v_samp[c], 1);
			}
			EXPECT_GE(Psnr(d.rgb, rgb), 35.0);
		}
	}

	// Noise codes far larger than the first room, so the output doubles several times; with its
	// chroma halved it decodes within 12 dB.
	TEST(CameraJpeg, NoiseGrowsTheOutputAndStillDecodes)
	{
		const unsigned w = 640, h = 480;
		Bytes rgb(static_cast<size_t>(w) * h * 3);
		std::mt19937 rng(11);
		for (u8& b : rgb)
			b = rng() & 0xFF;
		Bytes out(4096);
		ASSERT_TRUE(CompressCamJPEG(&out, rgb.data(), w, h, 80));
		EXPECT_GT(out.size(), 4096u * 8);
		const Decoded d = DecodeJpeg(out);
		ASSERT_TRUE(d.ok);
		EXPECT_GE(Psnr(d.rgb, rgb), 12.0);
	}

	TEST(CameraJpeg, FatalLibraryErrorFailsWithItsLogLine)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				Bytes out(100, 1);
				const u8 pixel[3] = {1, 2, 3};
				const bool ok = CompressCamJPEG(&out, pixel, 0, 1, 80);
				return (!ok && out.empty()) ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("libjpeg fatal error: "), std::string::npos) << child.output;
	}

} // namespace
