#pragma once
// One run of a test sequence from the window: the engine and the script on
// a thread of their own (the sequence thread), the ports those of the
// panels (PanelSequencePort.h), whose every call to a panel is marshalled
// to the user-interface thread. The script's own computing and the
// engine's waits then never hold the window, and "Stop" is a click that
// the window can take at any time.
//
// The engine tells its steps on a hub of the sequence thread's own; they
// are kept here (a leaf lock) and the owner takes them on the
// user-interface thread (TakeNews), to publish on the window's hub as Notes
// of the panel concerned, so the time line shows them beside the bytes.
//
// Threads: made, polled and freed on the user-interface thread; Stop from
// any thread.

#include "app/PanelSequencePort.h"
#include "script/SequenceResult.h"
#include "session/SessionEvent.h"

#include "platform/system/Sync.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSequenceEngine;

class TSequenceRun {
public:
    // How long the end of a run waits for the sequence thread after a stop
    // (it ends within a wait slice, but a script may sit in a file's read);
    // then the window is given up to it and it ends on its own.
    static constexpr uint32_t kJoinWaitMs = 2000;

    // Starts the script `file` on the window's panels; `report`: the JUnit
    // report to write at the end, empty for none.
    TSequenceRun(std::shared_ptr<TSequenceWindow> window, std::string file, std::string report);
    // Stops the run and waits for the sequence thread, serving the
    // user-interface queue meanwhile (its calls to the panels).
    ~TSequenceRun();
    TSequenceRun(const TSequenceRun&) = delete;
    TSequenceRun& operator=(const TSequenceRun&) = delete;

    void Stop();

    struct TNews {
        // The steps told since the last call, each a Note of its panel.
        std::vector<TSessionEvent> Steps;
        // Set once, with the result, when the run has ended.
        bool Ended = false;
        TSequenceSuite Suite;
        // Why the report could not be written (in Polish); empty when it was.
        std::string ReportError;
    };
    // What came since the last call; after the news that the run ended,
    // the thread has been joined.
    TNews TakeNews();

private:
    struct TShared {
        std::mutex Lock;
        TSequenceEngine* Engine = nullptr;
        bool StopAsked = false;
        std::vector<TSessionEvent> Steps;
        bool Ended = false;
        TSequenceSuite Suite;
        std::string ReportError;
        THandle Done = nullptr;
        ~TShared();
    };
    static void Run(std::shared_ptr<TShared> shared, std::shared_ptr<TSequenceWindow> window, std::string file,
                    std::string report);

    std::shared_ptr<TSequenceWindow> FWindow;
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
    bool FJoined = false;
};
