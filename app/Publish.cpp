#include "Publish.h"

#include "Jpeg.h"

void SaveBitmapAsJpeg(const TBitmap& bitmap, int quality, const std::string& FileName) {
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.SetCompressionQuality(quality);
    jpeg.SaveToFile(FileName);
}
