#pragma once
// An INI settings file with the rules of the Windows profile functions:
// section and key names compared without regard to ASCII case; integers in
// decimal or "$"/"0x"/"0X" hexadecimal, an invalid one reading as the
// default; Booleans read as integers; texts cut at 2047 characters.
//
// Every call reads the file afresh, as the Windows functions do, so two
// objects over one file never undo each other's writes. Each Write call
// changes only its key in the text (creating file, section or key as needed,
// a new key going after the section's last key) and replaces the whole file
// at once on disk, synced (WriteFileDurable: a linked file stays linked). Comments, blank lines, other sections and keys, and the
// file's line ends (CR LF or LF) are kept. A value is cut at its first line
// break, which could otherwise add lines to the file.
#include <string>
#include <vector>

#include "Exceptions.h"

inline constexpr size_t IniMaxValueLength = 2047;

class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // Raise EIniFileException "Unable to write to %s" (the file's path) when
    // the file cannot be replaced; the object then still holds the new value.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    // Index of the line holding the key, or -1.
    struct Text {
        std::vector<std::string> lines;  // without line ends
        std::string lineEnd = "\n";
        bool finalLineEnd = true;
    };
    Text Load() const;
    void Save(const Text& text) const;

    std::string fileName_;
};
