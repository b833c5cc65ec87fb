#pragma once
// A picture holds one graphic (a bitmap, a JPEG image, ...) and loads files
// through the decoder registered for their extension.
#include <functional>
#include <memory>
#include <string>

#include "Events.h"
#include "Exceptions.h"
#include "Graphics.h"

class EInvalidGraphic : public Exception { using Exception::Exception; };
inline constexpr const char* SUnknownExtension = "Unknown picture file extension (%s)";

class TPicture : public TObject {
public:
    // Makes a graphic from a file; raises EFOpenError "Cannot open file %s"
    // when the file cannot be read.
    using TGraphicLoader = std::function<std::shared_ptr<TGraphic>(const std::string& path)>;

    // Registers the decoder for an extension such as ".jpg" (compared
    // without regard to case). ".bmp" is registered from the start.
    static void RegisterFileFormat(const std::string& extension, TGraphicLoader loader);
    static void UnregisterFileFormat(const std::string& extension);

    // Picks the decoder by the extension of the file's name; raises
    // EInvalidGraphic "Unknown picture file extension (%s)" when none fits.
    // On failure the picture keeps what it held.
    void LoadFromFile(const std::string& path);

    // The graphic held, or null when the picture is empty.
    const TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::shared_ptr<TGraphic> graphic);
    // The graphic as a bitmap; a picture that holds no bitmap is given a
    // new empty one first, as the class library does.
    TBitmap& Bitmap();
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    bool Empty() const { return !graphic_ || graphic_->Empty(); }

    // Takes over the other picture's graphic (shared until either changes it).
    void Assign(const TPicture& other);

    // Raised after the graphic has been replaced or changed through Bitmap().
    TNotifyEvent OnChange;

private:
    void Changed() { OnChange(this); }
    std::shared_ptr<TGraphic> graphic_;
};
