#include "face/face_uvs.h"

#include <fstream>
#include <locale>
#include <sstream>
#include <string>

std::vector<double> faceUvU;
std::vector<double> faceUvV;

void LoadFaceUvs(const char* path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        return;
    }
    file.imbue(std::locale::classic());
    std::istringstream numbers;
    numbers.imbue(std::locale::classic());
    std::string line;
    while (std::getline(file, line)) {
        numbers.clear();
        numbers.str(line);
        double u = 0.0;
        double v = 0.0;
        if (numbers >> u >> v) {
            faceUvU.push_back(u);
            faceUvV.push_back(v);
        }
    }
}
