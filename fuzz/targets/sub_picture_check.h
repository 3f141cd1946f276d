// Builds the sub-picture unit of a canvas and checks it against an
// independent reading of the unit layout and its run-length codes.
#pragma once

#include "spuweave/sub_picture.h"

namespace velmora::fuzz {

void CheckSubPictureUnit(const OverlayCanvas& canvas);

}  // namespace velmora::fuzz
