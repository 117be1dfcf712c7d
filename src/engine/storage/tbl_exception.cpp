/*
 * Turns a native error code into the message of an ETblException. TemplateForCode maps the code to
 * a template number through kCodeTable, TemplateText fetches that template from kTemplates, and
 * FormatTemplate fills its %s and %d in order from the caller's arguments. BuildMessage then adds
 * an optional "component: " prefix and a five-digit " - Native error: " suffix. The exception
 * keeps both the template number (error_code_) and the code it was given (native_error_code_), and
 * its what() text is built once, in the constructor.
 */
#include "engine/storage/tbl_exception.h"

#include <array>
#include <cstdio>

namespace velmora {
namespace {

// Both sizes come from the header; an initializer shorter than the std::array leaves the rest
// value-initialized, as empty views or {0, 0} pairs.
constexpr int kTemplateCount = ETblException::kTemplateCount;
constexpr int kCodeCount = ETblException::kCodeCount;

// One row of the lookup: many native codes may share a template number, as 6, 23 and 35 all do
// with template 6.
struct CodeTemplate {
  int code;
  int template_no;
};

// Indexed by template number, with the index written beside each entry. Placeholders are consumed
// strictly left to right, so callers must pass arguments in the order they appear in the text. An
// empty entry yields a message holding only the component prefix and the native suffix.
constexpr std::array<std::string_view, kTemplateCount> kTemplates = {
    /* 0 */ "Unknown error",
    /* 1 */ "Missing right parenthesis at line %d, column %d",
    /* 2 */ "Unexpected symbol ')' found at line %d, column %d",
    /* 3 */ "Unterminated string at line %d, column %d",
    /* 4 */ "Cannot open table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = %d.",
    /* 5 */
    "Cannot set filter '%s' on table '%s'. DatabaseName = %s, DatabaseFileName = %s, InMemory = "
    "%d.",
    /* 6 */ "Different Length of arrays. Length1 = %d, Length2 = %d.",
    /* 7 */ "Table is not opened, table name = '%s'.",
    /* 8 */ "Record buffer is nil. Table name = '%s'.",
    /* 9 */ "Invalid field number. Table name = '%s', FieldNo = %d",
    /* 10 */ "Invalid field. Table name = '%s', FieldNo = %d",
    /* 11 */ "Field header is nil. Table name = '%s', i = %d",
    /* 12 */ "Field not found. Table name = '%s', Field name = '%s'",
    /* 13 */ "Invalid table name. Table name = '%s', alias = '%s', invalid table name = '%s'",
    /* 14 */ "Field link is invalid - AO = Dataset = nil. Table name = '%s', FieldNo = %d",
    /* 15 */ "Cannot read hidden field. Table name = '%s', FieldNo = %d",
    /* 16 */ "Cannot set index - result dataset does not exists.",
    /* 17 */ "Invalid field. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
    /* 18 */ "Array is empty. ItemCount = %d",
    /* 19 */ "Field is hidden. FieldName = '%s', DisplayName = '%s', j = %d",
    /* 20 */ "Invalid type cast.",
    /* 21 */ "Invalid type cast. Field1 = '%s', Field2 = '%s'.",
    /* 22 */
    "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
    /* 23 */ "Invalid type - compare is not supported.",
    /* 24 */ "Invalid type - compare is not supported. Field1 = '%s', Field2 = '%s'.",
    /* 25 */ "Equal records in joins, while not EOF loop.",
    /* 26 */ "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'.",
    /* 27 */ "Invalid union type = %d.",
    /* 28 */ "Invalid field name. Table name = '%s', field name = '%s', FieldCount = %d",
    /* 29 */ "Invalid numeric symbol '%s' at line %d, column %d",
    /* 30 */ "Filter expression should be Boolean. Filter type = %d",
    /* 31 */
    "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, "
    "Found field name = '%s'",
    /* 32 */
    "Using Non-Aggregate expressions in queries with GROUP BY option is prohibited. Field name = "
    "'%s', FieldNo = %d",
    /* 33 */ "",
    /* 34 */ "",
    /* 35 */ "",
    /* 36 */ "",
    /* 37 */ "",
    /* 38 */ "",
    /* 39 */ "",
    /* 40 */ "",
    /* 41 */ "",
    /* 42 */ "",
    /* 43 */ "",
    /* 44 */ "",
    /* 45 */ "",
    /* 46 */ "",
    /* 47 */ "",
    /* 48 */ "",
    /* 49 */ "",
    /* 50 */ "",
    /* 51 */ "",
    /* 52 */ "",
    /* 53 */ "",
    /* 54 */ "",
    /* 55 */ "",
    /* 56 */ "",
    /* 57 */ "",
    /* 58 */ "",
    /* 59 */ "",
    /* 60 */ "",
    /* 61 */ "",
    /* 62 */ "",
    /* 63 */ "",
    /* 64 */ "",
    /* 65 */ "",
    /* 66 */ "",
    /* 67 */ "",
    /* 68 */ "",
    /* 69 */ "",
    /* 70 */ "",
    /* 71 */ "Blank SQL command",
    /* 72 */ "SQL token expected, but '%s' found at line %d, column %d",
    /* 73 */ "Unexpected end of SQL command found at line %d",
    /* 74 */ "Field name expected, but '%s' found at line %d, column %d",
    /* 75 */ "Field pseudonym expected, but '%s' found at line %d, column %d",
    /* 76 */ "Table name expected, but '%s' found at line %d, column %d",
    /* 77 */ "FROM expected, but '%s' found at line %d, column %d",
    /* 78 */ "Field list expected, but '%s' found at line %d, column %d",
    /* 79 */ "Unexpected token '%s' found at line %d, column %d",
    /* 80 */ "Token '%s' expected, but '%s' found at line %d, column %d",
    /* 81 */ "Boolean expression expected, but '%s' found at line %d, column %d",
    /* 82 */ "Sort specification expected, but '%s' found at line %d, column %d",
    /* 83 */ "Column '%s' from ORDER BY clause not found",
    /* 84 */ "Field '%s' not found",
    /* 85 */ "Operator with code=%d is not supported",
    /* 86 */ "Ambiguous field reference to '%s'",
    /* 87 */ "Circular datalinks are not allowed",
    /* 88 */ "Node is not field",
    /* 89 */ "Cannot add index. Field '%s' not found",
    /* 90 */ "No cursor in query.",
    /* 91 */ "Search condition '%s' is not applicable",
    /* 92 */ "Cannot get expression value",
    /* 93 */ "Invalid session name '%s'",
    /* 94 */ "Cannot perform this operation on an active session",
    /* 95 */ "Cannot modify SessionName while AutoSessionName is enabled",
    /* 96 */ "Duplicate session name '%s'",
    /* 97 */ "Session name missing",
    /* 98 */ "VazuTable Engine is not initialized",
    /* 99 */
    "Cannot enable AutoSessionName property with more than one session on a form or data-module",
    /* 100 */
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled",
    /* 101 */ "Cannot perform this operation on an open database",
    /* 102 */ "Database name missing",
    /* 103 */ "Duplicate database name '%s'",
    /* 104 */ "Cannot perform this operation on a closed database",
    /* 105 */ "Database handle owned by a different session",
    /* 106 */ "Dataset not in edit or insert mode",
    /* 107 */ "Field '%s' is not indexed and cannot be modified",
    /* 108 */ "Database manager handle is nil",
    /* 109 */ "Error creating cursor handle. Try to use ExecSQL instead of Open method",
    /* 110 */ "Internal engine error. Cannot create visible records list",
    /* 111 */ "Expression expected, but '%s' found at line %d, column %d",
    /* 112 */ "Integer expected, but '%s' found at line %d, column %d",
    /* 113 */ "Duplicate table pseudonym '%s'",
    /* 114 */ "",
    /* 115 */ "",
    /* 116 */ "",
    /* 117 */ "",
    /* 118 */ "",
    /* 119 */ "",
    /* 120 */ "",
    /* 121 */ "",
    /* 122 */ "",
    /* 123 */ "",
    /* 124 */ "",
    /* 125 */ "",
    /* 126 */ "",
    /* 127 */ "",
    /* 128 */ "",
    /* 129 */ "",
    /* 130 */ "",
    /* 131 */ "",
    /* 132 */ "",
    /* 133 */ "",
    /* 134 */ "",
    /* 135 */ "",
    /* 136 */ "",
    /* 137 */ "",
    /* 138 */ "",
    /* 139 */ "",
    /* 140 */ "",
    /* 141 */ "",
    /* 142 */ "",
    /* 143 */ "",
    /* 144 */ "",
    /* 145 */ "",
    /* 146 */ "",
    /* 147 */ "",
    /* 148 */ "",
    /* 149 */ "",
    /* 150 */ "",
    /* 151 */ "Non-insert SQL command",
    /* 152 */ "'TABLE' or 'INDEX' keyword expected, but '%s' found at line %d, column %d",
    /* 153 */ "'(' symbol expected, but '%s' found at line %d, column %d",
    /* 154 */ "Field type expected, but '%s' found at line %d, column %d",
    /* 155 */ "Unknown field type '%s' at line %d, column %d",
    /* 156 */ "Decimal constant expected, but '%s' found at line %d, column %d",
    /* 157 */ "')' symbol expected, but '%s' found at line %d, column %d",
    /* 158 */ "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",
    /* 159 */ "Error creating table: '%s'",
    /* 160 */
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d",
    /* 161 */ "')' or ',' symbol expected, but '%s' found at line %d, column %d",
    /* 162 */ "Blob Compression Level value expected, but '%s' found at line %d, column %d",
    /* 163 */ "Unknown compress level: '%s' found at line %d, column %d",
    /* 164 */ "Error dropping table: '%s'",
    /* 165 */ "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d",
    /* 166 */
    "New data type or NULL or NOT NULL keyword expected, but '%s' found at line %d, column %d",
    /* 167 */
    "'PASSWORD' keyword expected (for NEW PASSWORD), but '%s' found at line %d, column %d",
    /* 168 */ "Error dropping column(s): '%s'",
    /* 169 */ "'INDEX' keyword expected, but '%s' found at line %d, column %d",
    /* 170 */ "index name expected, but '%s' found at line %d, column %d",
    /* 171 */ "'ON' keyword expected, but '%s' found at line %d, column %d",
    /* 172 */ "INTO keyword expected, but '%s' found at line %d, column %d",
    /* 173 */ "Insert from select is not supported yet",
    /* 174 */ "'SET' keyword expected, but '%s' found at line %d, column %d",
    /* 175 */ "Token '=' expected, but '%s' found at line %d, column %d",
    /* 176 */ "Not numeric argument in numeric operator '%s'",
    /* 177 */ "Can't convert data type from '%s' to '%s'",
    /* 178 */ "String argument expected for function '%s', but '%s' found at line %d, column %d",
    /* 179 */ "Not string argument in function '%s'",
    /* 180 */ "Argument expected for function '%s' at line %d, column %d",
    /* 181 */ "Not Integer data type",
    /* 182 */ "Not Boolean data type",
    /* 183 */ "Cannot convert an expression to specified type: '%s'",
    /* 184 */ "Cannot create table. Table '%s' already exists",
    /* 185 */ "Not DateTime data type",
    /* 186 */ "Const DateFormat string expected, but '%s' found at line %d, column %d",
    /* 187 */ "AM/PM word expected, but '%s' found",
    /* 188 */
    "AutoInc uniqueness violation. Update or insert of duplicate AutoInc value (%d) failed ",
    /* 189 */ "",
    /* 190 */ "",
    /* 191 */ "",
    /* 192 */ "",
};

// Native code to template number, searched front to back, so if a code were listed twice the first
// row would win. The order of rows has no other meaning. Example: 50 gives template 4 and 2110
// gives 28; a code with no row, such as 99, falls back to template 0, "Unknown error".
constexpr std::array<CodeTemplate, kCodeCount> kCodeTable = {{
    {0, 0},      {1, 1},      {2, 2},      {3, 3},      {4, 4},      {50, 4},     {5, 5},
    {6, 6},      {23, 6},     {35, 6},     {7, 7},      {8, 8},      {18, 8},     {19, 8},
    {9, 9},      {11, 9},     {41, 9},     {42, 9},     {45, 9},     {10, 10},    {12, 11},
    {13, 12},    {48, 12},    {14, 13},    {15, 14},    {16, 15},    {17, 16},    {20, 17},
    {21, 17},    {46, 17},    {22, 18},    {36, 18},    {37, 18},    {24, 19},    {31, 19},
    {25, 20},    {51, 20},    {26, 21},    {38, 21},    {27, 22},    {28, 23},    {52, 23},
    {29, 24},    {39, 24},    {30, 25},    {32, 26},    {40, 27},    {43, 28},    {2110, 28},
    {2112, 28},  {44, 29},    {47, 30},    {54, 30},    {1071, 30},  {49, 31},    {53, 32},
    {1001, 71},  {1002, 71},  {1004, 71},  {2030, 71},  {2037, 71},  {2039, 71},  {2051, 71},
    {2070, 71},  {2082, 71},  {1003, 72},  {1005, 72},  {1059, 72},  {1008, 73},  {1039, 73},
    {2001, 73},  {2012, 73},  {2013, 73},  {2018, 73},  {2022, 73},  {2025, 73},  {2028, 73},
    {2029, 73},  {2036, 73},  {2042, 73},  {2058, 73},  {2060, 73},  {2063, 73},  {2065, 73},
    {2073, 73},  {2075, 73},  {2076, 73},  {2079, 73},  {2087, 73},  {1009, 74},  {1011, 74},
    {1021, 74},  {1022, 74},  {1035, 74},  {1036, 74},  {1049, 74},  {1064, 74},  {1065, 74},
    {1066, 74},  {2005, 74},  {2057, 74},  {2119, 74},  {2156, 74},  {1010, 75},  {1018, 75},
    {1012, 76},  {1013, 76},  {1015, 76},  {1016, 76},  {1019, 76},  {1020, 76},  {1032, 76},
    {2003, 76},  {2031, 76},  {2038, 76},  {2055, 76},  {2072, 76},  {2083, 76},  {2150, 76},
    {2151, 76},  {2152, 76},  {1014, 77},  {1017, 78},  {1006, 79},  {1007, 79},  {1023, 79},
    {1025, 79},  {1026, 79},  {1027, 79},  {1028, 79},  {1029, 79},  {1030, 79},  {1031, 79},
    {1034, 79},  {1042, 79},  {1043, 79},  {1046, 79},  {1050, 79},  {2015, 79},  {2032, 79},
    {2034, 79},  {2043, 79},  {2049, 79},  {2050, 79},  {2061, 79},  {2062, 79},  {2067, 79},
    {2068, 79},  {2069, 79},  {2081, 79},  {1024, 80},  {1033, 80},  {1044, 80},  {1045, 80},
    {1060, 80},  {1061, 80},  {1063, 80},  {2064, 80},  {2088, 80},  {2128, 80},  {2130, 80},
    {2135, 80},  {2143, 80},  {2149, 80},  {1037, 81},  {1038, 81},  {1040, 81},  {1041, 81},
    {1047, 82},  {1048, 82},  {1051, 83},  {33, 84},    {1052, 84},  {2048, 84},  {2108, 84},
    {1053, 85},  {34, 86},    {1054, 86},  {1055, 86},  {1057, 86},  {1056, 87},  {1062, 88},
    {1067, 89},  {1068, 90},  {1069, 91},  {1070, 92},  {1072, 93},  {1073, 94},  {1074, 95},
    {1075, 96},  {1076, 97},  {1077, 98},  {1078, 99},  {1079, 100}, {1080, 101}, {1081, 102},
    {1082, 103}, {1083, 104}, {1084, 105}, {1085, 106}, {1086, 107}, {1087, 108}, {1088, 109},
    {1089, 110}, {1090, 111}, {1091, 112}, {1092, 112}, {1093, 113}, {2000, 151}, {2002, 152},
    {2035, 152}, {2004, 153}, {2008, 153}, {2056, 153}, {2077, 153}, {2094, 153}, {2104, 153},
    {2118, 153}, {2126, 153}, {2132, 153}, {2137, 153}, {2142, 153}, {2147, 153}, {2155, 153},
    {2006, 154}, {2007, 155}, {2009, 156}, {2023, 156}, {2026, 156}, {2010, 157}, {2095, 157},
    {2103, 157}, {2106, 157}, {2111, 157}, {2116, 157}, {2131, 157}, {2133, 157}, {2139, 157},
    {2145, 157}, {2154, 157}, {2011, 158}, {2014, 159}, {1058, 160}, {2016, 160}, {2059, 160},
    {2066, 160}, {2080, 160}, {2084, 160}, {2153, 160}, {2017, 161}, {2021, 161}, {2024, 161},
    {2027, 161}, {2044, 161}, {2074, 161}, {2120, 161}, {2019, 162}, {2020, 163}, {2033, 164},
    {2040, 165}, {2041, 165}, {2045, 166}, {2046, 167}, {2047, 168}, {2052, 169}, {2053, 170},
    {2054, 171}, {2071, 172}, {2078, 173}, {2085, 174}, {2086, 175}, {2089, 176}, {2090, 176},
    {2091, 176}, {2109, 176}, {2092, 177}, {2093, 177}, {2096, 178}, {2097, 179}, {2098, 179},
    {2099, 179}, {2100, 179}, {2101, 179}, {2102, 179}, {2114, 179}, {2121, 179}, {2122, 179},
    {2123, 179}, {2124, 179}, {2125, 179}, {2105, 180}, {2127, 180}, {2129, 180}, {2134, 180},
    {2136, 180}, {2138, 180}, {2141, 180}, {2148, 180}, {2107, 181}, {2113, 182}, {2115, 183},
    {2117, 184}, {2140, 185}, {2144, 186}, {2146, 187}, {2157, 188}, {2158, 188}, {2159, 188},
}};

// Always appended after the text, followed by the zero-padded native code, so the raw code can be
// read back from what().
constexpr std::string_view kNativeErrorSuffix = " - Native error: ";

}  // namespace

// A number becomes its decimal text, with no width or sign padding; otherwise the held string is
// used unchanged. This is why %d and %s can share one code path in FormatTemplate.
std::string TblArg::Text() const {
  if (const auto* number = std::get_if<std::int64_t>(&value_)) return std::to_string(*number);
  return std::get<std::string>(value_);
}

// Linear scan over every row; returns 0 for an unmapped code, so a caller always gets a usable
// template and never an error.
int ETblException::TemplateForCode(int code) noexcept {
  for (const CodeTemplate& pair : kCodeTable) {
    if (pair.code == code) return pair.template_no;
  }
  return 0;
}

// Any number outside [0, kTemplateCount) yields an empty view rather than reading past the array.
std::string_view ETblException::TemplateText(int template_no) noexcept {
  if (template_no < 0 || template_no >= kTemplateCount) return {};
  return kTemplates[static_cast<std::size_t>(template_no)];
}

// Replaces each %s or %d with the next argument's Text(); the two are treated alike, so a string
// passed for %d is inserted as is. The reserve is only headroom and does not limit the output.
std::string ETblException::FormatTemplate(std::string_view templ, const std::vector<TblArg>& args) {
  std::string out;
  out.reserve(templ.size() + 32);
  std::size_t next_arg = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    // A '%' that is the final character has nothing to pair with and is copied literally, as is
    // every ordinary character.
    if (c != '%' || i + 1 >= templ.size()) {
      out += c;
      continue;
    }
    const char spec = templ[i + 1];
    // "%%" collapses to one '%', and the skip of the second character keeps it from starting a new
    // placeholder.
    if (spec == '%') {
      out += '%';
      ++i;
    } else if (spec == 's' || spec == 'd') {
      // A placeholder with no argument left is dropped from the output, but the counter still
      // advances. Arguments beyond the last placeholder are ignored.
      if (next_arg < args.size()) out += args[next_arg].Text();
      // Example: "FieldNo = %d" with arguments {7} gives "FieldNo = 7", and with no arguments
      // "FieldNo = ".
      ++next_arg;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// args is null only for the constructor without arguments. Example: code 50, component "Tables",
// arguments {"Orders", "Main", "main.db", 0} gives "Tables: Cannot open table 'Orders'.
// DatabaseName = Main, DatabaseFileName = main.db, InMemory = 0. - Native error: 00050".
std::string ETblException::BuildMessage(int code, std::string_view component,
                                        const std::vector<TblArg>* args) {
  const std::string_view templ = TemplateText(TemplateForCode(code));
  // Without an argument list the template is used raw, so its %s and %d stay in the text literally
  // rather than being blanked.
  std::string text = args != nullptr ? FormatTemplate(templ, *args) : std::string(templ);
  // An empty component leaves no prefix at all, not a bare ": ".
  if (!component.empty()) text = std::string(component) + ": " + text;
  // "%5d" with its blanks turned into zeros: 47 -> 00047.
  char native[16];
  // Sixteen bytes hold any int in decimal. The width is a minimum, so a code of six or more
  // digits, such as 123456, keeps all of them and is not padded.
  std::snprintf(native, sizeof native, "%5d", code);
  std::string native_text(native);
  for (char& ch : native_text) {
    if (ch == ' ') ch = '0';
  }
  text += kNativeErrorSuffix;
  text += native_text;
  return text;
}

// error_code_ takes the template number, not the code; two codes that share a template, like 4 and
// 50, have equal error_code_ but different native_error_code_.
ETblException::ETblException(int code, std::string_view component)
    : std::runtime_error(BuildMessage(code, component, nullptr)),
      error_code_(TemplateForCode(code)),
      native_error_code_(code) {}

// The arguments are taken by value and read through a pointer while the message is built; they are
// not stored in the exception after construction.
ETblException::ETblException(int code, std::string_view component, std::vector<TblArg> args)
    : std::runtime_error(BuildMessage(code, component, &args)),
      error_code_(TemplateForCode(code)),
      native_error_code_(code) {}

}  // namespace velmora
