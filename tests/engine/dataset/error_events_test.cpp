#include <gtest/gtest.h>

#include "dataset_test_util.h"
#include "engine/storage/storage_error.h"

namespace velmora::testing {
namespace {

constexpr char kNameMissing[] = "Field 'fName' must have a value";

// A table whose fName is required, open and empty.
class RequiredNameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTable(
        table_, dir_.Path(), "Required",
        {{"fName", FieldType::ftString, 20, true}, {"fSize", FieldType::ftInteger, 0, false}});
    table_.Open();
  }

  // Inserts a record without its required name and posts it.
  void PostNameless() {
    table_.Insert();
    table_.FieldByName("fSize").SetAsInteger(1);
    table_.Post();
  }

  TempDir dir_;
  TVazuTable table_;
};

TEST_F(RequiredNameFixture, PostErrorHandlerChoosesFailAbortOrRetry) {
  struct Case {
    const char* what;
    TDataAction action;
    bool fixFirst;       // the handler supplies the missing name
    const char* thrown;  // message of what Post raises, "" for nothing
    int calls;
    TDataSetState stateAfter;
    int recordsAfter;
  };
  const std::string gaveUp = std::string("Error in TVazuDataSet.InternalPost - gave up after ") +
                             std::to_string(kMaxErrorRetries) +
                             " retries asked by the error handler: " + kNameMissing;
  const Case cases[] = {
      {"fail", TDataAction::daFail, false, kNameMissing, 1, TDataSetState::dsInsert, 0},
      {"abort", TDataAction::daAbort, false, "Operation aborted", 1, TDataSetState::dsInsert, 0},
      {"retry after fixing", TDataAction::daRetry, true, "", 1, TDataSetState::dsBrowse, 1},
      {"retry forever", TDataAction::daRetry, false, gaveUp.c_str(), kMaxErrorRetries,
       TDataSetState::dsInsert, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    table_.OnPostError = [&](TVazuDataset& ds, const std::exception& error, TDataAction& action) {
      ++calls;
      EXPECT_EQ(action, TDataAction::daFail);  // the default answer
      EXPECT_STREQ(error.what(), kNameMissing);
      if (c.fixFirst) ds.FieldByName("fName").SetAsString("fixed");
      action = c.action;
    };
    std::string thrown;
    try {
      PostNameless();
    } catch (const EAbort& e) {
      thrown = e.what();
    } catch (const EStorageError& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(table_.State(), c.stateAfter);
    table_.Cancel();
    EXPECT_EQ(table_.RecordCount(), c.recordsAfter);
    if (c.recordsAfter > 0) {
      table_.First();
      table_.Delete();
    }
  }
}

TEST_F(RequiredNameFixture, RetryAfterAKeyViolationWithAChangedKey) {
  table_.Close();
  table_.AddIndex("ixUnique", "fName", "", "", static_cast<IndexOptions>(IndexOption::ixUnique));
  table_.Open();
  table_.Insert();
  table_.FieldByName("fName").SetAsString("same");
  table_.Post();
  int calls = 0;
  table_.OnPostError = [&](TVazuDataset& ds, const std::exception& error, TDataAction& action) {
    ++calls;
    EXPECT_NE(std::string(error.what()).find("key violation"), std::string::npos);
    ds.FieldByName("fName").SetAsString("same " + std::to_string(calls));
    action = TDataAction::daRetry;
  };
  table_.Insert();
  table_.FieldByName("fName").SetAsString("same");
  table_.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table_.FieldByName("fName").AsString(), "same 1");
  EXPECT_EQ(table_.RecordCount(), 2);
}

TEST_F(PeopleFixture, EditAndDeleteErrorHandlers) {
  // Delete with nothing visible: the handler sees the engine's message.
  std::string seen;
  table_.OnDeleteError = [&](TVazuDataset&, const std::exception& error, TDataAction&) {
    seen = error.what();
  };
  table_.SetFilter("fSize > 100");
  table_.SetFiltered(true);
  EXPECT_THROW(table_.Delete(), EStorageError);
  EXPECT_EQ(seen, "Error in TVazuDataSet.InternalDelete - no records in table.");
  table_.SetFiltered(false);

  // Edit of a read-only table: aborted silently, nothing changes.
  table_.Close();
  table_.SetReadOnly(true);
  table_.Open();
  int editCalls = 0;
  table_.OnEditError = [&](TVazuDataset&, const std::exception& error, TDataAction& action) {
    ++editCalls;
    EXPECT_STREQ(error.what(), "Cannot modify a read-only dataset");
    action = TDataAction::daAbort;
  };
  table_.First();
  EXPECT_THROW(table_.Edit(), EAbort);
  EXPECT_EQ(editCalls, 1);
  EXPECT_EQ(table_.State(), TDataSetState::dsBrowse);
  table_.OnDeleteError = [](TVazuDataset&, const std::exception&, TDataAction& action) {
    action = TDataAction::daAbort;
  };
  EXPECT_THROW(table_.Delete(), EAbort);
  EXPECT_EQ(table_.RecordCount(), 5);
}

}  // namespace
}  // namespace velmora::testing
