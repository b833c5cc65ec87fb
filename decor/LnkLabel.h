#pragma once
// A text label that behaves as a hyperlink: one text colour while the mouse
// is over it, another once it has left; a click opens Link with the desktop
// and from then on the label shows its visited colour when the mouse is away.
#include <functional>
#include <string>

#include "Labels.h"

class TLnkLabel : public TCustomLabel {
public:
    // Opens a link with the desktop (a web address in the browser, a mail
    // link in the mail program); the result is not looked at. Tests replace
    // it so that nothing is launched.
    using TLinkOpener = std::function<bool(const std::string& link)>;
    static TLinkOpener& Opener();

    // The mail link a label placed on a form being designed starts with.
    static constexpr const char* kDesignLink = "mailto:kelvane@example.org";

    explicit TLnkLabel(TComponent* owner);

    // Plain stored values: writing one changes nothing on screen by itself.
    const std::string& Link() const { return FLink; }
    void SetLink(const std::string& link) { FLink = link; }
    TColor EnterFontColor() const { return FEnterFontColor; }
    void SetEnterFontColor(TColor color) { FEnterFontColor = color; }
    TColor LeaveFontColor() const { return FLeaveFontColor; }
    void SetLeaveFontColor(TColor color) { FLeaveFontColor = color; }
    TColor VisitedColor() const { return FVisitedColor; }
    void SetVisitedColor(TColor color) { FVisitedColor = color; }

    void MouseEnter() override;
    void MouseLeave() override;
    // Opens Link (the owner must be a form) and marks the label visited; it
    // raises no click event.
    void Click() override;

private:
    std::string FLink;
    TColor FEnterFontColor = clBlack;
    TColor FLeaveFontColor = clBlack;
    TColor FVisitedColor = clBlack;
};
