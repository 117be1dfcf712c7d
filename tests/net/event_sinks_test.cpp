#include "net/gnucdna_events.h"
#include "net/scripted_core.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>

namespace velmora::net {
namespace {

class EventSinksTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureApp(); }
  std::shared_ptr<ScriptedCore> core = makeScriptedCore();
};

TEST_F(EventSinksTest, PropertyGetIsRefusedWithTheClassName) {
  TGnucDNAISearchEvent sink;
  const DispParams params = DispParams::positional({Variant::fromInt32(1), Variant::fromInt32(2)});
  try {
    sink.Invoke(kSearchEventOnResult, IID_NULL, 0, DISPATCH_PROPERTYGET, params, nullptr);
    FAIL() << "property get accepted";
  } catch (const EDispatchError& error) {
    EXPECT_EQ(error.text(),
              QStringLiteral("TGnucDNAISearchEvent only supports sinking of method calls!"));
  }
  // A method call that also carries the get bit is a method call.
  int results = 0;
  sink.OnResult = [&](auto, std::int32_t, std::int32_t) { ++results; };
  EXPECT_EQ(sink.Invoke(kSearchEventOnResult, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                        params, nullptr),
            S_OK);
  EXPECT_EQ(results, 1);
}

TEST_F(EventSinksTest, UnknownDispIdsAreNotFound) {
  TGnucDNAINetworkEvent network;
  TGnucDNAISearchEvent search;
  TGnucDNAIDownloadEvent download;
  TGnucDNAIUploadEvent upload;
  struct Case {
    TGnucDNAEventsBaseSink* sink;
    DispId dispId;
    HResult expected;
  };
  const Case cases[] = {
      {&search, 7, DISP_E_MEMBERNOTFOUND},
      {&download, 2, DISP_E_MEMBERNOTFOUND},
      {&upload, 2, DISP_E_MEMBERNOTFOUND},
      {&network, 8, DISP_E_MEMBERNOTFOUND},
      {&network, 0, DISP_E_MEMBERNOTFOUND},
      {&search, 6, S_OK},
      {&network, 7, S_OK},
      {&download, 1, S_OK},
  };
  const DispParams params = DispParams::positional(
      {Variant::fromInt32(1), Variant::fromInt32(2), Variant::fromInt32(3), Variant::fromInt32(4),
       Variant::fromInt32(5), Variant::fromInt32(6), Variant::fromInt32(7), Variant::fromInt32(8)});
  for (const Case& c : cases) {
    EXPECT_EQ(c.sink->Invoke(c.dispId, IID_NULL, 0, DISPATCH_METHOD, params, nullptr), c.expected)
        << c.sink->ClassName().toStdString() << " dispid " << c.dispId;
  }
}

TEST_F(EventSinksTest, ArgumentsArriveReversedAndNamedWithTheirRawTypes) {
  TGnucDNAINetworkEvent sink;
  struct Seen {
    std::int32_t id = 0;
    bool tcp = false;
    std::uint32_t ip = 0;
    std::int32_t port = 0;
    QByteArray packet;
    std::int32_t size = 0;
    bool local = true;
    std::int32_t error = 0;
  } seen;
  TGnucDNAEventsBaseSink* sender = nullptr;
  sink.OnPacketIncoming2 = [&](auto from, std::int32_t id, bool tcp, std::uint32_t ip,
                               std::int32_t port, const Variant& packet, std::int32_t size,
                               bool local, std::int32_t error) {
    sender = from;
    seen = {id, tcp, ip, port, packet.bytes(), size, local, error};
  };
  DispParams params = DispParams::positional(
      {Variant::fromInt32(7), Variant::fromBool(true), Variant::fromUInt32(0x7F000001u),
       Variant::fromInt32(6346), Variant::fromBytes("GNUTELLA"), Variant::fromInt32(8),
       Variant::fromBool(false), Variant::fromInt32(-3)});
  ASSERT_EQ(params.args.front().rawInt32(), -3);  // the last argument sits in slot 0
  ASSERT_EQ(
      sink.Invoke(kNetworkEventOnPacketIncoming2, IID_NULL, 0, DISPATCH_METHOD, params, nullptr),
      S_OK);
  EXPECT_EQ(sender, &sink);
  EXPECT_EQ(seen.id, 7);
  EXPECT_TRUE(seen.tcp);
  EXPECT_EQ(seen.ip, 0x7F000001u);
  EXPECT_EQ(seen.port, 6346);
  EXPECT_EQ(seen.packet, QByteArray("GNUTELLA"));
  EXPECT_EQ(seen.size, 8);
  EXPECT_FALSE(seen.local);
  EXPECT_EQ(seen.error, -3);

  // Named arguments: slot j holds the parameter named by namedArgs[j].
  TGnucDNAISearchEvent search;
  std::int32_t searchId = 0, resultId = 0;
  search.OnUpdate = [&](auto, std::int32_t s, std::int32_t r) {
    searchId = s;
    resultId = r;
  };
  DispParams named;
  named.args = {Variant::fromInt32(11), Variant::fromInt32(22)};
  named.namedArgs = {0, 1};  // slot 0 is SearchID, slot 1 ResultID
  ASSERT_EQ(search.Invoke(kSearchEventOnUpdate, IID_NULL, 0, DISPATCH_METHOD, named, nullptr),
            S_OK);
  EXPECT_EQ(searchId, 11);
  EXPECT_EQ(resultId, 22);

  // No conversion: an int parameter sent as a boolean reads its 16 bits, a
  // text parameter sent as a number reads as empty.
  std::int32_t node = 0;
  QString challenge = QStringLiteral("unset");
  sink.OnChallenge = [&](auto, std::int32_t n, const QString& c) {
    node = n;
    challenge = c;
  };
  ASSERT_EQ(sink.Invoke(kNetworkEventOnChallenge, IID_NULL, 0, DISPATCH_METHOD,
                        DispParams::positional({Variant::fromBool(true), Variant::fromInt32(5)}),
                        nullptr),
            S_OK);
  EXPECT_EQ(node, 0xFFFF);
  EXPECT_TRUE(challenge.isEmpty());
}

TEST_F(EventSinksTest, MalformedArgumentBlocksAreRefusedWithoutCallingTheHandler) {
  TGnucDNAISearchEvent sink;
  int calls = 0;
  sink.OnResult = [&](auto, std::int32_t, std::int32_t) { ++calls; };
  DispParams tooFew = DispParams::positional({Variant::fromInt32(1)});
  EXPECT_EQ(sink.Invoke(kSearchEventOnResult, IID_NULL, 0, DISPATCH_METHOD, tooFew, nullptr),
            DISP_E_BADPARAMCOUNT);
  DispParams badName = DispParams::positional({Variant::fromInt32(1), Variant::fromInt32(2)});
  badName.namedArgs = {5};
  EXPECT_EQ(sink.Invoke(kSearchEventOnResult, IID_NULL, 0, DISPATCH_METHOD, badName, nullptr),
            DISP_E_PARAMNOTFOUND);
  DispParams moreNamesThanArgs;
  moreNamesThanArgs.namedArgs = {0};
  EXPECT_EQ(
      sink.Invoke(kSearchEventOnResult, IID_NULL, 0, DISPATCH_METHOD, moreNamesThanArgs, nullptr),
      DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(calls, 0);
}

TEST_F(EventSinksTest, UnassignedHandlerSucceedsAndAThrowingOneGivesAFailureCode) {
  TGnucDNAINetworkEvent sink;
  const DispParams params = DispParams::positional({Variant::fromInt32(3)});
  EXPECT_EQ(sink.Invoke(kNetworkEventOnChange, IID_NULL, 0, DISPATCH_METHOD, params, nullptr),
            S_OK);
  sink.OnChange = [](auto, std::int32_t) { throw std::runtime_error("handler failed"); };
  EXPECT_EQ(sink.Invoke(kNetworkEventOnChange, IID_NULL, 0, DISPATCH_METHOD, params, nullptr),
            E_UNEXPECTED);
}

TEST_F(EventSinksTest, IdentityAndTypeInformation) {
  TGnucDNAIDownloadEvent sink;
  void* object = &sink;
  EXPECT_EQ(sink.QueryInterface(DIID_IDownloadEvent, &object), S_OK);
  EXPECT_EQ(object, static_cast<IDispatch*>(&sink));
  EXPECT_EQ(sink.QueryInterface(IID_IDispatch, &object), S_OK);
  EXPECT_EQ(object, static_cast<IDispatch*>(&sink));
  EXPECT_EQ(sink.QueryInterface(DIID_IUploadEvent, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(sink.AddRef(), 2u);
  EXPECT_EQ(sink.Release(), 1u);
  std::uint32_t count = 7;
  EXPECT_EQ(sink.GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  void* info = &sink;
  EXPECT_EQ(sink.GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  std::vector<DispId> ids;
  EXPECT_EQ(sink.GetIDsOfNames(IID_NULL, {QStringLiteral("OnUpdate")}, 0, &ids), E_NOTIMPL);
}

TEST_F(EventSinksTest, ConnectFailuresNameTheComponentAndTheStep) {
  core->state().uploadEventsOffered = false;
  TGnucDNAIUploadEvent sink;
  sink.setObjectName(QStringLiteral("dnaIUploadEvent"));
  try {
    sink.Connect(core->GetUpload());
    FAIL() << "connected without a connection point";
  } catch (const EDispatchError& error) {
    EXPECT_EQ(error.text(), QStringLiteral("Unable to connect dnaIUploadEvent.\r") +
                                hresultMessage(E_NOINTERFACE));
  }
  EXPECT_FALSE(sink.isConnected());

  // A source with connection points, but not for this interface.
  try {
    sink.Connect(core->GetDownload());
    FAIL() << "connected to the wrong interface";
  } catch (const EDispatchError& error) {
    EXPECT_EQ(error.text(), QStringLiteral("Unable to connect dnaIUploadEvent.\r") +
                                hresultMessage(CONNECT_E_NOCONNECTION));
  }
  EXPECT_THROW(sink.Connect(nullptr), EDispatchError);
}

TEST_F(EventSinksTest, ConnectAdvisesOnceAndDisconnectAlwaysDrops) {
  ConnectionPoint& point = *core->downloadEvents();
  {
    TGnucDNAIDownloadEvent first;
    TGnucDNAIDownloadEvent second;
    first.Connect(core->GetDownload());
    second.Connect(core->GetDownload());
    EXPECT_NE(first.cookie(), 0u);
    EXPECT_NE(first.cookie(), second.cookie());
    EXPECT_EQ(point.sinkCount(), 2u);
    first.Connect(core->GetDownload());  // reconnecting drops the old advice first
    EXPECT_EQ(point.sinkCount(), 2u);

    // The core forgot the connection: Disconnect still drops everything quietly.
    ASSERT_EQ(point.Unadvise(second.cookie()), S_OK);
    EXPECT_NO_THROW(second.Disconnect());
    EXPECT_FALSE(second.isConnected());
    EXPECT_EQ(point.sinkCount(), 1u);
  }
  EXPECT_EQ(point.sinkCount(), 0u);  // destroying a component disconnects it
}

TEST_F(EventSinksTest, PostedEventsRunLaterOnTheSinkThreadAndNeverAfterDisconnect) {
  TGnucDNAIDownloadEvent sink;
  sink.Connect(core->GetDownload());
  std::vector<std::int32_t> updates;
  QThread* handlerThread = nullptr;
  sink.OnUpdate = [&](auto, std::int32_t id) {
    updates.push_back(id);
    handlerThread = QThread::currentThread();
  };
  core->downloadEvents()->post(kDownloadEventOnUpdate, {Variant::fromInt32(4)});
  core->downloadEvents()->post(kDownloadEventOnUpdate, {Variant::fromInt32(5)});
  EXPECT_TRUE(updates.empty());  // queued, not called inside the core
  QCoreApplication::processEvents();
  EXPECT_EQ(updates, (std::vector<std::int32_t>{4, 5}));
  EXPECT_EQ(handlerThread, QThread::currentThread());

  core->downloadEvents()->post(kDownloadEventOnUpdate, {Variant::fromInt32(6)});
  sink.Disconnect();
  QCoreApplication::processEvents();
  EXPECT_EQ(updates.size(), 2u);

  // A handler that disconnects its own component while the call runs.
  sink.Connect(core->GetDownload());
  sink.OnUpdate = [&](auto from, std::int32_t id) {
    updates.push_back(id);
    from->Disconnect();
  };
  core->downloadEvents()->post(kDownloadEventOnUpdate, {Variant::fromInt32(7)});
  core->downloadEvents()->post(kDownloadEventOnUpdate, {Variant::fromInt32(8)});
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(updates.back(), 7);
  EXPECT_EQ(updates.size(), 3u);
}

TEST_F(EventSinksTest, SynchronousDeliveryReportsEachSinksResult) {
  TGnucDNAISearchEvent good;
  TGnucDNAISearchEvent bad;
  good.Connect(core->GetSearch());
  bad.Connect(core->GetSearch());
  good.OnRefresh = [](auto, std::int32_t) {};
  bad.OnRefresh = [](auto, std::int32_t) { throw 42; };
  const auto results = core->searchEvents()->invokeNow(
      kSearchEventOnRefresh, DispParams::positional({Variant::fromInt32(0)}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(std::count(results.begin(), results.end(), S_OK), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), E_UNEXPECTED), 1);
}

TEST_F(EventSinksTest, SinkOutlivingTheCoreStillDisconnects) {
  TGnucDNAISearchEvent sink;
  sink.Connect(core->GetSearch());
  core->searchEvents()->post(kSearchEventOnRefresh, {Variant::fromInt32(0)});
  core.reset();  // the sink's references keep the connection point alive
  EXPECT_NO_THROW(sink.Disconnect());
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace velmora::net
