#include "qel_render/platform/process.hpp"

namespace qel_render::platform::process {

// A POSIX process inherits its standard streams and has no DPI awareness switch.
void prepare_process() {}

}  // namespace qel_render::platform::process
