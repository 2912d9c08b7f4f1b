/*
 * Gathers what a genface call depends on and compares it with a stored record, so that a repeated
 * match with unchanged inputs can reuse the recorded face. FaceMatchInputsNow takes the inputs at
 * call time, operator== compares every field, and FaceMatchStillHolds accepts a record only for
 * recordable inputs.
 */
#include "face/face_match_record.h"

#include "face/bake_record.h"
#include "face/face_models.h"
#include "face/onnx_model.h"

bool FaceMatchInputs::operator==(const FaceMatchInputs& o) const
{
    return recordable == o.recordable && source == o.source && sourceFingerprint == o.sourceFingerprint &&
           models == o.models && modelThreads == o.modelThreads && trianglePath == o.trianglePath &&
           triangles == o.triangles;
}

FaceMatchInputs FaceMatchInputsNow(FIBITMAP* source, const PhotoPipelineSetup& setup)
{
    FaceMatchInputs now;
    // With a models factory the returned inputs stay default with recordable false, and
    // FaceMatchStillHolds then refuses every record.
    if (setup.openModels)
        return now;
    now.recordable = true;
    now.source = source;
    now.sourceFingerprint = BitmapFingerprint(source);
    now.models = FaceModelFileIdentities();
    now.modelThreads = ModelIntraOpThreads();
    now.trianglePath = setup.trianglePath;
    now.triangles = IdentifyFile(setup.trianglePath);
    return now;
}

bool FaceMatchStillHolds(const FaceMatchRecord* record, const FaceMatchInputs& now)
{
    return record != nullptr && now.recordable && record->inputs == now;
}
