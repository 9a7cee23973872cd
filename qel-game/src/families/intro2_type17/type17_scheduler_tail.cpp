/*
 * Plans and then carries out the changes to a dying body's owner link and to the person in its
 * slot. The preflight functions take the manager as const, work from state words that pair each
 * value with a mask of known bits, and answer with a Block where a bit they depend on is unknown.
 * Their plan goes first to the relation commit, which may move the body, clear its carrier or
 * create a materialiser, and later to the carried commit, which edits the body's list and places
 * the child. The commits look entities up by id again, since a plan holds no entity pointers.
 */
#include "qel_game/families/intro2_type17/type17_scheduler_tail.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/population/raw_position.hpp"

namespace qel_game::type17_common_dying_production {

namespace {

namespace ecs = entity_collision_state;
namespace t93 = entity::type93_materialiser;
using Block = Type17CommonDyingProductionBlock;
using BKind = Block::Kind;
using Kind = Type17RelationKind;

constexpr std::uint32_t OWNER_REMOTE = 0x80000000u;
constexpr std::uint32_t CHILD_DYING = 0x4000;
// Read on a carried child to tell a slot passenger from one riding along, and set on the body
// itself when its owner has let it go.
constexpr std::uint32_t HELD_IN_SLOT_BIT = 0x800;
constexpr std::uint32_t OWNED_RELATION = OWNER_REMOTE | RELATION_BIT;
constexpr std::uint32_t REMOTE_OWNER_JUMP = 0x20;
// The type's one carrying slot: word 1, then x 0, y 10 and z 110.
constexpr ecs::SubJAttachmentSlot TYPE17_CARRY_SLOT{1, {0, 0, 10, 0, 110, 0}};
// Must agree with TYPE17_CARRY_SLOT. The plan checks the descriptor against that slot but takes
// the release offset from here, so changing one alone would set the person down away from the
// slot.
constexpr std::array<std::int16_t, 3> TYPE17_CARRY_OFFSET{0, 10, 110};

std::unexpected<Block> refuse(BKind kind, std::uint64_t actual = 0) { return std::unexpected(Block{kind, actual}); }

// The materialiser for a relation whose owner is gone (or was never
// recorded), as the materialiser's preflight plans it; a refusal blocks the
// frame with the preflight's reason.
std::expected<Type17MaterialiserPlan, Block> plan_materialiser(const entity::EntityManager& manager,
                                                                const entity::Entity& body,
                                                                std::optional<std::uint32_t> lost_owner,
                                                                const qel_formats::terrain::TerrainGrid* terrain) {
  // Checked here and not at the start of the plan, so a body that needs no materialiser can be
  // planned without terrain.
  if (terrain == nullptr) return refuse(BKind::Type93Materialiser, MATERIALISER_WITHOUT_GROUND);
  // Presence travels apart from the id: a relation with no recorded owner is passed as 0 and 0,
  // which stays distinct from a lost owner whose id is 0.
  auto planned = t93::preflight_type17_missing_relation_materialiser(manager, body.id, lost_owner ? 1 : 0,
                                                                     lost_owner.value_or(0), *terrain);
  if (!planned) return refuse(BKind::Type93Materialiser, static_cast<std::uint64_t>(planned.error().kind));
  return *planned;
}

// Takes one signed 16-bit coordinate out of a packed position: x at shift 0, y at 16, z at 32. A
// lane of 0xFFF0 comes back as -16, so offsets are added to a signed number.
std::int16_t raw_lane(std::uint64_t raw, int shift) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw >> shift));
}

}  // namespace

// Gives the word as a value and known-mask pair, and in the cases that change it trims the value
// to bits the new mask calls known. Only the ReleasedFromOwner commit stores this result as it is;
// the remote and materialiser commits build their own words on the live state, so a change here
// has to be weighed against them too.
ecs::RetailStateWord type17_relation_state_after(Type17RelationKind kind, ecs::RetailStateWord word) {
  const std::uint32_t v = word.value;
  const std::uint32_t m = word.known_mask;
  switch (kind) {
    case Kind::MaterialiserWithoutOwner:
    case Kind::MaterialiserForLostOwner:
      // The two constants are complements: the bits that 0xDFFAE7FF clears are those of
      // 0x20051800, which become known even if they were not before. RELATION_BIT is put back
      // after the clearing, so the order of the two operations matters.
      return {((v & m & 0xDFFAE7FFu) | RELATION_BIT) & (m | 0x20051800u), m | 0x20051800u};
    case Kind::Unattached:
    case Kind::HeldByOwner:
      return word;
    case Kind::ReleasedFromOwner:
      // Clears 0x20011800, then sets the held bit again. With every bit known, a word of 0x1000
      // becomes 0x800.
      return {((v & 0xDFFEE7FFu) | HELD_IN_SLOT_BIT) & (m | 0x20001800u), m | 0x20011800u};
    case Kind::RemoteOwner:
      return {(v & m) | REMOTE_OWNER_JUMP, m | REMOTE_OWNER_JUMP};
  }
  return word;
}

std::expected<PreflightedType17DirectAttachmentTail, Block> preflight_type17_direct_attachments(
    const entity::EntityManager& manager, std::uint32_t body_id, std::span<const std::uint32_t> ids,
    const std::array<std::int16_t, 3>& slot_offset) {
  PreflightedType17DirectAttachmentTail tail;
  // An empty tail is a success with nothing to release. The same answer covers a child id that no
  // longer names an entity and a child that is itself dying.
  if (ids.empty()) return tail;
  // Only the first id is looked at. The scheduler plan calls this after refusing lists of two or
  // more, so nobody is skipped there; another caller must keep to that limit.
  const std::uint32_t child_id = ids.front();
  if (child_id == body_id) return refuse(BKind::DirectAttachmentSelfReference, child_id);
  const entity::Entity* child = manager.find_entity(child_id);
  if (child == nullptr) return tail;
  const ecs::RetailStateWord word = child->state_flags;
  // The mask is tested before the value, because a clear bit that is not known proves nothing
  // about the child.
  if ((word.known_mask & CHILD_DYING) == 0) return refuse(BKind::UnresolvedDirectAttachmentState, child_id);
  if ((word.value & CHILD_DYING) != 0) return tail;
  if (word.value != 0) {
    if ((word.known_mask & HELD_IN_SLOT_BIT) == 0) return refuse(BKind::UnresolvedDirectAttachmentState, child_id);
    tail.released = Type17ReleaseRow{child_id, slot_offset, (word.value & HELD_IN_SLOT_BIT) != 0};
    return tail;
  }
  // A zero value means there is nothing to release only if all 32 bits are known; otherwise the
  // zero may just hide unknown bits.
  if (word.known_mask != 0xFFFFFFFFu) return refuse(BKind::UnresolvedDirectAttachmentState, child_id);
  return tail;
}

std::expected<Type17SchedulerTailPlan, Block> preflight_type17_scheduler_tail(
    const entity::EntityManager& manager, std::uint32_t body_id,
    const ecs::RetailOptional<ecs::SubJAttachmentDescriptor>& descriptor,
    const qel_formats::terrain::TerrainGrid* terrain) {
  const entity::Entity* found = manager.find_entity(body_id);
  // A missing body stops the program instead of returning a Block: the caller must have proven
  // that it exists.
  if (found == nullptr) qel_core::fatal_stop("the dying body was proven before its tail is planned");
  const entity::Entity& body = *found;
  const ecs::RetailStateWord word = body.state_flags;
  // 1. and 2. The body's own relation.
  if ((word.known_mask & RELATION_BIT) == 0) return refuse(BKind::UnresolvedNormalSchedulerOwnerState);
  Type17SchedulerTailPlan plan;
  plan.position_raw = body.position_raw();
  // Recorded before the relation bit is tested, so even an Unattached plan shows whatever carrier
  // id the body has.
  plan.relation_owner_id = body.carrier_id;
  if ((word.value & RELATION_BIT) == 0) {
    plan.kind = Kind::Unattached;
  } else if (!body.carrier_id) {
    auto materialiser = plan_materialiser(manager, body, std::nullopt, terrain);
    if (!materialiser) return std::unexpected(materialiser.error());
    plan.kind = Kind::MaterialiserWithoutOwner;
    plan.materialiser = *materialiser;
  } else if (const entity::Entity* owner = manager.find_entity(*body.carrier_id); owner == nullptr) {
    auto materialiser = plan_materialiser(manager, body, body.carrier_id, terrain);
    if (!materialiser) return std::unexpected(materialiser.error());
    plan.kind = Kind::MaterialiserForLostOwner;
    plan.materialiser = *materialiser;
  } else if ((owner->state_flags.known_mask & OWNER_REMOTE) == 0) {
    // Whether the owner is remote must be settled before its list is consulted, since a remote
    // owner's list plays no part in the plan.
    return refuse(BKind::UnresolvedRelationOwnerState, *body.carrier_id);
  } else if ((owner->state_flags.value & OWNER_REMOTE) != 0) {
    plan.kind = Kind::RemoteOwner;
    plan.owner_position_raw = owner->position_raw();
    // The commit will move the body to its owner, so the plan already reports that position.
    plan.position_raw = plan.owner_position_raw;
  } else if (const auto* list = owner->sub_j_runtime.known_value(); list == nullptr) {
    return refuse(BKind::UnresolvedRelationOwnerAttachmentRuntime, *body.carrier_id);
  } else {
    // Two levels are told apart here: an unknown list was refused above, while a list known to be
    // absent counts as not holding the body and leads to a release.
    plan.kind = *list && (*list)->contains(body_id) ? Kind::HeldByOwner : Kind::ReleasedFromOwner;
  }
  // 3. The state the rest of the frame sees.
  plan.state_after = type17_relation_state_after(plan.kind, word);
  // 4. The type's carrying slot and the body's list.
  const auto* slot = descriptor.known_value();
  // A null pointer means the descriptor is not known, an empty optional that it is known to be
  // absent. Each has its own refusal, and the body's list below is treated the same way.
  if (slot == nullptr) return refuse(BKind::UnresolvedSubJAttachmentDescriptor);
  if (!*slot) return refuse(BKind::MissingSubJAttachmentDescriptor);
  const auto* carried = body.sub_j_runtime.known_value();
  if (carried == nullptr) return refuse(BKind::UnresolvedSubJAttachmentRuntime);
  if (!*carried) return refuse(BKind::MissingSubJAttachmentRuntime);
  if ((*slot)->raw_byte_at_0x01 != 0 || (*slot)->attachment_slots.size() != 1 ||
      (*slot)->attachment_slots.front() != TYPE17_CARRY_SLOT) {
    return refuse(BKind::UnexpectedType17SubJAttachmentDescriptor);
  }
  const sub_j_attachment::SubJAttachmentRuntime& list = **carried;
  // An empty list passes. With capacity 1 and at most one id, the single optional release in the
  // tail is enough for the whole list.
  if (list.capacity != 1 || list.ids.size() >= 2) {
    return refuse(BKind::UnexpectedSubJAttachmentShape, list.capacity << 32 | list.ids.size());
  }
  // 5. Whom it carries, and their mass.
  auto tail = preflight_type17_direct_attachments(manager, body_id, list.ids, TYPE17_CARRY_OFFSET);
  if (!tail) return std::unexpected(tail.error());
  plan.tail = *tail;
  // Measured while the person is still in the list, as nothing has been written yet; the later
  // release does not change the planned mass.
  const std::optional<std::uint32_t> mass = entity::attached_mass_for_entity_state(manager.entities(), body_id);
  if (!mass) return refuse(BKind::UnresolvedSubJAttachmentRuntime);
  plan.attached_mass = *mass;
  return plan;
}

std::expected<void, std::uint32_t> commit_type17_relation_prelude(entity::EntityManager& manager,
                                                                  std::uint32_t body_id,
                                                                  const Type17SchedulerTailPlan& plan) {
  // Looks the body up afresh on each call, so that no pointer has to be kept across the
  // publication of a new entity.
  const auto body_of = [&]() -> entity::Entity* { return manager.find_entity(body_id); };
  switch (plan.kind) {
    case Kind::Unattached:
    case Kind::HeldByOwner:
      return {};
    case Kind::ReleasedFromOwner: {
      entity::Entity* body = body_of();
      if (body == nullptr) return std::unexpected(body_id);
      body->state_flags = plan.state_after;
      // The flags return to the type's own policy together with the cleared carrier, so the body
      // no longer counts as attached.
      body->effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(actor_standard_death_live::TYPE17_STATE_POLICY);
      body->carrier_id.reset();
      return {};
    }
    case Kind::RemoteOwner: {
      entity::Entity* body = body_of();
      if (body == nullptr) return std::unexpected(body_id);
      body->set_position_raw(plan.owner_position_raw);
      body->state_flags.value |= REMOTE_OWNER_JUMP;
      body->state_flags.known_mask |= REMOTE_OWNER_JUMP;
      return {};
    }
    case Kind::MaterialiserWithoutOwner:
    case Kind::MaterialiserForLostOwner:
      break;
  }
  if (!plan.materialiser) qel_core::fatal_stop("committed Type93 construction precedes relation publication");
  const Type17MaterialiserPlan& planned = *plan.materialiser;
  // Rebuilds the optional from the presence field, so the comparison below also fails when the
  // body has gained or lost a carrier since the plan.
  const std::optional<std::uint32_t> lost_owner =
      planned.relation_present != 0 ? std::optional(planned.relation_id) : std::nullopt;
  // Nothing that the plan read may have changed: the body, its relation and
  // state, the owner's absence, the id the materialiser is to get and the
  // materialiser's record. Every refusal comes before the first write.
  const entity::Entity* body = body_of();
  if (body == nullptr || body->carrier_id != lost_owner) return std::unexpected(body_id);
  const ecs::RetailStateWord word = body->state_flags;
  // The relation bit must be known and set, the remote bit known and clear. Both bits of 0x6000
  // need only be known; their values are not tested.
  if ((word.known_mask & OWNED_RELATION) != OWNED_RELATION ||
      (word.value & OWNED_RELATION) != RELATION_BIT || (word.known_mask & 0x6000) != 0x6000) {
    return std::unexpected(body_id);
  }
  if (lost_owner && manager.find_entity(*lost_owner) != nullptr) return std::unexpected(body_id);
  // The size test at the end of this condition also guards the indexing of the type table just
  // below.
  if (t93::materialiser_next_id(manager) != planned.materialiser_id ||
      entity::cargo_runtime::delivery_names(manager, planned.materialiser_id, body_id) ||
      manager.type_metadata.size() <= t93::MATERIALISER_TYPE) {
    return std::unexpected(body_id);
  }
  const entity::EntityTypeRuntimeMetadata metadata = std::as_const(manager.type_metadata)[t93::MATERIALISER_TYPE];
  const entity_behavior::BehaviorProgram* program = t93::authenticate_type93_materialiser_metadata(metadata);
  // Compares addresses, not contents: the record must still lead to the very program the plan was
  // made with.
  if (program == nullptr || program != planned.program) return std::unexpected(body_id);
  // The materialiser is built from the plan: its behaviour was settled when
  // the record was checked, so no draw is taken here.
  std::optional<entity::Entity> materialiser = t93::build_type93_materialiser_entity(
      metadata, planned.materialiser_id, planned.point_raw, *program, planned.state, manager.take_allocation_handle());
  if (!materialiser) qel_core::fatal_stop("authenticated Type-93 constructor");
  const entity::cargo_runtime::MaterialiserRecord receipt =
      t93::publish_constructed_type93_materialiser(manager, std::move(*materialiser));
  // Fetched again because the publication above added an entity; the earlier pointer is not used
  // past that point. The new state is worked out from the word copied before any write.
  entity::Entity& released = *body_of();
  released.state_flags =
      entity_relation_release::relation_release_state_word_after(word.value, word.known_mask, planned.word);
  released.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(planned.word);
  released.carrier_id.reset();
  // Comes last, when the materialiser exists and the body has been released. By now the world has
  // been changed, so a failure stops the program instead of returning an id.
  if (!t93::commit_type93_materialiser_output_link(manager, receipt.entity_id, body_id, receipt, planned.word)) {
    qel_core::fatal_stop("the materialiser checked above takes its output");
  }
  return {};
}

std::uint64_t type17_release_point_raw(const Type17ReleaseRow& row, const hover::HoverBasis& basis,
                                       std::uint64_t body_position_raw) {
  if (!row.held) return body_position_raw;
  const std::array<const hover::Q31Axis*, 3> axes{&basis.lateral, &basis.up, &basis.forward};
  std::array<std::int64_t, 3> point{raw_lane(body_position_raw, 0), raw_lane(body_position_raw, 16),
                                    raw_lane(body_position_raw, 32)};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Each product is floored on its own before it is added. With an up and a forward axis of
      // 0x7FFFFFFF along y and z, offsets 10 and 110 add 9 and 109, so a body at (100, 50, -20)
      // releases at (100, 59, 89). A negative product rounds away from zero.
      point[k] += (std::int64_t{(*axes[axis])[k]} * row.local_offset[axis]) >> 31;
    }
  }
  // The sums are cut back to 16 bits and wrap: x at -16 plus 109 gives 93, the same as 65520 plus
  // 109 modulo 65536.
  return entity::RawPosition{static_cast<std::uint16_t>(point[0]), static_cast<std::int16_t>(point[1]),
                             static_cast<std::uint16_t>(point[2])}
      .packed();
}

std::expected<void, std::uint32_t> commit_type17_direct_attachment_tail(entity::EntityManager& manager,
                                                                        std::uint32_t body_id,
                                                                        const PreflightedType17DirectAttachmentTail& tail,
                                                                        const hover::HoverBasis& basis,
                                                                        std::uint64_t body_position_raw) {
  // A plan without a release ends here, before the body is looked up, so it succeeds even if the
  // body is gone.
  if (!tail.released) return {};
  const Type17ReleaseRow& row = *tail.released;
  // 1. The person is still there.
  if (manager.find_entity(row.child_id) == nullptr) return std::unexpected(row.child_id);
  // 2. The body's list lets it go.
  entity::Entity* body = manager.find_entity(body_id);
  auto* list = body == nullptr ? nullptr : body->sub_j_runtime.known_value();
  if (list == nullptr || !*list) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: the preplanned Type-17 owner must retain its authenticated Sub-J "
        "runtime");
  }
  // Taken off the list only after the child was found, so the one refusal this function returns
  // leaves the list untouched.
  std::erase((*list)->ids, row.child_id);
  // 3. It is set down, still.
  entity::Entity* child = manager.find_entity(row.child_id);
  if (child == nullptr) qel_core::fatal_stop("every direct child lease was revalidated before compaction");
  // Uses the position passed in, not the one in the plan, because the dying task has run since
  // then and may have moved the body.
  child->set_position_raw(type17_release_point_raw(row, basis, body_position_raw));
  child->velocity = {0.0f, 0.0f, 0.0f};
  return {};
}

}  // namespace qel_game::type17_common_dying_production
