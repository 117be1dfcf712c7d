// TGnucDNAEventsBaseSink: the event component that connects to one core
// sub-object's connection point and turns each dispatch call it receives into
// a call of an ordinary handler (see gnucdna_events.h for the four kinds).
//
// Ownership: the component is owned by its parent QObject (the window it is
// placed on); AddRef/Release do no counting. While connected it holds shared
// references to the source and its connection point.
// Threads: create, connect and destroy on one thread; the core delivers its
// events on that thread through its event queue.
// Throws: Connect throws EDispatchError ("Unable to connect %s.\r%s"); Invoke
// throws EDispatchError for anything but a method call. Handler errors never
// leave Invoke: they become E_UNEXPECTED.
#pragma once

#include "net/connection_point.h"
#include "net/dispatch.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::net {

class EventArgs;

// The declared type of an event parameter.
enum class EventParamType { Int32, UInt32, Bool, WString, Variant };

// One event call with its arguments bound; empty when no handler is assigned.
using HandlerCall = std::function<void(const EventArgs&)>;

struct EventInfo {
  DispId dispId;
  const char* name;
  std::vector<EventParamType> params;
};

// Reads event arguments from their slots through the argument map, taking the
// raw value of the declared type with no conversion.
class EventArgs {
 public:
  EventArgs(const DispParams& params, const std::vector<int>& argMap)
      : m_params(params), m_map(argMap) {}
  std::int32_t int32(int index) const { return slot(index).rawInt32(); }
  std::uint32_t uint32(int index) const { return slot(index).rawUInt32(); }
  bool boolean(int index) const { return slot(index).rawBool() != VARIANT_FALSE; }
  QString wstring(int index) const { return slot(index).rawWString(); }
  Variant variant(int index) const { return slot(index); }

 private:
  const Variant& slot(int index) const {
    return m_params.args[static_cast<std::size_t>(m_map[static_cast<std::size_t>(index)])];
  }
  const DispParams& m_params;
  const std::vector<int>& m_map;
};

class TGnucDNAEventsBaseSink : public QObject, public IDispatch {
 public:
  explicit TGnucDNAEventsBaseSink(const Guid& eventIid, QObject* owner = nullptr);
  ~TGnucDNAEventsBaseSink() override;

  // The class name used in error texts ("TGnucDNAISearchEvent", ...).
  virtual QString ClassName() const = 0;

  // Connects to `source`'s connection point for the event interface, after
  // dropping any earlier connection.
  void Connect(const std::shared_ptr<IUnknown>& source);
  // Unadvises and drops the connection; never throws.
  void Disconnect();
  bool isConnected() const { return m_source != nullptr; }

  const Guid& eventInterface() const { return m_eventIid; }
  std::uint32_t cookie() const { return m_cookie; }

  // IUnknown
  HResult QueryInterface(const Guid& iid, void** object) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

  // IDispatch
  HResult GetIDsOfNames(const Guid& iid, const std::vector<QString>& names, std::uint32_t locale,
                        std::vector<DispId>* ids) override;
  HResult GetTypeInfo(std::uint32_t index, std::uint32_t locale, void** info) override;
  HResult GetTypeInfoCount(std::uint32_t* count) override;
  HResult Invoke(DispId dispId, const Guid& iid, std::uint32_t locale, std::uint16_t flags,
                 const DispParams& params, Variant* result) override;

  // Finds the event in the subclass's table and calls its handler.
  virtual HResult InvokeEvent(DispId dispId, const DispParams& params,
                              const std::vector<int>& argMap) = 0;

 protected:
  // Shared body of the subclasses' InvokeEvent: DISP_E_MEMBERNOTFOUND for a
  // DispID outside `table`, success without a call when `pick` gives no
  // handler, E_UNEXPECTED when the handler throws.
  HResult dispatchEvent(const std::vector<EventInfo>& table, DispId dispId,
                        const DispParams& params, const std::vector<int>& argMap,
                        const std::function<HandlerCall(DispId)>& pick);

 private:
  std::uint32_t m_cookie = 0;
  std::shared_ptr<IConnectionPoint> m_connectionPoint;
  Guid m_eventIid;
  std::shared_ptr<IUnknown> m_source;
};

}  // namespace velmora::net
