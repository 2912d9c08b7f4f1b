// Which packets show a picture: VP8's show_frame bit, MPEG-4 Part 2's vop_coded bit behind a
// time increment whose width the layer header gives, packed streams, and packets too short or
// malformed to tell (they show one).
#include "video/shown_pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes from a string of '0' and '1' (spaces ignored), padded with 1s to a whole byte, after a
// start code 00 00 01 <code>.
Bytes WithStartCode(std::uint8_t code, const std::string& bits)
{
    Bytes bytes = {0x00, 0x00, 0x01, code};
    std::string clean;
    for (const char c : bits) {
        if (c == '0' || c == '1')
            clean += c;
    }
    while (clean.size() % 8 != 0)
        clean += '1';
    for (size_t i = 0; i < clean.size(); i += 8)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(clean.substr(i, 8), nullptr, 2)));
    return bytes;
}

// A video object layer header with vop_time_increment_resolution `resolution`: random access 0,
// object type 1, no layer identifier, square pixels, no control parameters, rectangular.
Bytes Layer(unsigned resolution, bool identifier = false, bool extendedPar = false, bool control = false)
{
    std::string bits = "0 00000001";
    bits += identifier ? "1 0010 001" : "0";
    bits += extendedPar ? "1111 00000010 00000011" : "0001";
    bits += control ? "1 01 0 1 000000000000001 1 000000000000001 1 000000000000001 1 001 00000000001 1 "
                      "000000000000001 1"
                    : "0";
    bits += "00 1";
    for (int b = 15; b >= 0; --b)
        bits += (resolution >> b) & 1 ? '1' : '0';
    bits += "1";
    return WithStartCode(0x20, bits);
}

// A P-VOP header: modulo time base `seconds` ones, the time increment in `bits` bits, vop_coded.
Bytes Vop(int bits, bool coded, int seconds = 0)
{
    std::string header = "01";
    header += std::string(size_t(seconds), '1') + "0";
    header += "1" + std::string(size_t(bits), '0') + "1";
    header += coded ? "1" : "0";
    header += "0";
    return WithStartCode(0xB6, header);
}

TEST(ShownPictures, Vp8ShowFrameBit)
{
    const Bytes shownKey = {0x50, 0x2a, 0x00, 0x9d, 0x01, 0x2a};
    const Bytes invisible = {0x06, 0x2a, 0x00};
    EXPECT_TRUE(Vp8FrameIsShown(shownKey.data(), shownKey.size()));
    EXPECT_FALSE(Vp8FrameIsShown(invisible.data(), invisible.size()));
    EXPECT_TRUE(Vp8FrameIsShown(invisible.data(), 2)) << "too short to tell";
    EXPECT_TRUE(Vp8FrameIsShown(nullptr, 0));
}

TEST(ShownPictures, Mpeg4TimeIncrementBitsFromTheLayerHeader)
{
    struct Case {
        unsigned resolution;
        int bits;
    } cases[] = {{1, 1}, {2, 1}, {25, 5}, {30000, 15}, {32768, 15}, {32769, 16}, {65535, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        for (const bool variant : {false, true}) {
            const Bytes layer = Layer(c.resolution, variant, variant, variant);
            EXPECT_EQ(Mpeg4TimeIncrementBits(layer.data(), layer.size()), c.bits);
            // Behind a visual object sequence header, as ffmpeg writes them.
            Bytes stream = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09};
            stream.insert(stream.end(), layer.begin(), layer.end());
            EXPECT_EQ(Mpeg4TimeIncrementBits(stream.data(), stream.size()), c.bits);
        }
    }
    const Bytes layer = Layer(25);
    EXPECT_EQ(Mpeg4TimeIncrementBits(layer.data(), layer.size() - 2), 0) << "cut short";
    EXPECT_EQ(Mpeg4TimeIncrementBits(Layer(0).data(), Layer(0).size()), 0) << "no resolution";
    const Bytes vop = Vop(5, true);
    EXPECT_EQ(Mpeg4TimeIncrementBits(vop.data(), vop.size()), 0) << "no layer header";
}

TEST(ShownPictures, Mpeg4VopCodedBit)
{
    for (const int seconds : {0, 2}) {
        const Bytes coded = Vop(5, true, seconds);
        const Bytes notCoded = Vop(5, false, seconds);
        EXPECT_TRUE(ReadMpeg4Vops(coded.data(), coded.size(), 5).coded);
        EXPECT_FALSE(ReadMpeg4Vops(notCoded.data(), notCoded.size(), 5).coded);
        EXPECT_EQ(ReadMpeg4Vops(notCoded.data(), notCoded.size(), 5).count, 1);
        // Without the width of the time increment, or cut short: taken as coded.
        EXPECT_TRUE(ReadMpeg4Vops(notCoded.data(), notCoded.size(), 0).coded);
        EXPECT_TRUE(ReadMpeg4Vops(notCoded.data(), 5, 5).coded);
    }
    const Bytes nothing = {0x12, 0x34, 0x56};
    EXPECT_EQ(ReadMpeg4Vops(nothing.data(), nothing.size(), 5).count, 0);
    EXPECT_TRUE(ReadMpeg4Vops(nothing.data(), nothing.size(), 5).coded);
}

// A stream follows its layer header (from the extradata or from inside the stream) and, once a
// packet held two VOPs (a packed stream), takes every not-coded VOP for the stored picture it
// stands for.
TEST(ShownPictures, FollowsAStream)
{
    const Bytes layer = Layer(25);
    const Bytes notCoded = Vop(5, false);
    Bytes withLayer = layer;
    withLayer.insert(withLayer.end(), notCoded.begin(), notCoded.end());
    Bytes packed = Vop(5, true);
    const Bytes second = Vop(5, true);
    packed.insert(packed.end(), second.begin(), second.end());

    ShownPictures fromExtradata;
    fromExtradata.Start(PictureCodec::Mpeg4, layer.data(), layer.size());
    EXPECT_FALSE(fromExtradata.Shows(notCoded.data(), notCoded.size()));
    EXPECT_TRUE(fromExtradata.Shows(packed.data(), packed.size()));
    EXPECT_TRUE(fromExtradata.Shows(notCoded.data(), notCoded.size())) << "packed: it stands for a picture";

    ShownPictures inStream;
    inStream.Start(PictureCodec::Mpeg4, nullptr, 0);
    EXPECT_TRUE(inStream.Shows(notCoded.data(), notCoded.size())) << "no layer header yet";
    EXPECT_FALSE(inStream.Shows(withLayer.data(), withLayer.size()));
    EXPECT_FALSE(inStream.Shows(notCoded.data(), notCoded.size()));

    ShownPictures other;
    other.Start(PictureCodec::Other, layer.data(), layer.size());
    EXPECT_TRUE(other.Shows(notCoded.data(), notCoded.size()));
    const Bytes invisible = {0x06, 0x2a, 0x00};
    EXPECT_TRUE(other.Shows(invisible.data(), invisible.size()));
    ShownPictures vp8;
    vp8.Start(PictureCodec::Vp8, nullptr, 0);
    EXPECT_FALSE(vp8.Shows(invisible.data(), invisible.size()));
}

}  // namespace
