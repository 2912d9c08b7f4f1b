// Which coded packets carry a picture to show. Some codecs store pictures that are decoded but
// never shown as packets of their own, and a decoder gives no frame for them; they are not
// lost frames:
//   - VP8: an invisible frame (an alternate reference made by two-pass encoding), whose frame
//     tag's show_frame bit is 0;
//   - MPEG-4 Part 2: a not-coded VOP (vop_coded 0), which repeats the picture before it. In a
//     "packed" stream (two VOPs in one packet, as DivX and Xvid store B-frames in AVI) the
//     not-coded VOP that follows holds the place of the second one, and the decoder gives the
//     stored picture for it: there every packet shows one.
// Everything else shows a picture. The packet's bytes are read, never trusted: a packet too
// short or malformed to tell is taken to show one.
#pragma once

#include <cstddef>
#include <cstdint>

// Codecs whose packets may hold no picture to show.
enum class PictureCodec { Other, Vp8, Mpeg4 };

// True when a VP8 frame (data, size bytes) is to be shown (its show_frame bit).
bool Vp8FrameIsShown(const std::uint8_t* data, std::size_t size);

// The number of bits of vop_time_increment that the MPEG-4 Part 2 video object layer header in
// `data` (the first one found: a start code 00 00 01 20 to 2F) gives: those that
// vop_time_increment_resolution needs, at least 1. 0 when there is no such header or it is cut
// short.
int Mpeg4TimeIncrementBits(const std::uint8_t* data, std::size_t size);

// What an MPEG-4 Part 2 packet holds: its VOPs (start code 00 00 01 B6) and whether the first
// one is coded. coded is true when it cannot be told (no VOP, too short, timeIncrementBits 0).
struct Mpeg4Vops {
    int count = 0;
    bool coded = true;
};
Mpeg4Vops ReadMpeg4Vops(const std::uint8_t* data, std::size_t size, int timeIncrementBits);

// Follows one stream's packets and says which show a picture.
class ShownPictures {
public:
    // codec, and the stream's extradata (may be null; MPEG-4 keeps its layer header there).
    void Start(PictureCodec codec, const std::uint8_t* extradata, std::size_t extradataSize);
    // True when the packet shows a picture.
    bool Shows(const std::uint8_t* data, std::size_t size);

private:
    PictureCodec codec_ = PictureCodec::Other;
    int timeIncrementBits_ = 0;
    bool packed_ = false;
};
