#include "net/dispatch.h"

namespace velmora::net {

QString hresultMessage(HResult code) {
  switch (code) {
    case S_OK:
      return QStringLiteral("The operation completed successfully");
    case E_NOTIMPL:
      return QStringLiteral("Not implemented");
    case E_NOINTERFACE:
      return QStringLiteral("No such interface supported");
    case E_POINTER:
      return QStringLiteral("Invalid pointer");
    case E_FAIL:
      return QStringLiteral("Unspecified error");
    case E_UNEXPECTED:
      return QStringLiteral("Catastrophic failure");
    case E_INVALIDARG:
      return QStringLiteral("The parameter is incorrect");
    case DISP_E_MEMBERNOTFOUND:
      return QStringLiteral("Member not found");
    case DISP_E_PARAMNOTFOUND:
      return QStringLiteral("Parameter not found");
    case DISP_E_BADPARAMCOUNT:
      return QStringLiteral("Invalid number of parameters");
    case CONNECT_E_NOCONNECTION:
      return QStringLiteral("The object does not offer that connection point");
    case CONNECT_E_ADVISELIMIT:
      return QStringLiteral("The connection point cannot take more connections");
    case CONNECT_E_CANNOTCONNECT:
      return QStringLiteral("The sink does not support the event interface");
    case REGDB_E_CLASSNOTREG:
      return QStringLiteral("Class not registered");
    default:
      return QStringLiteral("Error 0x%1")
          .arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0'));
  }
}

Guid Guid::parse(std::string_view text) {
  Guid g;
  if (!tryParse(text, g)) {
    throw EDispatchError(
        QStringLiteral("Invalid class identifier: %1")
            .arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))),
        E_INVALIDARG);
  }
  return g;
}

QString Guid::toString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(38);
  out += QLatin1Char('{');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
    out += QLatin1Char(kHex[bytes[i] >> 4]);
    out += QLatin1Char(kHex[bytes[i] & 0xF]);
  }
  out += QLatin1Char('}');
  return out;
}

bool Guid::isNull() const {
  return *this == Guid{};
}

Variant Variant::fromInt32(std::int32_t value) {
  Variant v;
  v.m_type = VarType::Int32;
  v.m_raw = static_cast<std::uint32_t>(value);
  return v;
}

Variant Variant::fromUInt32(std::uint32_t value) {
  Variant v;
  v.m_type = VarType::UInt32;
  v.m_raw = value;
  return v;
}

Variant Variant::fromBool(bool value) {
  Variant v;
  v.m_type = VarType::Bool;
  v.m_raw = static_cast<std::uint16_t>(value ? VARIANT_TRUE : VARIANT_FALSE);
  return v;
}

Variant Variant::fromWString(const QString& value) {
  Variant v;
  v.m_type = VarType::WString;
  v.m_text = value;
  return v;
}

Variant Variant::fromBytes(const QByteArray& value) {
  Variant v;
  v.m_type = VarType::Bytes;
  v.m_bytes = value;
  return v;
}

Variant Variant::fromArray(std::vector<Variant> items) {
  Variant v;
  v.m_type = VarType::VariantArray;
  v.m_items = std::move(items);
  return v;
}

Variant Variant::fromIntArray(const std::vector<std::int32_t>& values) {
  std::vector<Variant> items;
  items.reserve(values.size());
  for (const std::int32_t value : values) items.push_back(fromInt32(value));
  return fromArray(std::move(items));
}

std::vector<std::int32_t> Variant::toIntArray() const {
  std::vector<std::int32_t> out;
  out.reserve(m_items.size());
  for (const Variant& item : m_items) out.push_back(item.rawInt32());
  return out;
}

DispParams DispParams::positional(std::vector<Variant> inOrder) {
  DispParams params;
  params.args.assign(std::make_move_iterator(inOrder.rbegin()),
                     std::make_move_iterator(inOrder.rend()));
  return params;
}

}  // namespace velmora::net
