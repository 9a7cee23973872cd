/*
 * Runs a child process with its output captured through two pipes, and offers small file helpers
 * for tests. run_process prepares the pipes, environment and arguments, spawns the child, drains
 * both pipes until they close, then joins the optional watcher thread and reaps the child, in that
 * order.
 */
#include "testkit/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace testkit {

namespace {

// Serves two error styles: pipe2 returns -1 and sets errno, while posix_spawn returns the error
// number itself.
void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc == -1 ? errno : rc));
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& cwd, const WhileRunning& while_running) {
  if (argv.empty()) throw std::invalid_argument("run_process needs a program");
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on 1 and 2
  // lack the flag and survive.
  check(pipe2(out_pipe, O_CLOEXEC), "pipe");
  check(pipe2(err_pipe, O_CLOEXEC), "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Standard input is /dev/null, so a child that reads it gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& o : env) {
      auto eq = o.find('=');
      // Names are compared up to '=', so an entry "PATH=/x" in env drops the inherited PATH and no
      // name appears in both sets.
      if (entry.substr(0, entry.find('=')) == std::string_view(o).substr(0, eq)) overridden = true;
    }
    if (!overridden) env_strings.emplace_back(entry);
  }
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  // Pointers are taken only once env_strings is complete, because a growing vector would move its
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  // A relative program path names a file from this process's folder: the
  // child changes into `cwd` before it looks for the program.
  const std::filesystem::path program(args[0]);
  // With "build/app" called from /work, the child gets /work/build/app. A bare name is left alone,
  // and as posix_spawn does not search PATH, it is looked up in cwd.
  if (!cwd.empty() && program.is_relative() && program.has_parent_path()) {
    args[0] = std::filesystem::absolute(program).string();
  }
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    check(rc, "posix_spawn");
  }

  std::atomic<bool> ended{false};
  std::thread watcher;
  if (while_running) watcher = std::thread([&] { while_running(static_cast<int>(pid), ended); });

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    // Waiting on both pipes at once keeps a child from blocking on a full one while the other is
    // being read.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe stays in the array harmlessly.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  ended = true;
  // The callback has to return by itself once ended is true, since this join waits without limit.
  if (watcher.joinable()) watcher.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so path_ is taken from pattern
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal through ec, which is ignored, instead of throwing
  // from a destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here, as it leaves the stream in a failed state and the write does
  // nothing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take the bytes as they are, without skipping whitespace; an empty file
  // gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testkit
