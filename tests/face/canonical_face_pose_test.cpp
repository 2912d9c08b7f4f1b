// The geometry stages on the built-in canonical face (468 positions) photographed under known
// poses: the frame must recover the pose, and a turned head must hide what faces away.
#include "face/canonical_frame.h"
#include "face/face_mesh_builder.h"

#include "canonical_fixture.h"
#include "pose_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

using face_fixture::Pose;

namespace {

cv::Vec3d AsVec(const cv::Point3f& p)
{
    return cv::Vec3d(p.x, p.y, p.z);
}

// The face frame of the canonical face in its own coordinates (x across, y up, z out of the
// face), built from the five frame landmarks by hand: x along the eyes, y the part of the
// forehead-to-chin direction across x turned upwards, z out of the face.
cv::Matx33d OwnFrameAxes(const std::vector<cv::Point3f>& face)
{
    const cv::Vec3d x = cv::normalize(AsVec(face[263]) - AsVec(face[33]));
    const cv::Vec3d down = AsVec(face[152]) - AsVec(face[10]);
    const cv::Vec3d y = cv::normalize(-(down - down.dot(x) * x));
    const cv::Vec3d z = x.cross(y);
    return cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);  // rows
}

// Area-weighted outward normals of the canonical face over a triangle table wound
// counter-clockwise seen from +z (the staged table is).
std::vector<cv::Vec3d> OutwardNormals(const std::vector<cv::Point3f>& face, const TriangleList& table)
{
    std::vector<cv::Vec3d> normals(face.size(), cv::Vec3d(0, 0, 0));
    for (const FaceTriangle& t : table) {
        const cv::Vec3d n = (AsVec(face[t[1]]) - AsVec(face[t[0]])).cross(AsVec(face[t[2]]) - AsVec(face[t[0]]));
        for (int c : t)
            normals[c] += n;
    }
    for (cv::Vec3d& n : normals)
        n = cv::normalize(n);
    return normals;
}

}  // namespace

TEST(CanonicalFacePose, FrameRecoversThePoseOfThePhotographedCanonicalFace)
{
    const std::vector<cv::Point3f> face = pose_fixture::CanonicalFace();
    const cv::Matx33d own = OwnFrameAxes(face);
    // The face leans back a little in its own frame: forehead and chin are not at one depth.
    ASSERT_GT(std::fabs(own(1, 2)), 0.01);
    const Pose poses[] = {
        {0, 0, 0, 30, 640, 360, 0},
        {35, 10, -8, 25, 500, 400, 100},
        {-50, -15, 20, 40, 700, 500, -2000},
        {10, 30, 175, 20, 300, 300, 0},
    };
    for (const Pose& pose : poses) {
        SCOPED_TRACE(testing::Message() << "yaw " << pose.yawDeg << " pitch " << pose.pitchDeg << " roll "
                                        << pose.rollDeg);
        const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(face, pose);
        const CanonicalFrame frame = FaceCanonicalizer::Canonicalize(image, ComputeViewPoint(image), false);
        ASSERT_EQ(frame.points.size(), 468u);
        // Frame axes in image space = the pose applied to the face's own axes.
        const cv::Matx33d toImage = face_fixture::CanonicalToImageAxes() * face_fixture::PoseRotation(pose);
        for (int axis = 0; axis < 3; ++axis) {
            const cv::Vec3d want = toImage * cv::Vec3d(own(axis, 0), own(axis, 1), own(axis, 2));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(frame.rotation.at<double>(axis, k), want[k], 1e-5) << axis << "," << k;
        }
        // Canonical points = the face in its own frame, about the nose tip, times the image scale.
        for (size_t i = 0; i < face.size(); ++i) {
            const cv::Vec3d want = own * (AsVec(face[i]) - AsVec(face[1])) * pose.pixelsPerUnit;
            EXPECT_LT(cv::norm(AsVec(frame.points[i]) - want), 2e-3) << i;
        }
    }
}

TEST(CanonicalFacePose, TurnedCanonicalFaceHidesWhatFacesAway)
{
    ASSERT_TRUE(std::filesystem::exists(kFaceTriangleFile))
        << kFaceTriangleFile << " is not in the working folder: run tools/setup.sh stage <build>/bin";
    const std::vector<cv::Point3f> face = pose_fixture::CanonicalFace();
    const TriangleList table = LoadTriangles(kFaceTriangleFile);
    ASSERT_TRUE(TrianglesWithinPoints(table, face.size()));
    const std::vector<cv::Vec3d> normals = OutwardNormals(face, table);
    const cv::Mat photo(720, 1280, CV_8UC3, cv::Scalar::all(0));

    for (double yaw : {0.0, 40.0, -70.0}) {
        SCOPED_TRACE(testing::Message() << "yaw " << yaw);
        const Pose pose{yaw, 5, 0, 25, 640, 360, 0};
        const std::vector<cv::Point3f> image = face_fixture::ProjectToImage(face, pose);
        ObjectMesh mesh;
        const FaceGeometryResult r = BuildFaceFromLandmarks(mesh, image, photo);
        ASSERT_EQ(r.status, FaceGeometryStatus::Built);
        face_fixture::ExpectValidFaceMesh(mesh, 468, table.size());

        // The camera's direction in the face's own coordinates (orthographic enough at the
        // view point's distance of 20 depth ranges).
        const cv::Matx33d rotation = face_fixture::PoseRotation(pose);
        const cv::Vec3d toCamera = rotation.t() * cv::Vec3d(0, 0, 1);
        // A triangle never occludes its own corners, so a point just past a silhouette, whose
        // ray crosses only its own triangles, stays seen; a point whose whole ring of
        // neighbours faces away as well is behind other parts of the face and must be hidden.
        std::vector<bool> ringFacesAway(468, true);
        for (const FaceTriangle& t : table)
            for (int a : t)
                for (int b : t)
                    if (normals[b].dot(toCamera) >= 0)
                        ringFacesAway[a] = false;
        int backFacing = 0, farHidden = 0, nearHidden = 0;
        for (size_t i = 0; i < 468; ++i) {
            const double cosine = normals[i].dot(toCamera);
            if (cosine < -0.2 && ringFacesAway[i]) {
                ++backFacing;
                EXPECT_EQ(mesh.hidden[i], 1.0) << "point " << i << " faces away (cosine " << cosine << ") but is seen";
            }
            if (mesh.hidden[i] == 1.0)
                (face[i].x * yaw > 0 ? farHidden : nearHidden) += 1;
        }
        if (yaw == 0.0) {
            EXPECT_EQ(backFacing, 0);
            EXPECT_LE(farHidden + nearHidden, 468 / 20);
        } else {
            EXPECT_GT(backFacing, 10);
            EXPECT_GT(farHidden, 468 / 10);
            EXPECT_LE(nearHidden, 468 / 40);
        }
    }
}
