#include "net/core_configuration.h"
#include "net/gnuc_core.h"
#include "net/scripted_core.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace velmora::net {
namespace {

const QString kScriptedId = QStringLiteral("{6B1B0C52-5A53-4B0E-9F55-31C5D0F0A002}");

class CoreConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureApp();
    ASSERT_TRUE(dir.isValid());
    root = dir.path() + QStringLiteral("/");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("Data")));
    core = CreateCore(kMinimumCoreVersion, kScriptedId);
    state->calls.clear();
  }
  // The calls made, without the getters of CreateCore.
  QStringList Calls() const { return state->calls; }

  std::shared_ptr<ScriptedCoreState> state = std::make_shared<ScriptedCoreState>();
  ScopedCoreFactory registration{kScriptedId, [this] { return makeScriptedCore(state); }};
  QTemporaryDir dir;
  QString root;
  std::unique_ptr<TGnucDNACore> core;
  TGnucDNAINetworkEvent network;
  TGnucDNAISearchEvent search;
  TGnucDNAIDownloadEvent download;
  TGnucDNAIUploadEvent upload;
};

TEST_F(CoreConfigurationTest, IdentitySinksSchemaCachesAndLimitsInOrder) {
  TCoreLimits limits;
  limits.MaxConnections = 60;
  limits.MaxLeaves = 500;
  limits.MaxDownloads = 3;
  limits.MaxUploads = 2;
  limits.DisableSharing = true;
  ConfigureCore(*core, root, limits, {&network, &search, &download, &upload});
  const QStringList expected = {
      "TextProperty2(.)",
      "ClientNameText(Velmora)",
      "ClientVersionText(1.0.0)",
      "ClientVendorCode(VELM)",
      "SchemaSetup(Meta)",
      "NodeCacheLoad(" + root + "Data/cache.net)",
      "UltraCacheLoad(" + root + "Data/ultracache.net)",
      "WebCacheLoad(" + root + "Data/webcache.net)",
      "Pref(29,10)",
      "Pref(30,60)",
      "Pref(42,500)",
      "Pref(45,3)",
      "Pref(46,2)",
      "DisableSharing(true)",
  };
  EXPECT_EQ(Calls(), expected);
  for (TGnucDNAEventsBaseSink* sink :
       std::initializer_list<TGnucDNAEventsBaseSink*>{&network, &search, &download, &upload}) {
    EXPECT_TRUE(sink->isConnected()) << sink->ClassName().toStdString();
  }
  EXPECT_TRUE(QFile::exists(root + "Data/cache.net"));  // seeds merged before the loads
}

TEST_F(CoreConfigurationTest, AFailingStepStopsTheRest) {
  state->uploadEventsOffered = false;  // the upload object has no connection point
  upload.setObjectName(QStringLiteral("dnaIUploadEvent"));
  try {
    ConfigureCore(*core, root, {}, {&network, &search, &download, &upload});
    FAIL() << "configured without the upload events";
  } catch (const EDispatchError& error) {
    EXPECT_TRUE(error.text().startsWith(QStringLiteral("Unable to connect dnaIUploadEvent.\r")))
        << error.text().toStdString();
  }
  EXPECT_FALSE(Calls().contains("SchemaSetup(Meta)"));
  EXPECT_FALSE(QFile::exists(root + "Data/cache.net"));
}

TEST_F(CoreConfigurationTest, TransferLimitsAreHandedOver) {
  TCoreLimits limits;
  limits.MaxDownloads = 7;
  limits.MaxUploads = 9;
  HandTransferLimits(*core, limits);
  EXPECT_EQ(Calls(), QStringList({"Pref(45,7)", "Pref(46,9)", "DisableSharing(false)"}));
}

TEST(CoreHostSettingsTest, FactoriesWithAndWithoutSettingsBothCreate) {
  const QString id = QStringLiteral("{6B1B0C52-5A53-4B0E-9F55-31C5D0F0A003}");
  CoreHostSettings seen;
  {
    ScopedCoreFactory registration(id, CoreFactory([&seen](const CoreHostSettings& settings) {
                                     seen = settings;
                                     return makeScriptedCore();
                                   }));
    CoreHostSettings settings;
    settings.dataRoot = QStringLiteral("/tmp/velmora-root/");
    settings.listenPort = 0;
    settings.allowPrivateAddresses = true;
    EXPECT_NE(CreateCore(kMinimumCoreVersion, id, settings), nullptr);
  }
  EXPECT_EQ(seen.dataRoot, "/tmp/velmora-root/");
  EXPECT_EQ(seen.listenPort, std::optional<quint16>(0));
  EXPECT_EQ(seen.allowPrivateAddresses, std::optional<bool>(true));
  ScopedCoreFactory plain(id, [] { return makeScriptedCore(); });
  EXPECT_NE(CreateCore(kMinimumCoreVersion, id, seen), nullptr);
}

TEST(CoreHostSettingsTest, TheProgramsOwnCoreTakesTheDataRoot) {
  testing::ensureApp();
  QTemporaryDir dir;
  CoreHostSettings settings;
  settings.dataRoot = dir.path();
  auto core = CreateCore(kMinimumCoreVersion, QString::fromLatin1(kGnucDNAClassIdText), settings);
  auto* own = dynamic_cast<GnucCore*>(core->Core.get());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->dataRoot(), dir.path());
  ReleaseCore(core);
}

}  // namespace
}  // namespace velmora::net
