#pragma once

// Running another program as a helper: its input handed over whole, its
// output read back whole.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qel_render::platform::child_process {

// The program `name` from the operating system's own program folders (never
// from the search path, which the user's environment could point anywhere).
std::optional<std::filesystem::path> system_program(std::string_view name);

// Runs `program` with `args` and waits for it: `input` is written into its
// standard input, which is then closed; its standard output is read to its
// end and returned; its standard error goes to the null device. A program
// that cannot be started, or an input it stops reading, is an error.
std::expected<std::string, std::error_code> run(const std::filesystem::path& program, std::span<const std::string> args,
                                                std::string_view input);

// Starts `program` with `args` in the working folder `folder` and lets it run
// on its own: nothing waits for it, and it keeps this process's standard
// streams. The error is why it could not be started (a program that cannot be
// run at all counts).
std::expected<void, std::error_code> start_detached(const std::filesystem::path& program,
                                                    std::span<const std::string> args,
                                                    const std::filesystem::path& folder);

}  // namespace qel_render::platform::child_process
