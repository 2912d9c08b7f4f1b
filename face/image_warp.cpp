#include "face/image_warp.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

// Pixels added on each side of the picture part a piece samples: linear interpolation reads
// the pixel at a position and the one after it, and OpenCV rounds positions to 1/1024 pixel.
constexpr double kSampleMargin = 2.0;

// The part of the picture (rows x cols) that the output pixels of `piece` sample through
// outputToImage, with the margin; clipped to the picture, so possibly empty.
cv::Rect SampledPart(const cv::Matx23d& outputToImage, const cv::Rect& piece, int rows, int cols)
{
    const double xs[2] = {double(piece.x), double(piece.x + piece.width - 1)};
    const double ys[2] = {double(piece.y), double(piece.y + piece.height - 1)};
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    for (double x : xs) {
        for (double y : ys) {
            const double u = outputToImage(0, 0) * x + outputToImage(0, 1) * y + outputToImage(0, 2);
            const double v = outputToImage(1, 0) * x + outputToImage(1, 1) * y + outputToImage(1, 2);
            minX = std::min(minX, u);
            maxX = std::max(maxX, u);
            minY = std::min(minY, v);
            maxY = std::max(maxY, v);
        }
    }
    // In doubles until clipped: positions far outside the picture stay out of the int range.
    const double left = std::clamp(std::floor(minX) - kSampleMargin, 0.0, double(cols));
    const double right = std::clamp(std::floor(maxX) + 1.0 + kSampleMargin, 0.0, double(cols));
    const double top = std::clamp(std::floor(minY) - kSampleMargin, 0.0, double(rows));
    const double bottom = std::clamp(std::floor(maxY) + 1.0 + kSampleMargin, 0.0, double(rows));
    if (!(right > left) || !(bottom > top))
        return {};
    return cv::Rect(int(left), int(top), int(right - left), int(bottom - top));
}

// Fills `piece` of `output` from the part of the picture it samples, splitting the piece in
// halves (along its longer side) until that part is small enough for OpenCV.
void WarpPiece(const cv::Mat& image, const cv::Matx23d& outputToImage, const cv::Rect& piece, cv::Mat& output)
{
    cv::Mat target = output(piece);
    const cv::Rect part = SampledPart(outputToImage, piece, image.rows, image.cols);
    if (part.empty()) {
        target.setTo(cv::Scalar::all(0));
        return;
    }
    if (WarpTakesWhole(part.height, part.width) && WarpTakesWhole(piece.height, piece.width)) {
        // Piece pixel (x, y) is output pixel (piece.x + x, piece.y + y); its position in the
        // part is its picture position less the part's corner.
        const cv::Matx23d& m = outputToImage;
        const cv::Matx23d pieceToPart(m(0, 0), m(0, 1), m(0, 0) * piece.x + m(0, 1) * piece.y + m(0, 2) - part.x,
                                      m(1, 0), m(1, 1), m(1, 0) * piece.x + m(1, 1) * piece.y + m(1, 2) - part.y);
        cv::warpAffine(image(part), target, pieceToPart, piece.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
        return;
    }
    // A single output pixel samples a few picture pixels only, so the halving ends.
    CV_Assert(piece.width > 1 || piece.height > 1);
    cv::Rect first = piece, second = piece;
    if (piece.width >= piece.height) {
        first.width = piece.width / 2;
        second.x += first.width;
        second.width -= first.width;
    } else {
        first.height = piece.height / 2;
        second.y += first.height;
        second.height -= first.height;
    }
    WarpPiece(image, outputToImage, first, output);
    WarpPiece(image, outputToImage, second, output);
}

}  // namespace

cv::Mat WarpAffineLinear(const cv::Mat& image, const cv::Matx23d& imageToOutput, cv::Size size)
{
    cv::Mat output;
    if (image.empty() || size.width <= 0 || size.height <= 0)
        return output;
    if (WarpTakesWhole(image.rows, image.cols) && WarpTakesWhole(size.height, size.width)) {
        cv::warpAffine(image, output, cv::Mat(imageToOutput), size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
        return output;
    }
    // The inverse as cv::warpAffine takes it (all zero for a map that cannot be inverted).
    cv::Matx23d outputToImage;
    cv::invertAffineTransform(imageToOutput, outputToImage);
    output.create(size, image.type());
    WarpPiece(image, outputToImage, cv::Rect(0, 0, size.width, size.height), output);
    return output;
}
