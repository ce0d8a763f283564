// Byte channels between two brokers: the abstract channel and its TCP form with three states.
#pragma once

#include "Tasks.h"

#include <TalvexAPI/Broker.h>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class CIOChannel;

// What a channel tells its communication manager.
class IChannelManagerInterface {
 public:
  virtual ~IChannelManagerInterface() = default;
  virtual void IndicateChannelConnected(CIOChannel* channel) = 0;
  virtual void IndicateChannelClosed(CIOChannel* channel, bool deleteChannel) = 0;
  virtual void HandleConfigurationPacket(CDataPacket packet) = 0;
  virtual void HandlePacket(CDataPacket& packet) = 0;
};

using ChannelSink = void (*)(const uint8_t* bytes, uint32_t count);

class CIOChannel {
 public:
  static constexpr uint32_t kAccumulatorSize = 20480;
  // Largest packet (header and payload) a peer may send.
  static constexpr uint32_t kMaxPacketSize = 4096;

  explicit CIOChannel(IChannelManagerInterface* manager);
  virtual ~CIOChannel();
  CIOChannel(const CIOChannel&) = delete;
  CIOChannel& operator=(const CIOChannel&) = delete;

  virtual bool Connect() = 0;
  virtual bool Disconnect() = 0;
  virtual bool IsConnected() = 0;
  virtual bool IsAcknowledged();
  virtual void SetAcknowledged();
  virtual void ClearAcknowledged();
  virtual bool SendPacket(CDataPacket& packet) = 0;
  virtual bool SendData(const void* bytes, uint32_t count) = 0;
  // False when the stream can no longer be followed and the channel must close.
  virtual bool ReceiveData(const uint8_t* bytes, uint32_t count);
  virtual void DeliverToSink(const uint8_t* bytes, uint32_t count);
  // Cuts packets out of the received bytes and hands them to the manager.
  virtual bool OnReceive(const uint8_t* bytes, uint32_t count);

  CStr GetHost() const { return peerHost_; }
  uint32_t GetPort() const { return peerPort_; }
  uint32_t GetLocalPort() const { return localPort_; }
  void SetSink(ChannelSink sink) { sink_ = sink; }

 protected:
  IChannelManagerInterface* manager_;
  CDataPacket assembly_;
  CDataPacket delivery_;
  ChannelSink sink_;
  CStr peerHost_;
  CStr localHost_;
  uint32_t peerPort_;
  uint32_t localPort_;
  uint8_t* accumulator_;
  uint32_t accumulated_;
  std::atomic<bool> acknowledged_;
};

class CTcpChannel;

class CTcpState {
 public:
  CTcpState(CTcpChannel* channel, int* listeningSocket) : channel_(channel), listeningSocket_(listeningSocket) {}
  virtual ~CTcpState() = default;
  virtual bool Connect(const sockaddr_in& peer);
  virtual bool Listen();
  virtual bool Close();
  virtual bool IsListening();
  virtual bool IsConnected();
  virtual int Send(const void* bytes, uint32_t count);
  virtual void OnEnter();
  virtual void OnExit();

 protected:
  CTcpChannel* channel_;
  int* listeningSocket_;
};

class CTcpClosed : public CTcpState {
 public:
  using CTcpState::CTcpState;
  bool Connect(const sockaddr_in& peer) override;
  bool Listen() override;
};

class CTcpListen : public CTcpState {
 public:
  using CTcpState::CTcpState;
  ~CTcpListen() override;
  bool Close() override;
  bool IsListening() override { return true; }
  void OnEnter() override;
  int AcceptTask();
  // Waits for the accepting task to end (someone must have woken its accept).
  void StopTask();

 private:
  TaskHandle task_ = nullptr;
};

class CTcpConnected : public CTcpState {
 public:
  using CTcpState::CTcpState;
  ~CTcpConnected() override;
  bool Close() override;
  bool IsConnected() override { return true; }
  int Send(const void* bytes, uint32_t count) override;
  void OnEnter() override;
  int Receive();

 private:
  std::atomic<bool> running_{false};
  TaskHandle task_ = nullptr;
};

class CTcpChannel : public CIOChannel {
 public:
  enum { kClosedState = 0, kListenState = 1, kConnectedState = 2 };

  CTcpChannel(IChannelManagerInterface* manager, int* listeningSocket);
  ~CTcpChannel() override;

  // A host that is not a dotted IPv4 address makes Connect fail.
  void SetPeer(const char* host, uint32_t port);
  void SetPeerFromAddress(const sockaddr_in& address);
  bool Connect() override;
  bool Disconnect() override;
  bool IsConnected() override;
  bool IsListening();
  bool Listen(const char* localHost, uint32_t port);
  bool SendPacket(CDataPacket& packet) override;
  bool SendData(const void* bytes, uint32_t count) override;
  bool ReceiveData(const uint8_t* bytes, uint32_t count) override;
  void ChangeState(int state);
  void NotifyClosed();

  bool IsDestroying() const { return destroying_; }
  int GetSocket();
  // Shuts the connected socket down in both directions, so that a send or receive
  // blocked on it returns (a send then fails). Never waits for a send.
  void ShutdownSocket();

 private:
  friend class CTcpClosed;
  friend class CTcpListen;
  friend class CTcpConnected;

  // Socket work shared by the states.
  void AdoptSocket(int socket);
  // Waits for a send under way (shut the socket down first to end a stuck one).
  void CloseOwnSocket();

  sockaddr_in peerAddress_;
  std::atomic<bool> destroying_;
  std::atomic<CTcpState*> current_;
  CTcpClosed* closed_;
  CTcpListen* listen_;
  CTcpConnected* connected_;
  int socket_;
  int* listeningSocket_;
  // Held across each send, so that packets go out whole, and while the descriptor is
  // closed, so that it is never closed under a send.
  std::mutex sendLock_;
  // The descriptor word; held only for short steps, never across a send or receive, so
  // that a close can always shut the socket down.
  std::mutex socketLock_;
};
