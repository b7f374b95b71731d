/*
 * Turns connect and disconnect requests into the event and hook sequence and keeps the list of
 * datasets being served. Registering a client also asks for its free notification, so Notification
 * can drop a client that is destroyed without unregistering.
 */
#include "platform/dataset/connection.h"

#include <algorithm>

#include "platform/dataset/dataset.h"

namespace tvds {

void TCustomConnection::SetConnected(bool connected) {
  if (Loading()) {
    FStreamedConnected = connected;
    return;
  }
  if (connected == GetConnected()) return;
  if (connected) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::Loaded() {
  // The base call clears the loading flag; with it still set, SetConnected would only store the
  // value again.
  TComponent::Loaded();
  if (FStreamedConnected) SetConnected(true);
}

void TCustomConnection::RegisterClient(TDataSet* client) {
  // Kept free of duplicates, so DataSetCount counts a dataset once.
  if (!client || std::find(FClients.begin(), FClients.end(), client) != FClients.end()) return;
  FClients.push_back(client);
  FreeNotification(client);
}

void TCustomConnection::UnregisterClient(TDataSet* client) {
  FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
  RemoveFreeNotification(client);
}

void TCustomConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove)
    FClients.erase(std::remove(FClients.begin(), FClients.end(), component), FClients.end());
}

}  // namespace tvds
