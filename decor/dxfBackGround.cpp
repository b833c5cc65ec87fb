#include "dxfBackGround.h"

#include <algorithm>
#include <cmath>

#include "Canvas.h"

constinit TdxfBkCount BkCount;

void TdxfBkCount::RemoveForm(TForm* form) {
    const auto it = std::find(FForms.begin(), FForms.end(), form);
    if (it != FForms.end()) FForms.erase(it);
}

bool TdxfBkCount::HasForm(TForm* form) const { return std::find(FForms.begin(), FForms.end(), form) != FForms.end(); }

namespace {

int BandChannel(int b, int e, int p, int n) {
    // Integer product, then a floating division in extended precision, as
    // the gradient has always been computed; the value lies between b and e,
    // so truncation equals the floor of the exact value.
    const long long product = static_cast<long long>(e - b) * p;
    return static_cast<int>(std::trunc(static_cast<long double>(product) / n + b));
}

}  // namespace

TColor dxfBandColor(TColor beginColor, TColor endColor, int p, int n) {
    const int r = BandChannel(GetRValue(beginColor), GetRValue(endColor), p, n);
    const int g = BandChannel(GetGValue(beginColor), GetGValue(endColor), p, n);
    const int b = BandChannel(GetBValue(beginColor), GetBValue(endColor), p, n);
    return RGB(uint8_t(r), uint8_t(g), uint8_t(b));
}

void TdxfBkColor::SetBeginColor(TColor color) {
    if (color == FBeginColor) return;
    FBeginColor = color;
    Changed();
}

void TdxfBkColor::SetEndColor(TColor color) {
    if (color == FEndColor) return;
    FEndColor = color;
    Changed();
}

void TdxfBkColor::SetFillStyle(TdxfFillStyle style) {
    if (style == FFillStyle) return;
    FFillStyle = style;
    Changed();
}

void TdxfBkColor::Assign(const TdxfBkColor& other) {
    SetBeginColor(other.FBeginColor);
    SetEndColor(other.FEndColor);
    SetFillStyle(other.FFillStyle);
}

void TdxfBkColor::Changed() {
    if (FBackGround) FBackGround->ResizeBackGround(FBackGround->FForm);
}

TdxfBkAnimate::TdxfBkAnimate(TdxfBackGround* backGround)
    : FTimer(std::make_unique<TTimer>(nullptr)), FBackGround(backGround) {
    FTimer->SetInterval(kSpeedBase - FSpeed);
    FTimer->SetEnabled(true);
}

TdxfBkAnimate::~TdxfBkAnimate() {
    // Ticks stop with the timer; the list need no longer tell the painter.
    if (FImageList && FBackGround) FImageList->RemoveFreeNotification(FBackGround);
}

void TdxfBkAnimate::SetImageList(TImageList* list) {
    if (list == FImageList) return;
    if (FImageList && FBackGround) FImageList->RemoveFreeNotification(FBackGround);
    FImageList = list;
    if (!list) return;
    // Whoever owns the list, its end must clear this reference.
    if (FBackGround) list->FreeNotification(FBackGround);
    if (FForm) {
        list->SetBkColor(FForm->Color());
        list->SetBlendColor(FForm->Color());
    }
}

void TdxfBkAnimate::SetSpeed(int speed) {
    FSpeed = std::clamp(speed, kMinSpeed, kMaxSpeed);
    FTimer->SetInterval(kSpeedBase - FSpeed);
}

void TdxfBkAnimate::Assign(const TdxfBkAnimate& other) {
    SetImageList(other.FImageList);
    SetSpeed(other.FSpeed);
}

TdxfBackGround::TdxfBackGround(TComponent* owner) : TComponent(owner) {
    FForm = As<TForm>(owner);
    if (!FForm) throw EInvalidCast(SInvalidCast);
    if (BkCount.HasForm(FForm)) {
        // Registered once more and at once unregistered, as the destruction
        // of the refused painter does: the first painter keeps the form.
        BkCount.AddForm(FForm);
        Unregister();
        throw Exception(SSingleBackGround);
    }
    FBkColor = std::make_unique<TdxfBkColor>();
    FBkColor->FBackGround = this;
    FBkPicture = std::make_unique<TPicture>();
    FBkAnimate = std::make_unique<TdxfBkAnimate>(this);
    FBkAnimate->FTimer->OnTimer = TNotifyEvent(this, &TdxfBackGround::AnimateTimer);
    FBkAnimate->FForm = FForm;
    BkCount.AddForm(FForm);
    FOldOnPaint = FForm->OnPaint;
    FForm->OnPaint = TNotifyEvent(this, &TdxfBackGround::PaintBackGround);
    FOldOnResize = FForm->OnResize;
    FForm->OnResize = TNotifyEvent(this, &TdxfBackGround::ResizeBackGround);
}

TdxfBackGround::~TdxfBackGround() {
    Unregister();
    FBkColor.reset();
    FBkPicture.reset();
    FBkAnimate.reset();
}

void TdxfBackGround::Unregister() {
    BkCount.RemoveForm(FForm);
    if (BkCount.HasForm(FForm)) return;
    // The handlers saved at creation are not put back.
    FForm->OnPaint = {};
    FForm->OnResize = {};
}

void TdxfBackGround::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component && FBkAnimate && component == FBkAnimate->FImageList)
        FBkAnimate->FImageList = nullptr;
}

bool TdxfBackGround::HasFrames() const {
    const TImageList* list = FBkAnimate->FImageList;
    return list && list->Count() > 0;
}

namespace {

// Tiles rows top to bottom, each row left to right; the last row and
// column are clipped by the canvas. A tile without pixels draws nothing and
// reports so, since stepping by a zero extent would never end.
bool Tile(TCanvas& canvas, const TBitmap& tile, int width, int height) {
    const int w = tile.Width();
    const int h = tile.Height();
    if (w <= 0 || h <= 0 || tile.Image().isNull()) return false;
    for (int y = 0; y < height; y += h)
        for (int x = 0; x < width; x += w) canvas.Draw(x, y, tile);
    return true;
}

}  // namespace

void TdxfBackGround::PaintBackGround(TObject*) {
    const int height = FForm->ClientHeight();
    const int width = FForm->ClientWidth();
    TCanvas& canvas = FForm->Canvas();
    const bool tiled = PaintFrame(canvas, width, height) || PaintPicture(canvas, width, height);
    if (!tiled) PaintGradient(canvas, width, height);
    if (FOldOnPaint) FOldOnPaint(FForm);
}

bool TdxfBackGround::PaintFrame(TCanvas& canvas, int width, int height) {
    if (!HasFrames()) return false;
    const TImageList& list = *FBkAnimate->FImageList;
    // After images were removed the index may lie past the end until the
    // next tick; the first frame stands in meanwhile.
    const int index = FBkAnimate->FFrameIndex < list.Count() ? FBkAnimate->FFrameIndex : 0;
    list.GetBitmap(index, FBkAnimate->FFrameBitmap);
    return Tile(canvas, FBkAnimate->FFrameBitmap, width, height);
}

bool TdxfBackGround::PaintPicture(TCanvas& canvas, int width, int height) {
    if (FBkPicture->Empty()) return false;
    const TGraphic& graphic = *FBkPicture->Graphic();
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic)) return Tile(canvas, *bitmap, width, height);
    // Any other graphic (a JPEG image, say) is rendered to pixels once per
    // paint and tiled like a bitmap of its size.
    return Tile(canvas, TBitmap(graphic.ToImage()), width, height);
}

void TdxfBackGround::PaintGradient(TCanvas& canvas, int width, int height) {
    const TColor beginColor = FBkColor->FBeginColor;
    const TColor endColor = FBkColor->FEndColor;
    const bool vertical = FBkColor->FFillStyle == fsVert;
    const int extent = vertical ? height : width;
    const int band = std::max(extent / kGradientBands, 1);
    for (int p = 0; p < extent; p += band) {
        const TColor color = dxfBandColor(beginColor, endColor, p, extent);
        canvas.Brush().Color = color;
        canvas.Pen().Color = color;
        canvas.FillRect(vertical ? Rect(0, p, width, p + band) : Rect(p, 0, p + band, height));
    }
}

void TdxfBackGround::ResizeBackGround(TObject*) {
    if (FOldOnResize) FOldOnResize(FForm);
    // Tiles do not depend on the client size; Qt repaints what a resize
    // exposes. A gradient must be laid down again at the new size.
    if (!FBkPicture->Empty() || HasFrames()) return;
    FForm->Invalidate();
}

void TdxfBackGround::AnimateTimer(TObject*) {
    if (Designing() || !HasFrames()) return;
    FForm->Invalidate();
    FBkAnimate->FFrameIndex = (FBkAnimate->FFrameIndex + 1) % FBkAnimate->FImageList->Count();
}
