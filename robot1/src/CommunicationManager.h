// The broker connections to one server address, with their channel table.
#pragma once

#include "HashedPointerTable.h"
#include "ObjectAdapter.h"
#include "TcpChannel.h"

#include <condition_variable>
#include <mutex>
#include <set>

class CCommunicationManager : public CImplementation, public IChannelManagerInterface {
 public:
  CCommunicationManager();
  ~CCommunicationManager() override;

  virtual bool OpenChannel(const char* host, uint32_t port);
  virtual bool CloseChannel(const char* host, uint32_t port);

  void IndicateChannelConnected(CIOChannel* channel) override;
  void IndicateChannelClosed(CIOChannel* channel, bool deleteChannel) override;
  void HandleConfigurationPacket(CDataPacket packet) override;
  void HandlePacket(CDataPacket& packet) override;
  void HandleMessage(CDataPacket& packet) override;

  int Initialise(const char* host, uint32_t port);
  int StartServer();
  int StartServer(const char* host, uint32_t port);
  bool OpenListenChannel();

  bool IsInitialised();
  bool IsServing();
  CStr GetHost();
  uint32_t GetPort();

  CIOChannel* FindChannel(const char* host, uint32_t port);
  void SendToChannel(const char* host, uint32_t port, CDataPacket& packet);
  bool SendPacket(CIOChannel* channel, CDataPacket& packet);
  bool IsChannelConnected(CIOChannel* channel);
  uint32_t GetOpenChannelCount();
  CTcpChannel* GetListeningChannel();

 private:
  CIOChannel* FindChannelLocked(const char* host, uint32_t port);
  // Deletes a channel this manager made, once; false for any other pointer.
  bool ReleaseChannel(CIOChannel* channel);
  // Under the lock: marks a send on a listed channel of ours; false for any other.
  bool BeginSendLocked(CIOChannel* channel);
  void EndSend(CIOChannel* channel);
  // Deletes a channel that has left owned_, once the sends under way on it have ended;
  // shutting its socket down makes a stuck one fail.
  void DeleteChannel(CIOChannel* channel);

  uint32_t port_;
  int listeningSocket_;
  CStr host_;
  CHashedPointerTable table_;
  CHashedPointerTableIterator iterator_;
  uint32_t openChannels_;
  CTcpChannel* listeningChannel_;
  bool initialised_;
  bool listening_;
  std::recursive_mutex lock_;
  // Channels made by this manager and not yet deleted.
  std::set<CIOChannel*> owned_;
  // Deletions under way on other threads (a channel ending its own receiving task);
  // the destructor waits for them.
  int deleting_ = 0;
  std::condition_variable_any deleted_;
  // Sends under way without the lock, one entry per send.
  std::multiset<CIOChannel*> sending_;
  std::condition_variable_any sendEnded_;
};
