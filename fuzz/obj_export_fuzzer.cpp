// Body models: the whole "Save Transformed Obj" export on a body made of the canonical face
// followed by the input's own lines, so that the face correlates and whatever the input adds
// (faces, texture coordinates, materials, odd indices) runs through the fit, the snap
// propagation and the FBX, OBJ and MTL writers. A few inputs a second: the reader on its own is
// obj_reader_fuzzer's, which covers all of it that this target reaches (a 20-minute corpus of
// this one adds nothing to the reader target's); this target is kept for the code after it.
#include <cstdint>

#include <wx/log.h>

#include "commands/save_transformed_obj.h"
#include "core/image_io.h"
#include "core/log.h"
#include "core/text_file.h"
#include "fuzz/fuzz_support.h"
#include "mesh/canonical_face.h"

namespace {

// The merged face as "Calculate Merge" leaves it: the canonical face, one-based corners.
ObjectMesh MergedFace(const ObjectMesh& posref)
{
    ObjectMesh face;
    face.x = posref.x;
    face.y = posref.y;
    face.z = posref.z;
    for (std::size_t i = 0; i < posref.VertexCount(); ++i) {
        face.u.push_back(0.5);
        face.v.push_back(0.5);
        face.hidden.push_back(0);
        face.facing.push_back(1);
    }
    for (std::size_t t = 0; t < posref.PolygonCount(); ++t) {
        face.cornerCount.push_back(3);
        for (int c = 0; c < 3; ++c) {
            face.cornerVertex[c].push_back(posref.cornerVertex[c][t] + 1);
            face.cornerUv[c].push_back(posref.cornerVertex[c][t] + 1);
        }
        face.cornerVertex[3].push_back(0);
        face.cornerUv[3].push_back(0);
        face.material.push_back(-1);
    }
    return face;
}

// OBJ text of the canonical face: its vertices and triangles, a "Face" material.
std::string CanonicalFaceObj(const ObjectMesh& posref)
{
    std::string text;
    for (std::size_t i = 0; i < posref.VertexCount(); ++i) {
        text += "v ";
        AppendDoubleG17(text, posref.x[i]);
        text += ' ';
        AppendDoubleG17(text, posref.y[i]);
        text += ' ';
        AppendDoubleG17(text, posref.z[i]);
        text += '\n';
    }
    text += "usemtl Face\n";
    for (std::size_t t = 0; t < posref.PolygonCount(); ++t) {
        text += "f";
        for (int c = 0; c < 3; ++c) {
            text += ' ';
            AppendInteger(text, posref.cornerVertex[c][t] + 1);
        }
        text += '\n';
    }
    return text;
}

}  // namespace

namespace {

// The export's questions: every one answered yes, nothing shown, never stopped.
class AnswersYes : public CommandUi {
public:
    void Tell(const std::string&, const std::string&, Severity) override {}
    bool Ask(const std::string&, const std::string&) override { return true; }
    std::string ChooseSaveFile(const std::string&, const std::string&, const std::string&, bool) override { return ""; }
    bool Progress(int, int, const std::string&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxLogNull quiet;
    static const ObjectMesh posref = BuildPosRef();
    static ObjectMesh merged = MergedFace(posref);
    static const std::string facePrefix = CanonicalFaceObj(posref) + "usemtl Body\n";

    const std::string_view bytes = fuzz::AsText(data, size);
    // The export reads the body from a file, as the program does.
    std::string body = facePrefix;
    body.append(bytes);
    const std::string bodyPath =
        fuzz::WriteInput("body.obj", reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (bodyPath.empty())
        return 0;

    InitFreeImage();
    static FIBITMAP* texture = FreeImage_AllocateT(FIT_RGBAF, 4, 4);
    TransformedExportSettings settings;
    settings.bodyModelPaths = {bodyPath};
    settings.log = [](const LogRecord&) {};
    std::vector<SourceImage*> images;
    int currentImage = kMergedResultImage;
    const std::vector<double> noUvs;
    CommandState state{images, currentImage, noUvs, noUvs, texture, merged};
    // The stages' own lines (fit statistics, correlation failures) are not the finding.
    const ScopedLogSink noDiagnostics([](const LogRecord&) {});
    AnswersYes ui;
    ExportTransformedObject(state, settings, fuzz::ScratchFolder(), "out", ui);
    return 0;
}
