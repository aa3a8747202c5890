// The host optical drive's reply parsers: the first byte picks the DVD physical-format layers or a
// CD's full TOC, the rest is the reply. A DVD that parses has at least one sector, a layer break
// inside it and a media type the drive knows; a full TOC lists only tracks its reply describes.
#include "fuzz_target.h"

#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include <cstring>
#include <vector>

namespace {

DvdPhysicalLayer LayerFrom(const std::uint8_t* bytes)
{
    DvdPhysicalLayer layer;
    layer.nlayers = bytes[0] & 3;
    layer.track_path = (bytes[0] >> 2) & 1;
    const auto u24 = [&](int at) {
        return (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    };
    layer.start_sector = u24(1);
    layer.end_sector = u24(4);
    layer.end_sector_l0 = u24(7);
    return layer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    data++;
    size--;

    if (selector & 1) {
        if (size < 10)
            return 0;
        const DvdPhysicalLayer layer0 = LayerFrom(data);
        DvdPhysicalLayer layer1;
        const bool has_layer1 = size >= 20;
        if (has_layer1)
            layer1 = LayerFrom(data + 10);
        s32 media = -5;
        u32 sectors = 0;
        u32 layer_break = 0;
        if (ParseDVDLayers(layer0, has_layer1 ? &layer1 : nullptr, &media, &sectors, &layer_break)) {
            if (media < 0 || media > 2)
                quorel::fuzz::broken("cdvd drive replies: a media type the drive does not know");
            if (sectors == 0)
                quorel::fuzz::broken("cdvd drive replies: a DVD without sectors");
            if (media > 0 && layer_break >= sectors)
                quorel::fuzz::broken("cdvd drive replies: a layer break outside the disc");
        }
        return 0;
    }

    std::vector<toc_entry> toc;
    u32 sectors = 0;
    if (ParseFullTOC(data, size, &toc, &sectors)) {
        if (toc.size() * 11 + 4 > size)
            quorel::fuzz::broken("cdvd drive replies: more tracks than the reply holds");
        for (const toc_entry& entry : toc) {
            if (entry.track >= 0xA0 || (entry.control & 0x0F) != 1)
                quorel::fuzz::broken("cdvd drive replies: a track entry from a descriptor that is none");
        }
    }
    return 0;
}
