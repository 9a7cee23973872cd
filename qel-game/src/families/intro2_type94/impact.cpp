/*
 * Turns a particle hit on a type-94 actor into a behaviour change by describing the type to the
 * shared walker hit code. The style's frame address and the hit slot pick a callback from a closed
 * table, and the family record supplies the checks, the forced reselection and the owners that go
 * with it.
 */
#include "qel_game/families/intro2_type94/impact.hpp"

#include <array>

#include "qel_game/families/intro2_type94/behavior.hpp"
#include "qel_game/families/intro2_type94/live.hpp"
#include "qel_game/families/intro2_type94/native.hpp"

namespace qel_game::intro2_type94::impact {

namespace {

using intro2_type16::impact::PolicyRow;

constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
constexpr std::uint32_t C = entity_behavior::CAPTURE_PEOPLE_CLEANUP_CALLBACK;
// Each row is keyed by a style's frame address and holds one callback for each of three hit slots.
// The row 0x4C8080, for example, names the clean-up in its outer two slots and 0 in the middle
// one.
constexpr std::array<PolicyRow, 14> ROWS = {{
    {0x4C7B28, {R, R, R}}, {0x4C7B70, {R, R, R}}, {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}},
    {0x4C7FF0, {R, R, R}}, {0x4C8038, {R, R, R}}, {0x4C8080, {C, 0, C}}, {0x4C80C8, {C, 0, C}},
    {0x4C8110, {C, 0, C}}, {0x4C8158, {C, 0, C}}, {0x4C7AE0, {0, 0, 0}}, {0x4C7ED0, {0, 0, 0}},
    {0x4C7F18, {0, 0, 0}}, {0x4C74F8, {0, 0, 0}},
}};
constexpr std::array<std::uint32_t, 2> KNOWN = {R, C};

}  // namespace

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return intro2_type16::impact::table_policy(ROWS, KNOWN, state, frame_address, hit_slot);
}

namespace {

const intro2_type16::impact::WalkerHitFamily& hit_family() {
  using Death = intro2_type16::impact::WalkerHitFamily::Death;
  // Built on the first call, so live::hit_owners() runs then and not during static initialisation,
  // whose order across source files is not fixed.
  static const intro2_type16::impact::WalkerHitFamily FAMILY{
      .of_family = [](const entity::Entity& e) { return e.entity_type == TYPE94; },
      .metadata_first = true,
      .identity = [](const entity::EntityManager&,
                     const entity::Entity& e) { return intro2_type94_allocation_authenticates(e); },
      .metadata =
          [](const entity::EntityManager& m, const entity::Entity&) {
            // The size test must come first, as it guards the index: a table of 94 entries ends at
            // index 93 and is refused, and 95 is the smallest that passes.
            return TYPE94 < m.type_metadata.size() && native::authenticate_metadata(m.type_metadata[TYPE94]).has_value();
          },
      .policy = callback_policy,
      .reselect = [](const WalkerHitContext& c,
                     std::uint32_t id) { return behavior::reselect(c.store, id, c.fx.random, true); },
      .owners = &live::hit_owners(),
      .cleans_up_capture = false,
      .death = Death::CommonDying};
  return FAMILY;
}

}  // namespace

Intro2Type94ImpactOutcome apply_intro2_type94_particle_hit(const WalkerHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit) {
  return intro2_type16::impact::run(context, hit, hit_family());
}

}  // namespace qel_game::intro2_type94::impact
