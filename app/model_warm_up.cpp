#include "app/model_warm_up.h"

#include <system_error>
#include <vector>

#include "face/face_log.h"
#include "face/photo_pipeline.h"

ModelWarmUp::ModelWarmUp()
{
    try {
        thread_ = std::thread([this] {
            // Whatever the models say while opening is held and dropped: a failure here is the
            // first match's to report.
            std::vector<HeldFaceLogRecord> quiet;
            {
                const FaceLogHold hold(quiet);
                try {
                    opened_ = OpenPhotoFaceModels() != nullptr;
                } catch (...) {
                    opened_ = false;
                }
            }
            finished_ = true;
        });
    } catch (const std::system_error&) {
        finished_ = true;
    }
}

ModelWarmUp::~ModelWarmUp() { Wait(); }

void ModelWarmUp::Wait()
{
    if (thread_.joinable())
        thread_.join();
}
