/*
 * Turns key presses into calls on the talk and tells the window what is left for it to do. Digits
 * are taken first, then the ink keys if the window took them, then the other keys; the first stage
 * that knows a key ends the press. Typed digits and the ink mode last from one press to the next,
 * so the same key can act differently.
 */
#include "TalkKeys.h"

#include <Qt>

#include "Presentation.h"

namespace {

// Slide numbers beyond any deck are not worth typing.
constexpr size_t kMaxDigits = 6;

}  // namespace

KeyOutcome TalkKeys::Press(int key, const std::string& text, bool control) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // A seventh digit is swallowed: it returns Done but adds nothing, so the number stays at
        // most 999999 and fits the int of stoi.
        if (digits_.size() < kMaxDigits) digits_ += char('0' + (key - Qt::Key_0));
        return KeyOutcome::Done;
    }
    // Without digits Enter falls through to the switch and steps forward.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !digits_.empty()) {
        const int n = std::stoi(digits_);
        digits_.clear();
        talk_.GoTo(n);
        return KeyOutcome::Done;
    }
    // Any other key forgets half-typed digits.
    digits_.clear();
    // Runs before the switch so that Esc can end an ink mode first: with the pen on over a black
    // screen, one Esc drops the pen, the next lifts the black and a third leaves the show.
    if (inkKeys_) {
        const KeyOutcome ink = InkKey(key, control);
        if (ink != KeyOutcome::Ignored) return ink;
    }
    switch (key) {
    case Qt::Key_Right: case Qt::Key_Down: case Qt::Key_PageDown: case Qt::Key_Space:
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_N:
        return Step(true);
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_PageUp: case Qt::Key_Backspace: case Qt::Key_P:
        return Step(false);
    case Qt::Key_Home:
        talk_.GoTo(1);
        return KeyOutcome::Done;
    case Qt::Key_End:
        talk_.GoTo(talk_.LastSlide());
        return KeyOutcome::Done;
    case Qt::Key_B: case Qt::Key_Period:
        talk_.ToggleBlanking(Blanking::Black);
        // Returning here keeps the text check below from toggling a second time for the same
        // press.
        return KeyOutcome::Done;
    case Qt::Key_W: case Qt::Key_Comma:
        talk_.ToggleBlanking(Blanking::White);
        return KeyOutcome::Done;
    case Qt::Key_T:
        talk_.ToggleTimerPause();
        return KeyOutcome::Done;
    case Qt::Key_R:
        talk_.ResetTimer();
        return KeyOutcome::Done;
    case Qt::Key_Tab:
        return KeyOutcome::SwapScreens;
    case Qt::Key_Escape:
        if (talk_.CurrentBlanking() == Blanking::None) return KeyOutcome::LeaveShow;
        talk_.SetBlanking(Blanking::None);
        return KeyOutcome::Done;
    default:
        break;
    }
    // Keyboard layouts differ in which key types '.' and ','.
    if (text == ".") {
        talk_.ToggleBlanking(Blanking::Black);
        return KeyOutcome::Done;
    }
    if (text == ",") {
        talk_.ToggleBlanking(Blanking::White);
        return KeyOutcome::Done;
    }
    return KeyOutcome::Ignored;
}

KeyOutcome TalkKeys::Step(bool forward) {
    // Back never leaves the series, unlike the main window's Prior button.
    if (forward)
        talk_.Next();
    else
        talk_.Back();
    return KeyOutcome::Done;
}

KeyOutcome TalkKeys::InkKey(int key, bool control) {
    switch (key) {
    case Qt::Key_L:
        ToggleMode(InkMode::Pointer);
        return KeyOutcome::InkMode;
    case Qt::Key_D:
        ToggleMode(InkMode::Pen);
        return KeyOutcome::InkMode;
    case Qt::Key_H:
        ToggleMode(InkMode::Highlighter);
        return KeyOutcome::InkMode;
    case Qt::Key_Z:
        // Z without Ctrl is handed back as no ink key, so it never takes a stroke away.
        if (!control) return KeyOutcome::Ignored;
        talk_.UndoStroke();
        return KeyOutcome::Done;
    case Qt::Key_C:
        talk_.ClearInk();
        return KeyOutcome::Done;
    case Qt::Key_Escape:
        // A mode ends before the blanking or the show does.
        if (mode_ == InkMode::None) return KeyOutcome::Ignored;
        mode_ = InkMode::None;
        return KeyOutcome::InkMode;
    default:
        return KeyOutcome::Ignored;
    }
}
