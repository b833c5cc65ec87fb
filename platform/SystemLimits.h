#pragma once
// Every accepted connection costs a file descriptor; the usual soft limit of
// 1024 is far below what a busy server needs, while the hard limit is not.

// Raises the soft open-files limit to the hard limit; returns the new soft
// limit (or the old one when it cannot be raised).
long RaiseOpenFileLimit();

// The soft open-files limit; -1 when it cannot be read, and LONG_MAX when
// there is none.
long OpenFileLimit();
