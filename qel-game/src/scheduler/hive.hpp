#pragma once

// The hive component's frame: once per frame and hive, before the hive's own
// owner is ticked, the pass advances the hive's emitter (infection spread and
// trails, wake-up, particles), breeds the children of its birth rows, lets go
// of the children it is throwing out, and finishes the component. Whatever
// stops a hive on the way is not an error of the pass: it becomes a
// diagnostic line ("Hive<id>: ..."), printed once per run, and the hive keeps
// its state.
//
// The services of other subsystems that the frame calls (the live component's
// check, child construction and ejection, the component's finish, the
// infection writes) are reached through `HiveServices` and
// `infection_listeners::InfectionWriter`; the running game's services are
// `ShippedHiveServices` (hive_services.hpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_game/actors/entity_emitters.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::specialized_actor_task_production::hive {

// Why a hive's component could not run its frame.
struct AuthoredHiveInfectionBlock {
  enum class Kind : std::uint8_t {
    MissingTerrain,  // no terrain to write infection to; carries no id
    UnresolvedObjectiveState,
    UnauthenticatedHiveComponent,
    UnsupportedHiveComponent,
    UnresolvedHiveHealth,
    MissingAuthoredHiveHealth,
    HiveDeathContinuationRequired,
  };
  Kind kind = Kind::MissingTerrain;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const AuthoredHiveInfectionBlock&, const AuthoredHiveInfectionBlock&) = default;
};
std::string debug_text(const AuthoredHiveInfectionBlock& block);

// Why a birth row, a new child's ejection or an ejection slot was stopped;
// `block` is the refusal of the service that stopped it, in its debug form.
struct HiveBirthBlock {
  enum class Kind : std::uint8_t { Row, Ejection, EjectionTimer };
  Kind kind = Kind::Row;
  std::uint32_t index = 0;  // the row index, the child's handle or the slot index
  qel_core::DebugVerbatim block;
  friend bool operator==(const HiveBirthBlock&, const HiveBirthBlock&) = default;
};
std::string debug_text(const HiveBirthBlock& block);

std::string debug_text(const entity_emitters::HiveBirthDecodeError& error);

// A child born this frame, as the pass takes it over: the owner of its family.
struct HiveNativeBirth {
  SpecializedActorTaskOwner owner;
  friend bool operator==(const HiveNativeBirth&, const HiveNativeBirth&) = default;
};

// What child construction and ejection work with during one hive's births:
// the store, the level's data, the game tick and the world effects, and the
// children born so far.
struct HiveBirthManagerHost {
  entity::EntityManager& store;
  const resource_cache::ResourceCache& resource_cache;
  std::uint32_t tick = 0;
  world_fx::WorldFx& world_fx;
  std::vector<HiveNativeBirth> births;
};

// What child construction answers.
struct HiveChildOutcome {
  static constexpr std::uint32_t CHILD_CREATED = 34;
  static constexpr std::uint32_t NO_CHILD = 35;
  static constexpr std::uint32_t REFUSED = 36;  // the birth went too far to be tried again

  std::uint32_t code = NO_CHILD;    // any other code: a refusal of the birth
  std::uint32_t child_id = 0;       // CHILD_CREATED
  qel_core::DebugVerbatim refusal;  // any other code: the refusal in its debug form
  friend bool operator==(const HiveChildOutcome&, const HiveChildOutcome&) = default;
};

class HiveServices {
 public:
  virtual ~HiveServices() = default;

  // A live hive's component still runs the task and program its behaviour
  // was built with (`row`: the hive type's metadata, null when the store has
  // none for it).
  virtual bool live_component_authenticates(const entity::Entity& hive,
                                            const entity::EntityTypeRuntimeMetadata* row) const = 0;
  // Builds a child of birth kind `birth_kind` at the hive's raw position;
  // may add its born actors to `host.births`. The error is a birth block in
  // its debug form.
  virtual std::expected<HiveChildOutcome, qel_core::DebugVerbatim> construct_hive_child(HiveBirthManagerHost& host,
                                                                                        std::int32_t birth_kind,
                                                                                        std::uint64_t hive_position_raw,
                                                                                        std::uint8_t row_flag,
                                                                                        std::uint32_t hive_id) = 0;
  // Throws the new child `child_id` out of the hive through one of
  // `runtime`'s ejection slots. The error is the ejection's block in its debug form.
  virtual std::expected<void, qel_core::DebugVerbatim> eject(HiveBirthManagerHost& host,
                                                             entity_emitters::HiveBirthRuntime& runtime,
                                                             std::uint32_t hive_id, std::uint32_t child_id) = 0;
  // The component's end of frame (its growth and its sound).
  virtual void finish_authored_hive_component(entity::EntityManager& store, std::uint32_t hive_id,
                                              std::uint32_t frame_micros, bool out_of_view,
                                              world_fx::WorldFx& world_fx) = 0;
};

// The frame's view box: a hive outside it gives off no particles and posts no
// notification. Origin in raw units, half width and depth in world units.
struct HiveViewDetail {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int32_t origin_z = 0;
  std::int32_t slope_word = 0;
  std::int32_t half_width = 0;
  std::int32_t depth = 0;
};

// Whether a hive at `position_raw` lies outside the view box.
bool hive_out_of_view(const HiveViewDetail& view, std::uint64_t position_raw);

struct HiveContext {
  std::int32_t* hive_word = nullptr;  // the host's; must be given
  HiveViewDetail view;
};

struct HiveTickInputs {
  entity::EntityManager& store;
  std::uint32_t hive_id = 0;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  HiveContext hive_context;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;  // 20 ms ticks
  bool quiet = false;      // no gameplay feedback from hives
  std::uint8_t birth_row_selector = 0;
  HiveServices& services;
  infection_listeners::InfectionWriter& infection_writer;
};

struct HiveTickResult {
  std::vector<HiveNativeBirth> births;   // children born this frame, in birth order
  std::vector<std::string> diagnostics;  // lines for record_hive_diagnostics
  bool infection_changed = false;
};

// One frame of the hive `inputs.hive_id`: the first live entity of that id
// with a hive component; none gives the empty result.
HiveTickResult tick_hive_component(const HiveTickInputs& inputs);

}  // namespace qel_game::specialized_actor_task_production::hive
