/*
 * Prepares the transformed-object export: output file names, the choice of body model, and fitting
 * the merged face into that body. FitMergedFaceIntoBody reads the body model, keeps an untouched
 * copy as the mapping body, transfers the face UVs, then runs the fitter in a fixed order:
 * correlate, calculate the transform, transform the body, apply the exact face. PropagateSnap then
 * carries the snap offsets of the face-mapped vertices over to nearby unmapped vertices. A failing
 * step sets its Failure value and returns early.
 */
#include "mesh/transformed_export.h"

#include <algorithm>
#include <filesystem>

#include "core/file_names.h"
#include "core/geometry/nearest_vertex.h"
#include "core/log.h"
#include "core/worker_threads.h"
#include "mesh/canonical_face.h"
#include "mesh/obj_reader.h"
#include "mesh/save_fbx.h"
#include "mesh/uv_transfer.h"

namespace {

namespace fs = std::filesystem;

// Body vertices per range of the parallel snap propagation.
constexpr size_t kSnapRangeVertices = 256;

}  // namespace

TransformedExportPaths MakeTransformedExportPaths(const std::string& folder, const std::string& baseName)
{
    // u8path reads the folder and base name as UTF-8. Folder "out" and base "front" give
    // out/TEX_front.exr, out/FBX_front.fbx, out/OBJ_front.obj and out/OBJ_front.mtl; the OBJ and
    // MTL share a stem, as MtlPathForObj expects.
    const fs::path dir = fs::u8path(folder);
    TransformedExportPaths p;
    p.texture = (dir / fs::u8path("TEX_" + baseName + ".exr")).u8string();
    p.fbx = (dir / fs::u8path("FBX_" + baseName + ".fbx")).u8string();
    p.obj = (dir / fs::u8path("OBJ_" + baseName + ".obj")).u8string();
    p.mtl = (dir / fs::u8path("OBJ_" + baseName + ".mtl")).u8string();
    return p;
}

std::string ExportBaseName(const std::string& chosenPath)
{
    return FileNameWithoutExtension(chosenPath);
}

std::string DefaultExportFileName(const std::vector<SourceImage*>& images)
{
    if (images.empty() || images[0] == nullptr)
        return "";
    return FileNameWithoutExtension(images[0]->path);
}

std::string ChooseBodyModelPath(const std::vector<std::string>& paths, int index)
{
    if (paths.empty())
        return "";
    // A negative or too-large index falls back to the first path instead of failing.
    if (index >= 0 && static_cast<size_t>(index) < paths.size())
        return paths[static_cast<size_t>(index)];
    return paths[0];
}

int PropagateSnap(ObjectMesh& fittedBody, const ObjectMesh& untransformedBody, const std::vector<int>& faceToBody,
                  const Similarity& transform, double tolerance)
{
    const size_t n = fittedBody.VertexCount();
    int count = 0;
    // If any coordinate array differs in length, no vertex moves and the count stays 0, but the
    // diagnostic is still written.
    const bool consistent = untransformedBody.VertexCount() == n && fittedBody.y.size() == n &&
                            fittedBody.z.size() == n && untransformedBody.y.size() == n &&
                            untransformedBody.z.size() == n;
    if (consistent) {
        // Squared distances are compared, so no square root is needed: a tolerance of 0.01 gives
        // 0.0001.
        const double r2 = tolerance * tolerance;
        std::vector<char> mapped(n, 0);
        std::vector<cv::Point3d> displacement(n, cv::Point3d(0, 0, 0));
        std::vector<size_t> mappedList;  // faceToBody entries inside the body, in map order
        mappedList.reserve(faceToBody.size());
        // Entries outside the body are skipped; a repeated entry is listed twice and gets the same
        // displacement again.
        for (int b : faceToBody) {
            if (b < 0 || static_cast<size_t>(b) >= n)
                continue;
            const size_t v = static_cast<size_t>(b);
            mapped[v] = 1;
            mappedList.push_back(v);
            const cv::Point3d p(untransformedBody.x[v], untransformedBody.y[v], untransformedBody.z[v]);
            // The displacement is where the fitted vertex ended minus where the similarity alone
            // puts it, which is the offset the exact-face step added.
            displacement[v] = cv::Point3d(fittedBody.x[v], fittedBody.y[v], fittedBody.z[v]) - transform.Apply(p);
        }
        // Every unmapped vertex reads only mapped ones and moves only itself: ranges of vertices
        // on the worker threads, their counts added after.
        const size_t ranges = (n + kSnapRangeVertices - 1) / kSnapRangeVertices;
        std::vector<int> moved(ranges, 0);
        ParallelRanges(n, kSnapRangeVertices, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (mapped[i])
                    continue;
                const NearestVertexResult found =
                    NearestVertex(untransformedBody,
                                  {untransformedBody.x[i], untransformedBody.y[i], untransformedBody.z[i]}, mappedList);
                // A negative index becomes n, which fails the test below, so the vertex is left
                // alone.
                const size_t nearest = found.index < 0 ? n : size_t(found.index);
                // The distance is measured in the untransformed body and has to be strictly below
                // the tolerance; each range counts into its own slot, so no counter is shared
                // between threads.
                if (nearest < n && found.squaredDistance < r2) {
                    fittedBody.x[i] += displacement[nearest].x;
                    fittedBody.y[i] += displacement[nearest].y;
                    fittedBody.z[i] += displacement[nearest].z;
                    ++moved[begin / kSnapRangeVertices];
                }
            }
        });
        for (int rangeCount : moved)
            count += rangeCount;
    }
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "PropagateSnap",
                         DiagnosticText("Propagated snap to ", count, " nearby vertices (tolerance=", tolerance, ")"));
    return count;
}

std::vector<std::string> FinalMaterialList(const ObjectMesh& body)
{
    // "Body" and the textured material always come first; the body's names follow in order of
    // first appearance, and any name already listed is dropped.
    std::vector<std::string> names = {"Body", kExportTexturedMaterial};
    for (const std::string& name : body.materialNames) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

BodyFit FitMergedFaceIntoBody(const ObjectMesh& mergedFace, const std::vector<std::string>& bodyModelPaths,
                              int bodyModelIndex, const std::vector<double>& faceUvU,
                              const std::vector<double>& faceUvV)
{
    using Failure = BodyFit::Failure;
    BodyFit f;
    f.bodyPath = ChooseBodyModelPath(bodyModelPaths, bodyModelIndex);
    if (f.bodyPath.empty()) {
        f.failure = Failure::NoBodyModel;
        return f;
    }
    f.posref = BuildPosRef();
    ObjectMesh& body = f.body;
    // A refused or unreadable model leaves no vertices and puts its message in readError.
    body = ReadBodyModel(f.bodyPath, &f.readError);
    if (body.VertexCount() == 0) {
        f.failure = Failure::UnreadableBody;
        return f;
    }
    // The body model as read: the frame in which the canonical face lies on its face region,
    // where the FBX export places the blend shapes.
    f.mappingBody = body;

    // The UV transfer runs before the count check, so its result is set even when CountMismatch is
    // returned.
    f.faceUvsTransferred = TransferFaceUvs(body, f.posref, faceUvU, faceUvV);

    // The source and target point arrays built below come from these two meshes, so their vertex
    // counts must match.
    if (f.posref.VertexCount() != mergedFace.VertexCount()) {
        f.failure = Failure::CountMismatch;
        return f;
    }

    FaceBodyFitter fitter;
    // The result keeps what the fitting measured, whichever step ends it.
    struct KeepFitStats {
        BodyFit& fit;
        const FaceBodyFitter& fitter;
        ~KeepFitStats() { fit.fit = fitter.stats; }
    } keepFitStats{f, fitter};
    if (!fitter.CorrelateFaceToBody(body, f.posref)) {
        f.failure = Failure::Correlate;
        return f;
    }
    const PointArray source = MeshPoints(f.posref);
    const PointArray target = MeshPoints(mergedFace);
    if (!fitter.CalculateTransform(source, target)) {
        f.failure = Failure::Transform;
        return f;
    }
    // The copy is taken before TransformBody so that PropagateSnap can measure each vertex's
    // offset from its similarity-only position.
    const ObjectMesh untransformed = body;
    if (!fitter.TransformBody(body)) {
        f.failure = Failure::TransformBody;
        return f;
    }
    if (!fitter.ApplyExactFace(body, target)) {
        f.failure = Failure::ExactFace;
        return f;
    }
    f.tolerance = fitter.tolerance;
    // The fitter's tolerance is recorded in the result and also serves as the snap propagation
    // radius.
    f.propagated = PropagateSnap(body, untransformed, fitter.faceToBody, fitter.transform, fitter.tolerance);
    return f;
}
