// BakeRecord: what a record's texture was baked from, so that a bake asked again with the very
// same inputs keeps that texture instead of drawing it anew (Calculate Merge re-bakes every
// image with the weights the match gave it; Regenerate Texture after a match does the same).
//
// Contents
//   BakeRecord          the inputs of one bake and the texture it made
//   RecordBake          fills a record after a bake
//   BakeStillHolds      true when a bake of these inputs would give the recorded texture
//   BitmapFingerprint   64-bit fingerprint of a bitmap's type, size, palette and pixels
//
// A bake is a pure function of its inputs (photograph pixels, coordinates, weights, triangles,
// size), so keeping the texture gives the same bytes as baking again. Coordinates and weights
// are compared bit for bit (-0 and 0 differ, NaN equals only the same NaN); the photograph by
// pointer and fingerprint; the texture by pointer and fingerprint, so a texture that was
// replaced or painted since is baked again. A bake that sent a message is never recorded, so a
// reused bake never owes one. GUI-free.
#pragma once

#include <cstdint>
#include <vector>

struct BakeOptions;  // face/bake_mapper.h
struct FIBITMAP;

struct BakeRecord {
    bool valid = false;                // false: nothing recorded (every check fails)
    const FIBITMAP* source = nullptr;  // the photograph baked
    std::uint64_t sourceFingerprint = 0;
    std::vector<double> sourceU, sourceV, targetU, targetV, weights;  // copies of the arrays
    std::vector<int> corner[3];
    int width = 0;
    int height = 0;
    const FIBITMAP* texture = nullptr;  // the texture the bake made
    std::uint64_t textureFingerprint = 0;

    void Clear() { *this = BakeRecord(); }
};

// Records the bake of input that made texture (not null; else the record is cleared).
void RecordBake(BakeRecord& record, const BakeOptions& input, FIBITMAP* texture);

// True when record is not null and valid, texture is the recorded one with unchanged pixels,
// and input names the same photograph (same pixels) with arrays and size equal bit for bit to
// the recorded ones. The log sink of input is not compared.
bool BakeStillHolds(const BakeRecord* record, const BakeOptions& input, FIBITMAP* texture);

// A fingerprint of everything a conversion of bitmap reads: image type, width, height, bits per
// pixel, colour masks, palette, transparency table and the bytes of every scanline (row
// padding excluded). 0 for a null bitmap.
std::uint64_t BitmapFingerprint(FIBITMAP* bitmap);
