// TCustomStringList: an unsorted list of text lines, each with an attached object.
// With owns-objects set, the list owns the attached objects: Delete, Clear and the
// destructor free them. Without it, lines only point at objects owned elsewhere, which
// must outlive their lines. Not thread-safe: the owner serialises access.
// Index errors throw std::out_of_range; adding an owned object to a list that does not
// own its objects throws std::logic_error.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

template <typename T>
class TCustomStringList {
 public:
  explicit TCustomStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
  TCustomStringList(const TCustomStringList&) = delete;
  TCustomStringList& operator=(const TCustomStringList&) = delete;
  TCustomStringList(TCustomStringList&&) noexcept = default;
  TCustomStringList& operator=(TCustomStringList&&) noexcept = default;
  ~TCustomStringList() = default;

  bool OwnsObjects() const { return ownsObjects_; }
  std::size_t Count() const { return lines_.size(); }

  std::size_t Add(std::string text) { return Append(std::move(text), nullptr, nullptr); }

  // The list takes the object; only for a list that owns its objects.
  std::size_t AddObject(std::string text, std::unique_ptr<T> object) {
    if (!ownsObjects_) throw std::logic_error("TCustomStringList does not own its objects");
    T* raw = object.get();
    return Append(std::move(text), raw, std::move(object));
  }

  // The line refers to an object owned elsewhere; only for a list that does not own.
  std::size_t AddObject(std::string text, T* object) {
    if (ownsObjects_) throw std::logic_error("TCustomStringList owns its objects");
    return Append(std::move(text), object, nullptr);
  }

  const std::string& Strings(std::size_t index) const { return lines_.at(index).text; }
  void SetString(std::size_t index, std::string text) { lines_.at(index).text = std::move(text); }
  T* Objects(std::size_t index) const { return lines_.at(index).object; }

  // Index of the first line equal to `text`, or -1.
  long IndexOf(const std::string& text) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].text == text) return static_cast<long>(i);
    }
    return -1;
  }

  // Removes the line; an owned object is freed with it.
  void Delete(std::size_t index) {
    if (index >= lines_.size()) throw std::out_of_range("TCustomStringList index out of range");
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void Clear() { lines_.clear(); }

 private:
  struct Line {
    std::string text;
    T* object = nullptr;
    std::unique_ptr<T> owned;  // set only while the list owns its objects
  };

  std::size_t Append(std::string text, T* object, std::unique_ptr<T> owned) {
    lines_.push_back(Line{std::move(text), object, std::move(owned)});
    return lines_.size() - 1;
  }

  bool ownsObjects_;
  std::vector<Line> lines_;
};

}  // namespace velmora
