// Library state behind the exported functions.
#pragma once

#include "ObjectAdapter.h"

#include <TalvexAPI/TalvexAPI.h>

// Turns the type names that servers report into proxies.
class CObjectFactory : public IObjectFactoryInterface {
 public:
  IAddressableObject* CreateProxy(CStr typeName, bool create) override;
};

// Ends discovery and frees the server list (what CloseTalvexAPI does).
void ShutDownLibrary();

// Ports tried by the discovery thread, lowest first.
void SetDiscoveryPorts(int firstPort, int lastPort);
