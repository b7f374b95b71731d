/*
 * Maintains the ownership tree and the notification links between components. An owner deletes
 * what it owns, and each component takes itself out of its owner's list. Links are stored on both
 * sides, so whichever end dies first can unlink itself and tell the other.
 */
#include "platform/dataset/component.h"

#include <algorithm>

#include "platform/dataset/db_error.h"
#include "platform/dataset/text.h"

namespace tvds {

// The source writes itself into the target, so a class becomes assignable by overriding AssignTo;
// the base version raises.
void TPersistent::Assign(const TPersistent& source) {
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Set first so that RemoveComponent, reached from the deletions below, sends no notifications
  // from a half-destroyed owner.
  FDestroying = true;
  // Everyone linked to us hears of the removal first, while we are still whole as a TComponent.
  std::vector<TComponent*> notifies = std::move(FFreeNotifies);
  FFreeNotifies.clear();
  for (TComponent* other : notifies) {
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, TOperation::opRemove);
  }
  // Deletes the newest first and ends only because each destructor shrinks the list. Owned
  // components must therefore come from new, or be destroyed before their owner.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    delete last;  // removes itself from FComponents
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  component->FOwner = this;
  FComponents.push_back(component);
}

void TComponent::RemoveComponent(TComponent* component) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), component), FComponents.end());
  component->FOwner = nullptr;
  if (!FDestroying) {
    Notification(component, TOperation::opRemove);
    // Iterates over a copy because a handler may change the list. When the removal comes from a
    // destructor, the component's derived part is already gone, so receivers should only compare
    // the pointer.
    for (TComponent* sibling : std::vector<TComponent*>(FComponents))
      sibling->Notification(component, TOperation::opRemove);
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::ValidateRename(const std::string& newName) {
  // A change of case alone skips the check, and an empty name passes it because FindComponent
  // never matches one, so several components may stay unnamed.
  if (FOwner && !SameText(newName, FName)) {
    TComponent* other = FOwner->FindComponent(newName);
    if (other && other != this)
      throw EDatabaseError(FormatText("A component named %s already exists", {newName}));
  }
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  ValidateRename(name);
  FName = name;
}

void TComponent::FreeNotification(TComponent* other) {
  if (!other || other == this) return;
  // Looking at one side is enough, as both lists are always changed together.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(other);
    other->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (!other) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other), FFreeNotifies.end());
  auto& back = other->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace tvds
