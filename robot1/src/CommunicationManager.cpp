/*
 * Keeps the TCP channels to other brokers, opens and closes them, and passes incoming packets on
 * to the object adapter. A new channel goes into owned_, enters table_ when
 * IndicateChannelConnected reports it, and can be sent on from then. Closing runs the other way:
 * out of the table, out of owned_, then deletion. The state is guarded by the recursive lock_, but
 * connecting, sending and deleting happen without it because they can block; sending_ and
 * deleting_ track the sends and releases under way, so that nothing is destroyed beneath them.
 */
#include "CommunicationManager.h"

#include "Log.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace {

// Shortens a pointer to the int that the %d log lines take; it serves to tell channels apart in
// the log.
int AsNumber(const void* pointer) { return static_cast<int>(reinterpret_cast<intptr_t>(pointer)); }

uintptr_t Key(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

}  // namespace

CCommunicationManager::CCommunicationManager()
    : port_(2090),
      listeningSocket_(-1),
      host_("SkywayServer"),
      table_(16),
      iterator_(&table_),
      openChannels_(0),
      listeningChannel_(nullptr),
      initialised_(false),
      listening_(false) {
  typeName_ = "CCommunicationManager";
}

CCommunicationManager::~CCommunicationManager() {
  std::vector<CIOChannel*> channels;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (listeningSocket_ != -1) {
      shutdown(listeningSocket_, SHUT_RDWR);  // wakes a waiting accept
    }
    // Emptying owned_ claims these channels for this thread: a ReleaseChannel that comes later
    // finds nothing to erase, so no channel is deleted twice.
    channels.assign(owned_.begin(), owned_.end());
    owned_.clear();
    listeningChannel_ = nullptr;
  }
  // Outside the lock: each destructor ends the channel's tasks, which may still report to us.
  for (CIOChannel* channel : channels) {
    DeleteChannel(channel);
  }
  std::unique_lock<std::recursive_mutex> guard(lock_);
  // A ReleaseChannel that erased its channel earlier may still be deleting it on another thread
  // and will take lock_ again afterwards, so the members must live until deleting_ is back to 0.
  deleted_.wait(guard, [this] { return deleting_ == 0; });
  if (listeningSocket_ != -1) {
    CloseSocket(listeningSocket_);
    listeningSocket_ = -1;
  }
}

int CCommunicationManager::Initialise(const char* host, uint32_t port) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  host_ = host;
  port_ = port;
  if (!initialised_ && !listening_) {
    initialised_ = true;
    return 1;
  }
  return 2;
}

// Returns 1 when listening has begun, 2 when it was under way already and 0 when the channel could
// not listen. After a 0 the manager stays initialised.
int CCommunicationManager::StartServer() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  int result = 2;
  if (!initialised_) {
    CStr host = host_;
    result = Initialise(host.GetText(), port_);
    if (result < 1) {
      return result;
    }
  }
  if (listening_) {
    return result;
  }
  listening_ = OpenListenChannel();
  if (listening_) {
    PrintBrokerMessage("CORBA Message: Server started");
    return 1;
  }
  PrintBrokerMessage("CORBA Message: Server NOT started");
  return 0;
}

// While the server listens, a new address is refused and the old one kept. Otherwise it must be
// stored first, because StartServer() reads host_ and port_.
int CCommunicationManager::StartServer(const char* host, uint32_t port) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (listening_) {
    return 2;
  }
  host_ = host;
  port_ = port;
  return StartServer();
}

bool CCommunicationManager::OpenListenChannel() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  PrintBrokerMessage("Just entered OpenListenChannel\n");
  auto* channel = new CTcpChannel(this, &listeningSocket_);
  // Recorded before Listen, so that a channel that fails to listen is still deleted with the
  // manager.
  owned_.insert(channel);
  listeningChannel_ = channel;
  if (channel->Listen(host_.GetText(), port_)) {
    PrintBrokerMessage("CORBA Message: Listening channel started correctly");
    return true;
  }
  LogError("CORBA Error: Error opening listening channel");
  return false;
}

bool CCommunicationManager::IsInitialised() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return initialised_;
}

bool CCommunicationManager::IsServing() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return listening_;
}

CStr CCommunicationManager::GetHost() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return host_;
}

uint32_t CCommunicationManager::GetPort() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return port_;
}

uint32_t CCommunicationManager::GetOpenChannelCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return openChannels_;
}

CTcpChannel* CCommunicationManager::GetListeningChannel() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return listeningChannel_;
}

// Connects without the lock, then sends a packet of type 513 with no payload, the type for which
// HandleConfigurationPacket calls SetAcknowledged. The result tells whether the connect succeeded:
// if the channel is no longer listed by the time of BeginSendLocked, the packet is skipped and the
// result is still true.
bool CCommunicationManager::OpenChannel(const char* host, uint32_t port) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!initialised_ && !listening_) {
      return false;
    }
    FindChannelLocked(host, port);
  }
  auto* channel = new CTcpChannel(this, &listeningSocket_);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    owned_.insert(channel);
  }
  channel->SetPeer(host, port);
  // The connect may take up to a second; the table is not held meanwhile.
  if (channel->Connect()) {
    PrintBrokerMessage("CORBA Message: New connection opened correctly");
    CDataPacket opened(0, false);
    opened.SetType(513);
    opened.SetKey(0);
    opened.SetAddress(0, 0);
    bool sending = false;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      sending = BeginSendLocked(channel);
    }
    if (sending) {
      channel->SendPacket(opened);
      EndSend(channel);
    }
    return true;
  }
  ReleaseChannel(channel);
  PrintBrokerMessage("CORBA Error: Error opening new connection to %s on port %d", host, static_cast<int>(port));
  return false;
}

// Needs lock_ held, for the table and also because iterator_ is one shared cursor, which a second
// walk at the same time would move.
CIOChannel* CCommunicationManager::FindChannelLocked(const char* host, uint32_t port) {
  PrintBrokerMessage("CORBA Message: Number of open channels = %d", static_cast<int>(openChannels_));
  for (void* value = iterator_.First(); value != nullptr; value = iterator_.Next()) {
    auto* channel = static_cast<CIOChannel*>(value);
    if (channel->GetHost() == host && channel->GetPort() == port) {
      return channel;
    }
  }
  return nullptr;
}

CIOChannel* CCommunicationManager::FindChannel(const char* host, uint32_t port) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return FindChannelLocked(host, port);
}

bool CCommunicationManager::BeginSendLocked(CIOChannel* channel) {
  CHashedPointerTableEntry* entry = table_.Lookup(Key(channel));
  // The table shows that the channel is connected, owned_ that nobody has begun to delete it. The
  // pointer serves as a key and is not followed, so it may be stale.
  if (entry == nullptr || entry->value == nullptr || owned_.count(channel) == 0) {
    return false;
  }
  sending_.insert(channel);
  return true;
}

void CCommunicationManager::EndSend(CIOChannel* channel) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Erasing through the iterator removes one entry; erasing by value would drop other sends too.
  // With two sends under way the count goes from 2 to 1, and DeleteChannel keeps waiting.
  sending_.erase(sending_.find(channel));
  sendEnded_.notify_all();
}

// The send goes out without the lock: a peer that stops reading holds it up, and the
// manager must still be able to close the channel meanwhile.
void CCommunicationManager::SendToChannel(const char* host, uint32_t port, CDataPacket& packet) {
  CIOChannel* channel = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    channel = FindChannelLocked(host, port);
    if (channel == nullptr || !BeginSendLocked(channel)) {
      return;
    }
  }
  channel->SendPacket(packet);
  EndSend(channel);
}

bool CCommunicationManager::SendPacket(CIOChannel* channel, CDataPacket& packet) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!BeginSendLocked(channel)) {
      return false;
    }
  }
  channel->SendPacket(packet);
  EndSend(channel);
  return true;
}

bool CCommunicationManager::IsChannelConnected(CIOChannel* channel) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CHashedPointerTableEntry* entry = table_.Lookup(Key(channel));
  return entry != nullptr && entry->value != nullptr && channel->IsConnected();
}

bool CCommunicationManager::CloseChannel(const char* host, uint32_t port) {
  CIOChannel* found = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!initialised_ && !listening_) {
      return true;
    }
    table_.Purge();
    for (void* value = iterator_.First(); value != nullptr; value = iterator_.Next()) {
      auto* channel = static_cast<CIOChannel*>(value);
      if (channel->GetHost() == host && channel->GetPort() == port) {
        found = channel;
        break;
      }
    }
  }
  if (found != nullptr) {
    // Another thread may have closed the channel since the lock was released.
    // IndicateChannelClosed uses the pointer just as a key, and ReleaseChannel then finds it gone
    // from owned_.
    IndicateChannelClosed(found, true);
  }
  return true;
}

void CCommunicationManager::IndicateChannelConnected(CIOChannel* channel) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CHashedPointerTableEntry* entry = table_.Lookup(Key(channel));
  PrintBrokerMessage("CORBA Message: CCommunicationManager::IndicateChannelConnected NrOfOpenChannels = %d (%d:%d)",
                     static_cast<int>(openChannels_), entry != nullptr ? AsNumber(entry->value) : 0, AsNumber(channel));
  // A channel that is reported twice already has its value set here, so it is counted once.
  void*& value = table_[Key(channel)];
  if (value == nullptr) {
    value = channel;
    ++openChannels_;
  }
  // The listening channel has become a connection to a peer, so a new channel must take over the
  // listening.
  if (channel == listeningChannel_) {
    OpenListenChannel();
  }
  table_.Purge();
}

void CCommunicationManager::IndicateChannelClosed(CIOChannel* channel, bool deleteChannel) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    CHashedPointerTableEntry* entry = table_.Lookup(Key(channel));
    PrintBrokerMessage(
        "CORBA Message: CCommunicationManager::IndicateChannelClosed current NrOfOpenChannels = "
        "%d (%d:%d)",
        static_cast<int>(openChannels_), entry != nullptr ? AsNumber(entry->value) : 0, AsNumber(channel));
    if (entry != nullptr && entry->value != nullptr) {
      entry->value = nullptr;
      --openChannels_;
    }
    table_.Purge();
    openChannels_ = table_.Count();
    PrintBrokerMessage("CORBA Message:                     NrOfOpenChannels = %d", static_cast<int>(openChannels_));
  }
  // Deleted outside the lock: the channel's destructor waits for its receiving task,
  // which may itself be reporting to this manager.
  if (deleteChannel) {
    ReleaseChannel(channel);
  }
}

bool CCommunicationManager::ReleaseChannel(CIOChannel* channel) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The erase decides who deletes: of two threads closing the same channel, one gets 1 and goes
    // on, the other gets 0 and returns.
    if (owned_.erase(channel) == 0) {
      return false;  // already deleted, or not one of ours
    }
    if (channel == listeningChannel_) {
      listeningChannel_ = nullptr;
    }
    ++deleting_;
  }
  DeleteChannel(channel);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  --deleting_;
  deleted_.notify_all();
  return true;
}

// Must be called without lock_ held: wait gives up one level of the recursive mutex, so an outer
// level would keep EndSend out and the wait would not end. No new send can begin meanwhile,
// because BeginSendLocked refuses a channel that is missing from owned_.
void CCommunicationManager::DeleteChannel(CIOChannel* channel) {
  {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    if (sending_.count(channel) != 0) {
      // Every channel of owned_ was made here as a TCP channel.
      static_cast<CTcpChannel*>(channel)->ShutdownSocket();
      sendEnded_.wait(guard, [&] { return sending_.count(channel) == 0; });
    }
  }
  delete channel;
}

void CCommunicationManager::HandleConfigurationPacket(CDataPacket packet) {
  switch (packet.GetType()) {
    case 512:
    case 513:
      if (packet.GetChannel() != nullptr) {
        packet.GetChannel()->SetAcknowledged();
      }
      break;
    case 514:
    case 515: CSkywayInternalObjectAdapter::staticAdapter.HandleAliasPacket(packet); break;
    default: LogError("CORBA Error: Not a valid configuration message"); break;
  }
}

void CCommunicationManager::HandlePacket(CDataPacket& packet) {
  packet.SetManager(this);
  CSkywayInternalObjectAdapter& adapter = CSkywayInternalObjectAdapter::staticAdapter;
  // A packet without the request flag is a reply, unless its key is -2. Key 7 without the flag
  // goes to HandleReply; key -2 with target 3 goes to object 3, flag or no flag.
  if (packet.GetKey() != -2 && !packet.GetRequestFlag()) {
    adapter.HandleReply(packet);
    return;
  }
  // Tested before the cast, which would turn -1 into 4294967295.
  if (packet.GetTarget() < 0) {
    return;
  }
  if (IAddressableObject* object = adapter.FindObject(static_cast<uint32_t>(packet.GetTarget()))) {
    object->HandleMessage(packet);
  }
}

void CCommunicationManager::HandleMessage(CDataPacket&) {}
