#pragma once
// Speaker notes printed readably in test failures.
#include <ostream>

#include "SlideNotes.h"

inline void PrintTo(const SlideNotes& notes, std::ostream* out) {
    *out << "{";
    for (const auto& [n, text] : notes.All()) *out << " " << n << ": \"" << text << "\"";
    *out << " }";
}
