// The main window over a scripted network core: start-up and its failures,
// the status texts, where each core event and action goes, the exit while
// connected, the host caches at the end, the options' limits and the start-up
// data fetched from a local server.
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "../net/scripted_http_server.h"
#include "app/main_form.h"
#include "app/my_media_frame.h"
#include "app/options_form.h"
#include "app/page_routes.h"
#include "app/search_frame.h"
#include "app/transfers_frame.h"
#include "app_fixture.h"
#include "net/core_factory.h"
#include "net/gnucdna_events.h"
#include "net/live_update.h"
#include "net/scripted_core.h"

namespace velmora {
namespace {

using net::Variant;
using testing::AppFixture;

const QString kCoreId = QString::fromLatin1(net::kGnucDNAClassIdText);

// Records what the window hands to the pages, then lets the pages have it.
class RecordingRoutes : public TPageRoutes {
 public:
  RecordingRoutes(TfrmMain& window, QStringList& log)
      : TPageRoutes(*window.fraMyMedia, *window.fraSearch, *window.fraTransfers), log_(log) {}
  void AddResult(std::int32_t s, std::int32_t r) override {
    log_ << QStringLiteral("AddResult(%1,%2)").arg(s).arg(r);
    TPageRoutes::AddResult(s, r);
  }
  void UpdateResult(std::int32_t s, std::int32_t r) override {
    log_ << QStringLiteral("UpdateResult(%1,%2)").arg(s).arg(r);
    TPageRoutes::UpdateResult(s, r);
  }
  void SearchEnabled() override {
    log_ << QStringLiteral("SearchEnabled");
    TPageRoutes::SearchEnabled();
  }
  bool UpdateDownloadRow(std::int32_t id) override {
    log_ << QStringLiteral("UpdateDownloadRow(%1)").arg(id);
    TPageRoutes::UpdateDownloadRow(id);
    return id == kCompleteDownload;
  }
  void UpdateUploadRow(std::int32_t id) override {
    log_ << QStringLiteral("UpdateUploadRow(%1)").arg(id);
  }
  void ReloadDownloads() override { log_ << QStringLiteral("ReloadDownloads"); }
  void RescanDownloads() override { log_ << QStringLiteral("RescanDownloads"); }
  void Action(int tag) override { log_ << QStringLiteral("Action(%1)").arg(tag); }

  static constexpr std::int32_t kCompleteDownload = 9;

 private:
  QStringList& log_;
};

class CoreStartupTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Init();
    TfrmMain::ResetFirstActivation();
  }
  void TearDown() override {
    window_.reset();
    AppFixture::TearDown();
  }

  void MakeWindow() {
    window_ = std::make_unique<TfrmMain>();
    window_->SetPageRoutes(std::make_unique<RecordingRoutes>(*window_, log_));
    closed_ = std::make_unique<QSignalSpy>(window_.get(), &TfrmMain::closed);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // As if two seconds had passed since the first activation.
  void StartCore() {
    window_->tmrInitGnucDNA.start(1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->tmrInitGnucDNA.isActive(); }, 5000));
  }
  void Started() {
    MakeWindow();
    StartCore();
    ASSERT_NE(window_->Core(), nullptr);
    state_->calls.clear();
    log_.clear();
  }
  // The calls whose names are listed, in order.
  QStringList CallsNamed(const QStringList& names) const {
    QStringList picked;
    for (const QString& call : state_->calls) {
      if (names.contains(call.section(u'(', 0, 0))) picked << call;
    }
    return picked;
  }
  void Post(net::ConnectionPoint* point, net::DispId id, std::vector<Variant> args) {
    point->post(id, std::move(args));
    QTest::qWait(1);
    QCoreApplication::processEvents();
  }

  std::shared_ptr<net::ScriptedCoreState> state_ = std::make_shared<net::ScriptedCoreState>();
  std::weak_ptr<net::ScriptedCore> made_;
  net::CoreHostSettings settings_;
  net::ScopedCoreFactory factory_{kCoreId, net::CoreFactory([this](const net::CoreHostSettings& s) {
                                    settings_ = s;
                                    auto core = net::makeScriptedCore(state_);
                                    made_ = core;
                                    return core;
                                  })};
  std::unique_ptr<TfrmMain> window_;
  std::unique_ptr<QSignalSpy> closed_;
  QStringList log_;
};

TEST_F(CoreStartupTest, TooOldOrMissingCoreEndsTheProgramSilently) {
  const struct {
    const char* version;  // null: no core registered
    bool ends;
  } cases[] = {{"1.0.1.2", false}, {"1.0.2.0", false}, {"1.0.1.1", true},
               {"2.0", true},      {"1.x", true},      {nullptr, true}};
  for (const auto& c : cases) {
    const std::string label = c.version ? c.version : "missing";
    TfrmMain::ResetFirstActivation();
    state_->calls.clear();
    net::CoreFactory previous = net::CoreRegistry::instance().factory(kCoreId);
    if (c.version) {
      state_->versionText = QLatin1String(c.version);
    } else {
      net::CoreRegistry::instance().remove(kCoreId);
    }
    MakeWindow();
    StartCore();
    net::CoreRegistry::instance().add(kCoreId, previous);
    EXPECT_EQ(closed_->count(), c.ends ? 1 : 0) << label;
    EXPECT_EQ(window_->Core() == nullptr, c.ends) << label;
    EXPECT_EQ(window_->isVisible(), !c.ends) << label;
    EXPECT_TRUE(boxes_.isEmpty()) << label;
    if (c.ends && c.version) {
      // Nothing asks such a core anything more.
      EXPECT_EQ(state_->calls, QStringList("CoreVersionText()")) << label;
    }
    window_.reset();
    if (c.ends) {
      EXPECT_TRUE(CallsNamed({"NodeCacheSave"}).isEmpty()) << label;
    }
    EXPECT_TRUE(made_.expired()) << label;
  }
}

TEST_F(CoreStartupTest, StartUpConfiguresMergesSeedsReloadsAndConnects) {
  WriteText(DataFile("cache.net"), "b\r\na\r\n");
  WriteText(DataFile("cachedefault.net"), "A\r\nc");
  TAppOptions& options = *SharedState().options;
  options.AllowLocalPeers = true;
  options.ListenPort = 0;
  options.MaxDownloads = 4;
  SharedState().current_search_id = 5;
  MakeWindow();
  EXPECT_EQ(window_->StatusText(0), " Disconnected");
  StartCore();

  EXPECT_EQ(settings_.dataRoot, paths_.data_root);
  EXPECT_EQ(settings_.listenPort, std::optional<quint16>(0));
  EXPECT_EQ(settings_.allowPrivateAddresses, std::optional<bool>(true));
  const QString data = paths_.data_root + "Data/";
  const QStringList expected = {"TextProperty2(.)",
                                "ClientNameText(Velmora)",
                                "ClientVersionText(1.0.0)",
                                "ClientVendorCode(VELM)",
                                "SchemaSetup(Meta)",
                                "NodeCacheLoad(" + data + "cache.net)",
                                "UltraCacheLoad(" + data + "ultracache.net)",
                                "WebCacheLoad(" + data + "webcache.net)",
                                "Pref(29,10)",
                                "Pref(30,50)",
                                "Pref(42,3000)",
                                "Pref(45,4)",
                                "Pref(46,5)",
                                "NetworkConnect()"};
  EXPECT_EQ(CallsNamed({"TextProperty2", "ClientNameText", "ClientVersionText", "ClientVendorCode",
                        "SchemaSetup", "NodeCacheLoad", "UltraCacheLoad", "WebCacheLoad", "Pref",
                        "NetworkConnect"}),
            expected);
  EXPECT_EQ(ReadText(DataFile("cache.net")), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(ReadText(DataFile("webcache.net")), "");
  EXPECT_EQ(SharedState().current_search_id, kNoSearch);
  EXPECT_EQ(log_, QStringList("ReloadDownloads"));
  EXPECT_EQ(window_->StatusText(0), " Connecting...");
  for (net::TGnucDNAEventsBaseSink* sink : std::initializer_list<net::TGnucDNAEventsBaseSink*>{
           window_->dnaINetworkEvent, window_->dnaISearchEvent, window_->dnaIDownloadEvent,
           window_->dnaIUploadEvent}) {
    EXPECT_TRUE(sink->isConnected()) << sink->objectName().toStdString();
  }
}

TEST_F(CoreStartupTest, AFailedConfigurationLeavesTheCoreUnconnected) {
  state_->failing.insert("SchemaSetup");
  MakeWindow();
  StartCore();
  EXPECT_NE(window_->Core(), nullptr);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->StatusText(0), " Disconnected");
  EXPECT_TRUE(CallsNamed({"NetworkConnect", "NodeCacheLoad"}).isEmpty());
  EXPECT_TRUE(log_.isEmpty());
}

TEST_F(CoreStartupTest, EachEventAndActionReachesItsPage) {
  Started();
  auto core = made_.lock();
  ASSERT_TRUE(core);
  state_->nodeStates = {{1, 1}, {2, 2}};
  state_->connectionTotal = 3;
  Post(core->networkEvents(), net::kNetworkEventOnChange, {Variant::fromInt32(1)});
  EXPECT_EQ(window_->StatusText(0), " Connecting...");  // not connected: nothing changes
  EXPECT_FALSE(window_->fraSearch->cmdSearch->isEnabled());
  Post(core->networkEvents(), net::kNetworkEventOnChange, {Variant::fromInt32(2)});
  EXPECT_EQ(window_->StatusText(0), " Connections: 3");
  EXPECT_TRUE(window_->fraSearch->cmdSearch->isEnabled());
  state_->nodeStates[2] = 0;
  Post(core->networkEvents(), net::kNetworkEventOnChange, {Variant::fromInt32(2)});
  EXPECT_EQ(window_->StatusText(0), " Connections: 3");  // nothing sets it back

  Post(core->searchEvents(), net::kSearchEventOnResult,
       {Variant::fromInt32(5), Variant::fromInt32(7)});
  Post(core->searchEvents(), net::kSearchEventOnUpdate,
       {Variant::fromInt32(5), Variant::fromInt32(7)});
  Post(core->searchEvents(), net::kSearchEventOnRefresh, {Variant::fromInt32(5)});
  Post(core->downloadEvents(), net::kDownloadEventOnUpdate, {Variant::fromInt32(4)});
  Post(core->downloadEvents(), net::kDownloadEventOnUpdate,
       {Variant::fromInt32(RecordingRoutes::kCompleteDownload)});
  Post(core->uploadEvents(), net::kUploadEventOnUpdate, {Variant::fromInt32(2)});
  EXPECT_EQ(log_, QStringList({"SearchEnabled", "AddResult(5,7)", "UpdateResult(5,7)",
                               "UpdateDownloadRow(4)", "UpdateDownloadRow(9)", "RescanDownloads",
                               "UpdateUploadRow(2)"}));

  log_.clear();
  QStringList expected;
  for (int tag = 1; tag <= TfrmMain::kActionCount; ++tag) {
    window_->ActionItem(tag)->trigger();
    expected << QStringLiteral("Action(%1)").arg(tag);
  }
  emit window_->fraMyMedia->actionTriggered(2);
  emit window_->fraSearch->actionTriggered(6);
  emit window_->fraTransfers->actionTriggered(15);
  expected << "Action(2)"
           << "Action(6)"
           << "Action(15)";
  EXPECT_EQ(log_, expected);

  emit window_->fraMyMedia->statusTextChanged(1, " Media files: 4");
  emit window_->fraSearch->statusTextChanged(2, " Search results: 12");
  emit window_->fraTransfers->statusTextChanged(4, " Uploads: 1");
  EXPECT_EQ(window_->StatusText(1), " Media files: 4");
  EXPECT_EQ(window_->StatusText(2), " Search results: 12");
  EXPECT_EQ(window_->StatusText(4), " Uploads: 1");
}

TEST_F(CoreStartupTest, AFloodOfResultsIsHandledWithoutNestingDeeper) {
  Started();
  auto core = made_.lock();
  ASSERT_TRUE(core);
  // Each result handler lets pending events run; nested without end, this
  // many results overflow the stack where the event dispatcher delivers posted
  // events recursively (QT_NO_GLIB=1).
  constexpr int kResults = 30000;
  for (int i = 0; i < kResults; ++i) {
    core->searchEvents()->post(net::kSearchEventOnResult,
                               {Variant::fromInt32(1), Variant::fromInt32(i)});
  }
  ASSERT_TRUE(QTest::qWaitFor([this] { return log_.size() == kResults; }, 60000)) << log_.size();
  EXPECT_EQ(log_.last(), QStringLiteral("AddResult(1,%1)").arg(kResults - 1));
}

TEST_F(CoreStartupTest, AWindowClosedBeforeTheCoreStartsNeverStartsIt) {
  MakeWindow();
  ASSERT_TRUE(window_->tmrInitGnucDNA.isActive());
  window_->RequestExit();
  EXPECT_EQ(closed_->count(), 1);
  EXPECT_FALSE(window_->tmrInitGnucDNA.isActive());
  QTest::qWait(20);
  EXPECT_EQ(window_->Core(), nullptr);
}

TEST_F(CoreStartupTest, ExitWhileConnectedEndsTheSearchPausesDisconnectsAndWaits) {
  Started();
  ASSERT_TRUE(state_->connected);
  SharedState().current_search_id = 3;
  window_->RequestExit();
  EXPECT_EQ(closed_->count(), 0);  // refused for now
  EXPECT_EQ(SharedState().current_search_id, kNoSearch);
  EXPECT_EQ(CallsNamed({"SearchEnd", "NetworkDisconnect"}),
            QStringList({"SearchEnd(3)", "NetworkDisconnect()"}));
  EXPECT_EQ(log_, QStringList("Action(8)"));  // all downloads paused
  EXPECT_TRUE(window_->tmrDisconnect.isActive());

  state_->connected = true;  // the core takes its time to disconnect
  QTest::qWait(700);
  EXPECT_EQ(closed_->count(), 0);
  state_->connected = false;
  ASSERT_TRUE(QTest::qWaitFor([this] { return closed_->count() == 1; }, 2000));
  EXPECT_FALSE(window_->tmrDisconnect.isActive());
  EXPECT_EQ(CallsNamed({"SearchEnd", "NetworkDisconnect"}).size(), 2);  // asked once only

  window_.reset();
  EXPECT_EQ(CallsNamed({"NodeCacheSave", "UltraCacheSave", "WebCacheSave"}).size(), 3);
  EXPECT_EQ(state_->calls.last(), "WebCacheSave(" + DataFile("webcache.net") + ")");
  EXPECT_TRUE(made_.expired());  // released after the caches were saved
}

TEST_F(CoreStartupTest, ExitWhileDisconnectedClosesAtOnceWithoutEndingAnything) {
  Started();
  state_->connected = false;
  window_->RequestExit();
  EXPECT_EQ(closed_->count(), 1);
  EXPECT_TRUE(CallsNamed({"SearchEnd", "NetworkDisconnect"}).isEmpty());
  EXPECT_TRUE(log_.isEmpty());
}

TEST_F(CoreStartupTest, OptionsOkHandsTheTransferLimitsToARunningCore) {
  SetModalHook([](QDialog& dialog) {
    auto& options = static_cast<TfrmOptions&>(dialog);
    options.txtMaxDownloads->setValue(7);
    options.txtMaxUploads->setValue(3);
    options.cmdOK->click();
    return dialog.result();
  });
  MakeWindow();
  window_->mnuToolsOptionsClick();  // no core yet: only saved
  EXPECT_EQ(SharedState().options->MaxDownloads, 7);
  StartCore();
  state_->calls.clear();
  SetModalHook([](QDialog& dialog) {
    auto& options = static_cast<TfrmOptions&>(dialog);
    options.txtMaxDownloads->setValue(12);
    options.txtMaxUploads->setValue(2);
    options.cmdOK->click();
    return dialog.result();
  });
  window_->mnuToolsOptionsClick();
  EXPECT_EQ(CallsNamed({"Pref"}), QStringList({"Pref(45,12)", "Pref(46,2)"}));
}

TEST_F(CoreStartupTest, StartUpDataClearsFirstRunAndRenewsTheSeedsOnce) {
  net::testing::ScriptedHttpServer server;
  server.answer("/data/firstrun.txt", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nf\r\n");
  server.answer("/data/startup.txt", "HTTP/1.0 200 OK\r\n\r\nnews=hello\r\nupdatecaches=7\r\n");
  server.answer("/data/cachedefault.net", "HTTP/1.0 200 OK\r\n\r\n127.0.0.1:6346\r\n");
  server.answer("/data/ultracachedefault.net", "HTTP/1.0 200 OK\r\n\r\n127.0.0.1:6347\r\n");
  server.answer("/data/webcachedefault.net",
                "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  SharedState().options->UpdateServer = server.base();
  MakeWindow();  // the first activation starts the fetches
  const auto idle = [this] {
    for (const char* name :
         {"firstrun", "startup", "cachedefault", "ultracachedefault", "webcachedefault"}) {
      if (window_->LiveUpdate()->IsRunning(QLatin1String(name))) return false;
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 5 && idle(); }, 10000));
  QTest::qWait(50);
  // The two start-up fetches run side by side, and so do the three seeds.
  QStringList first = server.requests().mid(0, 2);
  QStringList seeds = server.requests().mid(2);
  first.sort();
  seeds.sort();
  EXPECT_EQ(first, QStringList({"/data/firstrun.txt", "/data/startup.txt"}));
  EXPECT_EQ(seeds, QStringList({"/data/cachedefault.net", "/data/ultracachedefault.net",
                                "/data/webcachedefault.net"}));
  EXPECT_FALSE(SharedState().options->FirstRun);
  EXPECT_EQ(SharedState().options->CachesVersion, "7");
  EXPECT_EQ(ReadText(DataFile("cachedefault.net")), "127.0.0.1:6346\r\n");
  EXPECT_EQ(ReadText(DataFile("ultracachedefault.net")), "127.0.0.1:6347\r\n");
  EXPECT_EQ(ReadText(DataFile("webcachedefault.net")), "<missing>");  // the 404 is no seed
  QSettings ini(IniFile(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Options/FirstRun").toString(), "0");
  EXPECT_EQ(ini.value("Options/CachesVersion").toString(), "7");

  // The next start fetches only the startup file, and no seeds for the same version.
  window_.reset();
  TfrmMain::ResetFirstActivation();
  MakeWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 6 && idle(); }, 10000));
  QTest::qWait(100);
  EXPECT_EQ(server.requests().mid(5), QStringList("/data/startup.txt"));
}

}  // namespace
}  // namespace velmora
