#include "media/params.h"

#include <cctype>

namespace velmora {

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::size_t TParams::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view line = lines_[i];
    const std::size_t sep = line.find(separator_);
    if (sep == std::string_view::npos) continue;
    if (EqualsIgnoreCase(line.substr(0, sep), name)) return i;
  }
  return kNotFound;
}

void TParams::SetValue(std::string_view name, std::string_view value) {
  name = Trim(name);
  if (name.empty() || name.find(separator_) != std::string_view::npos) return;
  const std::size_t index = IndexOfName(name);
  if (index == kNotFound) {
    std::string line(name);
    line += separator_;
    line += value;
    lines_.push_back(std::move(line));
    return;
  }
  if (value.empty()) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  std::string& line = lines_[index];
  line.resize(line.find(separator_) + 1);
  line += value;
}

std::string TParams::GetValue(std::string_view name) const {
  const std::size_t index = IndexOfName(Trim(name));
  if (index == kNotFound) return {};
  return Value(index);
}

std::string TParams::Name(std::size_t index) const {
  const std::string& line = lines_.at(index);
  return line.substr(0, line.find(separator_));
}

std::string TParams::Value(std::size_t index) const {
  const std::string& line = lines_.at(index);
  const std::size_t sep = line.find(separator_);
  return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

std::string TParams::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TParams::SetText(std::string_view text) {
  Clear();
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t sep = line.find(separator_);
    if (sep == std::string_view::npos) continue;
    SetValue(line.substr(0, sep), line.substr(sep + 1));
  }
}

}  // namespace velmora
