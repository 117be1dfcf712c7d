// ETblException: the one exception class of the table engine's session,
// database, query and SQL layers (the storage and dataset layers use it for
// their coded failures too). A numeric engine code picks a message template
// from a fixed table; the template is filled from the arguments given when
// the exception is raised.
//
// The template and code tables are constant data; every function here is
// thread-safe. Constructors do not throw anything but std::bad_alloc.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// One format argument of an engine message: a number for "%d" or a text for
// "%s". A mismatched argument is printed as it is rather than misread.
class TblArg {
 public:
  template <typename T>
  requires std::is_integral_v<T> TblArg(T value) : value_(static_cast<std::int64_t>(value)) {}
  TblArg(const char* text) : value_(std::string(text != nullptr ? text : "")) {}
  TblArg(std::string_view text) : value_(std::string(text)) {}
  TblArg(const std::string& text) : value_(text) {}
  TblArg(std::u16string_view) = delete;  // convert wide text to UTF-8 first

  // The text "%s" or "%d" prints for this argument.
  std::string Text() const;

 private:
  std::variant<std::int64_t, std::string> value_;
};

class ETblException : public std::runtime_error {
 public:
  // Number of message templates and of (code, template) pairs.
  static constexpr int kTemplateCount = 193;
  static constexpr int kCodeCount = 308;

  // `component` is the name of the component on whose behalf the error is
  // raised; empty for none. Without arguments the template text is used as is.
  explicit ETblException(int code, std::string_view component = {});
  ETblException(int code, std::string_view component, std::vector<TblArg> args);
  ETblException(int code, std::string_view component, std::initializer_list<TblArg> args)
      : ETblException(code, component, std::vector<TblArg>(args)) {}

  // Template number that was used (0 when the code is not in the table).
  std::int32_t ErrorCode() const noexcept { return error_code_; }
  // The engine code the exception was raised with.
  std::int32_t NativeErrorCode() const noexcept { return native_error_code_; }

  // Template number of an engine code (0 for unknown codes).
  static int TemplateForCode(int code) noexcept;
  // Template text by number; empty for unused or out-of-range numbers.
  static std::string_view TemplateText(int template_no) noexcept;
  // Fills "%s", "%d" and "%%" of a template from `args`; missing arguments
  // print as nothing, surplus ones are ignored.
  static std::string FormatTemplate(std::string_view templ, const std::vector<TblArg>& args);
  // The whole message as the constructor builds it.
  static std::string BuildMessage(int code, std::string_view component,
                                  const std::vector<TblArg>* args);

 private:
  std::int32_t error_code_;
  std::int32_t native_error_code_;
};

}  // namespace velmora
