#pragma once

// A pursuing type-13 gunner shoots at its target: once a frame its aim task
// ages by the frame's whole milliseconds (it lives 5,000 ms), and while the
// gunner is in detailed view the shared aim-and-fire emitter machine runs one
// frame, its questions answered from the world and its shots queued in the
// gunner's aim runtime for the shot drain.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type13 {

inline constexpr std::uint8_t AIM_RAN = 17;
inline constexpr std::uint32_t AIM_LIFETIME_MS = 5000;

enum class Type13AimInvalidTarget : std::uint8_t { Missing = 1, ZeroStateFlags = 2, Dying = 3 };

struct Type13AimTickOutcome {
  enum class Resolution : std::uint8_t { Continue, LifetimeExpired, TaggedInvalidTarget, ReturnGenericEmitterResult };
  std::uint8_t block = AIM_RAN;  // a block code of the aim, 17 when it ran
  Resolution resolution = Resolution::Continue;
  Type13AimInvalidTarget invalid_target = Type13AimInvalidTarget::Missing;
  std::uint32_t elapsed_ms = 0;
  bool lifetime_due = false;  // the task's time passed 5,000 ms
  std::uint32_t shots_appended = 0;

  static Type13AimTickOutcome blocked(std::uint8_t code) {
    Type13AimTickOutcome o;
    o.block = code;
    return o;
  }
  bool ran() const { return block == AIM_RAN; }
  // The aim asks its owner for a new behaviour.
  bool owner_transition() const {
    return ran() && (resolution == Resolution::LifetimeExpired || resolution == Resolution::TaggedInvalidTarget);
  }
  friend constexpr bool operator==(const Type13AimTickOutcome&, const Type13AimTickOutcome&) = default;
};

// 17, or 3 (not the pursuing gunner of its aim) or 4 (its aim task not at
// rest as expected).
std::uint8_t authenticate_intro2_type13_aim_owner(const entity::Entity& gunner, bool in_callback);

struct Type13AimRuntime;
// The runtime holds the type's descriptor, empty optional slots, the shot
// pair (10, 75) and zero reserved words.
bool is_exact_runtime_shape(const Type13AimRuntime& runtime);

// Faults planted inside the aim's callback, where no state of the world
// leads the shared machine astray: the aim runtime taken away at the first
// question, the questions checked against another shooter's lease, an
// answer the machine does not take, the aim task retired before its visit
// closes, a question about an entity that is neither the shooter nor its
// target. The game plants none.
struct Type13AimFaults {
  bool stray_question = false;
  bool runtime_taken = false;
  bool foreign_lease = false;
  bool answer_refused = false;
  bool task_retired = false;
};

// One frame of the gunner's aim: `mode` 0 aims, any other only ages the task.
Type13AimTickOutcome tick_intro2_type13_aim(std::uint8_t mode, entity::EntityManager& store, world_fx::WorldFx* effects,
                                            std::uint32_t gunner_id, std::uint32_t elapsed_micros,
                                            const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                                            qel_formats::world_random::WorldRandom& random,
                                            const Type13AimFaults& faults = {});

}  // namespace qel_game::intro2_type13
