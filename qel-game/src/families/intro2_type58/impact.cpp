/*
 * Resolves a particle hit on a type-58 actor by handing the shared walker-hit routine a descriptor
 * of this type: a table from running style and hit slot to callback, plus the checks, reselection,
 * owners and death it uses. In the playing world a hit first enters the shared ground routing with
 * a short-lived adapter. That adapter answers for allocation, receipt and custody, and its family
 * hit leads back to the plain entry point and so to the same descriptor.
 */
#include "qel_game/families/intro2_type58/impact.hpp"

#include <array>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/intro2_type58/behavior.hpp"
#include "qel_game/families/intro2_type58/live.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type58::impact {

namespace {

using intro2_type16::impact::PolicyRow;

constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
// Each row pairs a style's frame address with its callbacks for hit slots 0 to 2: 0x4C7738 gives R
// in any of them, the dying style 0x4C7ED0 gives 0. The array size is written out, so it must grow
// with a new row; a size larger than the list would leave a zeroed row for frame address 0.
constexpr std::array<PolicyRow, 9> ROWS = {{
    {0x4C7738, {R, R, R}}, {0x4C7B28, {R, R, R}}, {0x4C7B70, {R, R, R}}, {0x4C7A50, {R, R, R}},
    {0x4C7A98, {R, R, R}}, {0x4C7AE0, {0, 0, 0}}, {0x4C7ED0, {0, 0, 0}}, {0x4C7F18, {0, 0, 0}},
    {0x4C74F8, {0, 0, 0}},
}};
constexpr std::array<std::uint32_t, 1> KNOWN = {R};

}  // namespace

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return intro2_type16::impact::table_policy(ROWS, KNOWN, state, frame_address, hit_slot);
}

namespace {

// Type 58 chooses again with the furniture of the level it stands in.
std::expected<void, intro2_type16::WalkerBlock> reselect_on_hit(const WalkerHitContext& c, std::uint32_t id) {
  return behavior::reselect_in_level(c.store, id, c.cache, c.fx.random, true);
}

const intro2_type16::impact::WalkerHitFamily& hit_family() {
  using Death = intro2_type16::impact::WalkerHitFamily::Death;
  // Built once, on the first call, so the address of the owners is kept from then on and must stay
  // valid. The designated initialisers have to follow the declaration order of the struct's
  // fields.
  static const intro2_type16::impact::WalkerHitFamily FAMILY{
      .of_family = [](const entity::Entity& e) { return e.entity_type == TYPE58; },
      .metadata_first = true,
      .identity = [](const entity::EntityManager& m,
                     const entity::Entity& e) { return type58_manager_allocation_authenticates(m, e.id); },
      .metadata =
          [](const entity::EntityManager& m, const entity::Entity&) {
            // The size is tested before the index, so a store with too short a metadata table
            // fails the check instead of being read past its end.
            return TYPE58 < m.type_metadata.size() && native::authenticate_metadata(m.type_metadata[TYPE58]).has_value();
          },
      .policy = callback_policy,
      .reselect = reselect_on_hit,
      .owners = &live::hit_owners(),
      .cleans_up_capture = false,
      .death = Death::CommonDyingFeedback};
  return FAMILY;
}

}  // namespace

Intro2Type58ImpactOutcome apply_intro2_type58_particle_hit(const WalkerHitContext& context,
                                                         const world_fx::ParticleEntityImpact& hit) {
  return intro2_type16::impact::run(context, hit, hit_family());
}

}  // namespace qel_game::intro2_type58::impact

namespace qel_game::intro2_type58 {

namespace {

namespace sai = shared_actor_impact;
namespace gh = native_ground_actor::impact;

// Type 58 as the playing routing forwards its hits: its custody asked for
// first, the family's own hit with the playing world's deaths.
class PlayingType58 final : public gh::ForwardedFamily<sai::FamilyHitOutcome> {
 public:
  explicit PlayingType58(const sai::PlayingActorHitContext& context) : playing_(context) {}
  bool allocation_authenticates(const sai::ActorHitContext& c, std::uint32_t id) const override {
    const entity::Entity* e = c.store.find_entity(id);
    return e != nullptr && intro2_type58_allocation_authenticates(*e).first;
  }
  // The lease is the receipt; the opening scene's actor, born without one,
  // is flagged as needing no stamp.
  std::optional<gh::OwnerReceipt> receipt(const sai::ActorHitContext& c, std::uint32_t id) const override {
    const entity::Entity* e = c.store.find_entity(id);
    if (e == nullptr || !e->intro2_type58) return std::nullopt;
    const std::optional<ActorLease>& lease = e->intro2_type58->lease;
    if (!lease) return gh::OwnerReceipt{.flags = 1};
    // A lease that no longer matches still yields a receipt, but with the stamp false: both the
    // entity id and the store's present token for that id must agree. No receipt at all means the
    // actor or its type-58 state is absent.
    return gh::OwnerReceipt{.flags = 0,
                            .stamp_names_actor = lease->entity_id == id && lease->frame_token == c.store.actor_lease(id)};
  }
  bool custody_holds(const sai::ActorHitContext& c, std::uint32_t id) const override {
    return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(c.scheduler.owners, c.store, id);
  }
  sai::FamilyHitOutcome apply_family_hit(const sai::ActorHitContext&, const world_fx::ParticleEntityImpact& hit) override {
    // The context passed in is ignored; the walker context is rebuilt from the playing one kept at
    // construction.
    return sai::family_hit_outcome(impact::apply_intro2_type58_particle_hit(intro2_type16::impact::walker_hit_context(playing_), hit));
  }

 private:
  // Held by reference, so the playing context must outlive this object.
  const sai::PlayingActorHitContext& playing_;
};

}  // namespace

sai::FamilyHitOutcome apply_playing_type58_particle_hit(const sai::PlayingActorHitContext& context,
                                                        const world_fx::ParticleEntityImpact& hit) {
  PlayingType58 family(context);
  return gh::apply_shared_type58_particle_hit(sai::actor_hit_context(context), hit, family);
}

}  // namespace qel_game::intro2_type58
