#pragma once

// What the crash log needs from the operating system: a handler for native
// crashes, the thread's name as a crash log gives it, a backtrace, and a few
// calls that are safe inside a crash handler (they neither allocate nor take
// locks).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel_render::platform::crash_hooks {

// A native crash in the words crash logs use: the 32-bit exception code of the
// kind of fault (0xC0000005 for a bad memory access), the address of the
// instruction that failed and, for a bad memory access the system could
// describe, what was done to which address.
struct NativeCrash {
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  bool has_access = false;
  // 0 reading, 1 writing, 8 executing, anything else accessing.
  std::uint32_t access_kind = 0xFF;
  std::uint64_t access_address = 0;
};

inline constexpr std::uint32_t ACCESS_VIOLATION = 0xC0000005;

// Runs on the crashing thread, on a stack of its own; it may only use the
// calls below and memory prepared beforehand. After it returns, the process
// ends the way the crash would have ended it.
using NativeHandler = void (*)(const NativeCrash& crash);

// Installs `handler` for the process's fatal signals. False when the system
// refused.
bool install_native_handler(NativeHandler handler);

// The calling thread's name for a crash log: "main" for the process's main
// thread, else the name it was given, else "unnamed". Writes at most
// `capacity` bytes and gives their number; safe in a crash handler.
std::size_t thread_label(char* out, std::size_t capacity) noexcept;
std::string thread_label();

// A backtrace of the calling thread, one frame a line.
std::string backtrace();

// Writes all of `bytes` (retrying interrupted and partial writes) to the
// process's standard error, or to a file opened with `open_new`.
bool write_stderr(std::string_view bytes) noexcept;
// Creates `path` (a NUL-terminated text) for writing; -1 when it exists or
// cannot be made. `exists` tells the two apart.
int open_new(const char* path, bool& exists) noexcept;
bool write_file(int file, std::string_view bytes) noexcept;
bool close_file(int file) noexcept;
// Makes the folder `path` (its parent must exist); false when it cannot.
bool make_folder(const char* path) noexcept;

// The local wall-clock time, with the offset from universal time as it was
// when `refresh_local_offset` last ran.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
void refresh_local_offset();
LocalTime local_now() noexcept;

}  // namespace qel_render::platform::crash_hooks
