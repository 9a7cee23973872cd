#include "qel_core/fatal.hpp"

namespace qel_core {

void fatal_stop(std::string_view message) { throw FatalStop(std::string(message)); }

}  // namespace qel_core
