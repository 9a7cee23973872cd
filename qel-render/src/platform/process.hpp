#pragma once

namespace qel_render::platform::process {

// Makes the process DPI aware and lets the standard streams reach the console
// the program was started from, keeping any redirection the caller made.
// Where the operating system already does both (POSIX), it does nothing.
void prepare_process();

}  // namespace qel_render::platform::process
