#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel_render::platform::thread {

// The longest thread name the operating system keeps, in bytes.
std::size_t max_name_length();

// `name` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cut_name(std::string_view name, std::size_t limit);

// Names the calling thread, cut to what the operating system keeps (logs go on
// using the full name). False when the system refused the name.
bool set_current_name(std::string_view name);

// The calling thread's name as the operating system holds it.
std::string current_name();

// How many processors the calling thread may run on (a process started under
// `taskset` or in a container may have fewer than the machine); at least 1.
std::size_t usable_cores();

}  // namespace qel_render::platform::thread
