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

// Tells the owners of the peer bodies in the local player's hold that the
// craft carries them (an `Attach` record each), and drops from the hold the
// ids of bodies that are gone, that another entity carries, or that are
// dying or in no state.
void send_peer_cargo_attachments(network::game::NetworkGame& game, entity::EntityManager& entities);

// Both report a refusal as held.
std::optional<CustodyRefusal> apply_peer_attach(NetworkWorldFrame& frame,
                                                const network::events::event::PeerAttach& attach);
std::optional<CustodyRefusal> apply_peer_release(NetworkWorldFrame& frame,
                                                 const network::events::event::PeerRelease& release);

// Notes the body that a peer's attach has just put on that peer's carrier.
void note_peer_custody(network::game::NetworkGame& game, const entity::EntityManager& entities,
                       const network::events::event::PeerAttach& attach);
// Every noted body whose carrier's copy is gone from this world comes down
// through a materialiser where it hangs; a body no longer carried by its
// noted carrier is forgotten. A body that cannot come down yet (told once
// as a kind 15 would be) stays noted and is tried again the next time.
void set_down_orphaned_cargo(network::game::NetworkGame& game, NetworkWorldFrame& frame);

}  // namespace qel_game::network_play
