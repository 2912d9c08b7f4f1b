#include "video/shown_pictures.h"

namespace {

// Reads bits, most significant first; reading past the end sets `ended` and gives zeros.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}
    unsigned Read(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            unsigned bit = 0;
            if (position_ < bits_)
                bit = (data_[position_ / 8] >> (7 - position_ % 8)) & 1u;
            else
                ended = true;
            ++position_;
            value = (value << 1) | bit;
        }
        return value;
    }
    bool ended = false;

private:
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t position_ = 0;
};

// The offset just past the next start code 00 00 01 at or after `from` whose code byte
// satisfies `wanted`, or size when there is none.
template <typename Wanted>
std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from, Wanted wanted)
{
    for (std::size_t i = from; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && wanted(data[i + 3]))
            return i + 4;
    }
    return size;
}

constexpr std::uint8_t kVopStartCode = 0xB6;

}  // namespace

bool Vp8FrameIsShown(const std::uint8_t* data, std::size_t size)
{
    // The frame tag's first byte: key frame (bit 0, inverted), version (bits 1-3), show_frame
    // (bit 4).
    if (data == nullptr || size < 3)
        return true;
    return (data[0] & 0x10) != 0;
}

int Mpeg4TimeIncrementBits(const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr)
        return 0;
    const std::size_t start =
        FindStartCode(data, size, 0, [](std::uint8_t code) { return code >= 0x20 && code <= 0x2F; });
    if (start >= size)
        return 0;
    BitReader bits(data + start, size - start);
    bits.Read(1);  // random_accessible_vol
    bits.Read(8);  // video_object_type_indication
    unsigned verid = 1;
    if (bits.Read(1)) {  // is_object_layer_identifier
        verid = bits.Read(4);
        bits.Read(3);  // video_object_layer_priority
    }
    if (bits.Read(4) == 0xF) {  // aspect_ratio_info: extended pixel aspect ratio
        bits.Read(8);
        bits.Read(8);
    }
    if (bits.Read(1)) {      // vol_control_parameters
        bits.Read(2);        // chroma_format
        bits.Read(1);        // low_delay
        if (bits.Read(1)) {  // vbv_parameters: bit rate, buffer size and occupancy with markers
            bits.Read(16);
            bits.Read(16);
            bits.Read(16);
            bits.Read(3);
            bits.Read(12);
            bits.Read(16);
        }
    }
    const unsigned shape = bits.Read(2);  // video_object_layer_shape
    if (shape == 3 && verid != 1)         // greyscale
        bits.Read(4);
    if (bits.Read(1) != 1)  // marker
        return 0;
    const unsigned resolution = bits.Read(16);  // vop_time_increment_resolution
    if (bits.ended || resolution == 0)
        return 0;
    // Bits for the values 0 to resolution - 1, at least one.
    int count = 1;
    while (count < 16 && (1u << count) < resolution)
        ++count;
    return count;
}

Mpeg4Vops ReadMpeg4Vops(const std::uint8_t* data, std::size_t size, int timeIncrementBits)
{
    Mpeg4Vops vops;
    if (data == nullptr)
        return vops;
    const auto isVop = [](std::uint8_t code) { return code == kVopStartCode; };
    std::size_t first = size;
    for (std::size_t at = FindStartCode(data, size, 0, isVop); at < size; at = FindStartCode(data, size, at, isVop)) {
        if (vops.count++ == 0)
            first = at;
    }
    if (vops.count == 0 || timeIncrementBits <= 0)
        return vops;
    BitReader bits(data + first, size - first);
    bits.Read(2);  // vop_coding_type
    int seconds = 0;
    while (bits.Read(1) == 1 && !bits.ended && ++seconds < 64) {}  // modulo_time_base
    if (bits.Read(1) != 1)                                         // marker
        return vops;
    bits.Read(timeIncrementBits);  // vop_time_increment
    if (bits.Read(1) != 1)         // marker
        return vops;
    const unsigned coded = bits.Read(1);
    if (!bits.ended)
        vops.coded = coded == 1;
    return vops;
}

void ShownPictures::Start(PictureCodec codec, const std::uint8_t* extradata, std::size_t extradataSize)
{
    codec_ = codec;
    packed_ = false;
    timeIncrementBits_ = codec == PictureCodec::Mpeg4 ? Mpeg4TimeIncrementBits(extradata, extradataSize) : 0;
}

bool ShownPictures::Shows(const std::uint8_t* data, std::size_t size)
{
    switch (codec_) {
    case PictureCodec::Vp8:
        return Vp8FrameIsShown(data, size);
    case PictureCodec::Mpeg4: {
        // A layer header may also come inside the stream (without extradata).
        const int bits = Mpeg4TimeIncrementBits(data, size);
        if (bits > 0)
            timeIncrementBits_ = bits;
        const Mpeg4Vops vops = ReadMpeg4Vops(data, size, timeIncrementBits_);
        if (vops.count > 1)
            packed_ = true;
        return vops.coded || packed_;
    }
    case PictureCodec::Other:
        break;
    }
    return true;
}
