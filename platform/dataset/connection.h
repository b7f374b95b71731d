#pragma once
// TCustomConnection: a component that connects to a data store and serves datasets.
//
// Connected := true runs BeforeConnect, DoConnect, AfterConnect; false runs BeforeDisconnect,
// DoDisconnect, AfterDisconnect. A descendant says how (DoConnect/DoDisconnect) and whether it is
// connected (GetConnected). An exception from DoConnect leaves the connection closed and
// propagates. While the component is loading, Connected is remembered and applied by Loaded().
// Datasets served by the connection register as its clients; a client that is destroyed leaves
// the list by itself. Not thread-safe.

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace tvds {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}

  bool Connected() { return GetConnected(); }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void Loaded() override;

  int DataSetCount() const { return static_cast<int>(FClients.size()); }
  TDataSet* DataSets(int index) const { return FClients.at(static_cast<size_t>(index)); }
  void RegisterClient(TDataSet* client);
  void UnregisterClient(TDataSet* client);

  std::function<void(TCustomConnection&)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  std::string ClassName() const override { return "TCustomConnection"; }

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() { return false; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::vector<TDataSet*> FClients;
  bool FStreamedConnected = false;
};

}  // namespace tvds
