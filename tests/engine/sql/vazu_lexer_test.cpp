#include "engine/sql/vazu_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

using TT = TTokenType;

// "kind:text" for every token of every command, commands separated by "|".
std::string Dump(const TVazuLexer& lexer) {
  std::string out;
  for (const TSQLCommand& command : lexer.Commands()) {
    if (!out.empty()) out += " | ";
    bool first = true;
    for (const TToken& t : command.Tokens) {
      if (!first) out += ' ';
      first = false;
      out += std::string(TokenTypeName(t.TokenType)).substr(3) + ":" + t.Text;
    }
  }
  return out;
}

TEST(VazuLexerTest, TokenTable) {
  struct Case {
    const char* sql;
    const char* tokens;
  };
  const Case cases[] = {
      {"SELECT * FROM MediaFiles WHERE fMediaType = \"Audio\"",
       "ReservedWord:SELECT String:* ReservedWord:FROM String:MediaFiles ReservedWord:WHERE "
       "String:fMediaType String:= QuotedString:Audio"},
      {"'It''s' [My Field] [a]]b]",
       "QuotedString:It's BracketedString:My Field BracketedString:a]b"},
      {"1.5e3 12 1e-5 .5 1E+2", "Float:1.5e3 Int:12 Float:1e-5 Float:.5 Float:1E+2"},
      {"2-1 2+x", "Int:2 String:- Int:1 Int:2 String:+ String:x"},
      {"a<=b a||b a<>b a>=b a<b",
       "String:a String:<= String:b String:a String:|| String:b "
       "String:a String:<> String:b String:a String:>= String:b "
       "String:a String:< String:b"},
      {"x!=y", "String:x! String:= String:y"},
      {"t.fName 1.5 f(a,b)",
       "String:t Dot:. String:fName Float:1.5 String:f LeftParenthesis:( "
       "String:a Comma:, String:b RightParenthesis:)"},
      {"select Select sElEcT", "ReservedWord:select ReservedWord:Select ReservedWord:sElEcT"},
      {"a-b a/b a*b",
       "String:a String:- String:b String:a String:/ String:b String:a String:* "
       "String:b"},
      {":p1 :select", "Param:p1 ReservedWord:select"},
      {"a -- comment\nb /* block\n comment */ c", "String:a String:b String:c"},
      {"a--x\nb", "String:a String:b"},  // a comment separates tokens
      {"'multi\nline' \"\"", "QuotedString:multi\nline QuotedString:"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e = 'caf\xC3\xA9'",
       "String:Gr\xC3\xB6\xC3\x9F"
       "e String:= QuotedString:caf\xC3\xA9"},
      {"SELECT 1; SELECT 2;", "ReservedWord:SELECT Int:1 | ReservedWord:SELECT Int:2"},
      {";;", ""},
      {"  \n\t ", ""},
      {"-- only a comment\n/* and another */", ""},
      {"END-EXEC", "ReservedWord:END String:- ReservedWord:EXEC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(TVazuLexer(c.sql)), c.tokens) << c.sql;
  }
}

TEST(VazuLexerTest, ReservedWordNumbersAndPositions) {
  TVazuLexer lexer("SELECT a\n  FROM t WHERE x IS NOT NULL");
  ASSERT_EQ(lexer.CommandCount(), 1);
  EXPECT_EQ(lexer.CurrentCommand(), -1);
  TToken t;
  EXPECT_FALSE(lexer.CurrentToken(t));  // no command chosen yet
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.CurrentToken(t));
  EXPECT_TRUE(TVazuLexer::IsReservedWord(t, rw::kSelect));
  EXPECT_EQ(t.ReservedWord, 179);
  EXPECT_TRUE(TVazuLexer::IsReservedWord(t, kNoReservedWord));
  EXPECT_EQ(t.Line, 1);
  EXPECT_EQ(t.Column, 1);
  ASSERT_TRUE(lexer.PeekToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_EQ(lexer.GetPosition(), 0);  // peeking does not move
  ASSERT_TRUE(lexer.NextToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(lexer.NextToken(t));
  EXPECT_EQ(t.ReservedWord, rw::kFrom);
  EXPECT_EQ(t.Line, 2);
  EXPECT_EQ(t.Column, 3);
  ASSERT_TRUE(lexer.SetPosition(8, t));
  EXPECT_EQ(t.ReservedWord, rw::kNull);
  EXPECT_EQ(rw::kNull, 141);
  EXPECT_FALSE(lexer.NextToken(t));  // past the end: tktNone, position still moves
  EXPECT_EQ(t.TokenType, TT::tktNone);
  EXPECT_EQ(lexer.GetPosition(), 9);
  EXPECT_FALSE(lexer.SetPosition(-1, t));
  EXPECT_FALSE(lexer.NextCommand());

  const std::pair<const char*, std::uint8_t> numbers[] = {
      {"ADD", 2},        {"DISTINCT", 68},       {"TOP", 202},
      {"PASSWORD", 230}, {"NOAUTOINDEXES", 247}, {"END-EXEC", 74}};
  for (const auto& [word, number] : numbers) {
    EXPECT_EQ(TVazuLexer::LookupReservedWord(word), number) << word;
    EXPECT_EQ(TVazuLexer::ReservedWordText(number), word);
  }
  EXPECT_EQ(TVazuLexer::LookupReservedWord("MediaFiles"), kNoReservedWord);
}

// Words and numbers are read a run at a time; the places of the tokens after
// them must still count every character.
TEST(VazuLexerTest, TokensAfterWordsAndNumbersKeepTheirColumns) {
  TVazuLexer lexer(
      "SELECT abc_12, x1 FROM t9\n  WHERE fld_x = 12345 AND Gr\xC3\xB6_x = 1.5e3 OR y");
  ASSERT_TRUE(lexer.NextCommand());
  std::string places;
  TToken t;
  for (bool more = lexer.CurrentToken(t); more; more = lexer.NextToken(t)) {
    places += t.Text + "@" + std::to_string(t.Line) + ":" + std::to_string(t.Column) + " ";
  }
  EXPECT_EQ(places,
            "SELECT@1:1 abc_12@1:8 ,@1:14 x1@1:16 FROM@1:19 t9@1:24 WHERE@2:3 fld_x@2:9 =@2:15 "
            "12345@2:17 AND@2:23 Gr\xC3\xB6_x@2:27 =@2:33 1.5e3@2:35 OR@2:41 y@2:44 ");
}

TEST(VazuLexerTest, ErrorsCarryCodeLineAndColumn) {
  struct Case {
    const char* sql;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"12abc", 44, "Invalid numeric symbol 'a' at line 1, column 3 - Native error: 00044"},
      {"SELECT\n  1x", 44, "Invalid numeric symbol 'x' at line 2, column 4 - Native error: 00044"},
      {"(a", 1, "Missing right parenthesis at line 1, column 1 - Native error: 00001"},
      {"f((a)", 1, "Missing right parenthesis at line 1, column 3 - Native error: 00001"},
      {"a)", 2, "Unexpected symbol ')' found at line 1, column 2 - Native error: 00002"},
      {"a) + (b", 2, "Unexpected symbol ')' found at line 1, column 2 - Native error: 00002"},
      {"'abc", 3, "Unterminated string at line 1, column 1 - Native error: 00003"},
      {"x = [name", 3, "Unterminated string at line 1, column 5 - Native error: 00003"},
      {"SELECT 1; (", 1, "Missing right parenthesis at line 1, column 11 - Native error: 00001"},
      {"caf\xC3\xA9 1\xC3\xA9", 44,
       "Invalid numeric symbol '\xC3\xA9' at line 1, column 7 - Native error: 00044"},
  };
  for (const Case& c : cases) {
    try {
      TVazuLexer lexer(c.sql);
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const ETblException& e) {
      EXPECT_EQ(e.NativeErrorCode(), c.code) << c.sql;
      EXPECT_STREQ(e.what(), c.message) << c.sql;
    }
  }
}

TEST(VazuLexerTest, ParametersBecomeLiterals) {
  TSqlParams params;
  TETblValue v;
  v.SetString("x' OR 1=1 --");
  params.Set("name", v);
  v.SetInteger(42);
  params.Set("N", v);
  v.SetFloat(2.5);
  params.Set("f", v);
  v.SetBoolean(true);
  params.Set("b", v);
  v.SetDate(38051);
  params.Set("d", v);
  v.SetWideString(u"\u00E9t\u00E9");
  params.Set("w", v);
  v.SetString("SELECT");
  params.Set("kw", v);
  v.SetNull(FieldType::ftString);
  params.Set("nothing", v);

  const TVazuLexer lexer(
      "WHERE a = :NAME AND b = :n AND c = :f AND :b AND d = :d AND :w :kw :nothing", &params);
  EXPECT_EQ(Dump(lexer),
            "ReservedWord:WHERE String:a String:= QuotedString:x' OR 1=1 -- ReservedWord:AND "
            "String:b String:= Int:42 ReservedWord:AND String:c String:= Float:2.5 "
            "ReservedWord:AND ReservedWord:True ReservedWord:AND String:d String:= "
            "QuotedString:2004-03-05 ReservedWord:AND QuotedString:\xC3\xA9t\xC3\xA9 "
            "QuotedString:SELECT ReservedWord:NULL");
  const TToken& wide = lexer.Commands()[0].Tokens[19];
  EXPECT_EQ(wide.WideText, u"\u00E9t\u00E9");
  EXPECT_EQ(lexer.Commands()[0].Tokens[13].ReservedWord, rw::kTrue);

  try {
    TVazuLexer missing("SELECT :absent", &params);
    ADD_FAILURE();
  } catch (const EParamNotFound& e) {
    EXPECT_STREQ(e.what(), "Parameter 'absent' not found");
  }
}

TEST(VazuLexerTest, LongHostileTextsStayLinear) {
  // Deep nesting, many commands and a huge word are all handled in one pass.
  const std::string nested = std::string(100000, '(') + std::string(100000, ')');
  EXPECT_EQ(TVazuLexer(nested).Commands()[0].TokenCount(), 200000);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "a;";
  EXPECT_EQ(TVazuLexer(many).CommandCount(), 20000);
  EXPECT_THROW(TVazuLexer(std::string(200000, '(')), ETblException);
  EXPECT_THROW(TVazuLexer(std::string(1, '\'') + std::string(200000, 'x')), ETblException);
}

}  // namespace
}  // namespace velmora
