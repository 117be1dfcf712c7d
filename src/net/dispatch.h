// The small dispatch layer through which the network core talks to its event
// sinks: result codes, interface identifiers, variant values, the argument
// block of a dispatch call, and the two base interfaces every dispatch object
// implements. It keeps the calling convention of an out-of-process component
// (arguments in reverse order, named arguments, 16-bit booleans) so that the
// sinks behave exactly as they would against such a component.
//
// Ownership: interface pointers handed out by QueryInterface are borrowed;
// they stay valid as long as the object that answered lives. Lifetime of core
// objects is managed with std::shared_ptr (see core_contract.h).
// Thread safety: none here; callers keep each object on one thread.
// Throws: Guid::parse throws EDispatchError on malformed text; everything else
// reports failures through HResult codes.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velmora::net {

using HResult = std::int32_t;
using DispId = std::int32_t;

constexpr HResult makeHResult(std::uint32_t bits) {
  return static_cast<HResult>(bits);
}

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_NOTIMPL = makeHResult(0x80004001u);
constexpr HResult E_NOINTERFACE = makeHResult(0x80004002u);
constexpr HResult E_POINTER = makeHResult(0x80004003u);
constexpr HResult E_FAIL = makeHResult(0x80004005u);
constexpr HResult E_UNEXPECTED = makeHResult(0x8000FFFFu);
constexpr HResult E_INVALIDARG = makeHResult(0x80070057u);
constexpr HResult DISP_E_MEMBERNOTFOUND = makeHResult(0x80020003u);
constexpr HResult DISP_E_PARAMNOTFOUND = makeHResult(0x80020004u);
constexpr HResult DISP_E_BADPARAMCOUNT = makeHResult(0x8002000Eu);
constexpr HResult CONNECT_E_NOCONNECTION = makeHResult(0x80040200u);
constexpr HResult CONNECT_E_ADVISELIMIT = makeHResult(0x80040201u);
constexpr HResult CONNECT_E_CANNOTCONNECT = makeHResult(0x80040202u);
constexpr HResult REGDB_E_CLASSNOTREG = makeHResult(0x80040154u);

constexpr bool succeeded(HResult code) {
  return code >= 0;
}
constexpr bool failed(HResult code) {
  return code < 0;
}

// The fixed English text of a result code, as the system would describe it.
QString hresultMessage(HResult code);

// Invoke flags.
constexpr std::uint16_t DISPATCH_METHOD = 0x1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;
constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// 16-bit booleans as they travel in dispatch calls.
constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

// An error raised by the dispatch layer or the sinks, with its result code.
class EDispatchError : public std::runtime_error {
 public:
  EDispatchError(const QString& message, HResult code = E_FAIL)
      : std::runtime_error(message.toStdString()), m_code(code) {}
  HResult code() const { return m_code; }
  QString text() const { return QString::fromStdString(what()); }

 private:
  HResult m_code;
};

// A 128-bit interface or class identifier.
struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any case).
  static constexpr bool tryParse(std::string_view text, Guid& out);
  static Guid parse(std::string_view text);
  QString toString() const;  // upper case, with braces
  bool isNull() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

constexpr bool Guid::tryParse(std::string_view text, Guid& out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  Guid result;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int high = detail::hexValue(text[i]);
    const int low = detail::hexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    result.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  out = result;
  return true;
}

// A compile-time identifier; malformed text is a compile error.
consteval Guid makeGuid(std::string_view text) {
  Guid g;
  if (!Guid::tryParse(text, g)) throw "malformed identifier";
  return g;
}

constexpr Guid IID_NULL{};
constexpr Guid IID_IUnknown = makeGuid("{00000000-0000-0000-C000-000000000046}");
constexpr Guid IID_IDispatch = makeGuid("{00020400-0000-0000-C000-000000000046}");
constexpr Guid IID_IConnectionPointContainer = makeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
constexpr Guid IID_IConnectionPoint = makeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");

// The type tag of a Variant (values as in the usual dispatch convention).
enum class VarType : std::uint16_t {
  Empty = 0,
  Int32 = 3,
  WString = 8,
  Bool = 11,
  UInt32 = 19,
  Bytes = 0x2011,         // one-dimensional array of bytes
  VariantArray = 0x200C,  // one-dimensional array of variants
};

// A dispatch value. Readers take the raw data field of the declared type with
// no conversion, like a dispatch sink reading its argument slots: rawInt32()
// of a boolean gives its 16 bits, rawWString() of a number gives an empty
// text. Arrays are read from low to high index.
class Variant {
 public:
  Variant() = default;
  static Variant fromInt32(std::int32_t value);
  static Variant fromUInt32(std::uint32_t value);
  static Variant fromBool(bool value);
  static Variant fromWString(const QString& value);
  static Variant fromBytes(const QByteArray& value);
  static Variant fromArray(std::vector<Variant> items);
  static Variant fromIntArray(const std::vector<std::int32_t>& values);

  VarType type() const { return m_type; }
  bool isEmpty() const { return m_type == VarType::Empty; }

  std::int32_t rawInt32() const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_raw));
  }
  std::uint32_t rawUInt32() const { return static_cast<std::uint32_t>(m_raw); }
  std::int16_t rawBool() const {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(m_raw));
  }
  QString rawWString() const { return m_type == VarType::WString ? m_text : QString(); }
  const QByteArray& bytes() const { return m_bytes; }
  const std::vector<Variant>& items() const { return m_items; }
  // The items of an array read as 32-bit integers, low to high index.
  std::vector<std::int32_t> toIntArray() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  VarType m_type = VarType::Empty;
  std::uint64_t m_raw = 0;
  QString m_text;
  QByteArray m_bytes;
  std::vector<Variant> m_items;
};

// The argument block of an Invoke: `args` holds every argument in reverse
// order (the last argument first); the first namedArgs.size() slots are the
// named arguments and namedArgs[j] is the parameter position of slot j.
struct DispParams {
  std::vector<Variant> args;
  std::vector<DispId> namedArgs;

  // Positional arguments given in natural order, stored reversed.
  static DispParams positional(std::vector<Variant> inOrder);
};

// Identity and lifetime of a dispatch object. Returned pointers are borrowed.
class IUnknown {
 public:
  virtual ~IUnknown() = default;
  // On success *object points to the requested interface of this object;
  // otherwise it is set to null and E_NOINTERFACE returned.
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

// Late-bound calls by DispID.
class IDispatch : public IUnknown {
 public:
  virtual HResult GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HResult GetTypeInfo(std::uint32_t index, std::uint32_t locale, void** info) = 0;
  virtual HResult GetIDsOfNames(const Guid& iid, const std::vector<QString>& names,
                                std::uint32_t locale, std::vector<DispId>* ids) = 0;
  // May throw EDispatchError for a call the object refuses outright.
  virtual HResult Invoke(DispId dispId, const Guid& iid, std::uint32_t locale, std::uint16_t flags,
                         const DispParams& params, Variant* result) = 0;
};

}  // namespace velmora::net
