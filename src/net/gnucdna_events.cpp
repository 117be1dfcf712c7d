/*
 * Turns an incoming dispatch call on one of four event interfaces into a call of the matching
 * assigned handler. Each interface has a static table of event IDs, names and parameter types.
 * InvokeEvent hands that table to dispatchEvent together with a function that maps an event ID to
 * a HandlerCall. That call reads the arguments by position through EventArgs and calls the handler
 * with this object first. An unknown ID or an unassigned handler gives an empty HandlerCall.
 */
#include "net/gnucdna_events.h"

namespace velmora::net {

namespace {

using P = EventParamType;

// Wraps an assigned handler into a call that reads its arguments; an empty
// handler gives an empty call.
template <typename Handler, typename Reader>
HandlerCall bindHandler(const Handler& handler, Reader reader) {
  // An empty HandlerCall means there is nothing to call.
  if (!handler) return {};
  // The call refers to the handler member rather than to a copy, so it must run while this object
  // is alive; the reader is copied into it.
  return [&handler, reader](const EventArgs& args) { reader(handler, args); };
}

}  // namespace

const std::vector<EventInfo>& TGnucDNAINetworkEvent::eventTable() {
  // Built once on first use. Each type list gives the event's parameters in order, and the readers
  // below use the same positions.
  static const std::vector<EventInfo> table = {
      {kNetworkEventOnChange, "OnChange", {P::Int32}},
      {kNetworkEventOnPacketIncoming,
       "OnPacketIncoming",
       {P::Int32, P::Variant, P::Int32, P::Int32, P::Bool}},
      {kNetworkEventOnPacketOutgoing,
       "OnPacketOutgoing",
       {P::Int32, P::Variant, P::Int32, P::Bool}},
      {kNetworkEventOnAuthenticate, "OnAuthenticate", {P::Int32}},
      {kNetworkEventOnChallenge, "OnChallenge", {P::Int32, P::WString}},
      {kNetworkEventOnPacketIncoming2,
       "OnPacketIncoming2",
       {P::Int32, P::Bool, P::UInt32, P::Int32, P::Variant, P::Int32, P::Bool, P::Int32}},
      {kNetworkEventOnPacketOutgoing2,
       "OnPacketOutgoing2",
       {P::Int32, P::Bool, P::UInt32, P::Int32, P::Variant, P::Int32, P::Bool}},
  };
  return table;
}

HResult TGnucDNAINetworkEvent::InvokeEvent(DispId dispId, const DispParams& params,
                                           const std::vector<int>& argMap) {
  return dispatchEvent(eventTable(), dispId, params, argMap, [this](DispId id) -> HandlerCall {
    switch (id) {
      case kNetworkEventOnChange:
        // OnChange reads its only parameter, an Int32, at index 0.
        return bindHandler(OnChange, [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
      case kNetworkEventOnPacketIncoming:
        return bindHandler(OnPacketIncoming, [this](auto& h, const EventArgs& a) {
          const Variant packet = a.variant(1);  // copied before, released after the call
          h(this, a.int32(0), packet, a.int32(2), a.int32(3), a.boolean(4));
        });
      case kNetworkEventOnPacketOutgoing:
        return bindHandler(OnPacketOutgoing, [this](auto& h, const EventArgs& a) {
          const Variant packet = a.variant(1);
          h(this, a.int32(0), packet, a.int32(2), a.boolean(3));
        });
      case kNetworkEventOnAuthenticate:
        return bindHandler(OnAuthenticate,
                           [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
      case kNetworkEventOnChallenge:
        return bindHandler(OnChallenge, [this](auto& h, const EventArgs& a) {
          h(this, a.int32(0), a.wstring(1));
        });
      case kNetworkEventOnPacketIncoming2:
        return bindHandler(OnPacketIncoming2, [this](auto& h, const EventArgs& a) {
          // The packet sits at index 4, matching the fifth entry, P::Variant, in the table. The
          // trailing Int32 at index 7 is what sets this event apart from OnPacketOutgoing2.
          const Variant packet = a.variant(4);
          h(this, a.int32(0), a.boolean(1), a.uint32(2), a.int32(3), packet, a.int32(5),
            a.boolean(6), a.int32(7));
        });
      case kNetworkEventOnPacketOutgoing2:
        return bindHandler(OnPacketOutgoing2, [this](auto& h, const EventArgs& a) {
          const Variant packet = a.variant(4);
          h(this, a.int32(0), a.boolean(1), a.uint32(2), a.int32(3), packet, a.int32(5),
            a.boolean(6));
        });
      // Any other ID gives an empty call.
      default:
        return {};
    }
  });
}

const std::vector<EventInfo>& TGnucDNAISearchEvent::eventTable() {
  // OnUpdate and OnResult both carry a search ID and then a result ID, the order in which
  // GnucEngine posts them.
  static const std::vector<EventInfo> table = {
      {kSearchEventOnUpdate, "OnUpdate", {P::Int32, P::Int32}},
      {kSearchEventOnResult, "OnResult", {P::Int32, P::Int32}},
      {kSearchEventOnRefresh, "OnRefresh", {P::Int32}},
      {kSearchEventOnBrowseUpdate, "OnBrowseUpdate", {P::Int32, P::Int32, P::Int32}},
      {kSearchEventOnProgress, "OnProgress", {P::Int32}},
      {kSearchEventOnPaused, "OnPaused", {P::Int32}},
  };
  return table;
}

HResult TGnucDNAISearchEvent::InvokeEvent(DispId dispId, const DispParams& params,
                                          const std::vector<int>& argMap) {
  return dispatchEvent(eventTable(), dispId, params, argMap, [this](DispId id) -> HandlerCall {
    switch (id) {
      case kSearchEventOnUpdate:
        return bindHandler(
            OnUpdate, [this](auto& h, const EventArgs& a) { h(this, a.int32(0), a.int32(1)); });
      case kSearchEventOnResult:
        return bindHandler(
            OnResult, [this](auto& h, const EventArgs& a) { h(this, a.int32(0), a.int32(1)); });
      case kSearchEventOnRefresh:
        return bindHandler(OnRefresh, [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
      case kSearchEventOnBrowseUpdate:
        return bindHandler(OnBrowseUpdate, [this](auto& h, const EventArgs& a) {
          h(this, a.int32(0), a.int32(1), a.int32(2));
        });
      case kSearchEventOnProgress:
        return bindHandler(OnProgress,
                           [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
      case kSearchEventOnPaused:
        return bindHandler(OnPaused, [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
      default:
        return {};
    }
  });
}

const std::vector<EventInfo>& TGnucDNAIDownloadEvent::eventTable() {
  static const std::vector<EventInfo> table = {
      {kDownloadEventOnUpdate, "OnUpdate", {P::Int32}},
  };
  return table;
}

HResult TGnucDNAIDownloadEvent::InvokeEvent(DispId dispId, const DispParams& params,
                                            const std::vector<int>& argMap) {
  return dispatchEvent(eventTable(), dispId, params, argMap, [this](DispId id) -> HandlerCall {
    // The download interface has a single event, so any other ID gives an empty call.
    if (id != kDownloadEventOnUpdate) return {};
    return bindHandler(OnUpdate, [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
  });
}

const std::vector<EventInfo>& TGnucDNAIUploadEvent::eventTable() {
  static const std::vector<EventInfo> table = {
      {kUploadEventOnUpdate, "OnUpdate", {P::Int32}},
  };
  return table;
}

HResult TGnucDNAIUploadEvent::InvokeEvent(DispId dispId, const DispParams& params,
                                          const std::vector<int>& argMap) {
  return dispatchEvent(eventTable(), dispId, params, argMap, [this](DispId id) -> HandlerCall {
    // The upload interface has a single event, so any other ID gives an empty call.
    if (id != kUploadEventOnUpdate) return {};
    return bindHandler(OnUpdate, [this](auto& h, const EventArgs& a) { h(this, a.int32(0)); });
  });
}

}  // namespace velmora::net
