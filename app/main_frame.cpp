#include "app/main_frame.h"

#include <utility>

#include "app/program_state.h"
#include "face/face_uvs.h"

MyFrame::MyFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(1280, 800))
{
    // The table every baked texture is laid out in; read from the working folder.
    FaceUvTable table = LoadFaceUvs("face_mesh_uvs.txt");
    faceUvU = std::move(table.u);
    faceUvV = std::move(table.v);
}
