#pragma once
// Components: named objects in an ownership tree.
//
// A component created with an owner belongs to it: the owner deletes its components, last created
// first, when it is destroyed. A component without an owner belongs to whoever created it (hold it
// in a std::unique_ptr). Deleting a component removes it from its owner.
//
// Notification(component, opRemove) tells a component that another one it may point at is going
// away: every owned component hears of the removal of its siblings through the owner, and any
// component that asked FreeNotification(other) hears of other's removal. Overrides drop their
// pointers to the removed component there.
//
// Not thread-safe: components live on the thread that uses them.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvds {

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies what it knows of source; the default asks source to AssignTo this, which raises
  // EConvertError "Cannot assign a <source> to a <this>".
  virtual void Assign(const TPersistent& source);
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Renames the component (a sibling with the same name, compared without case, raises
  // "A component named %s already exists").
  virtual void SetName(const std::string& name);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t tag) { FTag = tag; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }
  // The owned component of that name (without case), or nullptr.
  TComponent* FindComponent(const std::string& name) const;

  // Asks to hear (through Notification) when other is destroyed; the link goes both ways.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

  bool Destroying() const { return FDestroying; }
  // Set while a builder fills the component's properties; Loaded() clears it and applies what
  // was deferred.
  bool Loading() const { return FLoading; }
  void BeginLoading() { FLoading = true; }
  virtual void Loaded() { FLoading = false; }

  std::string ClassName() const override { return "TComponent"; }

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  // Called before the name changes; the default checks sibling names.
  virtual void ValidateRename(const std::string& newName);
  // Marks the component as being destroyed; derived destructors that act on their state call it first.
  void MarkDestroying() { FDestroying = true; }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  intptr_t FTag = 0;
  std::vector<TComponent*> FComponents;  // owned
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
  bool FLoading = false;
};

// Creates a component owned by owner and returns it; the owner deletes it.
template <class T, class... Args>
T* OwnedBy(TComponent* owner, Args&&... args) {
  auto component = std::make_unique<T>(owner, std::forward<Args>(args)...);
  return component.release();  // the owner's list now holds it
}

}  // namespace tvds
