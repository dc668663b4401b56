// A server component without a listener for the sub-protocol tests: its connection
// list is filled by the test, its broadcasts and writes go to those connections with
// the server's filter (open, not excluded, included, agreed protocol, channel), and it
// records what it was asked to send.
#pragma once

#include "core/component/vrxWebSocket_Component_Roles.h"
#include "../../core/component/WSTestDoubles.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vrx::test {

class TListServer : public TvrxWSComponent_Server {
public:
  using TvrxWSComponent_Server::TvrxWSComponent_Server;

  // What a broadcast or a write by Guid was asked to send.
  struct TSent {
    std::string Data, Channel, Protocol, Exclude, Include, Guid;
    bool Binary = false;
  };
  std::vector<TSent> Sent;
  // The answer of WriteData by Guid for a Guid no listed connection has.
  bool UnknownGuidResult = false;

  // A connection accepted by the listener: listed, then announced.
  std::shared_ptr<TMemoryConnection> Accept(const std::string& aProtocol) {
    auto c = std::make_shared<TMemoryConnection>();
    c->Protocol = aProtocol;
    c->SetEnabled(true);
    Accept(c);
    return c;
  }
  void Accept(const TvrxWSConnectionPtr& aConnection) {
    FList.Add(aConnection);
    DoNotifyConnect(aConnection);
  }
  // The connection ended: announced, then unlisted.
  void Drop(const TvrxWSConnectionPtr& aConnection) {
    aConnection->SetDisconnected(true);
    DoNotifyDisconnect(aConnection);
    FList.RemoveItem(aConnection, FromBeginning);
  }

  void Broadcast(const std::string& aText, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude) override {
    Sent.push_back({aText, aChannel, aProtocol, Join(aExclude), Join(aInclude), "", false});
    for (const TvrxWSConnectionPtr& c : Targets(aChannel, aProtocol, aExclude, aInclude)) c->WriteData(aText);
  }
  void Broadcast(const TvrxBytesStream& aStream, const std::string& aChannel, const std::string& aProtocol,
                 const TvrxStringList& aExclude, const TvrxStringList& aInclude, int32_t aSize,
                 TwsStreaming aStreaming) override {
    Sent.push_back({Text(aStream), aChannel, aProtocol, Join(aExclude), Join(aInclude), "", true});
    for (const TvrxWSConnectionPtr& c : Targets(aChannel, aProtocol, aExclude, aInclude))
      c->WriteData(aStream, aSize, aStreaming);
  }
  bool WriteData(const std::string& aGuid, const std::string& aText) override {
    Sent.push_back({aText, "", "", "", "", aGuid, false});
    TvrxWSConnectionPtr c = Find(aGuid);
    if (!c) return UnknownGuidResult;
    c->WriteData(aText);
    return true;
  }
  bool WriteData(const std::string& aGuid, const TvrxBytesStream& aStream, int32_t aSize,
                 TwsStreaming aStreaming) override {
    Sent.push_back({Text(aStream), "", "", "", "", aGuid, true});
    TvrxWSConnectionPtr c = Find(aGuid);
    if (!c) return UnknownGuidResult;
    c->WriteData(aStream, aSize, aStreaming);
    return true;
  }
  std::vector<TvrxWSConnectionPtr>& LockList() override { return FList.LockList(); }
  void UnLockList() override { FList.UnlockList(); }

  static std::string Text(const TvrxBytesStream& aStream) {
    return std::string(aStream.Bytes().begin(), aStream.Bytes().end());
  }

protected:
  void OnHeartBeatTimeoutEvent(TvrxTimer*) override {}
  void OnHeartBeatTimeoutExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnHeartBeatEvent(TvrxTimer*) override {}
  void OnHeartBeatExceptionEvent(TvrxTimer*, const Exception&) override {}
  void OnWatchDogExceptionEvent(TvrxTimer*, const Exception&) override {}

private:
  static std::string Join(const TvrxStringList& aList) {
    std::string s;
    for (const std::string& item : aList) s += (s.empty() ? "" : ",") + item;
    return s;
  }
  static bool Holds(const TvrxStringList& aList, const std::string& aItem) {
    return std::find(aList.begin(), aList.end(), aItem) != aList.end();
  }
  // Picked under the list lock, written after it.
  std::vector<TvrxWSConnectionPtr> Targets(const std::string& aChannel, const std::string& aProtocol,
                                           const TvrxStringList& aExclude, const TvrxStringList& aInclude) {
    std::vector<TvrxWSConnectionPtr> targets;
    TvrxLockedList<TvrxWSConnectionPtr> list(FList);
    for (const TvrxWSConnectionPtr& c : *list) {
      if (!c->Enabled() || c->Disconnected() || Holds(aExclude, c->Guid())) continue;
      if (!aInclude.empty() && !Holds(aInclude, c->Guid())) continue;
      if (SameText(c->Protocol, aProtocol) && c->Subscribed(aChannel)) targets.push_back(c);
    }
    return targets;
  }
  TvrxWSConnectionPtr Find(const std::string& aGuid) {
    TvrxLockedList<TvrxWSConnectionPtr> list(FList);
    for (const TvrxWSConnectionPtr& c : *list)
      if (c->Guid() == aGuid && c->Enabled() && !c->Disconnected()) return c;
    return nullptr;
  }

  TvrxThreadList<TvrxWSConnectionPtr> FList;
};

// The texts a memory connection wrote, in order.
inline std::vector<std::string> WrittenTexts(TMemoryConnection& aConnection) {
  std::vector<std::string> texts;
  for (const auto& w : aConnection.Written()) texts.push_back(w.Data);
  return texts;
}

}  // namespace vrx::test
