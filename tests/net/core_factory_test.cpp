#include "net/core_factory.h"
#include "net/scripted_core.h"

#include <gtest/gtest.h>

namespace velmora::net {
namespace {

const QString kScriptedId = QStringLiteral("{6B1B0C52-5A53-4B0E-9F55-31C5D0F0A001}");

TEST(CoreVersionTest, PointsRemovedAndReadAsDecimal) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"1.0.1.2", 1012}, {"1.0.1.1", 1011}, {"2.0", 20},         {"1012", 1012},
      {"1.x", -1},       {"", -1},          {"...", -1},         {" 1.0", -1},
      {"-1.0", -1},      {"1.0.2.0", 1020}, {"99999999999", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCoreVersion(QString::fromLatin1(c.text)), c.value) << c.text;
  }
}

class CreateCoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedCoreState> state = std::make_shared<ScriptedCoreState>();
  std::weak_ptr<ScriptedCore> made;
  ScopedCoreFactory registration{kScriptedId, [this] {
                                   auto core = makeScriptedCore(state);
                                   made = core;
                                   return core;
                                 }};
};

TEST_F(CreateCoreTest, FetchesTheSubObjectsInTheFixedOrder) {
  auto core = CreateCore(kMinimumCoreVersion, kScriptedId.toLower());
  ASSERT_TRUE(core);
  EXPECT_EQ(state->calls, QStringList({"CoreVersionText()", "GetPrefs()", "GetNetwork()",
                                       "GetCache()", "GetObject7()", "GetSearch()", "GetDownload()",
                                       "GetUpload()", "GetObject21()", "GetMeta()"}));
  EXPECT_TRUE(core->Meta && core->Object21 && core->Object7 && core->Upload);
  ReleaseCore(core);
  EXPECT_FALSE(core);
  EXPECT_TRUE(made.expired());  // nothing kept the core alive
}

TEST_F(CreateCoreTest, VersionBelowTheMinimumOrNotANumberFails) {
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {
      {"1.0.1.2", true}, {"1.0.1.1", false}, {"2.0", false}, {"1.0.1.b", false}, {"1.1.0.0", true}};
  for (const auto& c : cases) {
    state->versionText = QString::fromLatin1(c.version);
    state->calls.clear();
    if (c.accepted) {
      auto core = CreateCore(kMinimumCoreVersion, kScriptedId);
      EXPECT_TRUE(core) << c.version;
      ReleaseCore(core);
    } else {
      EXPECT_THROW(CreateCore(kMinimumCoreVersion, kScriptedId), EDispatchError) << c.version;
      // Nothing beyond the version is asked of a refused core.
      EXPECT_EQ(state->calls, QStringList{"CoreVersionText()"}) << c.version;
      EXPECT_TRUE(made.expired());
    }
  }
}

TEST_F(CreateCoreTest, AnyFailingStepFailsTheWhole) {
  state->missingObjects = {kCoreGetMeta};
  EXPECT_THROW(CreateCore(kMinimumCoreVersion, kScriptedId), EDispatchError);
  EXPECT_TRUE(made.expired());
  state->missingObjects.clear();
  state->failing = {QStringLiteral("GetSearch")};
  EXPECT_THROW(CreateCore(kMinimumCoreVersion, kScriptedId), EDispatchError);
  state->failing = {QStringLiteral("CoreVersionText")};
  EXPECT_THROW(CreateCore(kMinimumCoreVersion, kScriptedId), EDispatchError);
}

TEST(CoreRegistryTest, UnknownClassAndScopedRegistration) {
  const QString id = QStringLiteral("{00000000-1111-2222-3333-444444444444}");
  try {
    CreateCore(kMinimumCoreVersion, id);
    FAIL() << "created an unregistered class";
  } catch (const EDispatchError& error) {
    EXPECT_EQ(error.code(), REGDB_E_CLASSNOTREG);
  }
  {
    ScopedCoreFactory outer(id, [] { return makeScriptedCore(); });
    {
      ScopedCoreFactory inner(id, []() -> std::shared_ptr<IGnucDNA> { return nullptr; });
      EXPECT_THROW(CreateCore(kMinimumCoreVersion, id), EDispatchError);
    }
    auto core = CreateCore(kMinimumCoreVersion, id);  // the outer factory is back
    EXPECT_TRUE(core);
  }
  EXPECT_FALSE(CoreRegistry::instance().contains(id));
}

}  // namespace
}  // namespace velmora::net
