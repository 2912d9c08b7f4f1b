#include "app/model_warm_up.h"

#include <system_error>
#include <vector>

#include "core/log.h"
#include "face/photo_pipeline.h"

ModelWarmUp::ModelWarmUp()
{
    try {
        thread_ = std::thread([] {
            // Whatever the models say while opening is held and dropped: a failure here is the
            // first match's to report.
            std::vector<HeldLogRecord> quiet;
            const LogHold hold(quiet);
            try {
                OpenPhotoFaceModels();
            } catch (...) {}
        });
    } catch (const std::system_error&) {}
}

ModelWarmUp::~ModelWarmUp()
{
    if (thread_.joinable())
        thread_.join();
}
