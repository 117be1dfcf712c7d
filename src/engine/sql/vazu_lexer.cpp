/*
 * Turns SQL text into commands of tokens in one pass, then hands one command's tokens at a time to
 * parsers. The Tokenizer keeps the last token open while later characters may still extend it
 * (words, numbers, a leading ".", parameters); CloseToken settles its type. EndCommand, at each
 * ";" and at the end, checks parentheses and strings. After construction the commands never
 * change; NextCommand must be called before any token can be read, and each command keeps its own
 * Position cursor.
 */
#include "engine/sql/vazu_lexer.h"

#include <algorithm>
#include <unordered_map>

#include "engine/storage/tbl_exception.h"

namespace velmora {
namespace {

// Codes given to ETblException; each throw also passes where in the text the problem lies.
constexpr int kCodeMissingRightParenthesis = 1;
constexpr int kCodeUnexpectedRightParenthesis = 2;
constexpr int kCodeUnterminatedString = 3;
constexpr int kCodeInvalidNumericSymbol = 44;

// A word's index here is its number: "ABSOLUTE" is 0 as rw::kAbsolute, "NOAUTOINDEXES" is 247, and
// kNoReservedWord, 248, lies just past the end, so inserting or moving an entry renumbers every
// later word.
constexpr std::array<std::string_view, kReservedWordCount> kReservedWords = {
    "ABSOLUTE",
    "ACTION",
    "ADD",
    "ALL",
    "ALLOCATE",
    "ALTER",
    "AND",
    "ANY",
    "ARE",
    "AS",
    "ASC",
    "ASSERTION",
    "AT",
    "AUTHORIZATION",
    "AVG",
    "BEGIN",
    "BETWEEN",
    "BIT",
    "BIT_LENGTH",
    "BOTH",
    "BY",
    "CASCADE",
    "CASCADED",
    "CASE",
    "CAST",
    "CATALOG",
    "CHAR",
    "CHARACTER",
    "CHAR_LENGTH",
    "CHARACTER_LENGTH",
    "CHECK",
    "CLOSE",
    "COALESCE",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COMMIT",
    "CONNECT",
    "CONNECTION",
    "CONSTRAINT",
    "CONSTRAINTS",
    "CONTINUE",
    "CONVERT",
    "CORRESPONDING",
    "COUNT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATE",
    "DAY",
    "DEALLOCATE",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DESCRIBE",
    "DESCRIPTOR",
    "DIAGNOSTICS",
    "DISCONNECT",
    "DISTINCT",
    "DOMAIN",
    "DOUBLE",
    "DROP",
    "ELSE",
    "END",
    "END-EXEC",
    "ESCAPE",
    "EXCEPT",
    "EXCEPTION",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FIRST",
    "FLOAT",
    "FOR",
    "FOREIGN",
    "FOUND",
    "FROM",
    "FULL",
    "GET",
    "GLOBAL",
    "GO",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOUR",
    "IDENTITY",
    "IMMEDIATE",
    "IN",
    "INDICATOR",
    "INITIALLY",
    "INNER",
    "INPUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISOLATION",
    "JOIN",
    "KEY",
    "LANGUAGE",
    "LAST",
    "LEADING",
    "LEFT",
    "LEVEL",
    "LIKE",
    "LOCAL",
    "LOWER",
    "MATCH",
    "MAX",
    "MEMORY",
    "MIN",
    "MINUS",
    "MINUTE",
    "MODULE",
    "MONTH",
    "NAMES",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NEXT",
    "NO",
    "NOT",
    "NULL",
    "NULLIF",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "ON",
    "ONLY",
    "OPEN",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OUTPUT",
    "OVERLAPS",
    "PAD",
    "PARTIAL",
    "POSITION",
    "PRECISION",
    "PREPARE",
    "PRESERVE",
    "PRIMARY",
    "PRIOR",
    "PRIVILEGES",
    "PROCEDURE",
    "PUBLIC",
    "READ",
    "REAL",
    "REFERENCES",
    "RELATIVE",
    "RESTRICT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWS",
    "SCHEMA",
    "SCROLL",
    "SECOND",
    "SECTION",
    "SELECT",
    "SESSION",
    "SESSION_USER",
    "SET",
    "SIZE",
    "SMALLINT",
    "SOME",
    "SPACE",
    "SQL",
    "SQLCODE",
    "SQLERROR",
    "SQLSTATE",
    "SUBSTRING",
    "SUM",
    "SYSTEM_USER",
    "TABLE",
    "TEMPORARY",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TOP",
    "TRAILING",
    "TRANSACTION",
    "TRANSLATE",
    "TRANSLATION",
    "TRIM",
    "TRUE",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UPDATE",
    "UPPER",
    "USAGE",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARCHAR",
    "VARYING",
    "VIEW",
    "WHEN",
    "WHENEVER",
    "WHERE",
    "WITH",
    "WORK",
    "WRITE",
    "YEAR",
    "ZONE",
    "PASSWORD",
    "BLOBCOMPRESSIONLEVEL",
    "BLOBBLOCKSIZE",
    "LASTAUTOINC",
    "MODIFY",
    "NEW",
    "INDEX",
    "NOCASE",
    "LTRIM",
    "RTRIM",
    "POS",
    "LENGTH",
    "SYSDATE",
    "NOW",
    "TODATE",
    "TOSTRING",
    "AUTOINDEXES",
    "NOAUTOINDEXES",
};
// Indexed by the numeric value of TTokenType, so the order must follow the enum from tktNone to
// tktDot.
constexpr std::array<std::string_view, 12> kTokenTypeNames = {
    "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
    "tktFloat", "tktReservedWord", "tktParam",        "tktLeftParenthesis", "tktRightParenthesis",
    "tktComma", "tktDot"};

bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Only ASCII letters change; other bytes stay, so a word with non-ASCII letters never matches a
// reserved word.
std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Built on the first call (a static local is initialised once) and never freed; its keys are views
// of kReservedWords, which lives for the whole program.
const std::unordered_map<std::string_view, std::uint8_t>& ReservedWordMap() {
  static const auto* const map = [] {
    auto* m = new std::unordered_map<std::string_view, std::uint8_t>();
    for (std::size_t i = 0; i < kReservedWords.size(); ++i) {
      m->emplace(kReservedWords[i], static_cast<std::uint8_t>(i));
    }
    return m;
  }();
  return *map;
}

}  // namespace

std::string_view TokenTypeName(TTokenType type) noexcept {
  const auto index = static_cast<std::size_t>(type);
  return index < kTokenTypeNames.size() ? kTokenTypeNames[index] : std::string_view("unknown");
}

std::uint8_t TVazuLexer::LookupReservedWord(std::string_view word) noexcept {
  // Over 32 bytes cannot be a reserved word (the longest has 20), so such words skip the uppercase
  // copy; "select" becomes "SELECT" and gives 179.
  if (word.empty() || word.size() > 32) return kNoReservedWord;
  const std::string upper = AsciiUpper(word);
  const auto& map = ReservedWordMap();
  const auto it = map.find(upper);
  return it == map.end() ? kNoReservedWord : it->second;
}

std::string_view TVazuLexer::ReservedWordText(std::uint8_t word) noexcept {
  return word < kReservedWords.size() ? kReservedWords[word] : std::string_view();
}

bool TVazuLexer::IsReservedWord(const TToken& token, std::uint8_t word) noexcept {
  if (token.TokenType != TTokenType::tktReservedWord) return false;
  return word == kNoReservedWord || token.ReservedWord == word;
}

// One pass over the text. Lines and columns count characters (UTF-8 code
// points); a carriage return does not move the column.
class TVazuLexer::Tokenizer {
 public:
  Tokenizer(std::string_view text, const TSqlParams* params, std::vector<TSQLCommand>& commands)
      : text_(text), params_(params), commands_(commands) {}

  // Comments and ";" are tested before the open token, so "a;b" ends a word and a command at the
  // ";", and "a--b" is the word "a" and a comment; quoted strings never reach this loop, as
  // StartToken reads each one whole.
  void Run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
      if (c == '-' && next == '-') {
        // A comment separates tokens as a blank would, so "a--x\nb" is two.
        CloseToken();
        SkipLineComment();
        continue;
      }
      if (c == '/' && next == '*') {
        CloseToken();
        SkipBlockComment();
        continue;
      }
      if (c == ';') {
        EndCommand();
        Advance();
        continue;
      }
      if (IsWhitespace(c)) {
        CloseToken();
        Advance();
        continue;
      }
      // An open token either ends here, and the same character starts the next token, or grows: a
      // run of word characters at once through AppendRun, anything else one character through
      // AppendToOpen. In "x<=1" the "<" closes "x" and starts "<=", which is closed at once.
      if (open_) {
        if (EndsOpenToken(c)) {
          CloseToken();
          StartToken();
        } else if (!AppendRun()) {
          AppendToOpen();
        }
        continue;
      }
      StartToken();
    }
    // The end of the text ends the last command as a ";" would, so an unclosed "(" or string is
    // reported even without a terminator.
    EndCommand();
  }

 private:
  TToken& Current() { return commands_.back().Tokens.back(); }

  // Moves past one byte, counting lines and columns.
  void Advance() {
    // prev_ keeps the byte for the exponent test in EndsOpenToken; the column moves once per
    // character, as continuation bytes and "\r" do not count, so the two bytes of "é" add 1.
    const char c = text_[pos_++];
    prev_ = c;
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r' && !IsContinuationByte(c)) {
      ++column_;
    }
  }

  // Length in bytes of the UTF-8 character at `pos_` (1 for stray bytes).
  std::size_t CharLength() const {
    // The byte at pos_ and every continuation byte after it, whatever the first byte announces;
    // "é" gives 2.
    std::size_t n = 1;
    while (pos_ + n < text_.size() && IsContinuationByte(text_[pos_ + n])) ++n;
    return n;
  }

  void SkipLineComment() {
    while (pos_ < text_.size() && text_[pos_] != '\n') Advance();
    if (pos_ < text_.size()) Advance();
  }

  void SkipBlockComment() {
    Advance();
    Advance();
    while (pos_ < text_.size()) {
      if (text_[pos_] == '*' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        Advance();
        Advance();
        return;
      }
      Advance();
    }
  }

  // Delimiters always end a token. A lone "." ends at any non-digit, so "t.a" is a dot between two
  // words. A number ends at "+" or "-" except right after "e" or "E": "1e-5" is one token, "1-5"
  // three. A word or parameter ends at ".", "+" or "-".
  bool EndsOpenToken(char c) const {
    static constexpr std::string_view kDelimiters = "><=(),/*:|";
    const TToken& token = commands_.back().Tokens.back();
    if (kDelimiters.find(c) != std::string_view::npos) return true;
    switch (token.TokenType) {
      case TTokenType::tktDot:
        return !IsDigit(c);
      case TTokenType::tktInt:
        return (c == '+' || c == '-') && prev_ != 'e' && prev_ != 'E';
      default:
        return c == '.' || c == '+' || c == '-';
    }
  }

  // Appends the run of letters, digits and underscores (only digits to a
  // number) at `pos_` to the open word or number in one step; false when
  // the byte there starts no such run.
  bool AppendRun() {
    TToken& token = Current();
    // A number takes only digits in bulk, so "e", "." and signs go one by one through
    // AppendToOpen, which checks them; a dot token never grows here.
    const bool number = token.TokenType == TTokenType::tktInt;
    if (!number && token.TokenType != TTokenType::tktString) return false;
    const auto inRun = [number](char c) {
      return IsDigit(c) || (!number && (IsAsciiLetter(c) || c == '_'));
    };
    std::size_t end = pos_;
    while (end < text_.size() && inRun(text_[end])) ++end;
    if (end == pos_) return false;
    token.Text.append(text_.substr(pos_, end - pos_));
    // Neither line ends nor continuation bytes: each byte is a column.
    column_ += static_cast<std::int32_t>(end - pos_);
    prev_ = text_[end - 1];
    pos_ = end;
    return true;
  }

  void AppendToOpen() {
    TToken& token = Current();
    const char c = text_[pos_];
    // EndsOpenToken lets only a digit reach a dot token here. In a number, any character other
    // than digits, ".", "e", "E", "+" and "-" throws code 44 with that character and its place, so
    // "12ab" fails at "a"; a word takes any other character whole.
    if (token.TokenType == TTokenType::tktDot) {
      token.TokenType = TTokenType::tktInt;  // ".5" is a number
    } else if (token.TokenType == TTokenType::tktInt && !IsDigit(c) && c != '.' && c != 'e' &&
               c != 'E' && c != '+' && c != '-') {
      throw ETblException(kCodeInvalidNumericSymbol, {},
                          {std::string(text_.substr(pos_, CharLength())), line_, column_});
    }
    const std::size_t n = CharLength();
    token.Text.append(text_.substr(pos_, n));
    for (std::size_t i = 0; i < n; ++i) Advance();
  }

  void StartToken() {
    // The first token after a ";" (or at the start) opens a new command and clears its parenthesis
    // and string state, so a ";" with nothing after it adds no empty command.
    if (!command_open_) {
      // Room for a typical statement's tokens up front: growing the vector
      // moves every token again and again.
      constexpr std::size_t kTokensReserved = 64;
      // With 10 bytes left this reserves 6 tokens; never more than 64.
      commands_.emplace_back().Tokens.reserve(
          std::min(kTokensReserved, (text_.size() - pos_) / 2 + 1));
      command_open_ = true;
      depth_ = 0;
      unterminated_ = false;
    }
    TToken& token = commands_.back().Tokens.emplace_back();
    const char c = text_[pos_];
    token.Line = line_;
    token.Column = column_;
    token.ReservedWord = kNoReservedWord;
    if (c == '\'' || c == '"' || c == '[') {
      ReadQuoted(token, c == '[' ? ']' : c);
      return;
    }
    token.Text.assign(text_.substr(pos_, CharLength()));
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    for (std::size_t i = token.Text.size(); i > 0; --i) Advance();
    open_ = false;
    switch (c) {
      // Only the latest "(" is kept for the missing-parenthesis error, so "((a)" reports the one
      // at column 2.
      case '(':
        token.TokenType = TTokenType::tktLeftParenthesis;
        ++depth_;
        left_line_ = token.Line;
        left_column_ = token.Column;
        return;
      case ')':
        token.TokenType = TTokenType::tktRightParenthesis;
        // Fails at once: a later "(" must not hide a ")" that closed nothing.
        if (--depth_ < 0) {
          throw ETblException(kCodeUnexpectedRightParenthesis, {}, {token.Line, token.Column});
        }
        return;
      case ',':
        token.TokenType = TTokenType::tktComma;
        return;
      // A "." stays open so digits can follow; any other character closes it as a dot.
      case '.':
        token.TokenType = TTokenType::tktDot;
        open_ = true;
        return;
      default:
        break;
    }
    // A digit starts an open number, typed Int until CloseToken sees ".", "e" or "E" in it.
    if (IsDigit(c)) {
      token.TokenType = TTokenType::tktInt;
      open_ = true;
      return;
    }
    token.TokenType = TTokenType::tktString;
    // Single-character operators close at once; "||", "<=", "<>" and ">=" take their second
    // character; letters, "_", ":" and other bytes start an open word or parameter.
    switch (c) {
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        break;
      case '|':
        if (next == '|') TakeNext(token);
        break;
      case '<':
        if (next == '=' || next == '>') TakeNext(token);
        break;
      case '>':
        if (next == '=') TakeNext(token);
        break;
      default:
        open_ = true;
        return;  // a word, or ":" and a parameter name
    }
    FinishWord(token);
  }

  void TakeNext(TToken& token) {
    token.Text += text_[pos_];
    Advance();
  }

  void ReadQuoted(TToken& token, char close) {
    // Runs between doubled closing characters are appended whole, so 'it''s' takes three appends
    // and gives it's; Advance still passes every byte, so lines inside the string are counted. If
    // the text ends first, the rest is kept and the command is marked so EndCommand reports the
    // string's start.
    token.TokenType = close == ']' ? TTokenType::tktBracketedString : TTokenType::tktQuotedString;
    open_ = false;
    Advance();  // the opening character
    std::size_t run_start = pos_;
    while (pos_ < text_.size()) {
      if (text_[pos_] != close) {
        Advance();
        continue;
      }
      token.Text.append(text_.substr(run_start, pos_ - run_start));
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
        token.Text += close;  // a doubled closing character stands for one
        Advance();
        Advance();
        run_start = pos_;
        continue;
      }
      Advance();
      return;
    }
    token.Text.append(text_.substr(run_start));
    unterminated_ = true;
    string_line_ = token.Line;
    string_column_ = token.Column;
  }

  void CloseToken() {
    // Does nothing when no token is open. A number holding ".", "e" or "E" becomes Float ("1.5",
    // "2e3"); a lone "." stays a dot; words and parameters go on to FinishWord.
    if (!open_) return;
    open_ = false;
    TToken& token = Current();
    if (token.TokenType == TTokenType::tktInt) {
      if (token.Text.find_first_of(".eE") != std::string::npos)
        token.TokenType = TTokenType::tktFloat;
      return;
    }
    if (token.TokenType == TTokenType::tktString) FinishWord(token);
  }

  // Parameters and reserved words.
  void FinishWord(TToken& token) {
    // A leading ":" makes a parameter named by the rest, ":id" giving "id"; with a parameter list
    // its value replaces it at once.
    if (!token.Text.empty() && token.Text[0] == ':') {
      token.TokenType = TTokenType::tktParam;
      token.Text.erase(0, 1);
      if (params_ != nullptr) {
        Substitute(token, params_->Find(token.Text));
        return;
      }
    }
    const std::uint8_t word = LookupReservedWord(token.Text);
    if (word != kNoReservedWord) {
      token.TokenType = TTokenType::tktReservedWord;
      token.ReservedWord = word;
    }
  }

  // A substituted value is always a literal: a text never becomes a name or
  // a keyword, so parameter values cannot change the statement.
  static void Substitute(TToken& token, const TSqlParam& param) {
    // NULL becomes the reserved word NULL, integer kinds a tktInt of their text, floats and
    // currency a tktFloat, booleans the reserved word TRUE or FALSE with text "True" or "False",
    // and every other kind a quoted string.
    const TETblValue& v = param.Value;
    if (v.IsNull()) {
      token.TokenType = TTokenType::tktReservedWord;
      token.ReservedWord = rw::kNull;
      token.Text = "NULL";
      return;
    }
    switch (v.DataType()) {
      case FieldType::ftSmallint:
      case FieldType::ftInteger:
      case FieldType::ftWord:
      case FieldType::ftAutoInc:
      case FieldType::ftLargeint: {
        TETblValue text = v;
        ConvertValue(text, FieldType::ftString);
        token.TokenType = TTokenType::tktInt;
        token.Text = text.StringValue();
        return;
      }
      case FieldType::ftFloat:
      case FieldType::ftCurrency:
        token.TokenType = TTokenType::tktFloat;
        token.Text = FloatToText(v.FloatValue());
        return;
      case FieldType::ftBoolean:
        token.TokenType = TTokenType::tktReservedWord;
        token.ReservedWord = v.BooleanValue() ? rw::kTrue : rw::kFalse;
        token.Text = v.BooleanValue() ? "True" : "False";
        return;
      case FieldType::ftDate:
        token.Text = DateToText(v.AsDateTime());
        break;
      case FieldType::ftTime:
        token.Text = TimeToText(v.AsDateTime());
        break;
      case FieldType::ftDateTime:
        token.Text = DateTimeToText(v.AsDateTime());
        break;
      case FieldType::ftWideString:
        token.WideText = v.WideStringValue();
        token.Text = Utf16ToUtf8(token.WideText);
        break;
      default:
        token.Text = v.StringValue();
        break;
    }
    token.TokenType = TTokenType::tktQuotedString;
  }

  void EndCommand() {
    // Runs at each ";" and at the text's end. prev_ is reset so the exponent test never sees a
    // byte of the previous command; only a started command is checked, and a missing ")" is
    // reported before an unclosed string.
    CloseToken();
    prev_ = ' ';
    if (!command_open_) return;
    command_open_ = false;
    if (depth_ > 0) {
      throw ETblException(kCodeMissingRightParenthesis, {}, {left_line_, left_column_});
    }
    if (unterminated_) {
      throw ETblException(kCodeUnterminatedString, {}, {string_line_, string_column_});
    }
  }

  std::string_view text_;
  const TSqlParams* params_;
  std::vector<TSQLCommand>& commands_;
  std::size_t pos_ = 0;
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;

 public:
  void SetStart(std::int32_t line, std::int32_t column) {
    line_ = line;
    column_ = column;
  }

 private:
  char prev_ = ' ';
  // The last token of the last command can still grow.
  bool open_ = false;
  bool command_open_ = false;
  // Count of "(" not yet closed in the current command; above zero at EndCommand it throws code 1.
  int depth_ = 0;
  std::int32_t left_line_ = 0;
  std::int32_t left_column_ = 0;
  bool unterminated_ = false;
  std::int32_t string_line_ = 0;
  std::int32_t string_column_ = 0;
};

TVazuLexer::TVazuLexer(std::string_view sql_text, const TSqlParams* params, std::int32_t first_line,
                       std::int32_t first_column)
    : sql_text_(sql_text) {
  // The tokenizer reads sql_text_, the lexer's own copy, not the argument; all tokenizing and
  // every exception happen here, and current_command_ stays -1 until NextCommand.
  Tokenizer tokenizer(sql_text_, params, commands_);
  tokenizer.SetStart(first_line, first_column);
  tokenizer.Run();
}

bool TVazuLexer::NextCommand() {
  // From -1 the first call reaches command 0. Past the last command current_command_ stays at
  // CommandCount, so later calls keep returning false and token reads give nothing; each move
  // clears the budget, so parse limits count per command.
  if (current_command_ + 1 >= CommandCount()) {
    current_command_ = CommandCount();
    return false;
  }
  ++current_command_;
  budget_ = TParseBudget{};
  return true;
}

const TToken* TVazuLexer::TokenAtPosition(std::int32_t position) const noexcept {
  // nullptr before the first NextCommand, after the last, or for a position outside the command;
  // the pointer stays valid because commands_ does not change after construction.
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  const TSQLCommand& command = commands_[static_cast<std::size_t>(current_command_)];
  if (position < 0 || position >= command.TokenCount()) return nullptr;
  return &command.Tokens[static_cast<std::size_t>(position)];
}

bool TVazuLexer::TokenAt(std::int32_t position, TToken& token) const {
  const TToken* found = TokenAtPosition(position);
  token = found != nullptr ? *found : TToken{};
  return found != nullptr;
}

bool TVazuLexer::CurrentToken(TToken& token) const {
  return TokenAt(GetPosition(), token);
}

bool TVazuLexer::PeekToken(TToken& token) const {
  const std::int32_t position = GetPosition();
  return position < INT32_MAX && TokenAt(position + 1, token);
}

TTokenType TVazuLexer::PeekTokenType() const noexcept {
  const std::int32_t position = GetPosition();
  const TToken* next = position < INT32_MAX ? TokenAtPosition(position + 1) : nullptr;
  return next != nullptr ? next->TokenType : TTokenType::tktNone;
}

bool TVazuLexer::NextToken(TToken& token) {
  // With tokens "SELECT a" at Position 0 this yields "a" and leaves Position at 1, so CurrentToken
  // then gives "a" as well.
  const bool found = PeekToken(token);
  Advance();
  return found;
}

void TVazuLexer::Advance() noexcept {
  // Does nothing without a current command and stops at INT32_MAX; it does not stop at the token
  // count, so Position can pass the end.
  if (current_command_ >= 0 && current_command_ < CommandCount()) {
    std::int32_t& position = commands_[static_cast<std::size_t>(current_command_)].Position;
    if (position < INT32_MAX) ++position;
  }
}

std::int32_t TVazuLexer::GetPosition() const noexcept {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return 0;
  return commands_[static_cast<std::size_t>(current_command_)].Position;
}

bool TVazuLexer::SetPosition(std::int32_t position, TToken& token) {
  SetPosition(position);
  return CurrentToken(token);
}

void TVazuLexer::SetPosition(std::int32_t position) noexcept {
  if (current_command_ >= 0 && current_command_ < CommandCount()) {
    commands_[static_cast<std::size_t>(current_command_)].Position = position;
  }
}

}  // namespace velmora
