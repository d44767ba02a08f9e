// RunProgram on POSIX: posix_spawnp with the standard streams on pipes or
// files, both pipes drained together so that neither fills and stalls the
// program.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/command.h"

extern char** environ;

namespace agg::testing {
namespace {

// Our environment with the command's changes.
std::vector<std::string> ChildEnvironment(const Command& command) {
  // A variable the command names is left out here whether it is to be set or removed, and the loop
  // below adds back those with a value, so an old value never stands beside the new one.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& change : command.environment) changed |= change.first == name;
    if (!changed) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : command.environment) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The null-terminated array posix_spawnp takes. It points into the caller's strings, so they must
// stay alive and unchanged until the spawn is done.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A pipe whose ends are not inherited by other programs started meanwhile
// (tests start peers from several threads).
struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int fds[2];
    // The flag is set as the pipe is made; setting it afterwards would leave a moment in which
    // another thread's program could inherit the write end and hold off the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    // Marks the end as closed, so that the destructor does not close the same number again after
    // it may have been reused.
    write = -1;
  }
  ~Pipe() {
    CloseWrite();
    if (read >= 0) ::close(read);
  }
};

// Reads both pipes (-1: none) to their ends.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  char buf[65536];
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: when the writer has gone and nothing is left, POLLHUP
      // can come alone, and the read then returns 0, which ends this stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        sinks[i]->append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        fds[i].fd = -1;  // poll ignores negative fds
    }
  }
}

}  // namespace

CommandResult RunProgram(const Command& command) {
  CommandResult result;
  if (command.argv.empty()) {
    result.err = "no program to run";
    return result;
  }
  Pipe out, err;
  const bool capture_out = command.stdout_file.empty();
  // With stderr_to_stdout there is no second pipe: err.read stays -1, Drain skips it and
  // result.err stays empty. A stderr_file is then ignored.
  const bool capture_err = command.stderr_file.empty() && !command.stderr_to_stdout;
  if ((capture_out && !out.Open()) || (capture_err && !err.Open())) {
    result.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int written = O_WRONLY | O_CREAT | O_TRUNC;
  // The child performs these actions in the order they are added, before the program starts.
  posix_spawn_file_actions_addopen(
      &actions, 0, command.stdin_file.empty() ? "/dev/null" : command.stdin_file.c_str(), O_RDONLY,
      0);
  // The copy made by dup2 does not carry close-on-exec, so stream 1 stays open in the program
  // while the pipe's own descriptors close.
  if (capture_out)
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, command.stdout_file.c_str(), written, 0644);
  // Copies stream 1 as it now is, so this must come after stream 1 has been directed.
  if (command.stderr_to_stdout)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (capture_err)
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, command.stderr_file.c_str(), written, 0644);
  // Last, so that the files above are named as the test sees them.
  if (!command.folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

  // Copies, because posix_spawnp takes pointers to non-const text and the command is const.
  std::vector<std::string> args = command.argv;
  std::vector<std::string> env = ChildEnvironment(command);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid;
  // The error comes back as the result, not in errno, hence strerror(rc) below.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "cannot run " + command.argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  // Our write ends must be closed before draining: while one is open the pipe never reports its
  // end, and Drain would wait forever.
  out.CloseWrite();
  err.CloseWrite();
  Drain(out.read, err.read, &result.out, &result.err);
  int status = 0;
  // Waiting comes after draining, since a program blocked on a full pipe would never end. An
  // interrupted wait is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path and not looked up in PATH.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  // The <= lets an empty last entry count: for "/bin:" (size 5) the first round ends with at = 5,
  // and the second tries the empty entry, which means the current folder.
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/";
    candidate += name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

std::string ThisProgram() {
  std::error_code ec;
  // With the error code given, a failure yields an empty path instead of an exception.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

void UseBinaryStandardStreams() {}  // POSIX streams translate nothing

}  // namespace agg::testing
