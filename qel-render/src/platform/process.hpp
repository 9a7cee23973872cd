#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qel_render::platform::process {

// Makes the process DPI aware and lets the standard streams reach the console
// the program was started from, keeping any redirection the caller made. A
// standard stream that is closed is opened on the null device. Where there is
// no desktop session bus, none is started for the program. Runs first, before
// any thread starts.
void prepare_process();

// The running process's numeric id.
std::uint32_t id();

// The absolute path of the running program's own executable file.
std::expected<std::filesystem::path, std::error_code> executable_path();

// The operating system and the processor family this program was built for,
// in the words reports use ("linux", "windows"; "x86_64", "aarch64").
std::string_view os_name();
std::string_view cpu_family();

// Ends the process at once, the way a power cut or a forced kill would: no
// handlers run, no buffer is flushed, no file is closed in order.
[[noreturn]] void kill_now();

}  // namespace qel_render::platform::process
