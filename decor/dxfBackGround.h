#pragma once
// The form background painter: a non-visual component that paints the whole
// client area of its owner form, under the controls, with (in this order of
// precedence) an animation from an image list, a tiled picture, or a
// two-colour gradient laid down in bands. It takes over the form's paint
// and resize events and calls the handlers that were there before it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Colors.h"
#include "Component.h"
#include "Forms.h"
#include "Graphics.h"
#include "ImageList.h"
#include "Picture.h"
#include "Timer.h"

inline constexpr const char* SSingleBackGround = "Form should have only a single TdxfBackGround";

// Gradient direction: fsHorz runs left to right in vertical stripes, fsVert
// top to bottom in horizontal stripes.
enum class TdxfFillStyle : uint8_t { fsHorz, fsVert };
using enum TdxfFillStyle;

// A gradient extent is cut into bands of extent / kGradientBands pixels
// (at least one), so a paint makes at most 2 * kGradientBands - 1 fills.
inline constexpr int kGradientBands = 128;
inline constexpr int kMinSpeed = 1;
inline constexpr int kMaxSpeed = 1000;
inline constexpr int kDefaultSpeed = 700;
// The animation timer ticks every kSpeedBase - Speed milliseconds.
inline constexpr int kSpeedBase = 1001;

class TdxfBackGround;

// Colour of the gradient band that starts at position p of an extent n:
// per channel Trunc(((e - b) * p) / n + b), taken from the low three bytes
// of the two colours as they stand (system colour codes are not resolved).
TColor dxfBandColor(TColor beginColor, TColor endColor, int p, int n);

// The gradient settings; a change repaints the painter's form.
class TdxfBkColor : public TObject {
public:
    TColor BeginColor() const { return FBeginColor; }
    void SetBeginColor(TColor color);
    TColor EndColor() const { return FEndColor; }
    void SetEndColor(TColor color);
    TdxfFillStyle FillStyle() const { return FFillStyle; }
    void SetFillStyle(TdxfFillStyle style);

    // Copies the three settings through their writers.
    void Assign(const TdxfBkColor& other);

private:
    friend class TdxfBackGround;
    void Changed();

    TColor FBeginColor = clBlue;
    TColor FEndColor = clBlack;
    TdxfFillStyle FFillStyle = fsVert;
    TdxfBackGround* FBackGround = nullptr;  // not owned; told of each change
};

// The animation settings: the image list the frames come from and the speed
// of the timer that steps them.
class TdxfBkAnimate : public TObject {
public:
    // `backGround` is the painter that holds these settings (it is told when
    // the image list goes); null for a free-standing copy source.
    explicit TdxfBkAnimate(TdxfBackGround* backGround = nullptr);
    ~TdxfBkAnimate() override;

    TImageList* ImageList() const { return FImageList; }
    // Attaching a list gives it the form's colour as background and blend
    // colour; neither repaints nor resets the frame index.
    void SetImageList(TImageList* list);
    int Speed() const { return FSpeed; }
    // Clamped to kMinSpeed..kMaxSpeed; the timer runs at kSpeedBase - Speed ms.
    void SetSpeed(int speed);

    // Copies the image list reference and the speed.
    void Assign(const TdxfBkAnimate& other);

    // The animation timer and the index of the frame the next paint shows.
    TTimer& Timer() { return *FTimer; }
    const TTimer& Timer() const { return *FTimer; }
    int FrameIndex() const { return FFrameIndex; }

private:
    friend class TdxfBackGround;

    TImageList* FImageList = nullptr;  // not owned
    int FSpeed = kDefaultSpeed;
    std::unique_ptr<TTimer> FTimer;
    TBitmap FFrameBitmap;
    int FFrameIndex = 0;
    TForm* FForm = nullptr;                 // not owned
    TdxfBackGround* FBackGround = nullptr;  // not owned
};

class TdxfBackGround : public TComponent {
public:
    // The owner must be a form (EInvalidCast otherwise, also for no owner);
    // a form that has a painter already refuses a second one with
    // SSingleBackGround and keeps the first.
    explicit TdxfBackGround(TComponent* owner);
    ~TdxfBackGround() override;

    TdxfBkColor& BkColor() { return *FBkColor; }
    void SetBkColor(const TdxfBkColor& settings) { FBkColor->Assign(settings); }
    TPicture& BkPicture() { return *FBkPicture; }
    // Copies the picture; requests no repaint.
    void SetBkPicture(const TPicture& picture) { FBkPicture->Assign(picture); }
    TdxfBkAnimate& BkAnimate() { return *FBkAnimate; }
    void SetBkAnimate(const TdxfBkAnimate& settings) { FBkAnimate->Assign(settings); }

    void Notification(TComponent* component, TOperation operation) override;

    // The handlers installed on the form and on the animation timer.
    void PaintBackGround(TObject* sender);
    void ResizeBackGround(TObject* sender);
    void AnimateTimer(TObject* sender);

private:
    friend class TdxfBkColor;
    // Destruction steps shared with a refused creation: leave the registry
    // and, when no other painter holds the form, clear its events.
    void Unregister();
    bool HasFrames() const;
    bool PaintFrame(TCanvas& canvas, int width, int height);
    bool PaintPicture(TCanvas& canvas, int width, int height);
    void PaintGradient(TCanvas& canvas, int width, int height);

    TForm* FForm = nullptr;  // the owner; not owned
    std::unique_ptr<TdxfBkColor> FBkColor;
    std::unique_ptr<TPicture> FBkPicture;
    std::unique_ptr<TdxfBkAnimate> FBkAnimate;
    TNotifyEvent FOldOnPaint;
    TNotifyEvent FOldOnResize;
};

// The registry of painted forms: one entry per live painter.
class TdxfBkCount : public TObject {
public:
    constexpr TdxfBkCount() = default;
    void AddForm(TForm* form) { FForms.push_back(form); }
    // Removes the first entry equal to `form`, if any.
    void RemoveForm(TForm* form);
    bool HasForm(TForm* form) const;

private:
    std::vector<TForm*> FForms;
};

// The single registry; constant-initialised, so it exists before any form
// and goes only after the program has left main().
extern TdxfBkCount BkCount;
