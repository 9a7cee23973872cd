/*
 * Turns fatal signals into a NativeCrash for one registered handler and supplies the calls a crash
 * log is written with. Installation does the preparatory work in advance: it stores the handler,
 * caches the local time offset and sets up a separate signal stack. When a signal arrives,
 * on_fatal_signal describes it, runs the handler for the first crash only, and then lets the
 * default action end the process. State shared with the signal handler is held in atomics, apart
 * from the process name, which is read during static initialisation.
 */
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "qel_render/platform/crash_hooks.hpp"

namespace qel_render::platform::crash_hooks {

namespace {

std::atomic<NativeHandler> native_handler{nullptr};
// Set by the first crashing thread; a second crash goes straight to the
// system's own handling.
std::atomic<bool> crashing{false};
// The process's own name, which threads nobody named inherit.
char process_name[17] = {};
std::atomic<long> local_offset_seconds{0};

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Signals without an entry keep their number in the low bits: signal 6 would give 0xE0000006.
std::uint32_t exception_code(int signal) {
  switch (signal) {
    case SIGSEGV:
      return ACCESS_VIOLATION;
    case SIGBUS:
      return 0xC0000006;  // in-page error
    case SIGILL:
      return 0xC000001D;  // illegal instruction
    case SIGFPE:
      return 0xC0000094;  // integer division by zero
    default:
      return 0xE0000000u | static_cast<std::uint32_t>(signal);
  }
}

NativeCrash describe(int signal, const siginfo_t* info, const void* context) {
  NativeCrash crash;
  crash.code = exception_code(signal);
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc) crash.address = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc) crash.address = uc->uc_mcontext.pc;
#endif
  // Only a fault the kernel raised (not a signal some process sent) has an
  // address that was accessed.
  if (info && info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS)) {
    crash.has_access = true;
    crash.access_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    crash.access_kind = 0xFF;
#if defined(__x86_64__)
    if (uc) {
      // These are the page-fault error bits of x86: 0x10 marks an instruction fetch and 0x2 a
      // write. An error of 0x14 gives 8, 0x6 gives 1 and 0x4 gives 0. Other processors keep the
      // kind at 0xFF.
      const auto error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
      crash.access_kind = (error & 0x10) != 0 ? 8 : (error & 0x2) != 0 ? 1 : 0;
    }
#endif
  }
  return crash;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // The exchange lets exactly one crash through. If the handler itself crashes, the second entry
  // skips it and goes on to the default action instead of recursing.
  if (!crashing.exchange(true)) {
    if (NativeHandler handler = native_handler.load()) handler(describe(signal, info, context));
  }
  // The system's own handling: the signal again, now with its default action,
  // delivered as soon as this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  errno = saved_errno;
}

// On Linux the main thread's id equals the process id.
bool is_main_thread() noexcept { return syscall(SYS_gettid) == getpid(); }

// Writes no terminating NUL; the returned count is the only mark of where the text ends.
std::size_t copy_text(char* out, std::size_t capacity, const char* text) noexcept {
  std::size_t n = 0;
  while (text[n] != '\0' && n < capacity) {
    out[n] = text[n];
    ++n;
  }
  return n;
}

void read_process_name() {
  if (std::FILE* file = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(process_name, sizeof process_name, file)) {
      // The kernel ends the name with a newline, which must go or the comparison in thread_label
      // would never match.
      process_name[std::strcspn(process_name, "\n")] = '\0';
    }
    std::fclose(file);
  }
}

// Threads nobody named carry the process's name; read it before any crash.
[[maybe_unused]] const bool process_name_read = (read_process_name(), true);

}  // namespace

bool install_native_handler(NativeHandler handler) {
  // localtime_r may take locks, so the offset is worked out here, and local_now only has to add
  // it.
  refresh_local_offset();
  // Stored before the signals are redirected, so a crash during installation already finds its
  // handler.
  native_handler.store(handler);
  // A stack of its own, so that a crash from running out of stack can still
  // be written down. It lasts as long as the process.
  static const std::size_t stack_size = 256 * 1024;
  static char* const stack = new char[stack_size];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = stack_size;
  if (sigaltstack(&alternate, nullptr) != 0) return false;
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  bool all = true;
  // sigaction stands before the && so that one refusal does not keep the remaining signals from
  // being set up.
  for (int signal : FATAL_SIGNALS) all = sigaction(signal, &action, nullptr) == 0 && all;
  return all;
}

std::size_t thread_label(char* out, std::size_t capacity) noexcept {
  if (is_main_thread()) return copy_text(out, capacity, "main");
  char name[17] = {};
  // A name equal to the process's counts as inherited, so a thread deliberately given that same
  // name is also labelled "unnamed".
  if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0' && std::strcmp(name, process_name) != 0) {
    return copy_text(out, capacity, name);
  }
  return copy_text(out, capacity, "unnamed");
}

std::string thread_label() {
  char buffer[32];
  return std::string(buffer, thread_label(buffer, sizeof buffer));
}

std::string backtrace() {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  // The strings share one allocation with the pointer array, so a single free releases them all.
  // The result is null when memory runs out, and the raw addresses are printed instead.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%4d: ", i);
    out += line;
    if (symbols) {
      out += symbols.get()[i];
    } else {
      std::snprintf(line, sizeof line, "%p", frames[i]);
      out += line;
    }
    out += '\n';
  }
  return out;
}

bool write_file(int file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a partial write only the remainder is tried again: if 4 of 10 bytes were taken, the
    // next write starts at the fifth.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_stderr(std::string_view bytes) noexcept { return write_file(STDERR_FILENO, bytes); }

int open_new(const char* path, bool& exists) noexcept {
  // O_CREAT with O_EXCL makes the check and the creation one step, so an existing file is never
  // opened or truncated.
  const int file = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  exists = file < 0 && errno == EEXIST;
  return file;
}

bool close_file(int file) noexcept { return ::close(file) == 0; }

bool make_folder(const char* path) noexcept { return ::mkdir(path, 0755) == 0 || errno == EEXIST; }

void refresh_local_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) local_offset_seconds.store(local.tm_gmtoff);
}

LocalTime local_now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = static_cast<long long>(now.tv_sec) + local_offset_seconds.load();
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a correction: -1 second gives day 0 and
  // rest -1, which becomes day -1 and rest 86399, that is 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year),        static_cast<int>(month),          static_cast<int>(day),
          static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

}  // namespace qel_render::platform::crash_hooks
