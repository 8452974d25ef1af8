#pragma once
// The component model: an owner that destroys what it owns, a Name, a Tag,
// the state flags (designing, loading, destroying) and an overridable Loaded.
//
// Destroy components through Free (or their owner): it sets the destroying
// flag before any destructor runs, so code on other threads that tests the
// flag already sees it while the most derived destructor works.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TComponentStateFlag : uint8_t {
    csDesigning = 0x01,
    csLoading = 0x02,
    csDestroying = 0x04,
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t tag) { FTag = tag; }

    uint8_t ComponentState() const { return FState.load(); }
    bool IsDesigning() const { return (ComponentState() & csDesigning) != 0; }
    bool IsLoading() const { return (ComponentState() & csLoading) != 0; }
    bool IsDestroying() const { return (ComponentState() & csDestroying) != 0; }

    // Design state is given at creation by whoever edits a form description.
    void SetDesigning(bool designing);
    // A loader sets the stored properties between BeginLoading and Loaded.
    void BeginLoading();
    // Called once the stored properties are set; clears the loading flag.
    virtual void Loaded();
    // Sets the destroying flag on this component and everything it owns.
    void Destroying();

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(index); }

    // Destroying(), then delete.
    static void Free(TComponent* component);

private:
    TComponent* FOwner;
    std::string FName;
    intptr_t FTag = 0;
    std::atomic<uint8_t> FState{0};
    std::vector<TComponent*> FComponents;
};
