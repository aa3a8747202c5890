#include "wexlo/emu/USB/Camera/CameraJPEG.h"

#include "common/Console.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace
{
	// libjpeg reports a fatal error by calling error_exit, which must not return. It jumps back to
	// the compressing function; nothing between the two frames owns anything that needs unwinding.
	struct ErrorManager
	{
		jpeg_error_mgr pub;
		std::jmp_buf jump;
	};

	void OnFatalError(j_common_ptr cinfo)
	{
		ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
		char message[JMSG_LENGTH_MAX];
		err->pub.format_message(cinfo, message);
		Console.Error("libjpeg fatal error: %s", message);
		std::longjmp(err->jump, 1);
	}

	// The destination is the vector itself: its current size is the first free space, and it
	// doubles when full.
	struct VectorDestination
	{
		jpeg_destination_mgr pub;
		std::vector<u8>* out;
	};

	// Room for the markers and tables even when the caller passes an empty vector.
	constexpr size_t MIN_DESTINATION_BYTES = 4096;

	void InitDestination(j_compress_ptr cinfo)
	{
		VectorDestination* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
		if (dest->out->size() < MIN_DESTINATION_BYTES)
			dest->out->resize(MIN_DESTINATION_BYTES);
		dest->pub.next_output_byte = dest->out->data();
		dest->pub.free_in_buffer = dest->out->size();
	}

	boolean EmptyOutputBuffer(j_compress_ptr cinfo)
	{
		// libjpeg calls this with the whole buffer used, whatever free_in_buffer says.
		VectorDestination* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
		const size_t used = dest->out->size();
		dest->out->resize(used * 2);
		dest->pub.next_output_byte = dest->out->data() + used;
		dest->pub.free_in_buffer = dest->out->size() - used;
		return TRUE;
	}

	void TermDestination(j_compress_ptr cinfo)
	{
		VectorDestination* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
		dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
	}

	// Only plain C objects live in this frame: a fatal error jumps back into it.
	bool Compress(jpeg_compress_struct* cinfo, ErrorManager* err, VectorDestination* dest, const u8* rgb, unsigned int width,
		unsigned int height, int quality)
	{
		if (setjmp(err->jump))
		{
			jpeg_destroy_compress(cinfo);
			return false;
		}
		jpeg_create_compress(cinfo);
		cinfo->dest = &dest->pub;

		cinfo->image_width = width;
		cinfo->image_height = height;
		cinfo->input_components = 3;
		cinfo->in_color_space = JCS_RGB;
		jpeg_set_defaults(cinfo);
		jpeg_set_quality(cinfo, quality, TRUE);
		// 4:2:2: the colour differences halved horizontally only.
		cinfo->comp_info[0].h_samp_factor = 2;
		cinfo->comp_info[0].v_samp_factor = 1;
		for (int c = 1; c < 3; c++)
		{
			cinfo->comp_info[c].h_samp_factor = 1;
			cinfo->comp_info[c].v_samp_factor = 1;
		}

		jpeg_start_compress(cinfo, TRUE);
		const size_t row_bytes = static_cast<size_t>(width) * 3;
		for (unsigned int row = 0; row < height; row++)
		{
			JSAMPROW line = const_cast<JSAMPROW>(rgb + row * row_bytes);
			if (jpeg_write_scanlines(cinfo, &line, 1) != 1)
			{
				Console.WriteLn("jpeg_write_scanlines() failed at row %u", row);
				jpeg_abort_compress(cinfo);
				jpeg_destroy_compress(cinfo);
				return false;
			}
		}
		jpeg_finish_compress(cinfo);
		jpeg_destroy_compress(cinfo);
		return true;
	}
} // namespace

bool CompressCamJPEG(std::vector<u8>* out, const u8* rgb, unsigned int width, unsigned int height, int quality)
{
	jpeg_compress_struct cinfo{};
	ErrorManager err{};
	cinfo.err = jpeg_std_error(&err.pub);
	err.pub.error_exit = OnFatalError;

	VectorDestination dest{};
	dest.out = out;
	dest.pub.init_destination = InitDestination;
	dest.pub.empty_output_buffer = EmptyOutputBuffer;
	dest.pub.term_destination = TermDestination;

	if (!Compress(&cinfo, &err, &dest, rgb, width, height, quality))
	{
		out->clear();
		return false;
	}
	return true;
}
