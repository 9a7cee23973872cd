#pragma once

// The bodies owned here that a peer's craft picks up and sets down: the
// owner checks what the carrier's machine says against the body's own
// state before anything changes, and tells once what it cannot carry out.

#include <optional>
#include <string>

#include "qel_game/network/events.hpp"
#include "qel_game/network_play/world_advance.hpp"

namespace qel_game::network_play {

// Why an attachment or a release named by a peer is not carried out here:
// none when the event is ignored silently (the body is gone, or its state
// says the event does not apply), else the refusal's text.
struct CustodyRefusal {
  std::string text;
  friend bool operator==(const CustodyRefusal&, const CustodyRefusal&) = default;
};

// Both report a refusal as held.
std::optional<CustodyRefusal> apply_peer_attach(NetworkWorldFrame& frame,
                                                const network::events::event::PeerAttach& attach);
std::optional<CustodyRefusal> apply_peer_release(NetworkWorldFrame& frame,
                                                 const network::events::event::PeerRelease& release);

}  // namespace qel_game::network_play
