#include "qel_game/families/class0_actor/cargo.hpp"

#include "qel_game/families/class0_actor/live.hpp"

namespace qel_game::entity::class0_actor {

namespace {

constexpr std::uint32_t C0C_REMOTE = 0x80000000u;
constexpr std::uint32_t C0C_ATTACHED = 0x1000;
constexpr std::uint32_t C0C_FOLLOWING_PEER = 0x20;

// Bit 31 known and clear.
bool c0c_local(const Entity& e) {
  return (e.state_flags.known_mask & C0C_REMOTE) != 0 && (e.state_flags.value & C0C_REMOTE) == 0;
}

std::optional<std::uint32_t> c0c_relation(const Entity& e) {
  const auto* handle = e.attached_entity_handle.known_value();
  return handle != nullptr ? *handle : std::nullopt;
}

}  // namespace

namespace cargo {

Class0Result<Class0ActorOwner> peer_relation_owner(const EntityManager& store, std::uint32_t cargo_id) {
  // 1. to 3. A fresh owner of a carriable type whose metadata passes.
  Class0Result<Class0ActorOwner> owner = live::adopt(store, cargo_id);
  if (!owner) return owner;
  const Entity* e = store.find_entity(cargo_id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->entity_type != 68 && e->entity_type != 74) return std::unexpected(Class0ActorError::runtime("class0 cargo type"));
  if (e->entity_type >= store.type_metadata.size()) return std::unexpected(metadata_error());
  if (auto checked = authenticate_metadata(e->entity_type, store.type_metadata[e->entity_type]); !checked) {
    return std::unexpected(checked.error());
  }
  if (!c0c_local(*e)) return std::unexpected(Class0ActorError::runtime("local class0 relation"));
  return owner;
}

Class0Result<Class0ActorOwner> relation_owner(const EntityManager& store, std::uint32_t cargo_id,
                                              std::uint32_t carrier_id) {
  Class0Result<Class0ActorOwner> owner = peer_relation_owner(store, cargo_id);
  if (!owner) return owner;
  const Entity* carrier = store.find_entity(carrier_id);
  if (carrier == nullptr || carrier->live != 1 || !c0c_local(*carrier)) {
    return std::unexpected(Class0ActorError::runtime("local class0 relation"));
  }
  return owner;
}

Class0Result<void> attach_to_peer(EntityManager& store, std::uint32_t cargo_id, std::uint32_t peer_craft_id) {
  if (auto owner = peer_relation_owner(store, cargo_id); !owner) return std::unexpected(owner.error());
  Entity& e = *store.find_entity(cargo_id);
  const RetailStateWord& s = e.state_flags;
  const bool free = e.attached_entity_handle.is_known() && !c0c_relation(e) && (s.known_mask & C0C_ATTACHED) != 0 &&
                    (s.value & C0C_ATTACHED) == 0;
  // The body goes only onto a craft that a peer owns: a local or a missing
  // entity would leave it hanging on nothing that moves it.
  const Entity* craft = store.find_entity(peer_craft_id);
  const bool peer_craft = craft != nullptr && craft->live == 1 && (craft->state_flags.known_mask & C0C_REMOTE) != 0 &&
                          (craft->state_flags.value & C0C_REMOTE) != 0;
  if (!free || !peer_craft) return std::unexpected(Class0ActorError::runtime("class0 attach relation"));
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | C0C_ATTACHED;
  e.attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(peer_craft_id);
  return {};
}

}  // namespace cargo

namespace live {

Class0Result<RelationPrefix> resolve_relation_prefix(EntityManager& store, std::uint32_t id) {
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  const std::optional<std::uint32_t> parent_id = c0c_relation(*e);
  if (!parent_id) return std::unexpected(Class0ActorError::runtime("missing relation handle"));
  const Entity* parent = store.find_entity(*parent_id);
  if (parent == nullptr) return RelationPrefix::ParentGone;
  if ((parent->state_flags.known_mask & C0C_REMOTE) == 0) return std::unexpected(Class0ActorError::runtime("state bits"));
  if ((parent->state_flags.value & C0C_REMOTE) == 0) {
    // A local carrier holds the actor as its cargo.
    if (e->carrier_id != parent->id) return std::unexpected(Class0ActorError::runtime("missing-member relation release"));
    return RelationPrefix::ParentFound;
  }
  // A peer's craft: the actor hangs where the craft is.
  e->set_position_raw(parent->position_raw());
  set_state_bit(e->state_flags, C0C_FOLLOWING_PEER);
  return RelationPrefix::ParentFound;
}

}  // namespace live

}  // namespace qel_game::entity::class0_actor
