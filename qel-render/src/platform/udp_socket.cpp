/*
 * Joins the four octets with dots and appends the port after a colon.
 */
#include "qel_render/platform/udp_socket.hpp"

#include <fmt/format.h>

namespace qel_render::platform::udp_socket {

std::string Address::text() const {
  return fmt::format("{}.{}.{}.{}:{}", octets[0], octets[1], octets[2], octets[3], port);
}

}  // namespace qel_render::platform::udp_socket
