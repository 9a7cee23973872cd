#pragma once

// The task graphs a flyer's three slots may hold, as far as the flyers of
// types 15, 39, 87 and 108 fly them (aimless, acquiring, pursuing), and the
// adoption that makes a scheduler owner once a published graph is recognised. The
// graphs of types 14 and 41 are theirs: until they are flown no such flyer
// is adopted.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers {

// The behaviour styles the common graphs run, by their routine identities.
inline constexpr std::uint32_t AIMLESS_STYLE = 0x4C7930;
inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;

// Whether the caller has already authenticated the flyer's identity with
// `body` this frame, on the flyer as it still stands: then the graph checks
// do not check it again.
enum class FlyerIdentity : std::uint8_t { Unchecked, Authenticated };

bool intro2_flyer_aimless_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                              FlyerIdentity identity = FlyerIdentity::Unchecked);
bool intro2_flyer_acquiring_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                                FlyerIdentity identity = FlyerIdentity::Unchecked);
bool intro2_flyer_pursuing_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                               FlyerIdentity identity = FlyerIdentity::Unchecked);

// The flyer's target while it pursues: the target its context names.
std::optional<std::uint32_t> flyer_context_target(const entity::Entity& entity);

// Refused adoption: the entity's id.
struct FlyerAdoptionRefused {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const FlyerAdoptionRefused&, const FlyerAdoptionRefused&) = default;
};

// The adoption of a flyer whose slots hold a known graph, tried in the order
// acquiring, pursuing, aimless.
std::expected<FlyerAdoption, FlyerAdoptionRefused> adopt_published(const entity::Entity& entity, const FlyerBody* body);

// An unparked adoption still stands for the flyer at a completed boundary:
// adoption gives it again, and no task of the flyer is in its callback.
bool matches_completed_entity(const FlyerAdoption& owner, bool parked, const entity::Entity& entity,
                              const FlyerBody* body);

}  // namespace qel_game::intro2_flyers
