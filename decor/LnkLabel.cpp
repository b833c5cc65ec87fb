#include "LnkLabel.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "Forms.h"

namespace {

bool OpenWithDesktop(const std::string& link) {
    // fromUserInput also takes a bare "www." address or a file path, as the
    // shell's open verb does.
    return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(link)));
}

}  // namespace

TLnkLabel::TLinkOpener& TLnkLabel::Opener() {
    static TLinkOpener opener = OpenWithDesktop;
    return opener;
}

TLnkLabel::TLnkLabel(TComponent* owner) : TCustomLabel(owner) {
    if (!Designing()) return;
    Font().SetColor(clBlue);
    Font().SetStyle(fsUnderline);
    SetCursor(crHandPoint);
    FLink = kDesignLink;
    SetTransparent(true);
    FEnterFontColor = clRed;
    FLeaveFontColor = clBlue;
    FVisitedColor = clNavy;
}

void TLnkLabel::MouseEnter() {
    Font().SetColor(FEnterFontColor);
    TCustomLabel::MouseEnter();
}

void TLnkLabel::MouseLeave() {
    Font().SetColor(FLeaveFontColor);
    TCustomLabel::MouseLeave();
}

void TLnkLabel::Click() {
    // The desktop is asked on behalf of the owner form's window; without a
    // form there is nothing to open it for.
    const TForm* form = As<TForm>(Owner());
    if (!form) throw EInvalidCast(SInvalidCast);
    if (Opener()) Opener()(FLink);
    // The mouse is still over the label, so the colour changes on leaving.
    FLeaveFontColor = FVisitedColor;
}
