// Everything the library builds while it is loaded, in load order.
#include "CommunicationManager.h"
#include "Exports.h"
#include "ObjectAdapter.h"

CCommunicationManager* CSkywayInternalObjectAdapter::managers_[kManagerSlots] = {};
IObjectFactoryInterface* CSkywayInternalObjectAdapter::factory_ = nullptr;
int CSkywayInternalObjectAdapter::managersCreated_ = 0;
std::recursive_mutex CSkywayInternalObjectAdapter::managerLock_;
std::atomic<int> CSkywayInternalObjectAdapter::aliasWaitMs_{10000};
std::atomic<int> CSkywayInternalObjectAdapter::callWaitMs_{1000};

CSkywayInternalObjectAdapter CSkywayInternalObjectAdapter::staticAdapter;
CSkywayObjectAdapter CSkywayObjectAdapter::staticFacade(&CSkywayInternalObjectAdapter::staticAdapter);

TALVEX_EXPORT CLocalBootStrapper localBootStrapper;

CBootStrapper CBootStrapper::staticBootStrapper;

namespace {

// Destroyed first at unload: ends discovery and the channels' tasks while the code and
// the adapter they use are still there.
struct UnloadGuard {
  ~UnloadGuard() {
    ShutDownLibrary();
    CSkywayInternalObjectAdapter::CloseAllManagers();
  }
} unloadGuard;

}  // namespace
