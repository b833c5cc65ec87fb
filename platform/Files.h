#pragma once
// File helpers shared by every unit that writes files the server may be
// sending: a file is replaced whole by writing a temporary file in the same
// folder and renaming it, so a reader sees either the old or the new bytes.
#include <string>
#include <string_view>

// True when `path` names an existing regular file (a folder does not count).
bool FileExists(const std::string& path);

// What tells a file written anew under the same name (its size, time of
// change to the nanosecond and inode), for caches of what was made from it;
// empty when there is no such file.
std::string FileIdentity(const std::string& path);

// Reads the whole file; raises EFOpenError "Cannot open file %s".
std::string ReadWholeFile(const std::string& path);

// Replaces `path` atomically with `bytes`; raises EFCreateError
// "Cannot create file %s" when the file cannot be written. On failure the
// previous file is left as it was. A new file gets mode 0644 less the umask;
// an existing file keeps its mode. Not synced to disk: for files that are
// rewritten many times a minute and made again after a crash (slide.jpg,
// default.htm, capture files), where a sync per write would cost much and
// save nothing.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// As WriteFileAtomic, for files that exist nowhere else (settings): the new
// file is synced before the rename and its folder after, so a power cut
// leaves the old or the new file, never an empty one. A symbolic link at
// `path` stays: the file it leads to is replaced, in that file's folder.
void WriteFileDurable(const std::string& path, std::string_view bytes);

// True when WriteFileAtomic could replace `path` now: it is no folder and a
// temporary file can be made beside it. Leaves nothing behind.
bool CanReplaceFile(const std::string& path);

// The extension of the file part of `path` (after its last "/"): from its
// last dot, dot included; empty when the file part has no dot.
std::string FileExtension(const std::string& path);

// Removes a file; raises Exception with the C library's description on failure.
void DeleteFileOrRaise(const std::string& path);

// The folder of the running executable, ending in "/".
std::string ProgramFolder();
// The path of the running executable.
std::string ProgramPath();
