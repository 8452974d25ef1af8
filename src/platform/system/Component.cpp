/*
 * Ownership tree: a component adds itself to its owner's list when built and removes itself in its
 * destructor. Destroying an owner first flags its whole subtree as destroying, then frees the
 * owned components newest first.
 */
#include "platform/system/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

// Calling Destroying here covers deletes that bypass Free. Each child's owner is nulled before
// Free, so its destructor does not erase itself from the vector being emptied.
TComponent::~TComponent() {
    Destroying();
    // Owned components go first, the last created first.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        Free(c);
    }
    if (FOwner) {
        auto& v = FOwner->FComponents;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void TComponent::SetDesigning(bool designing) {
    if (designing) FState.fetch_or(csDesigning);
    else FState.fetch_and(static_cast<uint8_t>(~csDesigning));
}

void TComponent::BeginLoading() { FState.fetch_or(csLoading); }

void TComponent::Loaded() { FState.fetch_and(static_cast<uint8_t>(~csLoading)); }

// fetch_or returns the old flags. When the flag was already set the walk is skipped, so Free
// followed by the destructor visits the subtree only once.
void TComponent::Destroying() {
    if (FState.fetch_or(csDestroying) & csDestroying) return;
    for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::Free(TComponent* component) {
    if (!component) return;
    component->Destroying();
    delete component;
}
