#include "JpegResults.h"

#include <jerror.h>

#include "Exceptions.h"
#include "PictureLimits.h"

void RaiseJpegError(int code) { throw EJPEG(Format(SJPEGError, code)); }

JpegHeaderInfo ReadJpegHeader(std::string_view bytes) {
    JpegHeaderInfo info;
    const int code = JpegReadHeaderInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info);
    if (code != 0) RaiseJpegError(code);
    if (int64_t{info.width} * info.height > kJpegMaxPixels) RaiseJpegError(JERR_IMAGE_TOO_BIG);
    return info;
}
