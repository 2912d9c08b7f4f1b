/*
 * Runs one FBX export through an FbxSceneWriter: it adds the body object, then one blend shape per
 * enabled source image, then exports the file. Each failure becomes a message through the fail
 * lambda, which stores it in the report and logs it only when the caller passed no report. The
 * report is either the caller's or a local one, and it is reset first so that nothing from an
 * earlier call remains. Memory and other standard exceptions are caught and reported the same way.
 */
#include "mesh/save_fbx.h"

#include <exception>
#include <new>

#include "mesh/fbx_scene_writer.h"

namespace {

constexpr const char* kFunction = "SaveFBX";

}  // namespace

bool SaveFBX(const std::string& fbxPath, const ObjectMesh& exportBody, const ObjectMesh& mappingBody,
             const ObjectMesh& referenceFace, const std::string& texturedMaterialName, const std::string& texturePath,
             const std::vector<SourceImage*>& images, const LogSink& log, SaveFbxReport* report)
{
    SaveFbxReport local;
    SaveFbxReport& r = report != nullptr ? *report : local;
    r = SaveFbxReport();
    // A caller that takes the report tells the error itself; without one it is logged.
    auto fail = [&](std::string text) {
        r.error = text;
        if (report == nullptr)
            TESSAVANT_LOG(log, wxLOG_Error, kFunction, std::move(text));
        return false;
    };
    try {
        FbxSceneWriter writer;
        // An empty path leaves outputPath unset, so Export fails later rather than this step.
        if (!fbxPath.empty())
            writer.outputPath = fbxPath;
        writer.sceneName = kFbxSceneName;
        if (!writer.AddObject(exportBody, mappingBody, kFbxMeshName, referenceFace, texturePath, texturedMaterialName))
            return fail("FBX export failed: " + writer.lastError);
        for (size_t i = 0; i < images.size(); ++i) {
            const SourceImage* image = images[i];
            // Null entries and images whose blend switch is off are skipped silently, with no
            // warning.
            if (image == nullptr || image->blendState == 0)
                continue;
            const std::string name = BlendShapeName(image->path);
            if (image->face.VertexCount() == 0) {
                // i is the position in the whole list, counting the skipped entries, so the number
                // matches the caller's image order.
                std::string text = "Image " + std::to_string(i) + " (" +
                                   (image->path.empty() ? std::string("video snapshot") : name) +
                                   ") has no face: its blend shape is left out.";
                r.warnings.push_back(text);
                TESSAVANT_LOG(log, wxLOG_Warning, kFunction, std::move(text));
                continue;
            }
            if (!writer.AddBlendShape(image->face, name))
                return fail("Blend shape failed: " + writer.lastError);
            // A name is recorded only after its blend shape was added.
            r.shapeNames.push_back(name);
        }
        if (!writer.Export())
            return fail("The FBX export failed: " + writer.lastError);
        return true;
    } catch (const std::bad_alloc&) {
        return fail("The FBX export failed: out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("The FBX export failed: ") + e.what());
    }
}
