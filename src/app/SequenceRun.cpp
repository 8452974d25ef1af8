#include "app/SequenceRun.h"

#include "script/JUnitReport.h"
#include "script/LuaSequence.h"
#include "script/SequenceEngine.h"

#include "platform/system/FileWrite.h"
#include "platform/system/UiThread.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kJoinSliceMs = 20;

}  // namespace

TSequenceRun::TShared::~TShared() {
    if (Done) CloseHandle(Done);
}

TSequenceRun::TSequenceRun(std::shared_ptr<TSequenceWindow> window, std::string file, std::string report)
    : FWindow(std::move(window)), FShared(std::make_shared<TShared>()) {
    FShared->Done = CreateEvent(true, false);
    FThread = std::thread(Run, FShared, FWindow, std::move(file), std::move(report));
}

TSequenceRun::~TSequenceRun() {
    if (FJoined) return;
    Stop();
    // The thread's calls to the panels run meanwhile: they are what it may
    // be waiting for.
    for (uint32_t waited = 0; waited < kJoinWaitMs; waited += kJoinSliceMs)
        if (TUiThread::Instance().WaitServing(FShared->Done, kJoinSliceMs) == WAIT_OBJECT_0) break;
    if (WaitForSingleObject(FShared->Done, 0) == WAIT_OBJECT_0) {
        FThread.join();
        return;
    }
    // Given up: no call of the thread reaches the window any more, and no
    // port of it hears the hub.
    FWindow->Alive = false;
    for (int id : FWindow->Taps) FWindow->Hub->Unsubscribe(id);
    FWindow->Taps.clear();
    FThread.detach();
}

void TSequenceRun::Stop() {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->StopAsked = true;
    if (FShared->Engine) FShared->Engine->Stop();
}

TSequenceRun::TNews TSequenceRun::TakeNews() {
    TNews news;
    {
        const std::lock_guard<std::mutex> lock(FShared->Lock);
        news.Steps.swap(FShared->Steps);
        if (FShared->Ended && !FJoined) {
            news.Ended = true;
            news.Suite = std::move(FShared->Suite);
            news.ReportError = FShared->ReportError;
        }
    }
    if (news.Ended) {
        // Told only as the thread's last act: the join is at once.
        FThread.join();
        FJoined = true;
    }
    return news;
}

void TSequenceRun::Run(std::shared_ptr<TShared> shared, std::shared_ptr<TSequenceWindow> window, std::string file,
                       std::string report) {
    // The engine's capture slots (the order the script named its ports in)
    // to the panels they are; a step of no port is panel A's.
    std::array<uint8_t, 2> slotPanel{0, 0};
    TSessionHub hub;  // the sequence thread's own
    hub.Subscribe([&](const TSessionEvent& e) {
        TSessionEvent step = e;
        step.Port = slotPanel[e.Port < 2 ? e.Port : 0];
        const std::lock_guard<std::mutex> lock(shared->Lock);
        shared->Steps.push_back(std::move(step));
    });
    TSequenceSuite suite;
    {
        TSequenceEngine engine(file, hub, [&](const std::string& name, const std::string& settings, uint8_t slot) {
            auto port = std::make_unique<TPanelSequencePort>(window, name, settings);
            if (slot < 2) slotPanel[slot] = EventPort(port->Panel());
            return port;
        });
        engine.SetStopMessage("zatrzymano (\"Stop\")");
        {
            const std::lock_guard<std::mutex> lock(shared->Lock);
            shared->Engine = &engine;
            if (shared->StopAsked) engine.Stop();
        }
        RunLuaSequence(engine, file);
        suite = engine.Finish();
        const std::lock_guard<std::mutex> lock(shared->Lock);
        shared->Engine = nullptr;
    }
    std::string reportError;
    if (!report.empty()) {
        if (const int error = ReplaceFile(report, JUnitReport(suite), 0644); error != 0)
            reportError = "nie można zapisać raportu " + report + ": " + std::strerror(error);
    }
    const std::lock_guard<std::mutex> lock(shared->Lock);
    shared->Suite = std::move(suite);
    shared->ReportError = std::move(reportError);
    shared->Ended = true;
    SetEvent(shared->Done);
}
