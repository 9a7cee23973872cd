/*
 * Works on cargo by cargo id, through checks that are stacked: the base check proves a local,
 * carriable actor with valid metadata, the next adds a live local carrier with a member list, and
 * planning adds that both sides name each other. Planning takes the store as const and gathers
 * what the commit will write, so a refusal costs nothing, while the commit treats a mismatch as
 * fatal. The shared state is the cargo's state word, its parent handle and the carrier's member
 * list. Each frame the relation step reads that handle again and reports whether the parent still
 * exists.
 */
#include "qel_game/families/class0_actor/cargo.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/world_fx/terrain_crater.hpp"

namespace qel_game::entity::class0_actor {

namespace {

// State bits are used together with their known mask. A word whose remote bit is unknown counts
// neither as local nor as a peer's, so both kinds of check refuse it.
constexpr std::uint32_t C0C_REMOTE = 0x80000000u;
constexpr std::uint32_t C0C_ATTACHED = 0x1000;
constexpr std::uint32_t C0C_FOLLOWING_PEER = 0x20;

// Bit 31 known and clear.
bool c0c_local(const Entity& e) {
  return (e.state_flags.known_mask & C0C_REMOTE) != 0 && (e.state_flags.value & C0C_REMOTE) == 0;
}

// An unknown handle and a handle known to be empty both come back as nullopt. A caller that must
// tell them apart has to test is_known itself, as attach_to_peer does.
std::optional<std::uint32_t> c0c_relation(const Entity& e) {
  const auto* handle = e.attached_entity_handle.known_value();
  return handle != nullptr ? *handle : std::nullopt;
}

// Null when the list is unknown and also when it is known to be absent; an empty list still gives
// a valid pointer.
const sub_j_attachment::SubJAttachmentRuntime* c0c_members(const Entity& e) {
  const auto* members = e.sub_j_runtime.known_value();
  return members != nullptr && *members ? &**members : nullptr;
}

// A plan's basis: lying on the terrain at `at`.
cargo::Class0ReleasePlan c0c_plan(const Entity& e, const EntityTypeRuntimeMetadata& metadata, Class0ActorOwner owner,
                                  std::optional<RawPosition> drop_point, const qel_formats::terrain::TerrainGrid& terrain) {
  // The basis must be sampled where the body will lie, not where it hangs now, so a given drop
  // point wins over the current position. Without one the entity's own packed position is used.
  const RawPosition at = drop_point.value_or(RawPosition::from_packed(e.position_raw()));
  const auto rows = terrain_crater::terrain_aligned_actor_basis(terrain, at.packed());
  return {.metadata = metadata,
          .owner = std::move(owner),
          .drop_point = drop_point,
          .id = e.id,
          .basis = {.lateral = rows[0], .up = rows[1], .forward = rows[2]}};
}

}  // namespace

namespace cargo {

// The order of the checks decides which error the caller sees: adoption first, then the type, then
// metadata, and locality last. A flare generator is thus refused for its type even if its carrier
// is also wrong. Success also proves that the entity exists, which callers rely on when they
// dereference find_entity without a test.
Class0Result<Class0ActorOwner> peer_relation_owner(const EntityManager& store, std::uint32_t cargo_id) {
  // 1. to 3. A fresh owner of a carriable type whose metadata passes.
  Class0Result<Class0ActorOwner> owner = live::adopt(store, cargo_id);
  if (!owner) return owner;
  const Entity* e = store.find_entity(cargo_id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->entity_type != 68 && e->entity_type != 74) return std::unexpected(Class0ActorError::runtime("class0 cargo type"));
  // The type indexes the metadata table just below, so the bound has to be checked first.
  if (e->entity_type >= store.type_metadata.size()) return std::unexpected(metadata_error());
  if (auto checked = authenticate_metadata(e->entity_type, store.type_metadata[e->entity_type]); !checked) {
    return std::unexpected(checked.error());
  }
  if (!c0c_local(*e)) return std::unexpected(Class0ActorError::runtime("local class0 relation"));
  return owner;
}

// Success guarantees that the carrier exists and has a member list, so prepare_release may
// dereference both. It does not say that the cargo is in that list.
Class0Result<Class0ActorOwner> relation_owner(const EntityManager& store, std::uint32_t cargo_id,
                                              std::uint32_t carrier_id) {
  Class0Result<Class0ActorOwner> owner = peer_relation_owner(store, cargo_id);
  if (!owner) return owner;
  const Entity* carrier = store.find_entity(carrier_id);
  if (carrier == nullptr || carrier->live != 1 || !c0c_local(*carrier) || c0c_members(*carrier) == nullptr) {
    return std::unexpected(Class0ActorError::runtime("local class0 relation"));
  }
  return owner;
}

Class0Result<void> attach_to_peer(EntityManager& store, std::uint32_t cargo_id, std::uint32_t peer_craft_id) {
  if (auto owner = peer_relation_owner(store, cargo_id); !owner) return std::unexpected(owner.error());
  Entity& e = *store.find_entity(cargo_id);
  const RetailStateWord& s = e.state_flags;
  // Free means known to be free: the handle is known and empty, and the attached bit is known and
  // clear. An unknown value in either refuses the attachment.
  const bool free = e.attached_entity_handle.is_known() && !c0c_relation(e) && (s.known_mask & C0C_ATTACHED) != 0 &&
                    (s.value & C0C_ATTACHED) == 0;
  // The body goes only onto a craft that a peer owns: a local or a missing
  // entity would leave it hanging on nothing that moves it.
  const Entity* craft = store.find_entity(peer_craft_id);
  const bool peer_craft = craft != nullptr && craft->live == 1 && (craft->state_flags.known_mask & C0C_REMOTE) != 0 &&
                          (craft->state_flags.value & C0C_REMOTE) != 0;
  if (!free || !peer_craft) return std::unexpected(Class0ActorError::runtime("class0 attach relation"));
  // Value bits outside the known mask are dropped. The mask needs no change, because the test for
  // a free body already required the attached bit to be known.
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | C0C_ATTACHED;
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(peer_craft_id);
  return {};
}

Class0Result<Class0ReleasePlan> prepare_release(const EntityManager& store, std::uint32_t cargo_id,
                                                std::uint32_t carrier_id, std::optional<RawPosition> drop_point,
                                                const qel_formats::terrain::TerrainGrid& terrain) {
  Class0Result<Class0ActorOwner> owner = relation_owner(store, cargo_id, carrier_id);
  if (!owner) return std::unexpected(owner.error());
  const Entity& e = *store.find_entity(cargo_id);
  const Entity& carrier = *store.find_entity(carrier_id);
  const RetailStateWord& s = e.state_flags;
  // An empty handle compares unequal to any carrier id, so a cargo without a parent is refused
  // here too.
  if (c0c_relation(e) != carrier_id || (s.known_mask & C0C_ATTACHED) == 0 || (s.value & C0C_ATTACHED) == 0 ||
      !c0c_members(carrier)->contains(cargo_id)) {
    return std::unexpected(Class0ActorError::runtime("class0 release relation"));
  }
  return c0c_plan(e, store.type_metadata[e.entity_type], std::move(*owner), drop_point, terrain);
}

Class0Result<Class0ReleasePlan> prepare_peer_release(const EntityManager& store, std::uint32_t cargo_id,
                                                     const qel_formats::terrain::TerrainGrid& terrain) {
  Class0Result<Class0ActorOwner> owner = peer_relation_owner(store, cargo_id);
  if (!owner) return std::unexpected(owner.error());
  const Entity& e = *store.find_entity(cargo_id);
  return c0c_plan(e, store.type_metadata[e.entity_type], std::move(*owner), std::nullopt, terrain);
}

// Everything that can be refused belongs in the planning, since there is no way back once the
// writes begin. The carrier's member list is not edited here; only the cargo's side of the
// relation is cleared.
void commit_release(EntityManager& store, Class0ReleasePlan plan, qel_formats::world_random::WorldRandom& random) {
  // 1. The actor is still the one planned for.
  const Class0Result<Class0ActorOwner> now = live::adopt(store, plan.id);
  // Compared before the first write, so a stale plan stops the program with the entity still
  // unchanged.
  if (!now || *now != plan.owner) qel_core::fatal_stop("planned class0 release owner");
  Entity& e = *store.find_entity(plan.id);
  // 2. At the drop point, which is now where it started.
  if (plan.drop_point) {
    // The entity's position and the runtime's spawn position move together. A peer release has no
    // drop point and skips both, and it leaves bit 0x40000 to the steps below.
    e.set_position_raw(plan.drop_point->packed());
    store.class0_runtimes[plan.id].position = *plan.drop_point;
    set_state_bit(e.state_flags, 0x40000);
  }
  // 3. Its type's environment, no parent, lying on the terrain.
  const std::uint32_t profile = plan.metadata.initializer ? plan.metadata.initializer->state_policy : 0;
  e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(profile);
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  e.carrier_id = std::nullopt;
  e.body_basis = plan.basis;
  e.physical_body_matrix = 0;
  // 4. Not attached, not settled on a surface, the detailed sound, and the
  // policy bits of its default profile.
  constexpr std::uint32_t RELEASED = 0x20001800;
  const std::uint32_t policy = lo_policy(profile) | hi_policy(profile);
  RetailStateWord& w = e.state_flags;
  // Every bit decided here becomes known. With value and mask both 0x1000 and no policy bits,
  // clearing RELEASED and adding 0x800 gives 0x800, then 0x28 makes the value 0x828 and the mask
  // 0x20001828.
  const std::uint32_t mask = w.known_mask | RELEASED | policy | 0x28;
  // Policy bits are first masked out of the old value and then set from the high policy alone, so
  // a bit that is only in the low policy ends known and clear.
  const std::uint32_t kept = (((w.value & ~RELEASED) | 0x800) & ((w.known_mask | RELEASED) & ~policy)) | hi_policy(profile);
  w = {(kept & mask) | 0x28, mask};
  // 5. Its living behaviour again.
  if (!reselect_class0_actor(e, plan.metadata, random)) qel_core::fatal_stop("preflighted synchronous class0 release");
}

}  // namespace cargo

namespace live {

// A missing handle is an error, but a handle whose entity is gone is an ordinary result that the
// caller must act on. Only the peer case changes the actor; under a local carrier its position
// stays as it is.
Class0Result<RelationPrefix> resolve_relation_prefix(EntityManager& store, std::uint32_t id) {
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  const std::optional<std::uint32_t> parent_id = c0c_relation(*e);
  if (!parent_id) return std::unexpected(Class0ActorError::runtime("missing relation handle"));
  const Entity* parent = store.find_entity(*parent_id);
  if (parent == nullptr) return RelationPrefix::ParentGone;
  // Without knowledge of the remote bit neither branch below can be chosen, so the frame reports
  // an error instead of guessing.
  if ((parent->state_flags.known_mask & C0C_REMOTE) == 0) return std::unexpected(Class0ActorError::runtime("state bits"));
  if ((parent->state_flags.value & C0C_REMOTE) == 0) {
    // A local carrier holds the actor in its member list.
    const sub_j_attachment::SubJAttachmentRuntime* members = c0c_members(*parent);
    if (members == nullptr || !members->contains(id)) {
      return std::unexpected(Class0ActorError::runtime("missing-member relation release"));
    }
    return RelationPrefix::ParentFound;
  }
  // A peer's craft: the actor hangs where the craft is.
  e->set_position_raw(parent->position_raw());
  set_state_bit(e->state_flags, C0C_FOLLOWING_PEER);
  return RelationPrefix::ParentFound;
}

}  // namespace live

}  // namespace qel_game::entity::class0_actor
