#pragma once
// Files of the user's state written on a thread of its own: each save
// replaces its file whole (platform/system/FileWrite.h) and flushes it to the
// disk, which may take a busy disk a second, so the caller only queues the
// text. A text queued for a path that is still waiting replaces the older
// one: only the latest state is written. Missing folders are made, mode
// 0700, and the files are the user's alone (0600): a sent text may be a
// password.
//
// Thread contract: one owner thread calls every method; the writer thread,
// started by the first Save, shares only TShared (its lock). The destructor
// waits for what is queued, at most kFinishWait; a disk that takes longer
// keeps the thread, which ends by itself once its write returns.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class TFileSaver {
public:
    static constexpr std::chrono::milliseconds kFinishWait{2000};

    TFileSaver();
    ~TFileSaver();
    TFileSaver(const TFileSaver&) = delete;
    TFileSaver& operator=(const TFileSaver&) = delete;

    void Save(std::string path, std::string text);
    // Waits until everything queued so far is written; false when the
    // time-out came first.
    bool Flush(std::chrono::milliseconds timeout);
    // Why the last save that failed failed ("path: reason"); empty when none
    // has.
    std::string LastError() const;

    struct TShared;

private:
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};
