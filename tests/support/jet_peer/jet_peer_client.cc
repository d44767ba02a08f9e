/*
 * Runs the peer program as a child process and talks to it over two pipes, one line out and one
 * line back. A failed start leaves pid_ at -1, and Send then answers "err peer gone" without
 * touching the pipes. LaterRelease drives the same JetPeer from a second thread with no lock
 * between them, so a test must leave the peer alone until Join returns.
 */
#include "tests/support/jet_peer/jet_peer_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace agg::testing {

namespace {

constexpr int kAnswerTimeoutMs = 30000;

// GTEST_SKIP returns from the function it stands in, which must be void, so UseJetPeer cannot use
// it directly. The test itself still has to return on false.
void RecordSkip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

std::string JetPeerPath() {
  const char* env = std::getenv("JET_PEER");
  if (env != nullptr && *env != '\0') return env;
  std::string path = AGG_BINARY_DIR;
  path += "/tests/jet_peer";
  return path;
}

bool UseJetPeer() {
  std::error_code ec;
  if (std::filesystem::is_regular_file(JetPeerPath(), ec)) return true;
  RecordSkip("the Jet-protocol peer " + JetPeerPath() + " is not built");
  return false;
}

JetPeer::JetPeer(const std::string& mdb, const std::string& computer, const std::string& user) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on 0 and 1 only, so the child keeps no copy of our pipe ends;
  // holding in[1] would stop it from ever seeing end of input.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = JetPeerPath();
  std::vector<std::string> args = {program, mdb, computer, user};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
  // A peer that ended must not end us through a write to its input.
  ::signal(SIGPIPE, SIG_IGN);
}

JetPeer::~JetPeer() { Quit(); }

std::string JetPeer::Send(const std::string& command) {
  if (pid_ <= 0) return "err peer gone";
  std::string line = command + "\n";
  if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "err peer gone";
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      // Bytes after the newline stay for the next call.
      pending_.erase(0, nl + 1);
      return answer;
    }
    pollfd fd = {from_, POLLIN, 0};
    int r = ::poll(&fd, 1, kAnswerTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "err peer gone";
    char buf[4096];
    ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) return "err peer gone";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

int JetPeer::Quit() {
  if (pid_ <= 0) return -1;
  const std::string quit = "quit\n";
  (void)!::write(to_, quit.data(), quit.size());
  ::close(to_);
  // The input is closed before this wait, so a peer that missed the quit line still ends at end of
  // input.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(from_);
  pid_ = -1;
  to_ = from_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LaterRelease::LaterRelease(JetPeer* peer, std::vector<std::string> commands, int after_ms) {
  if (commands.empty()) return;
  thread_ = std::thread([this, peer, commands = std::move(commands), after_ms] {
    // A bare "ok" lists nobody else; a listed user or an error ends the loop.
    while (!stop_ && peer->Send("users") == "ok")
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    for (const std::string& c : commands) answers_.push_back(peer->Send(c));
  });
}

std::vector<std::string> LaterRelease::Join() {
  // Cuts short only the wait for another user: the after_ms pause and the commands still follow.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return answers_;
}

}  // namespace agg::testing
