/*
 * Feeds the session hub's events into a packet builder and hands the packets it lets go to a
 * capture writer thread. Start creates the writer and only then subscribes. Events and Serve calls
 * move packets from the builder through FReady into the thread. Stop unsubscribes, flushes the
 * builder and waits for the thread, and the destructor calls Stop with its error ignored.
 */
#include "script/SequenceCapture.h"

#include "session/SessionEvent.h"

#include "platform/system/UiThread.h"

#include <chrono>

TSequenceCapture::TSequenceCapture(TSessionHub& hub, std::string path, std::function<int64_t(uint8_t)> queuedSince)
    : FHub(hub), FPath(std::move(path)), FQueuedSince(std::move(queuedSince)) {}

TSequenceCapture::~TSequenceCapture() {
    std::string error;
    Stop(error);
}

bool TSequenceCapture::Start(std::string& error) {
    auto writer = std::make_unique<TCaptureWriter>(FPath, "Zelvik " ZELVIK_VERSION);
    // No news to hear: a failure ends the thread, and Stop says why.
    auto capture = std::make_unique<TCaptureThread>(std::move(writer), [] {});
    if (!capture->Start()) {
        error = capture->Error();
        return false;
    }
    FCapture = std::move(capture);
    FListener = FHub.Subscribe([this](const TSessionEvent& e) { Take(e); });
    return true;
}

void TSequenceCapture::Take(const TSessionEvent& event) {
    // Opening, reconnect and settings events give the builder the port's settings before the event
    // itself is added.
    if (event.Kind == TSessionKind::Opened || event.Kind == TSessionKind::Reconnected ||
        event.Kind == TSessionKind::Settings)
        FPackets.SetSettings(event.Port, event.Bytes);
    Serve();
    FPackets.Add(event, FReady);
    Queue();
}

void TSequenceCapture::Serve() {
    if (!FCapture) return;
    // Each slot's queued-since time is passed along, 0 when no open port uses the slot.
    FPackets.Due(SessionNow(), FReady, {FQueuedSince(0), FQueuedSince(1)});
    Queue();
}

void TSequenceCapture::Queue() {
    for (const TSessionEvent& e : FReady) FCapture->Write(e);
    FReady.clear();
}

bool TSequenceCapture::Stop(std::string& error) {
    if (!FCapture) return true;
    // Unsubscribing first means no event arrives while the builder is flushed.
    FHub.Unsubscribe(FListener);
    FPackets.Flush(FReady);
    Queue();
    // Moving the thread out of FCapture makes later Serve and Stop calls, including the
    // destructor's, do nothing.
    const std::unique_ptr<TCaptureThread> capture = std::move(FCapture);
    capture->RequestStop();
    while (!capture->WaitStopped(std::chrono::milliseconds(20))) TUiThread::Instance().ServeOnce();
    if (capture->Stop()) return true;
    error = capture->Error();
    return false;
}
