#pragma once
// Recalling sent texts into a transmit box with Ctrl+Up (older) and
// Ctrl+Down (newer), as a shell recalls commands: the walk starts at the
// newest entry, and stepping past it the other way gives back what the box
// held when the walk began. A send ends the walk.
//
// Not thread-safe; the thread of the box uses it.

#include <optional>
#include <string>
#include <vector>

class THistoryWalk {
public:
    // The next older entry, or none at the oldest (and in an empty
    // history). `shown`, the box's text, is kept when the walk begins.
    std::optional<std::string> Older(const std::vector<std::string>& entries, const std::string& shown);
    // The next newer entry; past the newest, the text kept; none when not
    // walking.
    std::optional<std::string> Newer(const std::vector<std::string>& entries);
    void Reset() { FIndex = -1; }
    // The entry shown, from 0 (the newest); -1 while not walking.
    int Index() const { return FIndex; }

private:
    int FIndex = -1;
    std::string FDraft;
};
