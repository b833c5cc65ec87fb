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
};

class TalkKeys {
public:
    explicit TalkKeys(Presentation& talk) : talk_(talk) {}

    // `key` is a Qt::Key; `text` the characters it typed. Right, Down, Page
    // Down, Space, Enter, N: next (Enter after digits: that slide). Left, Up,
    // Page Up, Backspace, P: previous. Home, End: first, last. B or '.':
    // black, W or ',': white (again: the slide). T: pause or resume the timer,
    // R: reset it. Esc: from a blank screen back to the slide, else leave.
    KeyOutcome Press(int key, const std::string& text);
    // A click on the slide: next.
    void Click() { talk_.Next(); }

    // The digits typed so far, for the console to show.
    const std::string& Digits() const { return digits_; }

private:
    KeyOutcome Step(bool forward);

    Presentation& talk_;
    std::string digits_;
};
