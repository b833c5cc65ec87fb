#pragma once
// The keys of the talk, alike in the main window, the slide show and the
// presenter console; presentation clickers send some of them.
#include <string>

#include "Presentation.h"

// What a key asks of the window it reached, beyond changing the talk.
enum class KeyOutcome {
    Ignored,      // not a key of the talk
    Done,         // the talk changed (or the key was taken, like a digit)
    LeaveShow,    // Esc with the slide on the projector
    SwapScreens,  // Tab: the show and the console change places
    InkMode,      // the pointer or drawing mode changed (Mode() says which)
};

// What the mouse does over the slide in the show: nothing (a click steps),
// points, or draws with a tool.
enum class InkMode { None, Pointer, Pen, Highlighter };

class TalkKeys {
public:
    explicit TalkKeys(Presentation& talk) : talk_(talk) {}

    // `key` is a Qt::Key; `text` the characters it typed. Right, Down, Page
    // Down, Space, Enter, N: next (Enter after digits: that slide). Left, Up,
    // Page Up, Backspace, P: previous. Home, End: first, last. B or '.':
    // black, W or ',': white (again: the slide). T: pause or resume the timer,
    // R: reset it. Esc: from a blank screen back to the slide, else leave.
    // With the ink keys taken (the slide show): L the pointer, D the pen,
    // H the highlighter (the same key again: the mode ends), Ctrl+Z takes
    // the last stroke away, C clears the slide's ink, and Esc first ends a
    // mode. `control`: Ctrl was held.
    KeyOutcome Press(int key, const std::string& text, bool control = false);
    // A click on the slide: next.
    void Click() { talk_.Next(); }

    // The slide show takes the ink keys; the main window draws nothing.
    void TakeInkKeys() { inkKeys_ = true; }
    InkMode Mode() const { return mode_; }
    // Chooses `mode`, or ends it when it is the one chosen.
    void ToggleMode(InkMode mode) { mode_ = mode_ == mode ? InkMode::None : mode; }
    // The digits typed so far, for the console to show.
    const std::string& Digits() const { return digits_; }

private:
    KeyOutcome Step(bool forward);
    KeyOutcome InkKey(int key, bool control);

    Presentation& talk_;
    std::string digits_;
    bool inkKeys_ = false;
    InkMode mode_ = InkMode::None;
};
