// Ctrl-C during a command that writes a volume asks the work to stop at its
// next poll instead of ending the program in the middle of a write; a
// second Ctrl-C ends it at once.
#pragma once

#include <csignal>

namespace zarnix::cli {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  // Set by the first Ctrl-C while the scope lives.
  static volatile std::sig_atomic_t* StopFlag();

 private:
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace zarnix::cli
