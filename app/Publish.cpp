#include "Publish.h"

#include <QRect>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Exceptions.h"
#include "Files.h"
#include "Jpeg.h"

namespace {

// A publish that failed before writing leaves the old file in place, but a
// destination that could not have been written is still the error shown:
// it is the one the presenter has to fix before any publish can succeed.
void RaiseIfCannotCreate(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string probe = folder + "." + base + ".XXXXXX";
    struct stat st {};
    const bool isFolder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const int fd = isFolder ? -1 : ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError(Format(SFCreateError, path));
    ::close(fd);
    ::unlink(probe.c_str());
}

}  // namespace

void ScaleJpegFile(const std::string& SourceName, const std::string& DestName, int Height, int Width) {
    TJPEGImage jpeg;
    TBitmap bitmap;
    try {
        jpeg.LoadFromFile(SourceName);
        bitmap.SetWidth(Width);
        bitmap.SetHeight(Height);
        jpeg.StretchDraw(bitmap, QRect(0, 0, Width, Height));
    } catch (...) {
        RaiseIfCannotCreate(DestName);
        throw;
    }
    jpeg.Assign(bitmap);
    jpeg.SetCompressionQuality(kSlideQuality);
    jpeg.SaveToFile(DestName);
}

void SaveBitmapAsJpeg(const TBitmap& bitmap, int quality, const std::string& FileName) {
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.SetCompressionQuality(quality);
    jpeg.SaveToFile(FileName);
}
