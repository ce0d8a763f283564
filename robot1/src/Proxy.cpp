/*
 * Supplies the default answers of addressable objects and the steps from which proxy calls are
 * built. BeginRequest locks and addresses the packet, the caller adds its values, Exchange fills
 * reply_, and EndRequest unlocks.
 */
#include <TalvexAPI/Broker.h>

#include "ObjectAdapter.h"

IAddressableObject::IAddressableObject() : objectId_(0), channel_(nullptr), manager_(nullptr) {}

IAddressableObject::~IAddressableObject() = default;

bool IAddressableObject::IsValid() { return true; }

bool IAddressableObject::IsReady() { return true; }

IAddressableObject* IAddressableObject::GetInterface(int) { return this; }

CStr IAddressableObject::GetTypeName() { return typeName_; }

void IAddressableObject::HandleMessage(CDataPacket&) {}

uint32_t IAddressableObject::GetObjectId() const { return objectId_; }

void IAddressableObject::SetObjectId(uint32_t id) { objectId_ = id; }

CProxy::CProxy() : request_(2048, false), reply_(2048, false) {}

CProxy::~CProxy() = default;

bool CProxy::IsValid() { return true; }

bool CProxy::IsReady() { return true; }

void CProxy::Address(CDataPacket& packet, int type) {
  packet.SetType(type);
  packet.SetAddress(0, static_cast<int>(GetObjectId()));
  packet.SetManager(manager_);
  packet.SetChannel(channel_);
}

// Returns with lock_ held, so each call needs a matching EndRequest on the same thread. Both
// packets are cleared because they are reused from call to call.
void CProxy::BeginRequest(int type) {
  lock_.Enter();
  request_.Reset();
  reply_.Reset();
  Address(request_, type);
}

void CProxy::Exchange() { CSkywayObjectAdapter::staticFacade.Invoke(request_, &reply_); }

void CProxy::SendOnewayRequest() { CSkywayObjectAdapter::staticFacade.SendOneway(request_); }

void CProxy::EndRequest() { lock_.Leave(); }
