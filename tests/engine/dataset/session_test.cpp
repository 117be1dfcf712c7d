#include <gtest/gtest.h>

#include <filesystem>

#include "dataset_test_util.h"
#include "engine/dataset/database.h"
#include "engine/dataset/owner.h"
#include "engine/dataset/session.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tbl_exception.h"

namespace velmora::testing {
namespace {

int CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETblException& e) {
    return e.NativeErrorCode();
  }
  return 0;
}

TEST(Sessions, NamesAndTheirErrors) {
  TVazuSessionList& list = TVazuSessionList::Instance();
  EXPECT_EQ(list.FindSession("")->SessionName(), "Default");
  EXPECT_EQ(list.FindSession("default"), &list.DefaultSession());
  EXPECT_EQ(CodeOf([&] { list.GetSession("NoSuchSession"); }), 1072);

  TVazuSession second("Session1");
  EXPECT_EQ(CodeOf([&] { second.SetSessionName("DEFAULT"); }), 1075);
  EXPECT_EQ(CodeOf([&] { second.SetActive(true); }), 1076);  // no name yet
  second.SetSessionName("Second");
  second.SetActive(true);
  EXPECT_TRUE(list.DefaultSession().Active());  // activated first
  EXPECT_EQ(CodeOf([&] { second.SetSessionName("Other"); }), 1073);
  second.SetActive(false);
  EXPECT_EQ(list.FindSession("second"), &second);
}

TEST(Sessions, AutomaticNames) {
  TVazuOwner form("Form1");
  TVazuSession session("Session1", &form);
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "Session1_1");
  EXPECT_EQ(CodeOf([&] { session.SetSessionName("Manual"); }), 1074);
  EXPECT_EQ(MessageOf([&] { TVazuSession another("Session2", &form); }),
            "Cannot add a session to the form or data-module while session 'Session1_1' has "
            "AutoSessionName enabled - Native error: 01079");
  session.SetAutoSessionName(false);
  TVazuSession another("Session2", &form);
  EXPECT_EQ(CodeOf([&] { another.SetAutoSessionName(true); }), 1078);
  // A session naming itself cannot join an owner that holds another session.
  session.SetOwner(nullptr);
  session.SetAutoSessionName(true);
  EXPECT_EQ(CodeOf([&] { session.SetOwner(&form); }), 1078);
}

// The automatic name reaches every dataset and database of the owner, those
// that join later, and follows renames of the session component.
TEST(Sessions, AutomaticNameReachesComponentsOfTheOwner) {
  TVazuOwner form("Form1");
  TVazuTable early;
  early.SetOwner(&form);
  TVazuDatabase database;
  database.SetOwner(&form);
  TVazuTable elsewhere;  // on no owner: untouched
  TVazuSession session("Session7", &form);
  session.SetAutoSessionName(true);
  const std::string name = session.SessionName();
  EXPECT_EQ(early.SessionName(), name);
  EXPECT_EQ(database.SessionName(), name);
  EXPECT_EQ(elsewhere.SessionName(), "");
  TVazuTable late;
  late.SetOwner(&form);
  EXPECT_EQ(late.SessionName(), name);
  session.SetName("Renamed");
  EXPECT_EQ(session.SessionName(), "Renamed" + name.substr(name.find('_')));
  for (const std::string& seen :
       {early.SessionName(), late.SessionName(), database.SessionName()}) {
    EXPECT_EQ(seen, session.SessionName());
  }
  // The tables work in that session.
  TempDir dir;
  MakeTable(early, dir.Path(), "T");
  early.Open();
  EXPECT_EQ(&early.Session(), &session);
}

TEST(Sessions, LockDepthCountsNestedEntries) {
  TVazuSession session;
  session.SetSessionName("Locker");
  {
    TSessionLock outer(session);
    TSessionLock inner(session);
    EXPECT_EQ(session.LockDepth(), 2);
    EXPECT_TRUE(session.Active());  // the first lock activates
  }
  EXPECT_EQ(session.LockDepth(), 0);
}

TEST(Databases, DirectoryNameMakesOneTemporaryDatabaseThatStaysConnected) {
  TempDir dir;
  TVazuTable maker;
  MakeTable(maker, dir.Path(), "T");
  TVazuSession& session = TVazuSessionList::Instance().DefaultSession();
  {
    TVazuTable first;
    TVazuTable second;
    for (TVazuTable* table : {&first, &second}) {
      table->SetDatabaseName(dir.Path());
      table->SetTableName("T");
      table->Open();
    }
    ASSERT_NE(first.Database(), nullptr);
    EXPECT_EQ(first.Database(), second.Database());
    EXPECT_TRUE(first.Database()->Temporary());
  }
  TVazuDatabase* kept = session.FindDatabase(dir.Path(), "", nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Connected());
  EXPECT_EQ(kept->RefCount(), 0);
}

TEST(Databases, MissingDirectoryIsNamed) {
  TVazuTable table;
  table.SetDatabaseName("/nonexistent/velmora/dir");
  table.SetTableName("T");
  EXPECT_EQ(MessageOf([&] { table.Open(); }),
            "TVazuDatabase.Open - Directory \"/nonexistent/velmora/dir\" doesn't exist.");
  EXPECT_FALSE(table.Active());
}

TEST(Databases, MemoryInAnyCaseUsesTheMemoryStore) {
  TVazuTable table;
  MakeTable(table, "memory", "MemOnly");
  table.Open();
  AddRow(table, "x", 1, "a");
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_FALSE(std::filesystem::exists("MemOnly.dat"));
  table.Close();
  TVazuTable again;
  again.SetDatabaseName("Memory");
  again.SetTableName("MemOnly");
  again.Open();
  EXPECT_EQ(again.RecordCount(), 1);
}

TEST(Databases, SharedManagerRefusesOtherInMemoryMode) {
  TempDir dir;
  TVazuSession other;
  other.SetSessionName("SharedMgr");
  TVazuDatabase a;
  a.SetDatabaseName(dir.Path());
  TVazuDatabase b;
  b.SetSessionName("SharedMgr");
  b.SetDatabaseName(dir.Path());
  a.Open();
  b.Open();
  EXPECT_EQ(a.Manager(), b.Manager());
  b.Close();
  TVazuDatabase c;
  c.SetSessionName("SharedMgr");
  c.SetDatabaseName(dir.Path() + "/");
  c.SetInMemory(true);
  EXPECT_EQ(MessageOf([&] { c.Open(); }),
            "TVazuDatabaseManager.ConnectDatabase - database is already open with other "
            "in-memory mode value.");
  EXPECT_FALSE(c.Connected());
}

TEST(Databases, ReadOnlyDatabaseMakesTablesReadOnly) {
  TempDir dir;
  {
    // Made in a session of its own, so that no earlier database decides the mode.
    TVazuSession makerSession;
    makerSession.SetSessionName("Maker");
    TVazuTable maker;
    maker.SetSessionName("Maker");
    MakeTable(maker, dir.Path(), "T");
  }
  TVazuSession session;
  session.SetSessionName("ReadOnlySession");
  TVazuDatabase database;
  database.SetSessionName("ReadOnlySession");
  database.SetDatabaseName(dir.Path());
  database.SetReadOnly(true);
  database.Open();
  TVazuTable table;
  table.SetSessionName("ReadOnlySession");
  table.SetDatabaseName(dir.Path());
  table.SetTableName("T");
  table.Open();
  EXPECT_FALSE(table.CanModify());
  EXPECT_EQ(MessageOf([&] { table.Insert(); }), "Cannot modify a read-only dataset");
  database.Close();
  EXPECT_FALSE(table.Active());  // closing the database closes its datasets
}

TEST(Databases, PropertyChangesWhileConnectedAndMissingNames) {
  TempDir dir;
  TVazuDatabase database;
  EXPECT_EQ(CodeOf([&] { database.Open(); }), 1081);
  database.SetDatabaseName(dir.Path());
  database.Open();
  EXPECT_EQ(CodeOf([&] { database.SetInMemory(true); }), 1080);
  EXPECT_EQ(CodeOf([&] { database.SetDatabaseName("/tmp"); }), 1080);
  EXPECT_EQ(CodeOf([&] { database.SetSessionName("NoSuchSessionYet"); }), 1080);
  database.Close();
  database.SetSessionName("NoSuchSessionYet");
  EXPECT_EQ(CodeOf([&] { database.Open(); }), 1072);
}

// A database manager handed to a database object must come from the object's
// own session.
TEST(Databases, HandedManagerMustBelongToTheSession) {
  TempDir dir;
  TVazuSession first;
  first.SetSessionName("HandleOwner");
  TVazuSession second;
  second.SetSessionName("HandleStranger");
  TVazuDatabase source;
  source.SetSessionName("HandleOwner");
  source.SetDatabaseName(dir.Path());
  source.Open();
  TVazuDatabase stranger;
  stranger.SetSessionName("HandleStranger");
  EXPECT_EQ(CodeOf([&] { stranger.SetHandle(source.Manager()); }), 1084);
  EXPECT_FALSE(stranger.Connected());
  TVazuDatabase sibling;
  sibling.SetSessionName("HandleOwner");
  sibling.SetHandle(source.Manager());
  EXPECT_TRUE(sibling.Connected());
  source.Close();  // the manager lives on for the sibling
  EXPECT_EQ(sibling.Manager()->Root(), dir.Path());
  sibling.Close();
}

TEST(Databases, SingleFileDatabaseIsMadeOnFirstOpen) {
  TempDir dir;
  const std::string path = dir.Path() + "/store.vdb";
  {
    TVazuTable table;
    table.SetDatabaseFileName(path);
    table.SetTableName("T");
    table.FieldDefs() = {{"fOnly", FieldType::ftInteger, 0, false}};
    table.CreateTable();
    table.Open();
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    table.Close();
  }
  // One file holds the whole database; the directory has nothing else.
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
  TVazuTable again;
  again.SetDatabaseFileName(path);
  again.SetTableName("T");
  again.Open();
  EXPECT_EQ(again.FieldDefs().size(), 1u);
}

// The password given when a store is made is the one it asks for afterwards,
// also from a second database while the first keeps the store open.
TEST(Databases, SingleFileDatabaseKeepsItsPassword) {
  TempDir dir;
  const std::string path = dir.Path() + "/locked.vdb";
  const std::string refused = "TVazuDatabase.Open - Invalid password or corrupted database file.";
  {
    TVazuDatabase maker;
    maker.SetDatabaseName("MakerStore");
    maker.SetDatabaseFileName(path);
    maker.SetPassword("secret");
    maker.Open();
    EXPECT_TRUE(maker.Encrypted());
    maker.Close();
  }
  for (const std::string& wrong : {std::string(), std::string("Secret")}) {
    TVazuDatabase intruder;
    intruder.SetDatabaseName("IntruderStore");
    intruder.SetDatabaseFileName(path);
    intruder.SetPassword(wrong);
    EXPECT_EQ(MessageOf([&] { intruder.Open(); }), refused) << "password '" << wrong << "'";
    EXPECT_FALSE(intruder.Connected());
  }
  TVazuDatabase owner;
  owner.SetDatabaseName("OwnerStore");
  owner.SetDatabaseFileName(path);
  owner.SetPassword("secret");
  owner.Open();
  EXPECT_TRUE(owner.Encrypted());
  TVazuDatabase second;
  second.SetDatabaseName("SecondStore");
  second.SetDatabaseFileName(path);
  EXPECT_EQ(MessageOf([&] { second.Open(); }), refused);
  EXPECT_TRUE(owner.Connected());

  TVazuDatabase plain;
  plain.SetDatabaseName("PlainStore");
  plain.SetDatabaseFileName(dir.Path() + "/open.vdb");
  plain.Open();
  EXPECT_FALSE(plain.Encrypted());
  TVazuDatabase folder;
  folder.SetDatabaseName(dir.Path());
  folder.Open();
  EXPECT_FALSE(folder.Encrypted());
}

}  // namespace
}  // namespace velmora::testing
