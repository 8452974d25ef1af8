#pragma once
// The optional link between a data provider (the serial port component) and
// a data dispatcher. A linked dispatcher takes over the provider's received
// data and output-space notifications, keeps the data in its own ring buffer
// and hands it on, on the user-interface thread, to itself and its links.
// Without a dispatcher the provider's hooks do nothing.

#include "platform/system/Component.h"
#include "platform/system/Exceptions.h"
#include "platform/system/Sync.h"
#include "support/AfCircularBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class EAfDispatcherError : public Exception {
public:
    using Exception::Exception;
};

class TAfCustomDataDispatcher;

// The provider's side of the link.
class TAfDataDispConnComponent : public TComponent {
public:
    explicit TAfDataDispConnComponent(TComponent* AOwner);
    // Unlinks from the dispatcher, if any.
    ~TAfDataDispConnComponent() override;

    virtual void WriteData(const void* Buffer, int32_t Count) = 0;
    // Tell a linked dispatcher that the provider is closing / has opened.
    virtual void Close();
    virtual void Open();

    TAfCustomDataDispatcher* Dispatcher() const { return FDispatcher; }

protected:
    // Set and cleared only by the dispatcher.
    TAfCustomDataDispatcher* FDispatcher = nullptr;

    friend class TAfCustomDataDispatcher;
};

// Event kinds of a notification pass.
enum TAfDispEventKind : uint8_t {
    deDataReceived = 0,  // bytes arrived in the receive buffer
    deOutBufFree = 1,    // the provider's output has drained
    deLinkEvent = 2,     // delivered to the links only
};

// A client of a dispatcher. OnNotify runs on the user-interface thread.
class TAfDataDispatcherLink {
public:
    std::function<void(TAfCustomDataDispatcher* Sender, TAfDispEventKind Kind)> OnNotify;
};

class TAfCustomDataDispatcher : public TComponent {
public:
    static constexpr uint32_t DeliveryTimeout = 2000;

    TAfCustomDataDispatcher(TComponent* AOwner, int32_t RecvBufSize = 4096);
    ~TAfCustomDataDispatcher() override;

    // Called by the provider.
    void SetDataProvider(TAfDataDispConnComponent* Provider);
    TAfDataDispConnComponent* DataProvider() const { return FDataProvider; }
    void DataProviderOpen();
    void DataProviderClose();
    // Received bytes. Raises EAfDispatcherError when the block does not fit,
    // storing nothing of it.
    void Dispatcher_WriteTo(const void* Data, int32_t Count);
    void Dispatcher_WriteBufFree();

    // Links, served after the dispatcher itself in the order added. Removing
    // a link during a pass only empties its entry; the list is compacted
    // when the pass ends.
    void AddLink(TAfDataDispatcherLink* Link);
    void RemoveLink(TAfDataDispatcherLink* Link);

    // For receivers, during a delivery: the received bytes, and how many of
    // them may be dropped once every receiver of the kind has been served
    // (the largest count any receiver gave).
    int32_t RecvBufUsed() const;
    int32_t PeekRecvData(void* Buffer, int32_t Count) const;
    void SetBytesToDrop(int32_t Count);
    uint32_t BytesAccepted() const;

    // A stream being written to the provider. While active, the dispatcher
    // itself takes part in output-space deliveries; an owned stream is freed
    // when it is aborted.
    void SetWriteStream(TObject* Stream, bool Owned);
    bool WriteStreamActive() const;

    uint32_t SyncID() const { return FSyncID; }
    bool Notifying() const { return FNotifying.load(); }

    TNotifyEvent OnDataReceived;
    TNotifyEvent OnWriteBufFree;
    TNotifyEvent OnProviderOpen;
    TNotifyEvent OnProviderClose;

protected:
    void SignalEvent(uint8_t Kind);
    // Notification passes on the calling thread, which waits for each
    // delivery. Ends with EAbort when the dispatcher's slot is closed. Any
    // number of threads may signal: a thread that finds a pass running
    // leaves its kinds to that pass, which runs again for kinds signalled
    // as it ended.
    void NotifyLinks();
    void InternalAbortWriteStream();

private:
    // One pass; true when kinds were signalled as it ended and no pass of
    // another thread has begun to take them.
    bool NotifyPass();
    // The pending set under the lock: taken (and emptied), or added to.
    uint8_t TakeEvents();
    void PutBackEvents(uint8_t events);
    void SafeSyncEvent();
    bool SelfTakesPart(uint8_t Kind) const;
    void EndPass();

    TAfDataDispConnComponent* FDataProvider = nullptr;
    mutable TCriticalSection FLock;

    // Guarded by FLock.
    TAfCircularBuffer FRecvBuffer;
    uint8_t FEvents = 0;
    uint32_t FBytesAccepted = 0;
    std::vector<TAfDataDispatcherLink*> FLinks;
    TObject* FWriteStream = nullptr;
    bool FOwnsWriteStream = false;

    // Shared between the notifying thread and the deliveries.
    std::atomic<bool> FNotifying{false};
    std::atomic<bool> FKeepNotifying{false};
    std::atomic<int32_t> FBytesToDrop{0};
    std::atomic<uint8_t> FNotifyKind{0};
    std::atomic<int> FNotifyIndex{0};

    uint32_t FSyncID = 0;
};
