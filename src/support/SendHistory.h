#pragma once
// The texts a transmit box sent, kept for recalling them: the last 100,
// newest first, each once (sending a kept text again moves it to the
// front), and kept across runs in a file of the user's state folder, one
// file per kind of history (typed text, hex bytes).
//
// The file is text, one entry a line, newest first, with "\\", "\n" and
// "\r" written as backslash escapes, so an entry may hold any byte. A
// missing file is an empty history; a damaged one gives the entries that
// read well (a line with a bad escape, or a last line cut short, is left
// out), never an error.
//
// Reading happens in the constructor, on the caller's thread: one small
// file, read once when the window is made. Every Add saves the whole
// history on a writer thread (TFileSaver), since a flush to the disk may
// take longer than a window may wait.
//
// Thread contract: one thread (the user-interface thread) calls every
// method.

#include "support/FileSaver.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The history files' names in the state folder.
inline constexpr char kTextHistoryFile[] = "historia.txt";
inline constexpr char kHexHistoryFile[] = "historia-hex.txt";

class TSendHistory {
public:
    static constexpr size_t kCapacity = 100;
    // Read no further: a history's file is small, so more is damage.
    static constexpr size_t kMaxFileBytes = 4 << 20;

    // Kept in the file at `path`; an empty path keeps it in memory only.
    explicit TSendHistory(std::string path, size_t capacity = kCapacity);

    // Newest first.
    const std::vector<std::string>& Entries() const { return FEntries; }
    // Puts `entry` first and saves; an empty entry is not kept.
    void Add(std::string entry);
    const std::string& Path() const { return FPath; }
    // The saves' writer, for waiting on it and asking how it fared.
    TFileSaver& Saver() { return FSaver; }

private:
    std::string FPath;
    size_t FCapacity;
    std::vector<std::string> FEntries;
    TFileSaver FSaver;
};

// The file's text for `entries`, and the entries (at most `capacity`, each
// once, none empty) of a file's text.
std::string FormatHistory(const std::vector<std::string>& entries);
std::vector<std::string> ParseHistory(std::string_view text, size_t capacity);

// The program's state folder: $XDG_STATE_HOME/zelvik, or
// ~/.local/state/zelvik when that is unset or not an absolute path; empty
// when neither gives an absolute path. `xdgStateHome` and `home` may be null.
std::string StateFolder(const char* xdgStateHome, const char* home);
// A file of the state folder, from the environment; empty when there is
// no state folder.
std::string StateFilePath(std::string_view name);
