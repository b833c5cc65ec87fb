/*
 * Keeps the ownership tree and the free-notification links between components. A constructor
 * enters the component in its owner's list; a destructor tells the linked components, frees the
 * owned ones and then leaves the owner's list. Both lists are changed before foreign code runs, so
 * a destructor or handler that comes back here finds them consistent.
 */
#include "Component.h"

#include <algorithm>

#include "Exceptions.h"

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    // Each entry removes itself from our list while we walk it.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        auto& back = other->freeNotifies_;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, TOperation::opRemove);
    }
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        // Taken off the list and cut from its owner first, so the child's destructor does not call
        // RemoveComponent on us.
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
}

void TComponent::InsertComponent(TComponent* component) {
    component->owner_ = this;
    components_.push_back(component);
    // A component placed on something being designed is being designed too,
    // so its constructor can already tell (as in the class library).
    if (designing_) component->designing_ = true;
    // Runs inside the new component's base constructor, so its derived part does not exist yet and
    // handlers must not rely on it.
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    Notification(component, TOperation::opRemove);
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
    component->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        freeNotifies_.push_back(other);
        // The link is kept on both sides, so whichever component goes first tells the other and
        // leaves no dangling pointer behind.
        other->freeNotifies_.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    auto drop = [](std::vector<TComponent*>& v, TComponent* c) { v.erase(std::remove(v.begin(), v.end(), c), v.end()); };
    drop(freeNotifies_, other);
    if (other) drop(other->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
    // Copy: a handler may free one of our components.
    const std::vector<TComponent*> owned = components_;
    // The pointer is looked up in the live list before it is used, as an earlier handler may have
    // freed it.
    for (TComponent* c : owned)
        if (std::find(components_.begin(), components_.end(), c) != components_.end()) c->Notification(component, operation);
}
