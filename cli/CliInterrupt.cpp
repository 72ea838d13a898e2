#include "cli/CliInterrupt.h"

#include <cstdlib>

namespace zarnix::cli {
namespace {

volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnInterrupt(int) {
  if (gStopRequested != 0) std::_Exit(130);
  gStopRequested = 1;
}

}  // namespace

InterruptScope::InterruptScope() {
  gStopRequested = 0;
  previous_ = std::signal(SIGINT, OnInterrupt);
}

InterruptScope::~InterruptScope() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }

volatile std::sig_atomic_t* InterruptScope::StopFlag() { return &gStopRequested; }

}  // namespace zarnix::cli
