#include "face/face_match.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "face/bake_mapper.h"
#include "face/bake_record.h"
#include "face/face_match_record.h"
#include "face/image_io.h"
#include "face/mesh_measures.h"
#include "face/stopwatch.h"

namespace {

using Clock = StageClock;

// Empties what a match rebuilds: positions, texture coordinates, corners, hidden, facing.
void EmptyFace(ObjectMesh& face)
{
    face.x.clear();
    face.y.clear();
    face.z.clear();
    face.facing.clear();
    for (auto& corners : face.cornerVertex)
        corners.clear();
    face.cornerCount.clear();
    face.u.clear();
    face.v.clear();
    face.hidden.clear();
}

// Copies what the pipeline writes into an empty face: positions, texture coordinates, corners,
// hidden, facing (the arrays EmptyFace empties).
void CopyMadeArrays(const ObjectMesh& from, ObjectMesh& to)
{
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.facing = from.facing;
    for (int c = 0; c < 4; ++c)
        to.cornerVertex[c] = from.cornerVertex[c];
    to.cornerCount = from.cornerCount;
    to.u = from.u;
    to.v = from.v;
    to.hidden = from.hidden;
}

std::string TableCountText(size_t entries, size_t vertices)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "The face texture-coordinate table (face_mesh_uvs.txt) has %zu entries for %zu "
                  "face vertices",
                  entries, vertices);
    return text;
}

}  // namespace

int TextureSideFromValue(double value)
{
    if (!(value >= 1.0) || value >= static_cast<double>(INT_MAX) + 1.0)
        return 0;
    return static_cast<int>(value);
}

void MatchImage(const std::vector<SourceImage*>& images, int index, MatchMode mode, const MatchSetup& setup,
                MatchStats* stats)
{
    static const char* kFunction = "MatchImage";
    MatchStats local;
    MatchStats& s = stats ? *stats : local;
    s = MatchStats();

    const int side = TextureSideFromValue(setup.textureSize);
    if (side < 1 || index < 0 || static_cast<size_t>(index) >= images.size() || images[index] == nullptr)
        return;
    s.ran = true;
    s.side = side;
    SourceImage& record = *images[index];
    ObjectMesh& face = record.face;
    const FaceLogSink& log = setup.pipeline.log;

    try {
        // A face made from these very inputs is kept (face/face_match_record.h): the pipeline
        // would make the same face and send the same records, which are sent again.
        FaceMatchInputs inputs = FaceMatchInputsNow(record.source, setup.pipeline);
        const bool keepFace = FaceMatchStillHolds(record.faceMatch.get(), inputs);
        cv::Mat photo;
        if (!keepFace) {
            const cv::Mat stored = FreeImageToBgr(record.source);
            if (!stored.empty())
                cv::flip(stored, photo, 0);
        }

        std::vector<double> keptWeight, keptFacing, keptHidden;
        const size_t before = VertexCountOf(face);
        const bool remember = mode == kMatchRegenerate && before > 0 && face.hidden.size() >= before &&
                              face.facing.size() >= before;
        if (remember) {
            keptWeight.reserve(before);
            keptFacing.reserve(before);
            keptHidden.reserve(before);
            for (size_t i = 0; i < before; ++i) {
                keptWeight.push_back(face.BakeWeight(i));
                keptFacing.push_back(face.facing[i]);
                keptHidden.push_back(face.hidden[i]);
            }
        }

        EmptyFace(face);
        if (keepFace) {
            const FaceMatchRecord& kept = *record.faceMatch;
            CopyMadeArrays(kept.face, face);
            s.pipeline = kept.stats;
            s.pipeline.modelsMs = s.pipeline.detectionMs = s.pipeline.landmarksMs = s.pipeline.geometryMs = 0;
            s.faceKept = true;
            ReplayFaceLog(log, kept.stats.sent);
        } else {
            record.faceMatch.reset();
            auto made = std::make_shared<FaceMatchRecord>();
            made->result = genface(face, photo, setup.pipeline, &s.pipeline);
            if (inputs.recordable) {
                made->inputs = std::move(inputs);
                CopyMadeArrays(face, made->face);
                made->stats = s.pipeline;
                record.faceMatch = std::move(made);
            }
        }

        const size_t n = face.x.size();
        const bool useKept = remember && keptWeight.size() == n;
        std::vector<double> weights(n);
        for (size_t i = 0; i < n; ++i)
            weights[i] = useKept ? keptWeight[i] : face.BakeWeight(i);
        if (useKept && n > 0) {
            face.facing = keptFacing;
            face.hidden = keptHidden;
        }

        static const std::vector<double> kNoTable;
        const std::vector<double>& tableU = setup.uvU ? *setup.uvU : kNoTable;
        const std::vector<double>& tableV = setup.uvV ? *setup.uvV : kNoTable;

        Clock::time_point t = Clock::now();
        BakeOptions bake;
        bake.source = record.source;
        bake.sourceU = &face.u;
        bake.sourceV = &face.v;
        bake.targetU = &tableU;
        bake.targetV = &tableV;
        bake.weights = &weights;
        for (int c = 0; c < 3; ++c)
            bake.corner[c] = &face.cornerVertex[c];
        bake.width = side;
        bake.height = side;
        // A texture baked from these very inputs is kept: baking again would give the same
        // bytes. A bake that sent a message is not recorded, so it is always baked again.
        s.textureKept = BakeStillHolds(record.textureBake, bake, record.texture);
        if (!s.textureKept) {
            record.textureBake.Clear();
            if (record.texture != nullptr) {
                FreeImage_Unload(record.texture);
                record.texture = nullptr;
            }
            bool spoke = false;
            bake.log = [&log, &spoke](const FaceLogRecord& message) {
                spoke = true;
                EmitFaceLog(log, message.level, message.file, message.line, message.function, message.text);
            };
            record.texture = BakeMapper().Bake(bake);
            if (!spoke)
                RecordBake(record.textureBake, bake, record.texture);
        }
        record.baked = 1;
        s.bakeMs = MillisecondsSince(t);

        if (index >= 1 && images[0] != nullptr)
            AlignToReference(face, images[0]->face);

        if (n > 0) {
            const size_t entries = std::min(tableU.size(), tableV.size());
            if (entries != n || tableU.size() != tableV.size())
                TESSAVANT_FACE_LOG(log, wxLOG_Warning, kFunction, TableCountText(entries, n));
            face.u.assign(n, 0.0);
            face.v.assign(n, 0.0);
            for (size_t j = 0; j < n && j < entries; ++j) {
                face.u[j] = tableU[j];
                face.v[j] = tableV[j];
            }
        }
    } catch (const std::exception& e) {
        EmptyFace(face);
        s.runtimeFailure = true;
        s.failure = e.what();
        TESSAVANT_FACE_LOG(log, wxLOG_Error, kFunction, std::string("The face could not be made: ") + e.what());
    } catch (...) {
        EmptyFace(face);
        s.runtimeFailure = true;
        s.failure = "unknown error";
        TESSAVANT_FACE_LOG(log, wxLOG_Error, kFunction, "The face could not be made: unknown error");
    }

    if ((mode == kMatchCurrent || mode == kMatchRegenerate) && setup.ui != nullptr)
        setup.ui->ShowMatched(index);
}

std::string MatchAllProgressText(int index, int count)
{
    return "Matching image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

bool MatchAll(const std::vector<SourceImage*>& images, const MatchSetup& setup, CommandUi& ui,
              std::vector<MatchStats>* stats)
{
    const int count = static_cast<int>(images.size());
    if (stats != nullptr)
        stats->clear();
    for (int i = 0; i < count; ++i) {
        if (!ui.Progress(i, count, MatchAllProgressText(i, count)))
            return false;
        MatchStats s;
        MatchImage(images, i, kMatchAll, setup, &s);
        if (stats != nullptr)
            stats->push_back(s);
    }
    ui.Progress(count, count, "");
    return true;
}

void AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference)
{
    const size_t n = VertexCountOf(mesh);
    if (n == 0 || VertexCountOf(reference) == 0)
        return;
    const cv::Point3d c = MeshCentroid(mesh);
    const cv::Point3d r = MeshCentroid(reference);
    const double e = MeshExtent(mesh);
    const double f = MeshExtent(reference);
    if (!(e > 0.0) || !std::isfinite(e))
        return;
    const double scale = f / e;
    for (size_t i = 0; i < n; ++i) {
        mesh.x[i] = (mesh.x[i] - c.x) * scale + r.x;
        mesh.y[i] = (mesh.y[i] - c.y) * scale + r.y;
        mesh.z[i] = (mesh.z[i] - c.z) * scale + r.z;
    }
}
