#pragma once
// The live renditions' reduction as JpegFitRecode made it before the tent
// filter, kept here to compare with: libjpeg's scaled decode (n/8) to the
// smallest size not below the target, then each target pixel the plain
// average of the whole decoded pixels [x * sw / tw, (x + 1) * sw / tw) by
// [y * sh / th, (y + 1) * sh / th), encoded like JpegFitRecode. It gives
// the bytes the old shim gave (checked against it, bench/README.md); it
// averages the decoded rows as they come, as the shim did, but into a
// whole target picture that the encoder then reads.
#include <string>

#include "PictureSize.h"

std::string OldFitRecode(const std::string& jpeg, PictureSize box, int quality, bool fullChroma);
