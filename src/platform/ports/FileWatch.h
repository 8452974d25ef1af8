#pragma once
// Watches a few files and folders for changes (inotify), for an event loop
// that waits on Fd(): a change wakes it, nothing is polled.
//
// Thread contract: a TFileWatch belongs to the thread that made it (the
// user-interface thread).

#include <string>
#include <vector>

// A file to watch, or a folder and the one entry of it that matters.
struct TWatchedPath {
    std::string path;
    // For a folder: only this entry made, written, replaced or removed is a
    // change (an editor's swap file or a lock file beside it is not). Empty:
    // every change counts.
    std::string entry;
};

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
    // entry. Paths that do not exist are left out. A path that still leads
    // to what was watched keeps its watch; one that leads to a new file (a
    // file replaced by a rename is one) is watched afresh, and watches no
    // path leads to any more are dropped.
    void Watch(const std::vector<TWatchedPath>& paths);
    // Reads the waiting events without blocking; true when any of them is a
    // change. The end of a watch (dropped here, or its file gone) is none:
    // the removal itself was the change.
    bool Drain();

private:
    struct TWatch {
        int wd = -1;
        std::string entry;
    };
    int FFd = -1;
    std::vector<TWatch> FWatches;
};
