// TVazuLexer: turns the text of an SQL request into commands (split at ";")
// made of tokens, each with its line and column, before any parsing. Drops
// comments, reads quoted strings, bracketed names, numbers, operators,
// parameters and reserved words, substitutes parameter values, and checks
// that parentheses balance and strings are closed.
//
// The lexer owns a copy of the text and its tokens; the parameter list is
// only read during construction. Not synchronised. The constructor throws
// ETblException (codes 1, 2, 3, 44) and EParamNotFound; any text gives
// tokens or one of these errors, never more than linear work.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/sql_params.h"

namespace velmora {

enum class TTokenType : std::uint8_t {
  tktNone = 0,
  tktString = 1,
  tktQuotedString = 2,
  tktBracketedString = 3,
  tktInt = 4,
  tktFloat = 5,
  tktReservedWord = 6,
  tktParam = 7,
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};

std::string_view TokenTypeName(TTokenType type) noexcept;

constexpr int kReservedWordCount = 248;
// ReservedWord of a token that is no reserved word; as an argument of
// IsReservedWord it stands for any reserved word.
constexpr std::uint8_t kNoReservedWord = 248;

// Reserved word numbers, in list order.
namespace rw {
inline constexpr std::uint8_t kAbsolute = 0;
inline constexpr std::uint8_t kAction = 1;
inline constexpr std::uint8_t kAdd = 2;
inline constexpr std::uint8_t kAll = 3;
inline constexpr std::uint8_t kAllocate = 4;
inline constexpr std::uint8_t kAlter = 5;
inline constexpr std::uint8_t kAnd = 6;
inline constexpr std::uint8_t kAny = 7;
inline constexpr std::uint8_t kAre = 8;
inline constexpr std::uint8_t kAs = 9;
inline constexpr std::uint8_t kAsc = 10;
inline constexpr std::uint8_t kAssertion = 11;
inline constexpr std::uint8_t kAt = 12;
inline constexpr std::uint8_t kAuthorization = 13;
inline constexpr std::uint8_t kAvg = 14;
inline constexpr std::uint8_t kBegin = 15;
inline constexpr std::uint8_t kBetween = 16;
inline constexpr std::uint8_t kBit = 17;
inline constexpr std::uint8_t kBitLength = 18;
inline constexpr std::uint8_t kBoth = 19;
inline constexpr std::uint8_t kBy = 20;
inline constexpr std::uint8_t kCascade = 21;
inline constexpr std::uint8_t kCascaded = 22;
inline constexpr std::uint8_t kCase = 23;
inline constexpr std::uint8_t kCast = 24;
inline constexpr std::uint8_t kCatalog = 25;
inline constexpr std::uint8_t kChar = 26;
inline constexpr std::uint8_t kCharacter = 27;
inline constexpr std::uint8_t kCharLength = 28;
inline constexpr std::uint8_t kCharacterLength = 29;
inline constexpr std::uint8_t kCheck = 30;
inline constexpr std::uint8_t kClose = 31;
inline constexpr std::uint8_t kCoalesce = 32;
inline constexpr std::uint8_t kCollate = 33;
inline constexpr std::uint8_t kCollation = 34;
inline constexpr std::uint8_t kColumn = 35;
inline constexpr std::uint8_t kCommit = 36;
inline constexpr std::uint8_t kConnect = 37;
inline constexpr std::uint8_t kConnection = 38;
inline constexpr std::uint8_t kConstraint = 39;
inline constexpr std::uint8_t kConstraints = 40;
inline constexpr std::uint8_t kContinue = 41;
inline constexpr std::uint8_t kConvert = 42;
inline constexpr std::uint8_t kCorresponding = 43;
inline constexpr std::uint8_t kCount = 44;
inline constexpr std::uint8_t kCreate = 45;
inline constexpr std::uint8_t kCross = 46;
inline constexpr std::uint8_t kCurrent = 47;
inline constexpr std::uint8_t kCurrentDate = 48;
inline constexpr std::uint8_t kCurrentTime = 49;
inline constexpr std::uint8_t kCurrentTimestamp = 50;
inline constexpr std::uint8_t kCurrentUser = 51;
inline constexpr std::uint8_t kCursor = 52;
inline constexpr std::uint8_t kDate = 53;
inline constexpr std::uint8_t kDay = 54;
inline constexpr std::uint8_t kDeallocate = 55;
inline constexpr std::uint8_t kDec = 56;
inline constexpr std::uint8_t kDecimal = 57;
inline constexpr std::uint8_t kDeclare = 58;
inline constexpr std::uint8_t kDefault = 59;
inline constexpr std::uint8_t kDeferrable = 60;
inline constexpr std::uint8_t kDeferred = 61;
inline constexpr std::uint8_t kDelete = 62;
inline constexpr std::uint8_t kDesc = 63;
inline constexpr std::uint8_t kDescribe = 64;
inline constexpr std::uint8_t kDescriptor = 65;
inline constexpr std::uint8_t kDiagnostics = 66;
inline constexpr std::uint8_t kDisconnect = 67;
inline constexpr std::uint8_t kDistinct = 68;
inline constexpr std::uint8_t kDomain = 69;
inline constexpr std::uint8_t kDouble = 70;
inline constexpr std::uint8_t kDrop = 71;
inline constexpr std::uint8_t kElse = 72;
inline constexpr std::uint8_t kEnd = 73;
inline constexpr std::uint8_t kEndExec = 74;
inline constexpr std::uint8_t kEscape = 75;
inline constexpr std::uint8_t kExcept = 76;
inline constexpr std::uint8_t kException = 77;
inline constexpr std::uint8_t kExec = 78;
inline constexpr std::uint8_t kExecute = 79;
inline constexpr std::uint8_t kExists = 80;
inline constexpr std::uint8_t kExternal = 81;
inline constexpr std::uint8_t kExtract = 82;
inline constexpr std::uint8_t kFalse = 83;
inline constexpr std::uint8_t kFetch = 84;
inline constexpr std::uint8_t kFirst = 85;
inline constexpr std::uint8_t kFloat = 86;
inline constexpr std::uint8_t kFor = 87;
inline constexpr std::uint8_t kForeign = 88;
inline constexpr std::uint8_t kFound = 89;
inline constexpr std::uint8_t kFrom = 90;
inline constexpr std::uint8_t kFull = 91;
inline constexpr std::uint8_t kGet = 92;
inline constexpr std::uint8_t kGlobal = 93;
inline constexpr std::uint8_t kGo = 94;
inline constexpr std::uint8_t kGoto = 95;
inline constexpr std::uint8_t kGrant = 96;
inline constexpr std::uint8_t kGroup = 97;
inline constexpr std::uint8_t kHaving = 98;
inline constexpr std::uint8_t kHour = 99;
inline constexpr std::uint8_t kIdentity = 100;
inline constexpr std::uint8_t kImmediate = 101;
inline constexpr std::uint8_t kIn = 102;
inline constexpr std::uint8_t kIndicator = 103;
inline constexpr std::uint8_t kInitially = 104;
inline constexpr std::uint8_t kInner = 105;
inline constexpr std::uint8_t kInput = 106;
inline constexpr std::uint8_t kInsensitive = 107;
inline constexpr std::uint8_t kInsert = 108;
inline constexpr std::uint8_t kInt = 109;
inline constexpr std::uint8_t kInteger = 110;
inline constexpr std::uint8_t kIntersect = 111;
inline constexpr std::uint8_t kInterval = 112;
inline constexpr std::uint8_t kInto = 113;
inline constexpr std::uint8_t kIs = 114;
inline constexpr std::uint8_t kIsolation = 115;
inline constexpr std::uint8_t kJoin = 116;
inline constexpr std::uint8_t kKey = 117;
inline constexpr std::uint8_t kLanguage = 118;
inline constexpr std::uint8_t kLast = 119;
inline constexpr std::uint8_t kLeading = 120;
inline constexpr std::uint8_t kLeft = 121;
inline constexpr std::uint8_t kLevel = 122;
inline constexpr std::uint8_t kLike = 123;
inline constexpr std::uint8_t kLocal = 124;
inline constexpr std::uint8_t kLower = 125;
inline constexpr std::uint8_t kMatch = 126;
inline constexpr std::uint8_t kMax = 127;
inline constexpr std::uint8_t kMemory = 128;
inline constexpr std::uint8_t kMin = 129;
inline constexpr std::uint8_t kMinus = 130;
inline constexpr std::uint8_t kMinute = 131;
inline constexpr std::uint8_t kModule = 132;
inline constexpr std::uint8_t kMonth = 133;
inline constexpr std::uint8_t kNames = 134;
inline constexpr std::uint8_t kNational = 135;
inline constexpr std::uint8_t kNatural = 136;
inline constexpr std::uint8_t kNchar = 137;
inline constexpr std::uint8_t kNext = 138;
inline constexpr std::uint8_t kNo = 139;
inline constexpr std::uint8_t kNot = 140;
inline constexpr std::uint8_t kNull = 141;
inline constexpr std::uint8_t kNullif = 142;
inline constexpr std::uint8_t kNumeric = 143;
inline constexpr std::uint8_t kOctetLength = 144;
inline constexpr std::uint8_t kOf = 145;
inline constexpr std::uint8_t kOn = 146;
inline constexpr std::uint8_t kOnly = 147;
inline constexpr std::uint8_t kOpen = 148;
inline constexpr std::uint8_t kOption = 149;
inline constexpr std::uint8_t kOr = 150;
inline constexpr std::uint8_t kOrder = 151;
inline constexpr std::uint8_t kOuter = 152;
inline constexpr std::uint8_t kOutput = 153;
inline constexpr std::uint8_t kOverlaps = 154;
inline constexpr std::uint8_t kPad = 155;
inline constexpr std::uint8_t kPartial = 156;
inline constexpr std::uint8_t kPosition = 157;
inline constexpr std::uint8_t kPrecision = 158;
inline constexpr std::uint8_t kPrepare = 159;
inline constexpr std::uint8_t kPreserve = 160;
inline constexpr std::uint8_t kPrimary = 161;
inline constexpr std::uint8_t kPrior = 162;
inline constexpr std::uint8_t kPrivileges = 163;
inline constexpr std::uint8_t kProcedure = 164;
inline constexpr std::uint8_t kPublic = 165;
inline constexpr std::uint8_t kRead = 166;
inline constexpr std::uint8_t kReal = 167;
inline constexpr std::uint8_t kReferences = 168;
inline constexpr std::uint8_t kRelative = 169;
inline constexpr std::uint8_t kRestrict = 170;
inline constexpr std::uint8_t kRevoke = 171;
inline constexpr std::uint8_t kRight = 172;
inline constexpr std::uint8_t kRollback = 173;
inline constexpr std::uint8_t kRows = 174;
inline constexpr std::uint8_t kSchema = 175;
inline constexpr std::uint8_t kScroll = 176;
inline constexpr std::uint8_t kSecond = 177;
inline constexpr std::uint8_t kSection = 178;
inline constexpr std::uint8_t kSelect = 179;
inline constexpr std::uint8_t kSession = 180;
inline constexpr std::uint8_t kSessionUser = 181;
inline constexpr std::uint8_t kSet = 182;
inline constexpr std::uint8_t kSize = 183;
inline constexpr std::uint8_t kSmallint = 184;
inline constexpr std::uint8_t kSome = 185;
inline constexpr std::uint8_t kSpace = 186;
inline constexpr std::uint8_t kSql = 187;
inline constexpr std::uint8_t kSqlcode = 188;
inline constexpr std::uint8_t kSqlerror = 189;
inline constexpr std::uint8_t kSqlstate = 190;
inline constexpr std::uint8_t kSubstring = 191;
inline constexpr std::uint8_t kSum = 192;
inline constexpr std::uint8_t kSystemUser = 193;
inline constexpr std::uint8_t kTable = 194;
inline constexpr std::uint8_t kTemporary = 195;
inline constexpr std::uint8_t kThen = 196;
inline constexpr std::uint8_t kTime = 197;
inline constexpr std::uint8_t kTimestamp = 198;
inline constexpr std::uint8_t kTimezoneHour = 199;
inline constexpr std::uint8_t kTimezoneMinute = 200;
inline constexpr std::uint8_t kTo = 201;
inline constexpr std::uint8_t kTop = 202;
inline constexpr std::uint8_t kTrailing = 203;
inline constexpr std::uint8_t kTransaction = 204;
inline constexpr std::uint8_t kTranslate = 205;
inline constexpr std::uint8_t kTranslation = 206;
inline constexpr std::uint8_t kTrim = 207;
inline constexpr std::uint8_t kTrue = 208;
inline constexpr std::uint8_t kUnion = 209;
inline constexpr std::uint8_t kUnique = 210;
inline constexpr std::uint8_t kUnknown = 211;
inline constexpr std::uint8_t kUpdate = 212;
inline constexpr std::uint8_t kUpper = 213;
inline constexpr std::uint8_t kUsage = 214;
inline constexpr std::uint8_t kUser = 215;
inline constexpr std::uint8_t kUsing = 216;
inline constexpr std::uint8_t kValue = 217;
inline constexpr std::uint8_t kValues = 218;
inline constexpr std::uint8_t kVarchar = 219;
inline constexpr std::uint8_t kVarying = 220;
inline constexpr std::uint8_t kView = 221;
inline constexpr std::uint8_t kWhen = 222;
inline constexpr std::uint8_t kWhenever = 223;
inline constexpr std::uint8_t kWhere = 224;
inline constexpr std::uint8_t kWith = 225;
inline constexpr std::uint8_t kWork = 226;
inline constexpr std::uint8_t kWrite = 227;
inline constexpr std::uint8_t kYear = 228;
inline constexpr std::uint8_t kZone = 229;
inline constexpr std::uint8_t kPassword = 230;
inline constexpr std::uint8_t kBlobcompressionlevel = 231;
inline constexpr std::uint8_t kBlobblocksize = 232;
inline constexpr std::uint8_t kLastautoinc = 233;
inline constexpr std::uint8_t kModify = 234;
inline constexpr std::uint8_t kNew = 235;
inline constexpr std::uint8_t kIndex = 236;
inline constexpr std::uint8_t kNocase = 237;
inline constexpr std::uint8_t kLtrim = 238;
inline constexpr std::uint8_t kRtrim = 239;
inline constexpr std::uint8_t kPos = 240;
inline constexpr std::uint8_t kLength = 241;
inline constexpr std::uint8_t kSysdate = 242;
inline constexpr std::uint8_t kNow = 243;
inline constexpr std::uint8_t kTodate = 244;
inline constexpr std::uint8_t kTostring = 245;
inline constexpr std::uint8_t kAutoindexes = 246;
inline constexpr std::uint8_t kNoautoindexes = 247;
}  // namespace rw

struct TToken {
  TTokenType TokenType = TTokenType::tktNone;
  std::uint8_t ReservedWord = kNoReservedWord;
  std::string Text;         // quotes and brackets removed
  std::u16string WideText;  // value of a WideString parameter
  std::int32_t Line = 0;    // from 1
  std::int32_t Column = 0;  // from 1, in characters
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  std::int32_t Position = 0;  // index of the current token
  std::int32_t TokenCount() const noexcept { return static_cast<std::int32_t>(Tokens.size()); }
};

// Nesting depth and work spent by the parsers on the current command.
struct TParseBudget {
  int Depth = 0;
  std::int64_t Steps = 0;
};

class TVazuLexer {
 public:
  // `first_line` and `first_column` number the text's first character (a
  // statement cut from a longer script keeps its place in it).
  explicit TVazuLexer(std::string_view sql_text, const TSqlParams* params = nullptr,
                      std::int32_t first_line = 1, std::int32_t first_column = 1);

  const std::string& SQLText() const noexcept { return sql_text_; }
  std::int32_t CommandCount() const noexcept { return static_cast<std::int32_t>(commands_.size()); }
  const std::vector<TSQLCommand>& Commands() const noexcept { return commands_; }
  std::int32_t CurrentCommand() const noexcept { return current_command_; }

  // Moves to the next command; false when there is none.
  bool NextCommand();
  // The token at Position of the current command; false and a tktNone
  // token past the end.
  bool CurrentToken(TToken& token) const;
  // The same for Position + 1.
  bool PeekToken(TToken& token) const;
  // The type of the token at Position + 1 (tktNone past the end), without
  // copying it.
  TTokenType PeekTokenType() const noexcept;
  // PeekToken, then Position + 1 (also when there was no token).
  bool NextToken(TToken& token);
  std::int32_t GetPosition() const noexcept;
  // Sets Position and returns the token now current.
  bool SetPosition(std::int32_t position, TToken& token);
  void SetPosition(std::int32_t position) noexcept;
  // Position + 1.
  void Advance() noexcept;
  // The token at `position` of the current command, nullptr past the end;
  // it stays as it is while the lexer lives.
  const TToken* TokenAtPosition(std::int32_t position) const noexcept;

  // True when `token` is the reserved word `word` (kNoReservedWord: any).
  static bool IsReservedWord(const TToken& token, std::uint8_t word) noexcept;
  // Number of a reserved word in any letter case; kNoReservedWord if none.
  static std::uint8_t LookupReservedWord(std::string_view word) noexcept;
  static std::string_view ReservedWordText(std::uint8_t word) noexcept;
  // Shared by every parser reading this lexer.
  TParseBudget& Budget() noexcept { return budget_; }

 private:
  class Tokenizer;
  bool TokenAt(std::int32_t position, TToken& token) const;

  std::string sql_text_;
  std::vector<TSQLCommand> commands_;
  std::int32_t current_command_ = -1;
  TParseBudget budget_;
};

}  // namespace velmora
