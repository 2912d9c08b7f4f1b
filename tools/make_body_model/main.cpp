// tessavant-make-body: makes the sample body model of the "obj" folder from a human base mesh
// and the canonical face (see body_model_builder.h).
//
//   tessavant-make-body SOURCE.obj FACE_TRIANGLES.txt FACE_UVS.txt OUT.obj
//
// SOURCE.obj: the body as OBJ (Y up, face towards +Z, any unit); FACE_TRIANGLES.txt and
// FACE_UVS.txt: the canonical face's triangle and texture-coordinate tables. Writes OUT.obj and
// its material library OUT.mtl (materials "Body" and "Face"), creating OUT's folder when
// needed. Prints a summary on standard output; on failure a message on standard error and exit
// status 1, with any earlier model left as it was.
#include <filesystem>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

#include "face/face_triangulation.h"
#include "face/face_uvs.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "tools/make_body_model/body_model_builder.h"

namespace {

int Fail(const std::string& message)
{
    std::cerr << "tessavant-make-body: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: tessavant-make-body SOURCE.obj FACE_TRIANGLES.txt FACE_UVS.txt OUT.obj\n";
        return 2;
    }
    const std::string sourcePath = argv[1], trianglesPath = argv[2], uvsPath = argv[3], outPath = argv[4];

    std::string error;
    const ObjectMesh source = ReadObj(sourcePath, &error);
    if (source.VertexCount() == 0) {
        return Fail(error.empty() ? "no vertices in " + sourcePath : error);
    }
    const TriangleList triangles = LoadTriangles(trianglesPath);
    if (triangles.empty())
        return Fail("no triangles in " + trianglesPath);
    const FaceUvTable uvs = LoadFaceUvs(uvsPath);
    if (uvs.u.empty())
        return Fail("no texture coordinates in " + uvsPath);

    ObjectMesh model;
    BodyModelReport report;
    if (!BuildBodyModel(source, triangles, uvs.u, uvs.v, BodyModelOptions(), model, report, error)) {
        return Fail(error);
    }

    const std::filesystem::path folder = std::filesystem::path(outPath).parent_path();
    std::error_code made;
    if (!folder.empty())
        std::filesystem::create_directories(folder, made);
    if (made)
        return Fail("cannot create the folder " + folder.string() + ": " + made.message());
    if (!WriteObj(outPath, model, "", "", &error))
        return Fail(error);

    std::ostringstream summary;
    summary.imbue(std::locale::classic());
    summary << "tessavant-make-body: " << outPath << "\n"
            << "  source: " << report.sourceVertices << " vertices, " << report.sourcePolygons << " polygons; body "
            << report.bodyPolygons << " polygons\n"
            << "  fit: " << report.fitIterations << " rounds, " << report.bodyUnitsPerCanonicalUnit
            << " source units per canonical unit, RMS " << report.fitRms << ", max " << report.fitMax << "\n"
            << "  face: " << report.removedPolygons << " body polygons replaced, rim " << report.rimVertices
            << ", hole " << report.holeVertices << " (widened " << report.holeRounds << " times), "
            << report.seamTriangles << " seam triangles, " << report.seamUvBreaks
            << " texture breaks along the hole, head moved onto the rim by up to " << report.largestPull << "\n"
            << "  model: " << model.VertexCount() << " vertices, " << model.PolygonCount()
            << " polygons; nearest body vertex to the face " << report.closestBodyVertex << "\n";
    std::cout << summary.str();
    return 0;
}
