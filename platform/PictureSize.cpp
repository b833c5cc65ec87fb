#include "PictureSize.h"

#include "JpegShim.h"

PictureSize FitInBox(PictureSize picture, PictureSize box) {
    if (picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0) return {};
    PictureSize fit;
    JpegFitSize(picture.width, picture.height, box.width, box.height, &fit.width, &fit.height);
    return fit;
}
