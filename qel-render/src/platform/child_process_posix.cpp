/*
 * Starts other programs with posix_spawn, either feeding and reading them through two pipes until
 * they end, or leaving them to run alone. In run, a single poll loop writes the input and collects
 * the output together, so neither side can stall on a full pipe, and the child is waited for
 * afterwards. Fd closes the pipe ends on every return path, while SigpipeHeld turns a vanished
 * reader into an ordinary write error. Failures travel back as std::error_code values.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "qel_render/platform/child_process.hpp"

extern char** environ;

namespace qel_render::platform::child_process {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Sole owner of a descriptor, with -1 meaning none. Closing twice is harmless, so run can close an
// end early and leave the rest to the destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A write into a pipe whose reader has gone raises SIGPIPE, which would end
// the whole program. The signal is held back on this thread while the child
// runs, and one it raised is taken back before the mask is restored.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before this object existed is not ours to swallow, so the
    // destructor then leaves it pending.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    if (!already_pending_) {
      const timespec none{0, 0};
      // The zero timeout makes this a poll: it takes a pending signal or fails at once, which ends
      // the loop. It must come before the mask is restored, or the signal would be delivered then.
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool already_pending_ = false;
};

}  // namespace

std::optional<std::filesystem::path> system_program(std::string_view name) {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, std::error_code> run(const std::filesystem::path& program, std::span<const std::string> args,
                                                std::string_view input) {
  std::array<int, 2> in_pipe{}, out_pipe{};
  // Close-on-exec keeps the original pipe ends out of the child; only the copies made by dup2
  // below survive. A child holding its own copy of the write end would never see its input end.
  if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  // Our end never blocks: a child that stops reading must not stop us from
  // reading what it writes.
  ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::string program_text = program.string();
  // posix_spawn wants writable, NUL-terminated strings. The copies provide them and must not
  // change once argv points into them.
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<char*> argv{program_text.data()};
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SigpipeHeld held;
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0) return std::unexpected(std::error_code(spawned, std::generic_category()));
  // The parent must drop the child's ends: while it held out_write, reading would never reach the
  // end, and while it held in_read, writing to a departed child would not fail.
  in_read.close();
  out_write.close();

  std::string output;
  std::error_code failure;
  std::size_t written = 0;
  if (input.empty()) in_write.close();
  std::array<char, 4096> buffer{};
  while (out_read.get() >= 0) {
    std::array<pollfd, 2> fds{{{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}}};
    const nfds_t count = in_write.get() >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      failure = last_error();
      break;
    }
    // Any event counts, not just POLLOUT: when the reader has gone, poll reports an error
    // condition and the write then yields EPIPE. The loop still goes on reading, so the child can
    // finish its output.
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        failure = last_error();
        in_write.close();
      } else if (n > 0) {
        written += static_cast<std::size_t>(n);
        if (written == input.size()) in_write.close();
      }
    }
    // A hang-up may arrive without POLLIN; the read then returns 0, which closes out_read and ends
    // the loop.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_read.get(), buffer.data(), buffer.size());
      if (n > 0) {
        output.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        out_read.close();
      }
    }
  }
  // The output can end before all input was taken without any write having failed, for instance
  // when the child exits between two writes.
  if (!failure && written < input.size()) failure = std::make_error_code(std::errc::broken_pipe);
  in_write.close();

  int status = 0;
  // Waiting happens after a failure too, so that no zombie remains. The exit status is collected
  // but does not affect the result.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return std::unexpected(failure);
  return output;
}

std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    std::span<const std::string> args,
                                                    const std::filesystem::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of folder happens in the child before the program is executed, so this process
  // keeps its own folder and a relative program path is resolved from the new one.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::string program_text = program.string();
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<char*> argv{program_text.data()};
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc's spawn reports a failed change of folder or exec as its result.
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(std::error_code(spawned, std::generic_category()));
  return {};
}

}  // namespace qel_render::platform::child_process
