/*
 * Classifies a caught exception by its dynamic type and words its cause for the user, sending
 * OpenCV's own text to the log as a diagnostic.
 */
#include "face/runtime_failure.h"

#include <opencv2/core.hpp>

#include "core/log.h"
#include "face/ort/ort_exception.h"

bool IsFaceModelFailure(const std::exception& e)
{
    return dynamic_cast<const Ort::Exception*>(&e) != nullptr || dynamic_cast<const FaceModelError*>(&e) != nullptr;
}

std::string RuntimeFailureCause(const std::exception& e, const std::string& picture, int cols, int rows)
{
    const auto* opencv = dynamic_cast<const cv::Exception*>(&e);
    if (opencv == nullptr)
        return e.what();
    std::string text = opencv->what();
    // Trailing newlines of OpenCV's text are cut so the diagnostic record holds one clean line.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "OpenCV", text);
    // For example, "the photograph" with cols 640 and rows 480 gives "the photograph (640 x 480
    // pixels)".
    const std::string sized = picture + " (" + std::to_string(cols) + " x " + std::to_string(rows) + " pixels)";
    if (opencv->code == cv::Error::StsNoMem)
        return "not enough memory for " + sized;
    return sized + " could not be processed";
}
