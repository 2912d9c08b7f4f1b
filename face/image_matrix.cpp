/*
 * Copies FreeImage bitmaps into OpenCV matrices; FreeImageToBgr converts the bitmap to 24-bit
 * first and then reuses FreeImageToMat's copy.
 */
#include "face/image_matrix.h"

cv::Mat FreeImageToMat(FIBITMAP* bitmap)
{
    if (!bitmap || !FreeImage_HasPixels(bitmap) || FreeImage_GetImageType(bitmap) != FIT_BITMAP) {
        return cv::Mat();
    }
    int type;
    switch (FreeImage_GetBPP(bitmap)) {
    case 8:
        type = CV_8UC1;
        break;
    case 24:
        type = CV_8UC3;
        break;
    case 32:
        type = CV_8UC4;
        break;
    default:
        return cv::Mat();
    }
    const int width = int(FreeImage_GetWidth(bitmap));
    const int height = int(FreeImage_GetHeight(bitmap));
    if (width == 0 || height == 0) {
        return cv::Mat();
    }
    // The wrapper borrows the bitmap's pixels with its row pitch, which may include padding; clone
    // gives an owned, continuous copy that stays valid after the bitmap is freed.
    const cv::Mat wrapped(height, width, type, FreeImage_GetBits(bitmap), size_t(FreeImage_GetPitch(bitmap)));
    return wrapped.clone();
}

cv::Mat FreeImageToBgr(FIBITMAP* bitmap)
{
    const BitmapPtr bgr = ConvertToBgr24(bitmap);
    if (!bgr) {
        return cv::Mat();
    }
    return FreeImageToMat(bgr.get());
}
