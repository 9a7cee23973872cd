/*
 * Links a captor to one held child through two records that must agree: the id list of its Sub-J
 * attachment and its capture row. Attaching checks both sides on a const view, then hands the
 * host's custody a request and a step; the list and row are written only when that step runs.
 * Popping removes the id and clears the holding flag but leaves the row in place. The held-child
 * query trusts neither record alone and compares ids, leases and state before it answers. Refusals
 * travel back as values, while a captor that vanishes inside a step stops the program.
 */
#include "qel_game/families/native_actor_capture/capture_row.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::native_actor_capture {

namespace {

constexpr std::uint32_t HELD_DEAD_BIT = 0x4000;
constexpr std::uint32_t HELD_PARENT_BIT = 0x1000;

// The false means no part of a change was committed before the refusal.
std::unexpected<CaptureBlock> row_refused(std::string_view reason) { return std::unexpected(CaptureBlock{reason, false}); }

// A live entity with the id, as its allocation stands now.
bool row_live_as(const entity::EntityManager& manager, std::uint32_t id, std::uint64_t identity) {
  // An id alone is not proof of the same entity, so the current lease must also equal the identity
  // recorded when the row was made.
  const entity::Entity* e = manager.find_entity(id);
  return e != nullptr && e->live == 1 && manager.actor_lease(id) == identity;
}

// A captor is shaped for exactly one child.
bool row_free_row(const sub_j_attachment::SubJAttachmentRuntime& sub_j, const entity::Entity& captor) {
  // An existing row blocks attachment even when its holding flag is false, so a captor whose child
  // was popped does not count as free while that row remains.
  return sub_j.authored_slots == 1 && sub_j.capacity == 1 && sub_j.reserved_word == 0 && sub_j.ids.empty() &&
         !captor.capture_row;
}

// For use inside mutation steps, where a missing captor is a broken invariant and not an ordinary
// refusal.
entity::Entity& row_captor_in_step(entity::EntityManager& manager, std::uint32_t captor_id) {
  entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) qel_core::fatal_stop("the captor stays in the store through its capture step");
  return *captor;
}

sub_j_attachment::SubJAttachmentRuntime& row_sub_j_in_step(entity::Entity& captor) {
  // There are two ways to have no attachment: the value is not known, or it is known but empty.
  // Both must be ruled out before the double dereference.
  auto* sub_j = captor.sub_j_runtime.known_value();
  if (sub_j == nullptr || !*sub_j) qel_core::fatal_stop("the captor keeps its Sub-J attachment through its capture step");
  return **sub_j;
}

// The attachment's own step: the child listed (once) and the prepared row written.
class row_AttachStep final : public CaptorCallback {
 public:
  row_AttachStep(std::uint32_t captor_id, std::uint32_t child_id, const CaptureRow& row)
      : captor_id_(captor_id), child_id_(child_id), row_(row) {}
  CaptureCustodyResult run(entity::EntityManager& manager) override {
    entity::Entity& captor = row_captor_in_step(manager, captor_id_);
    sub_j_attachment::SubJAttachmentRuntime& sub_j = row_sub_j_in_step(captor);
    // The list is tested again here because the free-row check ran before the custody was entered.
    // With a capacity of 1, a list that already has one id stops the step, even if that id is this
    // child, and neither list nor row is written.
    if (sub_j.ids.size() >= sub_j.capacity) return stop_of({CAPTURE_ROW_CHANGED, false});
    if (!sub_j.contains(child_id_)) sub_j.ids.push_back(child_id_);
    captor.capture_row = row_;
    return {};
  }

 private:
  std::uint32_t captor_id_;
  std::uint32_t child_id_;
  CaptureRow row_;
};

// A captor that passes its kind's checks, with its Sub-J attachment.
struct RowCaptor {
  // The pointers are borrowed from the entity store, so use them only while the store is
  // unchanged.
  NativeCaptorProfile kind;
  const entity::Entity* captor;
  const sub_j_attachment::SubJAttachmentRuntime* sub_j;
};
std::expected<RowCaptor, CaptureBlock> row_captor(const entity::EntityManager& manager, std::uint32_t captor_id,
                                                  const CaptorKindTable& kinds) {
  // The kind check comes first and its error is passed on unchanged; the lookups after it turn a
  // missing captor or attachment into a refusal, unlike the fatal helpers used in steps.
  const auto kind = authenticate(manager, captor_id, kinds);
  if (!kind) return std::unexpected(kind.error());
  const entity::Entity* captor = manager.find_entity(captor_id);
  if (captor == nullptr) return row_refused(CAPTURE_ALLOCATION_UNAVAILABLE);
  const auto* sub_j = captor->sub_j_runtime.known_value();
  if (sub_j == nullptr || !*sub_j) return row_refused(CAPTURE_SUB_J_STORAGE);
  return RowCaptor{*kind, captor, &**sub_j};
}

}  // namespace

CaptureBlock block_of(const specialized_actor_task_production::CaptureCustodyStop& stop) {
  return CaptureBlock{stop.message, stop.prefix_committed};
}

std::unexpected<specialized_actor_task_production::CaptureCustodyStop> stop_of(const CaptureBlock& block) {
  return std::unexpected(specialized_actor_task_production::CaptureCustodyStop{block.reason, block.committed_prefix});
}

CaptureChildMutation capture_mutation(CaptureChildMutation::Kind kind, bool delivered, std::uint32_t captor_id,
                                      std::uint32_t child_id, const CaptureHost& host) {
  // The request carries the host's world effects and game tick as they stand at this call, and no
  // notifications.
  return CaptureChildMutation{.kind = kind,
                              .retire_delivered = static_cast<std::uint8_t>(delivered ? 1 : 0),
                              .parent_id = captor_id,
                              .world_fx = host.world_fx,
                              .notifications = nullptr,
                              .child_id = child_id,
                              .context_word = host.game_tick,
                              .context_byte = 0};
}

HeldChild held_child(const entity::EntityManager& manager, std::uint32_t captor_id, const CaptorKindTable& kinds) {
  const auto found = row_captor(manager, captor_id, kinds);
  if (!found) return std::unexpected(found.error());
  const auto [kind, captor, sub_j] = *found;
  // A captor with no row at all is refused; the empty success answer is kept for a row that exists
  // and has been popped.
  if (!captor->capture_row) return row_refused(CAPTURE_ROW_CALLBACK_CUSTODY);
  const CaptureRow& row = *captor->capture_row;
  // The row stores the kind the captor had at attachment, so a captor that now authenticates as
  // another kind is refused.
  if (row.profile != static_cast<std::uint8_t>(kind)) return row_refused(CAPTURE_ROW_PROFILE);
  const std::vector<std::uint32_t>& ids = sub_j->ids;
  // Either sign of a held child demands full agreement. For example, a row marked holding with an
  // empty id list enters here and is refused, because the list size is 0 and not 1.
  if (row.holding || !ids.empty()) {
    if (ids.size() != 1 || ids[0] != row.child_id || row.captor_id != captor_id ||
        !row_live_as(manager, captor_id, row.captor_identity) || !row_live_as(manager, row.child_id, row.child_identity)) {
      return row_refused(CAPTURE_RELATION_ALLOCATION_CHANGED);
    }
    const entity::Entity* child = manager.find_entity(row.child_id);
    if (child == nullptr) return row_refused(CAPTURE_ALLOCATION_UNAVAILABLE);
    // A bit counts only if the known mask covers it. With mask 0x5000, value 0x4000 reads as a
    // detached corpse, while 0x5000 does not because the parent bit is still set. With mask 0x4000
    // the parent bit is unknown, so the test fails.
    const entity::RetailStateWord s = child->state_flags;
    // A child that died and was detached is still the one held.
    const bool detached_corpse = (s.known_mask & HELD_PARENT_BIT) != 0 && (s.value & HELD_PARENT_BIT) == 0 &&
                                 (s.known_mask & HELD_DEAD_BIT) != 0 && (s.value & HELD_DEAD_BIT) != 0;
    // A child with a carrier must name this captor; a child without one is accepted only as a
    // detached corpse.
    if (child->carrier_id ? *child->carrier_id != captor_id : !detached_corpse) {
      return row_refused(CAPTURE_RELATION_ALLOCATION_CHANGED);
    }
    return std::optional(row.child_id);
  }
  // Nothing is held, so only the captor's id and lease are checked. The child fields may still
  // name the popped child, which need not exist any more.
  if (row.captor_id != captor_id || !row_live_as(manager, captor_id, row.captor_identity)) {
    return row_refused(CAPTURE_POPPED_ALLOCATION_CHANGED);
  }
  return std::optional<std::uint32_t>{};
}

CaptureResult attach_capture_child(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t child_id,
                                   const CaptureHost& host, const CaptorKindTable& kinds) {
  const auto found = row_captor(manager, captor_id, kinds);
  if (!found) return std::unexpected(found.error());
  const auto [kind, captor, sub_j] = *found;
  // All refusals from here to the custody call happen before anything is changed.
  if (!row_free_row(*sub_j, *captor)) return row_refused(CAPTURE_FREE_ROW_CUSTODY);
  const entity::Entity* child = manager.find_entity(child_id);
  if (child == nullptr || child->live != 1) return row_refused(CAPTURE_CHILD_ALLOCATION);
  if (host.task_custody == nullptr) return row_refused(CAPTURE_CUSTODY_UNAVAILABLE);
  // Both leases are recorded now, so that a later query can tell these two entities from others
  // found under the same ids.
  const CaptureRow row{.captor_identity = manager.actor_lease(captor_id),
                       .captor_id = captor_id,
                       .child_identity = manager.actor_lease(child_id),
                       .child_id = child_id,
                       .profile = static_cast<std::uint8_t>(kind),
                       .holding = true};
  // The step takes ids and a copy of the row, not the pointers found above, and looks the captor
  // up again when it runs. It is a local object, so the custody may use it only until the call
  // returns.
  row_AttachStep step(captor_id, child_id, row);
  const CaptureCustodyResult done = host.task_custody->mutate_capture_child(
      manager, capture_mutation(CaptureChildMutation::Kind::Attach, false, captor_id, child_id, host), step);
  if (!done) return std::unexpected(block_of(done.error()));
  return {};
}

CaptureResult pop_child(entity::EntityManager& manager, std::uint32_t captor_id, std::uint32_t child_id) {
  entity::Entity& captor = row_captor_in_step(manager, captor_id);
  sub_j_attachment::SubJAttachmentRuntime& sub_j = row_sub_j_in_step(captor);
  if (sub_j.ids.empty()) return row_refused(CAPTURE_POP_CHANGED);
  const std::uint32_t last = sub_j.ids.back();
  sub_j.ids.pop_back();
  if (last != child_id) return row_refused(CAPTURE_POP_CHANGED);
  if (!captor.capture_row) qel_core::fatal_stop("a popped captor keeps its capture row");
  // Only the flag changes. The captor's id and lease stay in the row because the held-child query
  // still checks them before answering that nobody is held.
  captor.capture_row->holding = false;
  return {};
}

// Lets the custody run the pop as its step, turning a refusal into the custody's own stop type
// with the reason and committed flag carried over.
CaptureCustodyResult PopChild::run(entity::EntityManager& manager) {
  const CaptureResult popped = pop_child(manager, captor_id_, child_id_);
  if (!popped) return stop_of(popped.error());
  return {};
}

}  // namespace qel_game::native_actor_capture
