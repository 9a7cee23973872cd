/*
 * Moves a body that lost its carrier onto a newly built materialiser on the ground below. The
 * release is only planned at first and is committed once the materialiser exists, so a failed
 * build leaves it uncommitted. Then the relation's owner is checked, both entities are rewired and
 * the delivery link is placed last. Ordinary refusals return a reason, while a broken internal
 * expectation ends in a fatal stop. The builder is passed in, so construction can be replaced.
 */
#include "qel_game/population/class0_parent_gone_drop.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::cargo_runtime {

namespace {

namespace c0 = class0_actor;

// The materialiser of the store's own type-93 record, drawing from the
// world's generator.
class StoreType93Materialisers final : public Type93MaterialiserBuilder {
 public:
  std::optional<std::uint32_t> construct(EntityManager& store, std::uint64_t point_raw,
                                         const qel_formats::terrain::TerrainGrid& terrain,
                                         world_fx::WorldFx& world_fx) const override {
    const std::optional<MaterialiserRecord> built =
        type93_materialiser::construct_type93_materialiser(store, point_raw, terrain, world_fx.random);
    if (!built) return std::nullopt;
    // Only the id is passed on; the drop makes its own record for the link.
    return built->entity_id;
  }
};

// These masks apply to state_flags, where known_mask tells which bits of value can be relied on.
constexpr std::uint32_t PGD_ATTACHED = 0x1000;
constexpr std::uint32_t PGD_DETAILED_SOUND = 0x800;
constexpr std::uint32_t PGD_MODEL_SELECT = 0x6000;
constexpr std::uint32_t PGD_ENVIRONMENT = 0x40000;
constexpr std::uint32_t PGD_DELIVERY_KIND = 2;

}  // namespace

const Type93MaterialiserBuilder& shipped_type93_materialiser_builder() {
  // Created on the first call and kept until the program ends, so the reference stays valid. The
  // class has no fields, so callers share no state.
  static const StoreType93Materialisers SHIPPED;
  return SHIPPED;
}

// The reasons are string literals, so a caller may keep the returned view.
std::expected<std::uint32_t, std::string_view> drop_class0_body_whose_parent_is_gone(
    EntityManager& store, std::uint32_t body_id, const qel_formats::terrain::TerrainGrid& terrain,
    world_fx::WorldFx& world_fx, const Type93MaterialiserBuilder& materialisers) {
  // 1. and 2. A release where it hangs.
  c0::Class0Result<c0::cargo::Class0ReleasePlan> plan = c0::cargo::prepare_peer_release(store, body_id, terrain);
  if (!plan) return std::unexpected("FUN_004180F0's release");
  const Entity* body = store.find_entity(body_id);
  if (body == nullptr) return std::unexpected("the body");
  // 3. The materialiser on the ground below it.
  RawPosition below = RawPosition::from_packed(body->position_raw());
  // Only the height changes; x and z stay, which puts the point straight under the body.
  below.y = terrain.bilinear_height_raw(below.x, below.z);
  const std::optional<std::uint32_t> built = materialisers.construct(store, below.packed(), terrain, world_fx);
  if (!built) return std::unexpected("FUN_004180F0's Type93");
  const std::uint32_t m = *built;
  // 4. and 5. Released, the body may go onto it.
  c0::cargo::commit_release(store, std::move(*plan), world_fx.random);
  const c0::Class0Result<Class0ActorOwner> relation = c0::cargo::relation_owner(store, body_id, m);
  if (!relation) return std::unexpected("FUN_00408F00's attach");
  // Looked up again because the store has been passed on for changes since the first lookup.
  Entity& b = *store.find_entity(body_id);
  // The body must be free: no carrier, and the attached bit known to be clear. A 0 in value is not
  // enough when known_mask lacks the bit.
  if (b.carrier_id || (b.state_flags.known_mask & PGD_ATTACHED) == 0 || (b.state_flags.value & PGD_ATTACHED) != 0) {
    return std::unexpected("FUN_00408F00's attach");
  }
  // 6. Nothing else touched it in between.
  if (c0::live::adopt(store, body_id) != *relation) qel_core::fatal_stop("class0 parent-gone drop owner");
  // 7. The materialiser holds the body and shows its model.
  Entity& materialiser = *store.find_entity(m);
  // One slot, taken by the body at once, so this hold is full from the start.
  materialiser.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      sub_j_attachment::SubJAttachmentRuntime{.ids = {body_id}, .authored_slots = 1, .capacity = 1, .reserved_word = 0});
  c0::set_state_bit(b.state_flags, PGD_ATTACHED);
  // The hold's ids, this carrier and the handle below describe the same relation and must agree.
  b.carrier_id = m;
  b.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(m);
  c0::clear_state_bit(b.state_flags, PGD_DETAILED_SOUND);
  c0::clear_state_bit(materialiser.state_flags, PGD_DETAILED_SOUND);
  // Both bits must be known, or the slot below would be chosen from an unreliable value.
  if ((b.state_flags.known_mask & PGD_MODEL_SELECT) != PGD_MODEL_SELECT) {
    qel_core::fatal_stop("internal error: entered unreachable code: prepared cargo callback model");
  }
  // Gives 0 to 3: 0x2000 alone selects slot 2, 0x4000 alone slot 1, both together slot 3.
  const std::size_t slot = ((b.state_flags.value & 0x2000) != 0 ? 2 : 0) + ((b.state_flags.value & 0x4000) != 0 ? 1 : 0);
  const std::optional<std::uint16_t> model = b.model_slots[slot];
  // The model fills slots 0 and 2, the ones selected while 0x4000 is clear. If the body's slot is
  // empty, all four stay empty.
  materialiser.model_slots = {model, std::nullopt, model, std::nullopt};
  materialiser.active_model = model;
  c0::clear_state_bit(b.state_flags, PGD_ENVIRONMENT);
  // 8. Its delivery down to the ground.
  if (!place_materialiser_link(store, body_id, MaterialiserRecord{m, 0, store.actor_lease(m)}, below.packed(),
                               PGD_DELIVERY_KIND)) {
    return std::unexpected("FUN_00408F00's attach");
  }
  return m;
}

}  // namespace qel_game::entity::cargo_runtime
