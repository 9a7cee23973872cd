#pragma once

// A particle's hit on an entity, as a gameplay level's entity handler routes
// it: a hit without damage changes nothing; a peer's craft or copy takes the
// peer routes (its owner applies the damage); a local actor's hit is offered
// to the hit rules of the actor families in a fixed order, the first that
// takes it usually ending the routing.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/hits/playing_hits/contact_dispatch.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::playing_hits {

// What one hit rule made of the hit.
struct HitAnswer {
  enum class Kind : std::uint8_t { Declined, Taken, Blocked };
  Kind kind = Kind::Declined;
  std::string text{};
};

// The end of a peer route.
struct PeerNotTaken {};
struct PeerHandled {
  std::int32_t damage = 0;
};
struct PeerHeld {
  std::string reason;
};
using PeerRouteEnd = std::variant<PeerNotTaken, PeerHandled, PeerHeld>;

// The local routing's steps, in the order they are offered.
enum class HitStep : std::uint8_t {
  CleansingVehicle = 1,
  PlayerModelSwitch,
  PlayerStaticRoute,
  PlayingActor,
  Type9Infecting,  // with the infected-model bit first
  Type17Primary,
  Type47Impact,
  Type47Reaction,
  // step 9 has no handler: the hit lacks its damage provenance
  Type47CheckedDamage = 10,
  PlayerReaction,
  PlayerCheckedDamage,
  Type9CheckedDamage,
  BaseFactoryDamage,
};

// The hit rules and peer routes the routing goes through; an implementation
// hands each the frame's hit context, player context or entity store.
class ImpactHandlers {
 public:
  virtual ~ImpactHandlers() = default;
  virtual bool is_peer_craft(std::uint32_t target) const = 0;
  virtual bool carries_network_body(std::uint32_t target) const = 0;
  virtual PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact& impact) = 0;
  virtual PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact& impact) = 0;
  virtual void report_held(const std::string& text) = 0;
  // `record`: the damage the hit delivers, when its provenance holds.
  virtual HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact& impact,
                          const std::optional<world_fx::DamageDeliveryRecord>& record) = 0;
};

// How much of the snapshot the answer rebuilds.
enum class ImpactRefresh : std::uint8_t {
  ListsOnly,  // velocities and collision descriptors; the host keeps its models
  Full,       // the collision models too
};

struct ImpactRouting {
  ImpactRefresh refresh = ImpactRefresh::ListsOnly;
  std::vector<HitStep> taken{};  // the steps whose handler took the hit, in order
  std::vector<ContactLine> lines{};
};

struct ImpactRoutingInputs {
  ImpactHandlers& handlers;
  bool infecting_routine = false;  // the particle class's update routine is the infecting one
  // False: only the lines printed whatever the verbose setting are written;
  // the others would be dropped unread, and a frame's hits would pay for them.
  bool verbose_lines = true;
};

ImpactRouting route_particle_impact(const ImpactRoutingInputs& inputs, const world_fx::ParticleEntityImpact& impact);

// The impulse a knock-back gets from a packet: its amounts on channels 1 and 2.
std::int32_t impact_impulse(const damage::DamagePacket& packet);

}  // namespace qel_game::playing_hits
