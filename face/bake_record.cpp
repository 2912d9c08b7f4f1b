/*
 * Records what produced a baked texture and checks later whether a new bake request would give the
 * same result. BitmapFingerprint hashes a bitmap's type, size, depth, masks, palette, transparency
 * table and the pixel bytes of each scanline. RecordBake is called after a bake: it copies every
 * input array and stores the source and texture pointers with their fingerprints. BakeStillHolds
 * compares a later request against that record and fails on any change of pointer, size, array
 * byte or pixel.
 */
#include "face/bake_record.h"

#include <cstring>

#include "face/bake_mapper.h"

namespace {

// Multiply-xorshift mixing over 64-bit words in four independent lanes (so the loop is not one
// long dependency chain); the tail bytes and the lanes are folded in at the end. Not a
// cryptographic hash: it tells changed pixels from unchanged ones.
class Fingerprint {
public:
    // Whole 32-byte blocks feed all four lanes; remaining words go into lane 1, and the last bytes
    // are zero-padded into lane 0 with their count in the top byte. For 45 bytes, that is one
    // block, one word and a 5-byte tail tagged 5 << 56.
    void Add(const void* data, size_t bytes)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        std::uint64_t w[4];
        while (bytes >= sizeof w) {
            std::memcpy(w, p, sizeof w);
            for (int k = 0; k < 4; ++k)
                lane_[k] = Mix(lane_[k] ^ w[k]);
            p += sizeof w;
            bytes -= sizeof w;
        }
        // Up to 31 bytes are left: whole words first, then the last few bytes.
        while (bytes >= sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            lane_[1] = Mix(lane_[1] ^ word);
            p += sizeof word;
            bytes -= sizeof word;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, p, bytes);
        lane_[0] = Mix(lane_[0] ^ tail ^ (std::uint64_t(bytes) << 56));
    }
    void Add(std::uint64_t value) { Add(&value, sizeof value); }
    std::uint64_t Value() const
    {
        // A zero result becomes 1, so a real bitmap never shares the 0 that BitmapFingerprint
        // gives a null bitmap.
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (std::uint64_t lane : lane_)
            h = Mix(h ^ lane);
        return h == 0 ? 1 : h;
    }

private:
    static std::uint64_t Mix(std::uint64_t x)
    {
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 31;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 29);
    }
    std::uint64_t lane_[4] = {1, 2, 3, 4};
};

template <typename T>
void CopyArray(std::vector<T>& to, const std::vector<T>* from)
{
    // A null array leaves an empty copy, matching how SameArray treats null.
    if (from != nullptr)
        to = *from;
    else
        to.clear();
}

// Equal sizes and equal bytes (a null array counts as empty).
template <typename T>
bool SameArray(const std::vector<T>& recorded, const std::vector<T>* given)
{
    const size_t n = given != nullptr ? given->size() : 0;
    // The comparison is bytewise, so two NaNs with equal bits count as equal, while 0.0 and -0.0
    // count as different.
    return recorded.size() == n && (n == 0 || std::memcmp(recorded.data(), given->data(), n * sizeof(T)) == 0);
}

}  // namespace

std::uint64_t BitmapFingerprint(FIBITMAP* bitmap)
{
    if (bitmap == nullptr)
        return 0;
    Fingerprint f;
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    f.Add(std::uint64_t(FreeImage_GetImageType(bitmap)));
    // Width goes in the high half and height in the low half, so 100 x 200 and 200 x 100 hash
    // differently.
    f.Add(std::uint64_t(width) << 32 | height);
    f.Add(std::uint64_t(FreeImage_GetBPP(bitmap)));
    f.Add(std::uint64_t(FreeImage_GetRedMask(bitmap)) << 32 | FreeImage_GetGreenMask(bitmap));
    f.Add(std::uint64_t(FreeImage_GetBlueMask(bitmap)));
    const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    const unsigned colours = palette != nullptr ? FreeImage_GetColorsUsed(bitmap) : 0;
    f.Add(std::uint64_t(colours));
    if (colours > 0)
        f.Add(palette, colours * sizeof(RGBQUAD));
    const unsigned transparent = FreeImage_GetTransparencyCount(bitmap);
    f.Add(std::uint64_t(FreeImage_IsTransparent(bitmap) ? 1 : 0) << 32 | transparent);
    if (transparent > 0 && FreeImage_GetTransparencyTable(bitmap) != nullptr)
        f.Add(FreeImage_GetTransparencyTable(bitmap), transparent);
    // FreeImage_GetLine counts only the pixel bytes of a scanline, so padding up to the pitch
    // never affects the fingerprint.
    const unsigned line = FreeImage_GetLine(bitmap);
    if (FreeImage_HasPixels(bitmap)) {
        for (unsigned r = 0; r < height; ++r)
            f.Add(FreeImage_GetScanLine(bitmap, int(r)), line);
    }
    return f.Value();
}

void RecordBake(BakeRecord& record, const BakeOptions& input, FIBITMAP* texture)
{
    // Clearing first means a failed bake with a null texture leaves the record invalid.
    record.Clear();
    if (texture == nullptr)
        return;
    record.source = input.source;
    // The fingerprint is kept alongside the pointer, so pixels changed in place in the same
    // FIBITMAP are still detected.
    record.sourceFingerprint = BitmapFingerprint(input.source);
    CopyArray(record.sourceU, input.sourceU);
    CopyArray(record.sourceV, input.sourceV);
    CopyArray(record.targetU, input.targetU);
    CopyArray(record.targetV, input.targetV);
    CopyArray(record.weights, input.weights);
    for (int c = 0; c < 3; ++c)
        CopyArray(record.corner[c], input.corner[c]);
    record.width = input.width;
    record.height = input.height;
    record.texture = texture;
    record.textureFingerprint = BitmapFingerprint(texture);
    record.valid = true;
}

bool BakeStillHolds(const BakeRecord* kept, const BakeOptions& input, FIBITMAP* texture)
{
    if (kept == nullptr)
        return false;
    const BakeRecord& record = *kept;
    // The cheap pointer and size checks run first, then the array compares, and last the
    // fingerprints, which read every scanline.
    if (!record.valid || texture == nullptr || texture != record.texture || input.source != record.source ||
        input.width != record.width || input.height != record.height)
        return false;
    if (!SameArray(record.sourceU, input.sourceU) || !SameArray(record.sourceV, input.sourceV) ||
        !SameArray(record.targetU, input.targetU) || !SameArray(record.targetV, input.targetV) ||
        !SameArray(record.weights, input.weights))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (!SameArray(record.corner[c], input.corner[c]))
            return false;
    }
    // Both bitmaps are rehashed here, which catches edits to the source photograph and to the kept
    // texture alike.
    return BitmapFingerprint(input.source) == record.sourceFingerprint &&
           BitmapFingerprint(texture) == record.textureFingerprint;
}
