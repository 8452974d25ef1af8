/*
 * Walks the entries by index, newest at 0, keeping the box's text from the start to give back when
 * Newer steps below 0.
 */
#include "support/HistoryWalk.h"

std::optional<std::string> THistoryWalk::Older(const std::vector<std::string>& entries, const std::string& shown) {
    // At the oldest entry the index stays put.
    if (FIndex + 1 >= static_cast<int>(entries.size())) return std::nullopt;
    if (FIndex < 0) FDraft = shown;
    return entries[static_cast<size_t>(++FIndex)];
}

std::optional<std::string> THistoryWalk::Newer(const std::vector<std::string>& entries) {
    if (FIndex < 0) return std::nullopt;
    // The history may have shrunk meanwhile (another box's sends).
    if (--FIndex < 0 || FIndex >= static_cast<int>(entries.size())) {
        FIndex = -1;
        return FDraft;
    }
    return entries[static_cast<size_t>(FIndex)];
}
