// The face mesh's fixed numbers: how many points it has and which landmarks mark the eyes, the
// nose tip, the forehead and the chin. Every part of the program that counts or picks face
// landmarks takes them from here.
//
// Landmark numbers index the landmarker's output (and the canonical face, whose vertex k is
// landmark k). "Right" and "left" are the person's own: the right eye is on the picture's left.
#pragma once

namespace face_mesh {
constexpr int kVertexCount = 468;    // face mesh points: landmarks 0..467, the canonical face's vertices
constexpr int kLandmarkCount = 478;  // landmarker output: the 468 mesh points and 10 iris points
constexpr int kNoseTipLandmark = 1;
constexpr int kForeheadLandmark = 10;
constexpr int kRightEyeLandmark = 33;  // outer corner of the right eye (picture's left)
constexpr int kChinLandmark = 152;
constexpr int kLeftEyeLandmark = 263;  // outer corner of the left eye (picture's right)
}  // namespace face_mesh
