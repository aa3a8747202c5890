// The bytes a frame or a datagram carries. A parsed layer keeps the rest of its bytes as a view
// (PayloadPtr) until the next layer is asked to read them; a built one owns them (PayloadData); an
// editor's view (PayloadPtrEditor) lets a frame be changed where it lies.
//
// Every writer of the packet model follows one convention: WriteBytes(buffer, offset, bufferLength)
// writes the object at buffer + *offset and advances *offset by what it wrote, after checking that
// GetLength() bytes fit before bufferLength; when they do not, nothing is written and it returns false.
#pragma once

#include "common/Types.h"

#include <memory>

namespace PacketReader
{
	class Payload
	{
	public:
		virtual int GetLength() = 0;
		virtual bool WriteBytes(u8* buffer, int* offset, int bufferLength) = 0;
		virtual Payload* Clone() const = 0;
		virtual ~Payload() = default;
	};

	class PayloadData : public Payload
	{
	public:
		std::unique_ptr<u8[]> data;
		int length = 0;

		// Zero-filled; the creator fills the bytes.
		explicit PayloadData(int len);
		PayloadData(const u8* bytes, int len);

		int GetLength() override { return length; }
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		PayloadData* Clone() const override;
	};

	// A view into bytes someone else owns; they must outlive it.
	class PayloadPtr : public Payload
	{
	public:
		const u8* data;
		int length;

		PayloadPtr(const u8* bytes, int len);

		int GetLength() override { return length; }
		// Copies nothing, and leaves the offset, when the bytes already lie at the destination.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		PayloadData* Clone() const override;
	};

	// A writable view into a frame buffer being edited in place.
	class PayloadPtrEditor : public Payload
	{
	public:
		u8* data;
		int length;

		PayloadPtrEditor(u8* bytes, int len);

		int GetLength() override { return length; }
		// The bytes already are where they belong: nothing is written and the offset stays.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		PayloadData* Clone() const override;
	};
} // namespace PacketReader
