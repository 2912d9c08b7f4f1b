/*
 * Matches a face mesh to one source image and bakes its texture in two phases. PrepareMatch only
 * reads the record: it reuses a stored face or runs the pipeline, and reuses or bakes the texture,
 * with everything it logs held in PreparedMatch. CommitMatch then sends the held messages and
 * moves the face, face record and texture into the record, aligns the face to image 0's face and
 * fills its texture coordinates from the table. MatchImage calls the two in that order with the
 * same images and index; a PreparedMatch whose stats.ran is false makes CommitMatch do nothing.
 */
#include "face/face_match.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "core/geometry/mesh_measures.h"
#include "core/image_io.h"
#include "core/stopwatch.h"
#include "face/bake_mapper.h"
#include "face/bake_record.h"
#include "face/face_match_record.h"
#include "face/image_matrix.h"
#include "face/runtime_failure.h"

namespace {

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
    // The fixed text plus two counts of at most 20 digits each stays under 200 bytes, so the
    // message is never cut short.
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
    // The negated test also turns NaN into 0. Values below 1, or at INT_MAX + 1 and above, give 0;
    // others are truncated, so 512.9 gives 512.
    if (!(value >= 1.0) || value >= static_cast<double>(INT_MAX) + 1.0)
        return 0;
    return static_cast<int>(value);
}

void PrepareMatch(const std::vector<SourceImage*>& images, int index, MatchMode mode, const MatchSetup& setup,
                  PreparedMatch& prepared)
{
    PreparedMatch& p = prepared;
    MatchStats& s = p.stats;
    // Stats are reset first, so an early return leaves ran false, and CommitMatch then writes
    // nothing.
    s = MatchStats();
    const int side = TextureSideFromValue(setup.textureSize);
    if (side < 1 || SourceImageAt(images, index) == nullptr)
        return;
    s.ran = true;
    s.side = side;
    const SourceImage& record = *images[index];
    ObjectMesh& face = p.face;
    const LogSink& log = setup.pipeline.log;
    // Everything said on the way is held and sent by CommitMatch.
    const LogHold hold(p.messages);

    try {
        // A face made from these very inputs is kept (face/face_match_record.h): the pipeline
        // would make the same face and send the same records, which are sent again.
        FaceMatchInputs inputs = FaceMatchInputsNow(record.source, setup.pipeline);
        const bool keepFace = FaceMatchStillHolds(record.faceMatch.get(), inputs);
        cv::Mat photo;
        // The photograph is decoded only when the face must be made again. The flip around the
        // horizontal axis turns FreeImage's bottom-up rows into the top-row-first order the
        // pipeline reads.
        if (!keepFace) {
            const cv::Mat stored = FreeImageToBgr(record.source);
            if (!stored.empty())
                cv::flip(stored, photo, 0);
        }

        std::vector<double> keptWeight, keptFacing, keptHidden;
        const ObjectMesh& old = record.face;
        const size_t before = VertexCountOf(old);
        // The old values are remembered only when regenerating a face that had vertices, and when
        // hidden and facing cover every vertex, so the reads of old.hidden[i] and old.facing[i]
        // stay in range.
        const bool remember =
            mode == kMatchRegenerate && before > 0 && old.hidden.size() >= before && old.facing.size() >= before;
        if (remember) {
            keptWeight.reserve(before);
            keptFacing.reserve(before);
            keptHidden.reserve(before);
            for (size_t i = 0; i < before; ++i) {
                keptWeight.push_back(old.BakeWeight(i));
                keptFacing.push_back(old.facing[i]);
                keptHidden.push_back(old.hidden[i]);
            }
        }

        // The new face starts as the record's face emptied (the fields a match does not
        // make stay as they were), and is stored by CommitMatch.
        face = old;
        // Copying the whole old face before emptying it keeps every field a match does not
        // rebuild.
        EmptyFace(face);
        if (keepFace) {
            const FaceMatchRecord& kept = *record.faceMatch;
            CopyMadeArrays(kept.face, face);
            s.pipeline = kept.stats;
            // The timings are zeroed because no model work was done for a kept face.
            s.pipeline.modelsMs = s.pipeline.detectionMs = s.pipeline.landmarksMs = s.pipeline.geometryMs = 0;
            s.faceKept = true;
            ReplayLog(log, kept.stats.sent);
        } else {
            // The flag is set before genface runs, so if genface throws or its inputs are not
            // recordable, CommitMatch still replaces the record's face record, with an empty
            // pointer.
            p.replacesFaceMatch = true;  // from here on the record's face record is gone
            auto made = std::make_shared<FaceMatchRecord>();
            made->result = genface(face, photo, setup.pipeline, &s.pipeline);
            photo.release();  // the bake reads the record's photograph itself
            if (inputs.recordable) {
                made->inputs = std::move(inputs);
                CopyMadeArrays(face, made->face);
                made->stats = s.pipeline;
                p.faceMatch = std::move(made);
            }
        }

        const size_t n = face.x.size();
        // Old values are reused only when the vertex count is unchanged: with 468 old and 478 new
        // vertices, weights come from BakeWeight and the new facing and hidden values stay.
        const bool useKept = remember && keptWeight.size() == n;
        std::vector<double> weights(n);
        for (size_t i = 0; i < n; ++i)
            weights[i] = useKept ? keptWeight[i] : face.BakeWeight(i);
        if (useKept && n > 0) {
            face.facing = keptFacing;
            face.hidden = keptHidden;
        }

        // The static empty table gives the bake an address that stays valid when the setup has no
        // texture-coordinate table.
        static const std::vector<double> kNoTable;
        StageClock::time_point t = StageClock::now();
        BakeOptions bake;
        bake.source = record.source;
        bake.sourceU = &face.u;
        bake.sourceV = &face.v;
        bake.targetU = setup.uvU ? setup.uvU : &kNoTable;
        bake.targetV = setup.uvV ? setup.uvV : &kNoTable;
        bake.weights = &weights;
        // The bake receives corner arrays 0 to 2 only.
        for (int c = 0; c < 3; ++c)
            bake.corner[c] = &face.cornerVertex[c];
        bake.width = side;
        bake.height = side;
        bake.workers = setup.bakeWorkers;
        // A texture baked from these very inputs is kept: baking again would give the same
        // bytes. A bake that sent a message is not recorded, so it is always baked again.
        s.textureKept = BakeStillHolds(record.textureBake.get(), bake, record.texture);
        if (!s.textureKept) {
            p.textureDropped = true;  // from here on the record's old texture is gone
            bool spoke = false;
            // Any message from the bake sets spoke, which keeps that bake from being recorded, so
            // the next match bakes again.
            bake.log = [&log, &spoke](const LogRecord& message) {
                spoke = true;
                EmitLog(log, message.level, message.file, message.line, message.function, message.text);
            };
            p.texture = BakeMapper().Bake(bake);
            if (!spoke) {
                auto made = std::make_shared<BakeRecord>();
                RecordBake(*made, bake, p.texture.get());
                p.bake = std::move(made);
            }
        }
        // The time counts from before the BakeStillHolds check, so a kept texture still reports
        // the time the check took.
        s.bakeMs = MillisecondsSince(t);
    } catch (const std::exception& e) {
        p.failed = true;
        s.modelFailure = IsFaceModelFailure(e);
        s.failure = RuntimeFailureCause(e, "the photograph", static_cast<int>(FreeImage_GetWidth(record.source)),
                                        static_cast<int>(FreeImage_GetHeight(record.source)));
    } catch (...) {
        p.failed = true;
        s.failure = "unknown error";
    }
    // On failure, nothing half-made is handed to CommitMatch, though textureDropped and
    // replacesFaceMatch still say what the record loses.
    if (p.failed) {
        p.texture.reset();
        p.bake.reset();
    }
}

void CommitMatch(const std::vector<SourceImage*>& images, int index, const MatchSetup& setup, PreparedMatch& prepared,
                 MatchStats* stats)
{
    static const char* kFunction = "MatchImage";
    PreparedMatch& p = prepared;
    // The prepared stats are copied out before the early return, so a caller sees them even when
    // nothing is committed.
    if (stats != nullptr)
        *stats = p.stats;
    if (!p.stats.ran || SourceImageAt(images, index) == nullptr)
        return;
    MatchStats local;
    // With no caller stats, failures are written to a local copy that is thrown away.
    MatchStats& s = stats ? *stats : local;
    SourceImage& record = *images[index];
    ObjectMesh& face = record.face;
    const LogSink& log = setup.pipeline.log;
    const auto fail = [&](const std::string& cause) {
        EmptyFace(face);
        s.runtimeFailure = true;
        s.failure = cause;
        TESSAVANT_LOG(log, wxLOG_Error, kFunction, "The face could not be made: " + cause);
    };

    // The held messages go out before any message of the commit itself, so records keep the order
    // in which they arose.
    SendHeldLog(p.messages);
    if (p.replacesFaceMatch)
        record.faceMatch = std::move(p.faceMatch);
    if (p.failed) {
        // On failure, the old texture is released only when the prepare step decided to bake
        // again; a kept texture stays in the record.
        if (p.textureDropped)
            record.ReleaseTexture();
        fail(p.stats.failure);
    } else {
        try {
            face = std::move(p.face);
            if (!p.stats.textureKept) {
                record.ReleaseTexture();
                // ReleaseTexture frees the old texture first; release() then hands the new pointer
                // to the record, so p no longer frees it.
                record.texture = p.texture.release();  // the record owns it from here (ReleaseTexture)
                record.textureBake = std::move(p.bake);
            }
            record.baked = 1;

            // Every image after the first is moved and scaled onto image 0's face.
            if (index >= 1 && images[0] != nullptr)
                AlignToReference(face, images[0]->face);

            static const std::vector<double> kNoTable;
            const std::vector<double>& tableU = setup.uvU ? *setup.uvU : kNoTable;
            const std::vector<double>& tableV = setup.uvV ? *setup.uvV : kNoTable;
            const size_t n = face.x.size();
            if (n > 0) {
                const size_t entries = std::min(tableU.size(), tableV.size());
                // A warning is logged when the two tables differ in length or do not match the
                // vertex count. Vertices beyond the shorter table get (0, 0): 470 entries for 478
                // vertices leave the last 8 at zero.
                if (entries != n || tableU.size() != tableV.size())
                    TESSAVANT_LOG(log, wxLOG_Warning, kFunction, TableCountText(entries, n));
                face.u.assign(n, 0.0);
                face.v.assign(n, 0.0);
                for (size_t j = 0; j < n && j < entries; ++j) {
                    face.u[j] = tableU[j];
                    face.v[j] = tableV[j];
                }
            }
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown error");
        }
    }
}

void MatchImage(const std::vector<SourceImage*>& images, int index, MatchMode mode, const MatchSetup& setup,
                MatchStats* stats)
{
    PreparedMatch prepared;
    PrepareMatch(images, index, mode, setup, prepared);
    CommitMatch(images, index, setup, prepared, stats);
}

// Moves the mesh's centroid onto the reference's centroid and scales by the ratio of extents. With
// extents 2 and 4, the scale is 2, and a point one unit right of the mesh centroid lands two units
// right of the reference centroid.
void AlignToReference(ObjectMesh& mesh, const ObjectMesh& reference)
{
    const size_t n = VertexCountOf(mesh);
    if (n == 0 || VertexCountOf(reference) == 0)
        return;
    const cv::Point3d c = MeshCentroid(mesh);
    const cv::Point3d r = MeshCentroid(reference);
    const double e = MeshExtent(mesh);
    const double f = MeshExtent(reference);
    // A zero, negative, NaN or infinite extent leaves the mesh as it is, which avoids dividing by
    // it.
    if (!(e > 0.0) || !std::isfinite(e))
        return;
    const double scale = f / e;
    for (size_t i = 0; i < n; ++i) {
        mesh.x[i] = (mesh.x[i] - c.x) * scale + r.x;
        mesh.y[i] = (mesh.y[i] - c.y) * scale + r.y;
        mesh.z[i] = (mesh.z[i] - c.z) * scale + r.z;
    }
}
