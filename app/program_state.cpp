/*
 * Defines the state shared across the program's commands, starting with no images, no current
 * image and no merged texture.
 */
#include "app/program_state.h"

std::vector<SourceImage*> sourceImages;
int currentImage = kNoCurrentImage;
std::vector<double> faceUvU;
std::vector<double> faceUvV;
FIBITMAP* mergedTexture = nullptr;
ObjectMesh ObjectResult;
DialogFolders dialogFolders;

// Bundles these globals into one CommandState for the commands.
CommandState ProgramCommandState()
{
    return CommandState{sourceImages, currentImage, faceUvU, faceUvV, mergedTexture, ObjectResult};
}
