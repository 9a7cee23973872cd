#pragma once

// Pair bodies as the world holds them: the active-pair body of an entity, its
// world orientation, and the oriented narrow phase that runs one body's
// collision program against the other body's collision model. With them
// `classify_oriented_active_pair_contact` tells whether two entities touch by
// the rules of the active-pair pass, without changing anything.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "qel_formats/models/collision_program.hpp"
#include "qel_formats/models/variables.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/active_pair.hpp"

namespace qel_game::oriented_model_contact {

using active_pair::ActivePairBody;
using active_pair::ActivePairContact;
using active_pair::ActivePairError;

// A body's world orientation, row by row.
using PairOrientation = std::array<std::array<float, 3>, 3>;

// The entity's snapshot for pair work: its active model (2 × infected + dying
// when both bits are known, else slot 0) from the cache, its collision runtime
// state, state words and id, its raw position and velocity (the low 16 bits
// of each packed lane) and its mass.
ActivePairBody active_pair_body_from_entity(const entity::Entity& entity, const resource_cache::ResourceCache& cache);

// The same body as far as a classification reads it, of the subject or of
// the candidate: the active model, state words, id, raw position, recent
// relation and scan gate; its health, damage and motion are left unread.
ActivePairBody active_pair_screen_body(const entity::Entity& entity, const resource_cache::ResourceCache& cache);

// The entity's collision runtime state as a pair body carries it.
active_pair::CollisionRuntimeState pair_runtime_state(const entity::Entity& entity);

// The orientation from a heading in radians and pitch and roll angle words.
PairOrientation pair_orientation_from_angles(float heading, std::uint16_t pitch_word, std::uint16_t roll_word);

// The entity's world orientation: the stored basis while it keeps one (its
// frame is authored or published), else built from its heading and attitude
// words. Absent while the stored basis is not yet valid.
std::optional<PairOrientation> entity_pair_to_world(const entity::Entity& entity);

// One side of an oriented pair test.
struct OrientedPairSide {
  const ActivePairBody& body;
  std::optional<PairOrientation> orientation;
  qel_formats::models::VariableBanks variables{};
};

// Runs A's collision program against B's model, B standing at the frame's
// zero and A at its wrapped offset from B.
active_pair::NarrowPhaseResult oriented_model_pair_narrow_phase(const resource_cache::ResourceCache& cache,
                                                                const OrientedPairSide& a, const OrientedPairSide& b);

// The oracle of one classification: only the narrow phase, which keeps the
// contact it finds.
class OrientedPairContactClassifier {
 public:
  OrientedPairContactClassifier(const resource_cache::ResourceCache& cache, OrientedPairSide a, OrientedPairSide b)
      : cache_(cache), a_(std::move(a)), b_(std::move(b)) {}
  active_pair::NarrowPhaseResult narrow_phase();
  const std::optional<ActivePairContact>& captured() const { return captured_; }

 private:
  const resource_cache::ResourceCache& cache_;
  OrientedPairSide a_;
  OrientedPairSide b_;
  std::optional<ActivePairContact> captured_;
};

struct OrientedPairRequest {
  const entity::Entity& a;
  const entity::Entity& b;
  const ActivePairBody& prepared_a;  // gives A's active model, state word value and scan gate
  std::uint16_t animation_time = 0;
};

// The subject's body as a classification takes it: the entity's state word,
// id, place and recent relation as they stand, with the prepared body's
// active model, state word value and scan gate. The classification reads no
// more of a body (not its health, damage or motion), and this body holds
// no more.
ActivePairBody pair_subject_body(const entity::Entity& a, const ActivePairBody& prepared);

// No contact (nullopt), the contact, or the pass's error.
std::expected<std::optional<ActivePairContact>, ActivePairError> classify_oriented_active_pair_contact(
    const OrientedPairRequest& request, const resource_cache::ResourceCache& cache);

// Whether the native contact code hands an actor to the player's pair resolution.
bool player_adapter_admits(const entity::Entity& entity);
// The actor's live record when the player's pair resolution takes it.
const entity::Entity* player_adapter_visits(const entity::EntityManager& store, const entity::Entity& x);

}  // namespace qel_game::oriented_model_contact
