/*
 * Queues texts by path in a map shared with one writer thread, which takes them one at a time and
 * writes each without holding the lock. Writing covers the time an entry has left the map but is
 * not yet on disk, so Done holds only when both are over.
 */
#include "support/FileSaver.h"

#include "platform/system/FileWrite.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

struct TFileSaver::TShared {
    std::mutex Lock;
    std::condition_variable Work;  // something queued, or the stop
    std::condition_variable Idle;  // a write done
    std::map<std::string, std::string> Pending;  // path -> text
    bool Writing = false;
    bool Stop = false;
    std::string LastError;

    bool Done() const { return Pending.empty() && !Writing; }
};

namespace {

// Makes the folders of `path` that are missing, as the XDG folders are made.
int MakeParents(const std::string& path) {
    // Makes each folder prefix before a slash but never the last part: "/a/b/f" makes "/a" and
    // "/a/b". Starting the search at 1 skips the root, and the first failure other than EEXIST
    // stops it.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

void Write(TFileSaver::TShared& shared) {
    std::unique_lock lock(shared.Lock);
    for (;;) {
        shared.Work.wait(lock, [&] { return shared.Stop || !shared.Pending.empty(); });
        // Reached with work pending or with Stop set; under Stop, what is still queued is written
        // first.
        if (shared.Pending.empty()) return;
        auto node = shared.Pending.extract(shared.Pending.begin());
        shared.Writing = true;
        lock.unlock();
        int error = MakeParents(node.key());
        if (!error) error = ReplaceFile(node.key(), node.mapped(), 0600);
        lock.lock();
        // Cleared before Idle is signalled, so a waiter sees Done only after the write has
        // returned.
        shared.Writing = false;
        // The system's message table, not strerror's buffer.
        if (error) shared.LastError = node.key() + ": " + std::system_category().message(error);
        shared.Idle.notify_all();
    }
}

}  // namespace

TFileSaver::TFileSaver() : FShared(std::make_shared<TShared>()) {}

TFileSaver::~TFileSaver() {
    if (!FThread.joinable()) return;
    bool done;
    {
        std::unique_lock lock(FShared->Lock);
        FShared->Stop = true;
        FShared->Work.notify_all();
        // Stop also wakes a writer waiting for work, which then leaves its loop once the map is
        // empty.
        done = FShared->Idle.wait_for(lock, kFinishWait, [&] { return FShared->Done(); });
    }
    // The thread holds the shared part too, so it may finish alone.
    if (done) FThread.join();
    else FThread.detach();
}

void TFileSaver::Save(std::string path, std::string text) {
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Pending[std::move(path)] = std::move(text);
    }
    FShared->Work.notify_all();
    // The thread holds its own copy of FShared, so a detached writer keeps TShared alive after the
    // saver is gone.
    if (!FThread.joinable()) FThread = std::thread([shared = FShared] { Write(*shared); });
}

bool TFileSaver::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FShared->Lock);
    return FShared->Idle.wait_for(lock, timeout, [&] { return FShared->Done(); });
}

std::string TFileSaver::LastError() const {
    std::lock_guard lock(FShared->Lock);
    return FShared->LastError;
}
