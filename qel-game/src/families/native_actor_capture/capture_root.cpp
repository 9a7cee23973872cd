/*
 * Releases, kills, delivers and carries a captured person, reporting refusals as values instead of
 * throwing. The root and the delivery share one path: rewrite the captor's axis, find the held
 * child, release it through the host's custody, then reselect the captor's behaviour. The axis is
 * written before the child is looked for, so refusals after that point are marked committed.
 * Posing is separate: it checks that the Sub-J list and the capture row agree, then moves the
 * child or drops it. List and row describe the same hold and must change together.
 */
#include "qel_game/families/native_actor_capture/capture_root.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_actor_capture {

namespace {

namespace fm = qel_formats::fixed_math;
using MutationKind = CaptureChildMutation::Kind;

constexpr std::uint32_t ROOT_DEAD_BIT = 0x4000;
constexpr std::uint32_t ROOT_ROW_OFFSET_BIT = 0x800;
constexpr std::uint32_t ROOT_DELIVERY_TARGET_BIT = 0x10;
// Bits 16 and 17 of the draw; the person dies when both are clear. 0x00306ABA has 0x0030 on top,
// and 0x30 & 3 is 0, so it kills; 0x00269EC3 gives 0x26 & 3 = 2, so it spares.
constexpr std::uint32_t ROOT_DEATH_DRAW_MASK = 0x30000;

// The flag tells the caller whether the world had already changed when the step stopped, so a
// wrong value would make a half-done step look untouched.
std::unexpected<CaptureBlock> root_refused(std::string_view reason, bool root_committed) {
  return std::unexpected(CaptureBlock{reason, root_committed});
}

world_fx::WorldFx& root_world_of(const CaptureHost& host) {
  // A missing world effects object stops the program instead of returning a refusal. It is asked
  // for only where a draw or a common dying needs it, so a forced root on a living captor does not
  // reach this check.
  if (host.world_fx == nullptr) qel_core::fatal_stop("a capture is handed the level's world effects");
  return *host.world_fx;
}


// The prefix of the root and the delivery: the captor authenticated and its
// guard search context rewritten from its type's axis. Every failure after it
// has changed the world.
std::expected<NativeCaptorProfile, CaptureBlock> root_root_prefix(entity::EntityManager& manager, std::uint32_t captor_id,
                                                             const CaptorKindTable& kinds) {
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return std::unexpected(kind.error());
  entity::Entity* captor = manager.find_entity(captor_id);
  // This and the checks below come before the write, so each can still report an untouched world.
  // A new check belongs above the assignment, or its refusal must be marked committed.
  if (captor == nullptr) return root_refused(CAPTURE_ALLOCATION_UNAVAILABLE, false);
  if (captor->actor_common_axis.is_unresolved()) return root_refused(CAPTURE_AXIS_STORAGE, false);
  if (captor->entity_type >= manager.type_metadata.size()) return root_refused(CAPTURE_FILTER_METADATA, false);
  // The type's axis is its initializer's guard range and candidate filter.
  const auto& initializer = std::as_const(manager.type_metadata)[captor->entity_type].initializer;
  if (!initializer) return root_refused(CAPTURE_FILTER_METADATA, false);
  // The filter keeps only the low 16 bits of its dword, while the range is reread as a signed
  // 32-bit value.
  captor->actor_common_axis =
      entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
          {static_cast<std::int32_t>(initializer->raw_dword_at_0xc8),
           static_cast<std::uint16_t>(initializer->raw_dword_at_0xcc)});
  return *kind;
}

// A failure after the prefix, with its own reason.
std::unexpected<CaptureBlock> root_committed(const CaptureBlock& block) { return root_refused(block.reason, true); }

CaptureResult root_mutate(const CaptureHost& host, entity::EntityManager& manager, MutationKind kind, bool delivered,
                     std::uint32_t captor_id, std::uint32_t child_id, CaptorCallback& step) {
  // A caller that lends no custody cannot change the person's owner.
  if (host.task_custody == nullptr) return std::unexpected(CaptureBlock{CAPTURE_CUSTODY_UNAVAILABLE, false});
  // The custody receives the step as a callback, so the captor's side of the change is handed over
  // with the request. Both callers run after the prefix and rewrap a refusal as committed,
  // whatever flag it carries here.
  const CaptureCustodyResult done = host.task_custody->mutate_capture_child(
      manager, capture_mutation(kind, delivered, captor_id, child_id, host), step);
  if (!done) return std::unexpected(block_of(done.error()));
  return {};
}

// The captor's attachment list emptied and its row popped: its person is gone.
void root_drop(entity::Entity& captor, sub_j_attachment::SubJAttachmentRuntime& sub_j) {
  // Both halves are cleared together: an empty list beside a row still marked holding is refused
  // by the next pose update. The row itself stays, popped, until a reselection frees it.
  sub_j.ids = {};
  if (captor.capture_row) captor.capture_row->holding = false;
}

// The first row's child offset: three signed words, x first.
std::array<std::int32_t, 3> root_child_offset(const entity_collision_state::SubJAttachmentSlot& slot) {
  // Joins two bytes, low one first, and keeps the sign: 0x00, 0x01 gives 256, and 0x00, 0xFF gives
  // -256.
  const auto word = [&](std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(slot.raw_bytes_at_0x02[at] |
                                                                slot.raw_bytes_at_0x02[at + 1] << 8));
  };
  return {static_cast<std::int16_t>(slot.raw_word_at_0x00), word(0), word(2)};
}

}  // namespace

CaptureRootResult execute_capture_root(entity::EntityManager& manager, std::uint32_t captor_id, bool force,
                                       const CaptureHost& host, const CaptorKindTable& kinds) {
  if (const auto prefixed = root_root_prefix(manager, captor_id, kinds); !prefixed) return std::unexpected(prefixed.error());
  bool dies = false;
  // The draw comes before anyone checks whether a person is held, so a captor holding nobody still
  // advances the generator. Moving it below that check would shift every later result from the
  // shared generator.
  if (!force) dies = (root_world_of(host).random.next() & ROOT_DEATH_DRAW_MASK) == 0;
  const HeldChild held = held_child(manager, captor_id, kinds);
  if (!held) return root_committed(held.error());
  // The result has two layers: the outer one fails when the hold cannot be verified, the inner one
  // is empty when nobody is held.
  if (!*held) {
    if (force) return CaptureRootOutcome{};
    return reselect(manager, captor_id, host, kinds);
  }
  const std::uint32_t child_id = **held;
  PopChild pop(captor_id, child_id);
  if (auto released = root_mutate(host, manager, MutationKind::Release, false, captor_id, child_id, pop); !released) {
    return root_committed(released.error());
  }
  // Death follows the release, so a refused release also means no kill. A refused death leaves the
  // person already released and the captor not reselected.
  if (dies) {
    KillCaptureContact nothing;
    if (auto killed = root_mutate(host, manager, MutationKind::StandardDeath, false, captor_id, child_id, nothing); !killed) {
      return root_committed(killed.error());
    }
  }
  return reselect(manager, captor_id, host, kinds);
}

CaptureRootResult execute_capture_delivery(entity::EntityManager& manager, std::uint32_t captor_id,
                                           std::uint32_t target_id, const CaptureHost& host,
                                           const CaptorKindTable& kinds) {
  if (const auto prefixed = root_root_prefix(manager, captor_id, kinds); !prefixed) return std::unexpected(prefixed.error());
  const entity::Entity* target = manager.find_entity(target_id);
  // An absent or unsuitable target is a success with an empty outcome: the person stays held and
  // the behaviour is not chosen again.
  if (target == nullptr || (target->capability_flags & ROOT_DELIVERY_TARGET_BIT) == 0) return CaptureRootOutcome{};
  const HeldChild held = held_child(manager, captor_id, kinds);
  if (!held) return root_committed(held.error());
  // Unlike the root, where an empty hold is ordinary, a delivery to a valid target must have
  // somebody to hand over.
  if (!*held) return root_refused(DELIVERY_WITHOUT_ROW, true);
  PopChild pop(captor_id, **held);
  if (auto released = root_mutate(host, manager, MutationKind::Release, true, captor_id, **held, pop); !released) {
    return root_committed(released.error());
  }
  return reselect(manager, captor_id, host, kinds);
}

CaptureRootResult reselect(entity::EntityManager& manager, std::uint32_t captor_id, const CaptureHost& host,
                           const CaptorKindTable& kinds) {
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return root_refused(CAPTURE_ALLOCATION_UNAVAILABLE, false);
  // A state bit counts only if the known mask covers it; an unknown dead bit is refused rather
  // than read as living.
  if ((captor->state_flags.known_mask & ROOT_DEAD_BIT) == 0) return root_refused(CAPTURE_ROOT_STATE, true);
  const bool dead = (captor->state_flags.value & ROOT_DEAD_BIT) != 0;
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return std::unexpected(kind.error());
  if (dead) {
    if (*kind == NativeCaptorProfile::Type128) {
      captor->capture_row.reset();
      return CaptureRootOutcome{.dying = std::nullopt, .quiet_dying = true};
    }
    // The row is freed only once the publication succeeds, so a refusal leaves it in place.
    const auto published = intro2_common_dying::publish_common_dying(manager, captor_id, root_world_of(host), true);
    if (!published) return root_refused(CAPTURE_DYING_ALTERNATE, true);
    manager.find_entity(captor_id)->capture_row.reset();
    return CaptureRootOutcome{.dying = *published, .quiet_dying = false};
  }
  const CaptorKindOperations* ops = kinds.find(*kind);
  // An unregistered kind, a missing operation and an operation that declines all give the same
  // refusal, and the row is kept.
  if (ops == nullptr || ops->reselect == nullptr || !ops->reselect(manager, captor_id, host)) {
    return root_refused(CAPTURE_LIVING_ROOT_SELECTION, true);
  }
  // The operation had the whole manager to work on, so the captor is looked up again; one that has
  // gone still counts as success.
  if (entity::Entity* still = manager.find_entity(captor_id)) still->capture_row.reset();
  return CaptureRootOutcome{};
}

CaptureResult update_carried_pose(entity::EntityManager& manager, std::uint32_t captor_id,
                                  const CaptorKindTable& kinds, const entity::EntityTypeRuntimeMetadata* identified) {
  // The captor found here is the one its checks read: they change nothing.
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return root_refused(CAPTURE_ALLOCATION_UNAVAILABLE, false);
  const auto kind = authenticate_found(manager, *captor, kinds, identified);
  if (!kind) return std::unexpected(kind.error());
  const std::uint32_t type = type_of_kind(*kind);
  if (type >= manager.type_metadata.size()) return root_refused(CAPTURE_POSE_METADATA, false);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[type];
  auto* sub_j_slot = captor->sub_j_runtime.known_value();
  if (sub_j_slot == nullptr || !*sub_j_slot) return root_refused(SUB_J_POSE_STORAGE, false);
  sub_j_attachment::SubJAttachmentRuntime& sub_j = **sub_j_slot;
  const auto* descriptor = metadata.sub_j.known_value();
  if (descriptor == nullptr || !*descriptor) return root_refused(CAPTURE_POSE_METADATA, false);
  // The runtime and the type's descriptor must both describe exactly one slot, which is what makes
  // the index 0 used below valid.
  if (sub_j.authored_slots != 1 || sub_j.capacity != 1 || (*descriptor)->attachment_slots.size() != 1 ||
      sub_j.ids.size() > 1) {
    return root_refused(SUB_J_POSE_SHAPE, false);
  }
  if (sub_j.ids.empty()) {
    if (captor->capture_row && captor->capture_row->holding) return root_refused(SUB_J_ROW_CUSTODY, false);
    return {};
  }
  if (!captor->capture_row) return root_refused(SUB_J_ROW_CALLBACK_CUSTODY, false);
  const CaptureRow& row = *captor->capture_row;
  const std::uint32_t listed = sub_j.ids[0];
  // Ids alone are not enough: the lease stored in the row must equal the captor's present one, so
  // a row taken under another lease is never used to move anybody. The child gets the same test
  // below.
  if (row.profile != static_cast<std::uint8_t>(*kind) || !row.holding || row.child_id != listed ||
      row.captor_id != captor_id || captor->live != 1 || manager.actor_lease(captor_id) != row.captor_identity) {
    return root_refused(SUB_J_POSE_ALLOCATION, false);
  }
  entity::Entity* child = manager.find_entity(listed);
  if (child == nullptr) {
    root_drop(*captor, sub_j);
    return {};
  }
  if (child->live != 1 || manager.actor_lease(listed) != row.child_identity) {
    return root_refused(SUB_J_CHILD_ALLOCATION, false);
  }
  const entity::RetailStateWord s = child->state_flags;
  if ((s.known_mask & ROOT_DEAD_BIT) == 0) return root_refused(SUB_J_CHILD_STATE, false);
  if ((s.value & ROOT_DEAD_BIT) != 0) {
    root_drop(*captor, sub_j);
    return {};
  }
  // A zero word means an empty state only when all 32 bits are known. With any bit unknown, the
  // zero proves nothing and is refused.
  if (s.value == 0) {
    if (s.known_mask != 0xFFFFFFFFu) return root_refused(SUB_J_CHILD_STATE, false);
    root_drop(*captor, sub_j);
    return {};
  }
  if ((s.known_mask & ROOT_ROW_OFFSET_BIT) == 0) return root_refused(CAPTURE_CHILD_OFFSET_STATE, false);
  // The position packs three 16-bit coordinates, x lowest. They are widened without sign, which is
  // harmless because the sums are cut back to 16 bits when packed.
  const std::uint64_t at = captor->position_raw();
  auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(at & 0xFFFF));
  auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>((at >> 16) & 0xFFFF));
  auto z = static_cast<std::int32_t>(static_cast<std::uint32_t>(at >> 32));
  if ((s.value & ROOT_ROW_OFFSET_BIT) != 0) {
    if (!captor->body_basis) return root_refused(SUB_J_PARENT_BASIS, false);
    const hover::HoverBasis& b = *captor->body_basis;
    const auto [ox, oy, oz] = root_child_offset((*descriptor)->attachment_slots[0]);
    // Each product is truncated on its own before the wrapping sum, so adding first and scaling
    // once could give a different last unit. With up.y at 0x7FFFFFFF, an offset of 256 yields 255,
    // taking y from 0x0200 to 0x02FF.
    const auto turned = [&](std::size_t axis) {
      return fm::wrap_add(fm::wrap_add(fm::mul_q31(b.lateral[axis], ox), fm::mul_q31(b.up[axis], oy)),
                          fm::mul_q31(b.forward[axis], oz));
    };
    x = fm::wrap_add(x, turned(0));
    y = fm::wrap_add(y, turned(1));
    z = fm::wrap_add(z, turned(2));
  }
  // Each coordinate is narrowed before it is widened and shifted; otherwise the sign bits of a
  // negative sum would spill into its neighbours.
  const std::uint64_t packed = std::uint64_t{static_cast<std::uint16_t>(x)} |
                               std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
                               std::uint64_t{static_cast<std::uint16_t>(z)} << 32;
  // The zero clears the child's velocity, so it does not keep moving on its own while carried.
  child->set_motion_raw(packed, 0);
  return {};
}

native_ground_actor::live::CaptureRootResult frame_capture_root(entity::EntityManager& manager,
                                                                std::uint32_t captor_id, bool force,
                                                                const CaptureHost& host) {
  const CaptureRootResult done = execute_capture_root(manager, captor_id, force, host);
  if (!done) return std::unexpected(done.error());
  // Only the dying owner survives this conversion. An empty result therefore covers both a living
  // captor and a type-128 one put down quietly.
  return done->dying;
}

}  // namespace qel_game::native_actor_capture
