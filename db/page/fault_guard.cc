#include "db/page/fault_guard.h"

#ifndef _WIN32

#include <csetjmp>
#include <csignal>
#include <cstring>

#include <atomic>

namespace jet {
namespace {

thread_local sigjmp_buf* t_landing = nullptr;
struct sigaction g_previous;

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (t_landing != nullptr) siglongjmp(*t_landing, 1);
  // Not a guarded copy: what would have happened without us.
  if (g_previous.sa_flags & SA_SIGINFO) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(sig);
  } else {
    // Returning re-runs the faulting access, now under the default action.
    sigaction(SIGBUS, &g_previous, nullptr);
  }
}

void Install() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnBusError;
  // No signal is blocked while the handler runs, so leaving it by a jump
  // (which restores no mask) leaves SIGBUS deliverable.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
}

}  // namespace

bool CopyGuarded(void* to, const void* from, size_t n) {
  // A function-local static: after the first call, one load tells it is done.
  static const bool installed = (Install(), true);
  (void)installed;
  sigjmp_buf landing;
  if (sigsetjmp(landing, 0) != 0) {
    t_landing = nullptr;
    return false;
  }
  t_landing = &landing;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_landing = nullptr;
  return true;
}

}  // namespace jet

#endif  // !_WIN32
