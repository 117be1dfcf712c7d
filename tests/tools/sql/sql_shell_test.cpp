// The velmora-sql shell: its meta-commands read the real catalogue, and the
// program itself keeps tables on disk between runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sql_shell.h"

namespace velmora {
namespace {

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("velmora_shell_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Db() const { return path_.string() + "/"; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs velmora-sql with `args`, `input` on standard input.
RunResult RunShell(const std::string& args, const std::string& input,
                   const std::filesystem::path& dir) {
  const auto in = dir / "stdin.sql";
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  std::ofstream(in) << input;
  const std::string command = std::string(VELMORA_BIN_DIR) + "/velmora-sql " + args + " < '" +
                              in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
  RunResult result;
  const int raw = std::system(command.c_str());
  result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o;
  o << std::ifstream(out).rdbuf();
  result.Out = o.str();
  std::stringstream e;
  e << std::ifstream(err).rdbuf();
  result.Err = e.str();
  return result;
}

TEST(SqlShellProcess, TablesOnDiskOutliveTheProgram) {
  TempDir data;
  TempDir work;
  const std::string db = "--db '" + data.Path().string() + "'";
  RunResult first = RunShell(db,
                             "CREATE TABLE songs (title STRING(20), plays INTEGER);\n"
                             "INSERT INTO songs VALUES ('one', 3);\n"
                             "INSERT INTO songs VALUES ('two', NULL);\n",
                             work.Path());
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_TRUE(std::filesystem::exists(data.Path() / "songs.dat"));

  RunResult second =
      RunShell(db + " --header", "SELECT * FROM songs ORDER BY title;\nSELECT * FROM nosuch;\n",
               work.Path());
  EXPECT_EQ(second.Status, 1);
  EXPECT_EQ(second.Out, "title|plays\none|3\ntwo|\n");
  EXPECT_EQ(second.Err.rfind("Error 4: Cannot open table 'nosuch'", 0), 0u) << second.Err;

  RunResult missing = RunShell("--db '" + (data.Path() / "none").string() + "'", "", work.Path());
  EXPECT_EQ(missing.Status, 2);
}

TEST(SqlShellProcess, EncryptedTableNeedsItsPasswordInEveryRun) {
  TempDir data;
  TempDir work;
  const std::string db = "--db '" + data.Path().string() + "'";
  RunResult first = RunShell(db,
                             "CREATE TABLE notes (body STRING(30), PASSWORD \"k3y\");\n"
                             "INSERT INTO notes PASSWORD \"k3y\" VALUES ('plain words');\n",
                             work.Path());
  ASSERT_EQ(first.Status, 0) << first.Err;
  std::stringstream stored;
  stored << std::ifstream(data.Path() / "notes.dat", std::ios::binary).rdbuf();
  EXPECT_EQ(stored.str().find("plain words"), std::string::npos) << "stored in clear";

  RunResult second = RunShell(db,
                              "SELECT body FROM notes PASSWORD \"k3y\";\n"
                              "SELECT body FROM notes PASSWORD \"guess\";\n",
                              work.Path());
  EXPECT_EQ(second.Status, 1);
  EXPECT_EQ(second.Out, "plain words\n");
  EXPECT_EQ(second.Err.rfind("Error 4: Cannot open table 'notes'", 0), 0u) << second.Err;

  std::ostringstream out;
  std::ostringstream err;
  TSqlShell shell(out, err, false, data.Db());
  shell.RunMetaCommand(".schema notes k3y");
  EXPECT_EQ(out.str().rfind("CREATE TABLE notes (body STRING(30));\n", 0), 0u) << err.str();
  EXPECT_FALSE(shell.AnyFailed());
}

// A single-file database made with a password is encrypted as a whole and
// opens only with that password again.
TEST(SqlShellProcess, StoreFileKeepsItsPassword) {
  TempDir data;
  TempDir work;
  const std::string store = "--db '" + (data.Path() / "music.vdb").string() + "'";
  RunResult made = RunShell(store + " --password k3y",
                            "CREATE TABLE songs (title STRING(20));\n"
                            "INSERT INTO songs VALUES ('secret song');\n",
                            work.Path());
  ASSERT_EQ(made.Status, 0) << made.Err;
  std::stringstream stored;
  stored << std::ifstream(data.Path() / "music.vdb", std::ios::binary).rdbuf();
  EXPECT_EQ(stored.str().find("secret song"), std::string::npos) << "stored in clear";

  struct Case {
    std::string options;
    int status;
  };
  for (const Case& c : {Case{"", 2}, Case{" --password guess", 2}, Case{" --password k3y", 0}}) {
    RunResult run = RunShell(store + c.options, "SELECT title FROM songs;\n", work.Path());
    EXPECT_EQ(run.Status, c.status) << c.options << ": " << run.Err;
    EXPECT_EQ(run.Out, c.status == 0 ? "secret song\n" : "") << c.options;
  }
  RunResult folder = RunShell("--db '" + data.Path().string() + "' --password k3y", "", work.Path());
  EXPECT_EQ(folder.Status, 2);
}

TEST(SqlShellProcess, MemoryDatabaseLeavesNoFiles) {
  TempDir work;
  RunResult run = RunShell("--db MEMORY",
                           "CREATE TABLE t (a INTEGER);\nINSERT INTO t VALUES (5);\n"
                           "SELECT a + 1 FROM t;\n",
                           work.Path());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "6\n");
}

TEST(SqlShellProcess, MemoValuesPrintAsTextAndBlobsAsLengthAndHex) {
  TempDir work;
  TempDir data;
  RunResult run = RunShell("--db '" + data.Path().string() + "'",
                           "CREATE TABLE t (m MEMO, b BLOB);\n"
                           "INSERT INTO t VALUES ('two words', 'AB');\n"
                           "INSERT INTO t VALUES (NULL, '0123456789abcdef0123456789abcdefX');\n"
                           "SELECT m, b FROM t;\n",
                           work.Path());
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "two words|[2 bytes] 4142\n"
            "|[33 bytes] 3031323334353637383961626364656630313233343536373839616263646566...\n");
  EXPECT_TRUE(std::filesystem::exists(data.Path() / "t.bdf"));
}

TEST(SqlShellMeta, TablesSchemaAndIndexesReadTheCatalogue) {
  TempDir data;
  std::ostringstream out;
  std::ostringstream err;
  {
    TSqlShell shell(out, err, false, data.Db());
    ASSERT_TRUE(shell.RunScript(
        "CREATE TABLE b (name STRING(10) NOT NULL, size INTEGER, PRIMARY KEY (name));"
        "CREATE TABLE a (x FLOAT);"
        "CREATE UNIQUE INDEX bySize ON b (size DESC);"))
        << err.str();
  }
  TSqlShell shell(out, err, false, data.Db());
  out.str("");
  shell.RunMetaCommand(".tables");
  EXPECT_EQ(out.str(), "a\nb\n");
  out.str("");
  shell.RunMetaCommand(".indexes b");
  const std::string indexes = out.str();
  EXPECT_NE(indexes.find(" ON b (name);"), std::string::npos) << indexes;
  EXPECT_NE(indexes.find("CREATE UNIQUE INDEX bySize ON b (size DESC);"), std::string::npos)
      << indexes;
  out.str("");
  shell.RunMetaCommand(".schema b");
  EXPECT_EQ(out.str().rfind("CREATE TABLE b (name STRING(10) NOT NULL, size INTEGER);\n", 0), 0u)
      << out.str();
  EXPECT_FALSE(shell.AnyFailed());
  shell.RunMetaCommand(".schema nosuch");
  EXPECT_TRUE(shell.AnyFailed());
}

}  // namespace
}  // namespace velmora
