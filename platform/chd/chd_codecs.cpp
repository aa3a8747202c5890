// The hunk codecs: deflate, raw LZMA, zstd, FLAC and the format's own Huffman code, and the CD
// wrappers that code the 2352-byte frames and the 96-byte subcode of each frame apart.
#include "chd.h"
#include "chd_bits.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace quorel::chd::detail {

namespace {

constexpr std::size_t kCdSectorBytes = 2352;
constexpr std::size_t kCdSubcodeBytes = 96;
constexpr std::size_t kCdFrameBytes = kCdSectorBytes + kCdSubcodeBytes;

// One raw-deflate decoder per thread, reset for each hunk (setting one up allocates its window).
Error inflateRaw(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    struct Stream {
        z_stream z{};
        bool ready = false;
        Stream() { ready = inflateInit2(&z, -MAX_WBITS) == Z_OK; }
        ~Stream()
        {
            if (ready)
                inflateEnd(&z);
        }
    };
    thread_local Stream stream;
    if (!stream.ready || inflateReset(&stream.z) != Z_OK)
        return DecompressionError;
    z_stream& z = stream.z;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outLength);
    const int result = inflate(&z, Z_FINISH);
    const bool full = z.avail_out == 0;
    return (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) && full ? None : DecompressionError;
}

// Raw LZMA1 with the properties the writer uses (lc 3, lp 0, pb 2) and no end marker: the hunk
// is complete when the output is full. A dictionary as large as the output always suffices.
Error lzmaRaw(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 9))
        return DecompressionError;
    options.dict_size = static_cast<std::uint32_t>(std::max<std::size_t>(outLength, LZMA_DICT_SIZE_MIN));
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&z, filters) != LZMA_OK)
        return DecompressionError;
    z.next_in = in;
    z.avail_in = inLength;
    z.next_out = out;
    z.avail_out = outLength;
    lzma_ret result = LZMA_OK;
    while (z.avail_out > 0 && result == LZMA_OK) {
        const std::size_t before = z.avail_out + z.avail_in;
        result = lzma_code(&z, LZMA_RUN);
        if (z.avail_out + z.avail_in == before)
            break; // no progress: the input ended early
    }
    const bool full = z.avail_out == 0;
    lzma_end(&z);
    return full && (result == LZMA_OK || result == LZMA_STREAM_END) ? None : DecompressionError;
}

Error zstdFrame(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    struct Free {
        void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
    };
    thread_local std::unique_ptr<ZSTD_DStream, Free> stream(ZSTD_createDStream());
    if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get())))
        return DecompressionError;
    ZSTD_inBuffer input{in, inLength, 0};
    ZSTD_outBuffer output{out, outLength, 0};
    while (output.pos < output.size) {
        const std::size_t before = input.pos + output.pos;
        const std::size_t result = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(result))
            return DecompressionError;
        if (input.pos + output.pos == before)
            break;
    }
    return output.pos == outLength ? None : DecompressionError;
}

Error huffman(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    BitReader bits(in, inLength);
    Huffman code(256, 16);
    if (!code.importHuffman(bits))
        return DecompressionError;
    for (std::size_t i = 0; i < outLength; ++i) {
        int symbol = 0;
        if (!code.decode(bits, symbol))
            return DecompressionError;
        out[i] = static_cast<std::uint8_t>(symbol);
    }
    return None;
}

// FLAC frames without the stream header: the decoder is handed a header made here (16-bit stereo at
// 44100 Hz with the writer's block size) followed by the frames. `consumed` receives how many bytes
// of the input the frames took, so that data stored after them can be found.
class FlacFrames {
public:
    FlacFrames(const std::uint8_t* in, std::size_t inLength, std::uint32_t blockSize)
    {
        static const std::uint8_t kMarker[8] = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
        std::memcpy(m_header.data(), kMarker, sizeof kMarker);
        std::uint8_t* info = m_header.data() + sizeof kMarker;
        info[0] = static_cast<std::uint8_t>(blockSize >> 8);
        info[1] = static_cast<std::uint8_t>(blockSize);
        info[2] = info[0];
        info[3] = info[1];
        const std::uint64_t format =
            (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36);
        for (int i = 0; i < 8; ++i)
            info[10 + i] = static_cast<std::uint8_t>(format >> (56 - 8 * i));
        m_in = in;
        m_inLength = inLength;
    }

    // Decodes `frames` stereo sample pairs as 16-bit samples into out, big- or little-endian.
    Error decode(std::uint8_t* out, std::size_t frames, bool bigEndian, std::size_t& consumed)
    {
        struct Free {
            void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
        };
        std::unique_ptr<FLAC__StreamDecoder, Free> decoder(FLAC__stream_decoder_new());
        if (!decoder)
            return DecompressionError;
        m_out = out;
        m_wanted = frames;
        m_done = 0;
        m_bigEndian = bigEndian;
        m_failed = false;
        if (FLAC__stream_decoder_init_stream(decoder.get(), &FlacFrames::read, nullptr, &FlacFrames::tell, nullptr,
                                             &FlacFrames::eof, &FlacFrames::write, nullptr, &FlacFrames::error, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return DecompressionError;
        while (m_done < m_wanted && !m_failed) {
            if (!FLAC__stream_decoder_process_single(decoder.get()))
                break;
            const auto state = FLAC__stream_decoder_get_state(decoder.get());
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                break;
        }
        FLAC__uint64 position = 0;
        const bool known = FLAC__stream_decoder_get_decode_position(decoder.get(), &position);
        FLAC__stream_decoder_finish(decoder.get());
        if (m_failed || m_done != m_wanted || !known || position < m_header.size()
            || position - m_header.size() > m_inLength)
            return DecompressionError;
        consumed = static_cast<std::size_t>(position - m_header.size());
        return None;
    }

private:
    std::size_t total() const { return m_header.size() + m_inLength; }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* self)
    {
        auto* f = static_cast<FlacFrames*>(self);
        std::size_t n = 0;
        while (n < *bytes && f->m_read < f->total()) {
            const std::size_t at = f->m_read;
            if (at < f->m_header.size()) {
                const std::size_t take = std::min(*bytes - n, f->m_header.size() - at);
                std::memcpy(buffer + n, f->m_header.data() + at, take);
                n += take;
                f->m_read += take;
            } else {
                const std::size_t from = at - f->m_header.size();
                const std::size_t take = std::min(*bytes - n, f->m_inLength - from);
                std::memcpy(buffer + n, f->m_in + from, take);
                n += take;
                f->m_read += take;
            }
        }
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
    {
        *offset = static_cast<FlacFrames*>(self)->m_read;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* self)
    {
        auto* f = static_cast<FlacFrames*>(self);
        return f->m_read >= f->total();
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self)
    {
        auto* f = static_cast<FlacFrames*>(self);
        const std::size_t samples = frame->header.blocksize;
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || samples > f->m_wanted - f->m_done) {
            f->m_failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        std::uint8_t* out = f->m_out + f->m_done * 4;
        for (std::size_t i = 0; i < samples; ++i) {
            for (int channel = 0; channel < 2; ++channel) {
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(buffer[channel][i]));
                out[0] = static_cast<std::uint8_t>(f->m_bigEndian ? v >> 8 : v);
                out[1] = static_cast<std::uint8_t>(f->m_bigEndian ? v : v >> 8);
                out += 2;
            }
        }
        f->m_done += samples;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        static_cast<FlacFrames*>(self)->m_failed = true;
    }

    std::array<std::uint8_t, 42> m_header{}; // the marker, a block header and the stream information
    const std::uint8_t* m_in = nullptr;
    std::size_t m_inLength = 0;
    std::size_t m_read = 0;
    std::uint8_t* m_out = nullptr;
    std::size_t m_wanted = 0;
    std::size_t m_done = 0;
    bool m_bigEndian = false;
    bool m_failed = false;
};

std::uint32_t flacBlockSize(std::size_t bytes, std::size_t limit)
{
    std::size_t size = bytes / 4;
    while (size > limit)
        size /= 2;
    return static_cast<std::uint32_t>(size);
}

Error flacHunk(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    if (inLength < 1 || (in[0] != 'L' && in[0] != 'B') || outLength % 4 != 0)
        return DecompressionError;
    FlacFrames frames(in + 1, inLength - 1, flacBlockSize(outLength, 2048));
    std::size_t consumed = 0;
    return frames.decode(out, outLength / 4, in[0] == 'B', consumed);
}

// Per-thread buffers of the CD wrappers: the frames' sector data and subcode apart.
std::vector<std::uint8_t>& cdBuffer()
{
    thread_local std::vector<std::uint8_t> buffer;
    return buffer;
}

void interleaveCd(const std::uint8_t* sectors, const std::uint8_t* subcode, std::size_t frames, std::uint8_t* out)
{
    for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(out + f * kCdFrameBytes, sectors + f * kCdSectorBytes, kCdSectorBytes);
        std::memcpy(out + f * kCdFrameBytes + kCdSectorBytes, subcode + f * kCdSubcodeBytes, kCdSubcodeBytes);
    }
}

// cdzl, cdlz, cdzs: a bitmap of frames whose sync and parity were dropped, the length of the coded
// sector data, the sector data, then the subcode.
Error cdWrapped(std::uint32_t sectorCodec, std::uint32_t subcodeCodec, const std::uint8_t* in, std::size_t inLength,
                std::uint8_t* out, std::size_t outLength)
{
    if (outLength % kCdFrameBytes != 0)
        return DecompressionError;
    const std::size_t frames = outLength / kCdFrameBytes;
    const std::size_t lengthBytes = outLength < 65536 ? 2 : 3;
    const std::size_t eccBytes = (frames + 7) / 8;
    const std::size_t headerBytes = eccBytes + lengthBytes;
    if (inLength < headerBytes)
        return DecompressionError;
    std::size_t sectorLength = (std::size_t(in[eccBytes]) << 8) | in[eccBytes + 1];
    if (lengthBytes == 3)
        sectorLength = (sectorLength << 8) | in[eccBytes + 2];
    if (sectorLength > inLength - headerBytes)
        return DecompressionError;
    std::vector<std::uint8_t>& buffer = cdBuffer();
    buffer.resize(frames * (kCdSectorBytes + kCdSubcodeBytes));
    std::uint8_t* sectors = buffer.data();
    std::uint8_t* subcode = sectors + frames * kCdSectorBytes;
    Error e = decompress(sectorCodec, in + headerBytes, sectorLength, sectors, frames * kCdSectorBytes);
    if (e != None)
        return e;
    e = decompress(subcodeCodec, in + headerBytes + sectorLength, inLength - headerBytes - sectorLength, subcode,
                   frames * kCdSubcodeBytes);
    if (e != None)
        return e;
    interleaveCd(sectors, subcode, frames, out);
    for (std::size_t f = 0; f < frames; ++f)
        if (in[f / 8] & (1u << (f % 8)))
            regenerateEcc(out + f * kCdFrameBytes);
    return None;
}

// cdfl: the sector data as big-endian 16-bit stereo FLAC, then the subcode deflated.
Error cdFlac(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength)
{
    if (outLength % kCdFrameBytes != 0)
        return DecompressionError;
    const std::size_t frames = outLength / kCdFrameBytes;
    std::vector<std::uint8_t>& buffer = cdBuffer();
    buffer.resize(frames * (kCdSectorBytes + kCdSubcodeBytes));
    std::uint8_t* sectors = buffer.data();
    std::uint8_t* subcode = sectors + frames * kCdSectorBytes;
    FlacFrames flac(in, inLength, flacBlockSize(frames * kCdSectorBytes, kCdSectorBytes));
    std::size_t consumed = 0;
    Error e = flac.decode(sectors, frames * kCdSectorBytes / 4, true, consumed);
    if (e != None)
        return e;
    e = inflateRaw(in + consumed, inLength - consumed, subcode, frames * kCdSubcodeBytes);
    if (e != None)
        return e;
    interleaveCd(sectors, subcode, frames, out);
    return None;
}

// Arithmetic in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
inline std::uint8_t times2(std::uint8_t v) { return static_cast<std::uint8_t>((v << 1) ^ ((v >> 7) * 0x1D)); }

const std::array<std::uint8_t, 256>& divideBy3()
{
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[static_cast<std::uint8_t>(times2(static_cast<std::uint8_t>(v)) ^ v)] = static_cast<std::uint8_t>(v);
        return t;
    }();
    return table;
}

// Eight GF(2^8) doublings at once, one per byte of the word.
inline std::uint64_t times2x8(std::uint64_t x)
{
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (((x >> 7) & 0x0101010101010101ull) * 0x1D);
}

inline std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The byte offsets of the 26 two-byte words that the second parity's diagonals take at step i.
const std::array<std::array<std::uint16_t, 26>, 43>& qWordOffsets()
{
    static const auto table = [] {
        std::array<std::array<std::uint16_t, 26>, 43> t{};
        for (int i = 0; i < 43; ++i)
            for (int n = 0; n < 26; ++n)
                t[i][n] = static_cast<std::uint16_t>(12 + 2 * ((44 * i + 43 * n) % 1118));
        return t;
    }();
    return table;
}

// Sums `count` vectors of components read eight at a time (row r of vector j at rows[r] + j)
// into the parity pairs p0 = (2W + S) / 3 and p1 = S + p0.
template <int Words, typename Rows>
void parity(Rows rows, int count, int vectors, std::uint8_t* p0, std::uint8_t* p1)
{
    std::uint64_t weighted[Words] = {}, plain[Words] = {};
    for (int r = 0; r < count; ++r) {
        const std::uint8_t* line = rows(r);
        for (int w = 0; w < Words; ++w) {
            const std::uint64_t v = load64(line + 8 * w);
            weighted[w] = times2x8(weighted[w] ^ v);
            plain[w] ^= v;
        }
    }
    std::uint8_t wBytes[8 * Words], sBytes[8 * Words];
    std::memcpy(wBytes, weighted, sizeof wBytes);
    std::memcpy(sBytes, plain, sizeof sBytes);
    const auto& divide = divideBy3();
    for (int j = 0; j < vectors; ++j) {
        const std::uint8_t first = divide[times2(wBytes[j]) ^ sBytes[j]];
        p0[j] = first;
        p1[j] = static_cast<std::uint8_t>(sBytes[j] ^ first);
    }
}

} // namespace

// Each parity pair p0, p1 makes the plain sum and the sum weighted by powers of 2 vanish over its
// components followed by p0 and p1.
void regenerateEcc(std::uint8_t* sector)
{
    static const std::uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector, kSync, sizeof kSync);
    // P: 86 columns of 24 rows over bytes 12..2075, a row at a time (the last word of a row reaches
    // two bytes into the next; those sums are dropped).
    std::uint8_t p0[88], p1[88];
    parity<11>([sector](int row) { return sector + 12 + 86 * row; }, 24, 86, p0, p1);
    std::memcpy(sector + 2076, p0, 86);
    std::memcpy(sector + 2076 + 86, p1, 86);
    // Q: 52 diagonals of 43 bytes over bytes 12..2247, P included; each step gathers its 26 words.
    const auto& q = qWordOffsets();
    std::uint8_t gathered[56] = {};
    std::uint8_t q0[56], q1[56];
    parity<7>(
        [&](int i) {
            for (int n = 0; n < 26; ++n)
                std::memcpy(gathered + 2 * n, sector + q[i][n], 2);
            return static_cast<const std::uint8_t*>(gathered);
        },
        43, 52, q0, q1);
    std::memcpy(sector + 2248, q0, 52);
    std::memcpy(sector + 2248 + 52, q1, 52);
}

Error decompress(std::uint32_t codec, const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                 std::size_t outLength)
{
    switch (codec) {
    case tag("zlib"): return inflateRaw(in, inLength, out, outLength);
    case tag("lzma"): return lzmaRaw(in, inLength, out, outLength);
    case tag("zstd"): return zstdFrame(in, inLength, out, outLength);
    case tag("huff"): return huffman(in, inLength, out, outLength);
    case tag("flac"): return flacHunk(in, inLength, out, outLength);
    case tag("cdzl"): return cdWrapped(tag("zlib"), tag("zlib"), in, inLength, out, outLength);
    case tag("cdlz"): return cdWrapped(tag("lzma"), tag("zlib"), in, inLength, out, outLength);
    case tag("cdzs"): return cdWrapped(tag("zstd"), tag("zstd"), in, inLength, out, outLength);
    case tag("cdfl"): return cdFlac(in, inLength, out, outLength);
    default: return CodecError;
    }
}

} // namespace quorel::chd::detail
