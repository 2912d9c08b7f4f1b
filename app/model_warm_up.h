// ModelWarmUp: opens the photograph pipeline's model sessions on a background thread while the
// main window starts, so that the user's first match finds them open instead of paying for
// their creation. The sessions are kept by face/face_models.h, which still checks the model
// files' identity at every match: a file changed or missing by then is reported by the match as
// always. The warm-up itself says nothing, also when it fails (the first match then opens the
// models, and reports what goes wrong, as it does without a warm-up).
#pragma once

#include <thread>

class ModelWarmUp {
public:
    // Starts the thread; when no thread can be started, nothing happens (the first match opens
    // the models).
    ModelWarmUp();
    // Waits until the thread has finished (at most the time the sessions take to open).
    ~ModelWarmUp();
    ModelWarmUp(const ModelWarmUp&) = delete;
    ModelWarmUp& operator=(const ModelWarmUp&) = delete;

private:
    std::thread thread_;
};
