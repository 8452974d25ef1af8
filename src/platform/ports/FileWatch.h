#pragma once
// Watches a few files and folders for changes (inotify), for an event loop
// that waits on Fd(): a change wakes it, nothing is polled.
//
// Thread contract: a TFileWatch belongs to the thread that made it (the
// user-interface thread).

#include <string>
#include <vector>

class TFileWatch {
public:
    TFileWatch();
    ~TFileWatch();
    TFileWatch(const TFileWatch&) = delete;
    TFileWatch& operator=(const TFileWatch&) = delete;

    // -1 when nothing can be watched here.
    int Fd() const { return FFd; }
    // Watches these paths instead of the ones before: a file is seen
    // written, replaced or removed, a folder seen gaining or losing an
    // entry. Paths that do not exist are left out. Watched afresh each
    // time, since a file replaced by a rename is a new one.
    void Watch(const std::vector<std::string>& paths);
    // Reads the waiting events without blocking; true when any came.
    bool Drain();

private:
    int FFd = -1;
    std::vector<int> FWatches;
};
