// Runs a clean-up when the scope ends, however it ends, unless dismissed.
#pragma once

#include <utility>

namespace zarnix::app {

template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { Run(); }
  // Runs the clean-up now; later calls and the destructor do nothing.
  void Run() {
    if (armed_) {
      armed_ = false;
      f_();
    }
  }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace zarnix::app
