// The program's front, "vro": blocks the stop signals and runs the server program
// "vro-main" next to it. Loading the toolkit takes some 10 ms, during which a stop signal
// would meet its default action; blocked, it waits instead until the server has installed
// its handlers (a signal mask survives exec). Nothing here but system calls.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {
constexpr char kServerName[] = "vro-main";
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

int main(int /*argc*/, char* argv[]) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) {
    sigaddset(&stops, sig);
  }
  sigprocmask(SIG_BLOCK, &stops, nullptr);

  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - sizeof(kServerName) - 1);
  if (n > 0) {
    path[n] = '\0';
  }
  char* slash = n > 0 ? std::strrchr(path, '/') : nullptr;
  if (slash == nullptr) {
    std::perror("vro: cannot find its own program file");
    return 127;
  }
  std::memcpy(slash + 1, kServerName, sizeof(kServerName));
  ::execv(path, argv);
  std::fprintf(stderr, "vro: cannot run %s: %s\n", path, std::strerror(errno));
  return 127;
}
