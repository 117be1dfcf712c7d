#include "net/gnucdna_events_base_sink.h"

namespace velmora::net {

namespace {

void check(HResult code) {
  if (failed(code)) throw EDispatchError(hresultMessage(code), code);
}

}  // namespace

TGnucDNAEventsBaseSink::TGnucDNAEventsBaseSink(const Guid& eventIid, QObject* owner)
    : QObject(owner), m_eventIid(eventIid) {}

TGnucDNAEventsBaseSink::~TGnucDNAEventsBaseSink() {
  Disconnect();
}

void TGnucDNAEventsBaseSink::Connect(const std::shared_ptr<IUnknown>& source) {
  if (!source) {
    throw EDispatchError(QStringLiteral("Assertion failure: no source (GnucDNAEvents)"), E_POINTER);
  }
  Disconnect();
  try {
    void* found = nullptr;
    check(source->QueryInterface(IID_IConnectionPointContainer, &found));
    auto* container = static_cast<IConnectionPointContainer*>(found);
    std::shared_ptr<IConnectionPoint> point;
    check(container->FindConnectionPoint(m_eventIid, &point));
    if (!point) check(E_POINTER);
    std::uint32_t newCookie = 0;
    check(point->Advise(static_cast<IDispatch*>(this), &newCookie));
    m_cookie = newCookie;
    m_connectionPoint = std::move(point);
    m_source = source;
  } catch (const std::exception& error) {
    const HResult code = dynamic_cast<const EDispatchError*>(&error) != nullptr
                             ? static_cast<const EDispatchError&>(error).code()
                             : E_FAIL;
    // Multi-argument arg() so that a "%1" inside either value stays as it is.
    throw EDispatchError(QStringLiteral("Unable to connect %1.\r%2")
                             .arg(objectName(), QString::fromStdString(error.what())),
                         code);
  }
}

void TGnucDNAEventsBaseSink::Disconnect() {
  if (!m_source) return;
  if (m_connectionPoint) {
    try {
      m_connectionPoint->Unadvise(m_cookie);  // a failure changes nothing
    } catch (...) {
    }
  }
  m_connectionPoint.reset();
  m_source.reset();
  m_cookie = 0;
}

HResult TGnucDNAEventsBaseSink::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == m_eventIid) {
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HResult TGnucDNAEventsBaseSink::GetIDsOfNames(const Guid&, const std::vector<QString>&,
                                              std::uint32_t, std::vector<DispId>*) {
  return E_NOTIMPL;
}

HResult TGnucDNAEventsBaseSink::GetTypeInfo(std::uint32_t, std::uint32_t, void** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HResult TGnucDNAEventsBaseSink::GetTypeInfoCount(std::uint32_t* count) {
  if (count != nullptr) *count = 0;
  return E_NOTIMPL;
}

HResult TGnucDNAEventsBaseSink::Invoke(DispId dispId, const Guid&, std::uint32_t,
                                       std::uint16_t flags, const DispParams& params, Variant*) {
  if ((flags & DISPATCH_METHOD) == 0) {
    throw EDispatchError(
        QStringLiteral("%1 only supports sinking of method calls!").arg(ClassName()), E_FAIL);
  }
  // Parameter i lives in slot argMap[i]: positional arguments come reversed,
  // named ones sit in the first slots.
  const int count = static_cast<int>(params.args.size());
  std::vector<int> argMap(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) argMap[static_cast<std::size_t>(i)] = count - 1 - i;
  const int named = static_cast<int>(params.namedArgs.size());
  if (named > count) return DISP_E_BADPARAMCOUNT;
  for (int j = 0; j < named; ++j) {
    const DispId position = params.namedArgs[static_cast<std::size_t>(j)];
    if (position < 0 || position >= count) return DISP_E_PARAMNOTFOUND;
    argMap[static_cast<std::size_t>(position)] = j;
  }
  return InvokeEvent(dispId, params, argMap);
}

HResult TGnucDNAEventsBaseSink::dispatchEvent(const std::vector<EventInfo>& table, DispId dispId,
                                              const DispParams& params,
                                              const std::vector<int>& argMap,
                                              const std::function<HandlerCall(DispId)>& pick) {
  const EventInfo* event = nullptr;
  for (const EventInfo& candidate : table) {
    if (candidate.dispId == dispId) event = &candidate;
  }
  if (event == nullptr) return DISP_E_MEMBERNOTFOUND;
  const HandlerCall call = pick(dispId);
  if (!call) return S_OK;
  // A short argument list would make the handler read slots that are not
  // there.
  if (argMap.size() < event->params.size()) return DISP_E_BADPARAMCOUNT;
  try {
    call(EventArgs(params, argMap));
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

}  // namespace velmora::net
