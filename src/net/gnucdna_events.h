// The four event components of the network core: network, search, download
// and upload events. Each knows its event interface and its table of events
// and offers one handler property per event; an unassigned handler ignores
// its event. Every handler receives the component as sender first.
//
// Ownership, threads and errors: as TGnucDNAEventsBaseSink.
#pragma once

#include "net/core_contract.h"
#include "net/gnucdna_events_base_sink.h"

#include <cstdint>
#include <functional>

namespace velmora::net {

class TGnucDNAINetworkEvent : public TGnucDNAEventsBaseSink {
 public:
  using Sender = TGnucDNAEventsBaseSink*;
  explicit TGnucDNAINetworkEvent(QObject* owner = nullptr)
      : TGnucDNAEventsBaseSink(DIID_INetworkEvent, owner) {}
  QString ClassName() const override { return QStringLiteral("TGnucDNAINetworkEvent"); }
  HResult InvokeEvent(DispId dispId, const DispParams& params,
                      const std::vector<int>& argMap) override;
  static const std::vector<EventInfo>& eventTable();

  std::function<void(Sender, std::int32_t NodeID)> OnChange;
  std::function<void(Sender, std::int32_t NodeID, const Variant& packet, std::int32_t size,
                     std::int32_t ErrorCode, bool Local)>
      OnPacketIncoming;
  std::function<void(Sender, std::int32_t NodeID, const Variant& packet, std::int32_t size,
                     bool Local)>
      OnPacketOutgoing;
  std::function<void(Sender, std::int32_t NodeID)> OnAuthenticate;
  std::function<void(Sender, std::int32_t NodeID, const QString& Challenge)> OnChallenge;
  std::function<void(Sender, std::int32_t NetworkID, bool TCP, std::uint32_t IP, std::int32_t Port,
                     const Variant& packet, std::int32_t size, bool Local, std::int32_t ErrorCode)>
      OnPacketIncoming2;
  std::function<void(Sender, std::int32_t NetworkID, bool TCP, std::uint32_t IP, std::int32_t Port,
                     const Variant& packet, std::int32_t size, bool Local)>
      OnPacketOutgoing2;
};

class TGnucDNAISearchEvent : public TGnucDNAEventsBaseSink {
 public:
  using Sender = TGnucDNAEventsBaseSink*;
  explicit TGnucDNAISearchEvent(QObject* owner = nullptr)
      : TGnucDNAEventsBaseSink(DIID_ISearchEvent, owner) {}
  QString ClassName() const override { return QStringLiteral("TGnucDNAISearchEvent"); }
  HResult InvokeEvent(DispId dispId, const DispParams& params,
                      const std::vector<int>& argMap) override;
  static const std::vector<EventInfo>& eventTable();

  std::function<void(Sender, std::int32_t SearchID, std::int32_t ResultID)> OnUpdate;
  std::function<void(Sender, std::int32_t SearchID, std::int32_t ResultID)> OnResult;
  std::function<void(Sender, std::int32_t SearchID)> OnRefresh;
  std::function<void(Sender, std::int32_t SearchID, std::int32_t State, std::int32_t Progress)>
      OnBrowseUpdate;
  std::function<void(Sender, std::int32_t SearchID)> OnProgress;
  std::function<void(Sender, std::int32_t SearchID)> OnPaused;
};

class TGnucDNAIDownloadEvent : public TGnucDNAEventsBaseSink {
 public:
  using Sender = TGnucDNAEventsBaseSink*;
  explicit TGnucDNAIDownloadEvent(QObject* owner = nullptr)
      : TGnucDNAEventsBaseSink(DIID_IDownloadEvent, owner) {}
  QString ClassName() const override { return QStringLiteral("TGnucDNAIDownloadEvent"); }
  HResult InvokeEvent(DispId dispId, const DispParams& params,
                      const std::vector<int>& argMap) override;
  static const std::vector<EventInfo>& eventTable();

  std::function<void(Sender, std::int32_t DownloadID)> OnUpdate;
};

class TGnucDNAIUploadEvent : public TGnucDNAEventsBaseSink {
 public:
  using Sender = TGnucDNAEventsBaseSink*;
  explicit TGnucDNAIUploadEvent(QObject* owner = nullptr)
      : TGnucDNAEventsBaseSink(DIID_IUploadEvent, owner) {}
  QString ClassName() const override { return QStringLiteral("TGnucDNAIUploadEvent"); }
  HResult InvokeEvent(DispId dispId, const DispParams& params,
                      const std::vector<int>& argMap) override;
  static const std::vector<EventInfo>& eventTable();

  std::function<void(Sender, std::int32_t UploadID)> OnUpdate;
};

}  // namespace velmora::net
