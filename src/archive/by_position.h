// Values kept by the position of an entry's fields in the archive: what a
// journal's runs wrote there, what a plan puts back. One sorted array, not
// a tree of nodes: a journal of thousands of fields is judged at every run,
// and a node each (allocated, then freed at exit) cost more than the
// judgement itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

template <typename T>
class ByPosition {
 public:
  using value_type = std::pair<int64_t, T>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  ByPosition() = default;
  // From pairs in any order; where a position comes twice, the later value
  // holds, as assigning them one by one leaves it.
  explicit ByPosition(std::vector<value_type> items) : items_(std::move(items)) {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // The last of each run of equal positions.
    auto kept = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (std::next(it) != items_.end() && std::next(it)->first == it->first) continue;
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    items_.erase(kept, items_.end());
  }

  // The value at position, made where there is none: at once where
  // positions come in rising order, as those of an index do.
  T& operator[](int64_t position) {
    if (items_.empty() || items_.back().first < position) {
      return items_.emplace_back(position, T{}).second;
    }
    auto it = lowerBound(position);
    if (it == items_.end() || it->first != position) it = items_.emplace(it, position, T{});
    return it->second;
  }

  const_iterator find(int64_t position) const {
    auto it = lowerBound(position);
    return it != items_.end() && it->first == position ? it : items_.end();
  }
  size_t count(int64_t position) const { return find(position) != items_.end() ? 1 : 0; }
  const T& at(int64_t position) const {
    auto it = find(position);
    if (it == items_.end()) throw std::out_of_range("no value at this position");
    return it->second;
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  auto rbegin() const { return items_.rbegin(); }
  auto rend() const { return items_.rend(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_t n) { items_.reserve(n); }

  bool operator==(const ByPosition& other) const { return items_ == other.items_; }

 private:
  const_iterator lowerBound(int64_t position) const {
    return std::lower_bound(items_.begin(), items_.end(), position,
                            [](const value_type& v, int64_t p) { return v.first < p; });
  }
  iterator lowerBound(int64_t position) {
    return std::lower_bound(items_.begin(), items_.end(), position,
                            [](const value_type& v, int64_t p) { return v.first < p; });
  }

  std::vector<value_type> items_;
};
