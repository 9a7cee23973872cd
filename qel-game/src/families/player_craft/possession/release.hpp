#pragma once

// The end of a possession: the body gets its own behaviour back (its owner
// again when it lives, a dying owner when it dies, none while it still
// carries a captured body), and the mind ball is born at the body to fly back
// into the player's craft. Neither half stops the game: each ends in its
// outcome or in the text of what went wrong, and both land in `Released`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/possession/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::possession::live {

inline constexpr std::uint32_t MIND_BALL_TYPE = 98;
// State bit 14: the body is dying.
inline constexpr std::uint32_t POSSESSED_DYING_BIT = 1u << 14;

struct ReleaseContext {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx& fx;
  std::uint32_t now = 0;  // in the unit of the entities' last-hit tick
};

// How a released body takes up its own behaviour again, by the families that
// own type-17 bodies. Each answers none when the body has its owner, else the
// failure's text.
class ReleasedBodyOwners {
 public:
  virtual ~ReleasedBodyOwners() = default;
  // A dying body: the opening world's common dying (`allocation_checked`) or
  // the type-17 common dying.
  virtual std::optional<std::string> dying(ReleaseContext& context, const Possession& possession) = 0;
  // A living body: the opening world's type-17 re-adoption or the type-17
  // reselection.
  virtual std::optional<std::string> living(ReleaseContext& context, const Possession& possession) = 0;
};

// The owners this game has for released type-17 bodies: none yet. A released
// body stays without an owner and says so.
class NoReleasedBodyOwners final : public ReleasedBodyOwners {
 public:
  std::optional<std::string> dying(ReleaseContext&, const Possession&) override;
  std::optional<std::string> living(ReleaseContext&, const Possession&) override;
};
ReleasedBodyOwners& no_released_body_owners();

inline constexpr const char* HELD_RELEASE_TEXT =
    "held: the released body still carries its captured body; its own behavior with a full hold (FUN_0040AC60) is "
    "not ported, so it stays without an owner";

// Why the mind ball was not born: "Metadata", "Terrain", "Selection", "Allocation".
enum class MindBallBlock : std::uint8_t { Metadata, Terrain, Selection, Allocation };
std::string debug_text(MindBallBlock block);

// The mind ball, born where `body` stands: its id.
std::variant<std::uint32_t, MindBallBlock> bear_mind_ball(ReleaseContext& context,
                                                          const resource_cache::ResourceCache& cache,
                                                          std::uint32_t body);

Released release(ReleaseContext& context, const resource_cache::ResourceCache& cache, const Possession& possession,
                 ReleasedBodyOwners& owners = no_released_body_owners());

}  // namespace qel_game::possession::live
