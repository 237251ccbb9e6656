#pragma once
// The numbered things a page holds between calls (open files, line readers, watches,
// pictures): one table for every plugin that hands out a rid, so "plugin:resources|close"
// closes any of them and no two plugins ever hand out the same number.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qarvo::plugins {

struct Resource {
  virtual ~Resource() = default;
};

// Callers hold a reference while they use a resource, so closing it meanwhile never
// frees it under them.
class ResourceTable {
 public:
  std::uint64_t add(std::shared_ptr<Resource> r) {
    std::lock_guard lock(mu_);
    items_[next_] = std::move(r);
    return next_++;
  }
  // The resource `rid` names when it is a T; null for an unknown rid or another kind.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::uint64_t rid) {
    std::shared_ptr<Resource> gone;  // released outside the lock: a watch waits for its thread
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end()) return false;
    gone = std::move(it->second);
    items_.erase(it);
    return true;
  }

 private:
  std::mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<Resource>> items_;
  std::uint64_t next_ = 1;
};

}  // namespace qarvo::plugins
