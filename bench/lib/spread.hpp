#pragma once
// The median of a bench's runs and their spread (largest minus smallest).

#include <algorithm>
#include <vector>

namespace qarvo::bench {

struct Spread {
  double median = 0;
  double spread = 0;
};

inline Spread summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.back() - v.front()};
}

}  // namespace qarvo::bench
