#include "support/AfDataDispatcher.h"

#include "support/AfSafeSync.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t KindBit(uint8_t kind) { return static_cast<uint8_t>(1u << kind); }
}  // namespace

// ---------------------------------------------------------------------------
// Provider side

TAfDataDispConnComponent::TAfDataDispConnComponent(TComponent* AOwner) : TComponent(AOwner) {}

TAfDataDispConnComponent::~TAfDataDispConnComponent()
{
    if (FDispatcher) FDispatcher->SetDataProvider(nullptr);
}

void TAfDataDispConnComponent::Close()
{
    if (FDispatcher) FDispatcher->DataProviderClose();
}

void TAfDataDispConnComponent::Open()
{
    if (FDispatcher) FDispatcher->DataProviderOpen();
}

// ---------------------------------------------------------------------------
// Dispatcher side

TAfCustomDataDispatcher::TAfCustomDataDispatcher(TComponent* AOwner, int32_t RecvBufSize)
    : TComponent(AOwner), FRecvBuffer(RecvBufSize)
{
    FSyncID = AfNewSyncSlot([this](uint32_t) { SafeSyncEvent(); });
    AfEnableSyncSlot(FSyncID, true);
}

TAfCustomDataDispatcher::~TAfCustomDataDispatcher()
{
    // A pass still waiting on a delivery learns from its slot that we are gone.
    AfReleaseSyncSlot(FSyncID);
    if (FDataProvider) FDataProvider->FDispatcher = nullptr;
    FDataProvider = nullptr;
    InternalAbortWriteStream();
}

void TAfCustomDataDispatcher::SetDataProvider(TAfDataDispConnComponent* Provider)
{
    if (Provider == FDataProvider) return;
    DataProviderClose();
    if (FDataProvider) FDataProvider->FDispatcher = nullptr;
    if (Provider) {
        // A provider has one link: take it from a dispatcher that still
        // holds it, or that dispatcher would keep a pointer to it.
        if (Provider->FDispatcher && Provider->FDispatcher != this)
            Provider->FDispatcher->SetDataProvider(nullptr);
        Provider->FDispatcher = this;
    }
    FDataProvider = Provider;
}

void TAfCustomDataDispatcher::DataProviderOpen()
{
    if (OnProviderOpen) OnProviderOpen(this);
}

void TAfCustomDataDispatcher::DataProviderClose()
{
    FKeepNotifying = false;
    InternalAbortWriteStream();
    if (OnProviderClose) OnProviderClose(this);
}

void TAfCustomDataDispatcher::InternalAbortWriteStream()
{
    TObject* doomed = nullptr;
    {
        TCriticalSectionLock lock(FLock);
        if (!FWriteStream) return;
        if (FOwnsWriteStream) doomed = FWriteStream;
        FWriteStream = nullptr;
        FOwnsWriteStream = false;
    }
    delete doomed;
}

void TAfCustomDataDispatcher::SetWriteStream(TObject* Stream, bool Owned)
{
    InternalAbortWriteStream();
    if (!Stream) return;
    TCriticalSectionLock lock(FLock);
    FWriteStream = Stream;
    FOwnsWriteStream = Owned;
}

bool TAfCustomDataDispatcher::WriteStreamActive() const
{
    TCriticalSectionLock lock(FLock);
    return FWriteStream != nullptr;
}

void TAfCustomDataDispatcher::Dispatcher_WriteTo(const void* Data, int32_t Count)
{
    if (Count <= 0) return;
    bool accepted;
    {
        TCriticalSectionLock lock(FLock);
        accepted = FRecvBuffer.Write(Data, Count);
        if (accepted) FBytesAccepted += static_cast<uint32_t>(Count);
    }
    if (!accepted) throw EAfDispatcherError("Error writing to dispatcher buffer");
    SignalEvent(deDataReceived);
}

void TAfCustomDataDispatcher::Dispatcher_WriteBufFree()
{
    SignalEvent(deOutBufFree);
}

void TAfCustomDataDispatcher::SignalEvent(uint8_t Kind)
{
    {
        TCriticalSectionLock lock(FLock);
        if (Kind <= 7) FEvents |= KindBit(Kind);
    }
    NotifyLinks();
}

bool TAfCustomDataDispatcher::SelfTakesPart(uint8_t Kind) const
{
    switch (Kind) {
    case deDataReceived:
        return static_cast<bool>(OnDataReceived);
    case deOutBufFree:
        return OnWriteBufFree || WriteStreamActive();
    default:
        return false;
    }
}

void TAfCustomDataDispatcher::NotifyLinks()
{
    while (NotifyPass()) {
    }
}

bool TAfCustomDataDispatcher::NotifyPass()
{
    // A running pass picks up newly signalled kinds when it next copies the
    // pending set.
    bool idle = false;
    if (!FNotifying.compare_exchange_strong(idle, true)) return false;
    FKeepNotifying = true;
    struct TPassEnd {
        TAfCustomDataDispatcher* D;
        bool Ended = false;
        void End() {
            if (!Ended) D->EndPass();
            Ended = true;
        }
        ~TPassEnd() { End(); }
    } passEnd{this};

    // Kinds leave the pending set when they are copied, so that a kind
    // signalled again while it is being delivered (by another thread) is
    // delivered once more by the next copy rather than dropped with it.
    // Kinds of a copy that a pass ending early has not delivered go back.
    uint8_t events = TakeEvents();
    while (events != 0) {
        for (uint8_t kind = deDataReceived; kind <= deLinkEvent; ++kind) {
            if ((events & KindBit(kind)) == 0) continue;
            FBytesToDrop = 0;
            FNotifyKind = kind;
            // The dispatcher itself is receiver -1, then each link in order.
            for (int index = -1;; ++index) {
                if (index < 0) {
                    if (!SelfTakesPart(kind)) continue;
                } else {
                    TCriticalSectionLock lock(FLock);
                    if (index >= static_cast<int>(FLinks.size())) break;
                    if (!FLinks[static_cast<size_t>(index)]) continue;
                }
                FNotifyIndex = index;
                const bool delivered = AfSyncEvent(FSyncID, DeliveryTimeout);
                if (!delivered || !FKeepNotifying) {
                    PutBackEvents(events);
                    if (!delivered) Abort();
                    return false;
                }
            }
            TCriticalSectionLock lock(FLock);
            FRecvBuffer.Remove(FBytesToDrop);
            events &= static_cast<uint8_t>(~KindBit(kind));
        }
        // Every other kind of the copy, unused kinds included, is dropped,
        // so that a kind nobody receives cannot keep the pass going.
        events = TakeEvents();
    }
    passEnd.End();
    // A thread that signalled after the last copy found this pass still
    // running and left its kinds to it: another pass takes them, unless a
    // pass of another thread has begun meanwhile.
    TCriticalSectionLock lock(FLock);
    return FEvents != 0;
}

uint8_t TAfCustomDataDispatcher::TakeEvents()
{
    TCriticalSectionLock lock(FLock);
    const uint8_t events = FEvents;
    FEvents = 0;
    return events;
}

void TAfCustomDataDispatcher::PutBackEvents(uint8_t events)
{
    TCriticalSectionLock lock(FLock);
    FEvents |= events;
}

void TAfCustomDataDispatcher::EndPass()
{
    {
        // Links removed during the pass left gaps; there are only a few.
        TCriticalSectionLock lock(FLock);
        FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), nullptr), FLinks.end());
    }
    FNotifying = false;
}

// Runs on the user-interface thread for each delivery of a pass.
void TAfCustomDataDispatcher::SafeSyncEvent()
{
    const auto kind = static_cast<TAfDispEventKind>(FNotifyKind.load());
    const int index = FNotifyIndex.load();
    if (index < 0) {
        if (kind == deDataReceived && OnDataReceived) OnDataReceived(this);
        else if (kind == deOutBufFree && OnWriteBufFree) OnWriteBufFree(this);
        return;
    }
    TAfDataDispatcherLink* link = nullptr;
    {
        TCriticalSectionLock lock(FLock);
        if (index < static_cast<int>(FLinks.size())) link = FLinks[static_cast<size_t>(index)];
    }
    if (link && link->OnNotify) link->OnNotify(this, kind);
}

void TAfCustomDataDispatcher::AddLink(TAfDataDispatcherLink* Link)
{
    if (!Link) return;
    TCriticalSectionLock lock(FLock);
    FLinks.push_back(Link);
}

void TAfCustomDataDispatcher::RemoveLink(TAfDataDispatcherLink* Link)
{
    TCriticalSectionLock lock(FLock);
    auto it = std::find(FLinks.begin(), FLinks.end(), Link);
    if (it == FLinks.end()) return;
    if (FNotifying.load()) {
        *it = nullptr;
    } else {
        FLinks.erase(it);
    }
}

int32_t TAfCustomDataDispatcher::RecvBufUsed() const
{
    TCriticalSectionLock lock(FLock);
    return FRecvBuffer.BufUsed();
}

int32_t TAfCustomDataDispatcher::PeekRecvData(void* Buffer, int32_t Count) const
{
    TCriticalSectionLock lock(FLock);
    const int32_t n = std::clamp(Count, 0, FRecvBuffer.BufUsed());
    const int32_t first = std::min(n, FRecvBuffer.BufLinearUsed());
    auto* dst = static_cast<uint8_t*>(Buffer);
    if (first > 0) std::memcpy(dst, FRecvBuffer.GetStartPtr(), static_cast<size_t>(first));
    // The rest lies past the wrap, at the start of the storage.
    if (n > first) std::memcpy(dst + first, FRecvBuffer.Storage(), static_cast<size_t>(n - first));
    return n;
}

void TAfCustomDataDispatcher::SetBytesToDrop(int32_t Count)
{
    int32_t current = FBytesToDrop.load();
    while (Count > current && !FBytesToDrop.compare_exchange_weak(current, Count)) {
    }
}

uint32_t TAfCustomDataDispatcher::BytesAccepted() const
{
    TCriticalSectionLock lock(FLock);
    return FBytesAccepted;
}
