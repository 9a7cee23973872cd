#pragma once

// Persons as cargo: whether a person's scheduler owner may be touched from
// outside its own tick (its completed-hit boundary), and the attach and
// release of a person, each prepared (reading only) and then committed in
// the same step. The four-choice persons and the type-123 persons share one
// design, written once here; a family hands in its checks, texts, carrying
// classes and root (`Family` below), and each family names its own five
// operations in its `cargo` module.
//
//   struct Family {
//     using Owner = ...;
//     using Runtime = ...;
//     static constexpr CargoTexts TEXTS;
//     static bool authenticates(const Entity&);
//     static auto& runtime(Entity&);   // the entity's box, and a const form
//     static std::optional<Owner> adopt(const Entity&);
//     static bool same_identity(const Runtime&, const Runtime&);
//     static const EntityTypeRuntimeMetadata* metadata(const EntityManager&, const Entity&);
//     static std::expected<void, Type86Block> validate(const Runtime&, const EntityTypeRuntimeMetadata&);
//     static bool exploding(kind), carried(kind), below_carried(kind);
//     static std::optional<std::uint8_t> carrying_style(std::uint32_t class_id);
//     static std::expected<void, Type86Block> preflight_release(const EntityManager&, id, position, value, mask);
//     static std::expected<Owner, Type86Block> reselect(EntityManager&, id, WorldFx&);
//     static constexpr const char* RESELECT_STOP;
//   };
//
// A family whose owner or record is not laid out as the persons' hands in
// `interrupted` / `interrupt` (its owner's stop mark), `graph` (the graph
// the body shows), `record_relation` and `ATTACH_STOP`; one that plans its
// release's root itself leaves out `preflight_release` and `reselect`.

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/native_actor_attachment/attachment_plan.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type86::cargo {

// The plan of an attach: the attachment plan itself, terminal flag and all.
struct Type86AttachPlan {
  native_actor_attachment::NativeActorAttachmentPlan plan;
  friend bool operator==(const Type86AttachPlan&, const Type86AttachPlan&) = default;
};

// The plan of a release: the context as published (its choice list the
// type's own), where the person is put down (raw x, y, z; none: where it is),
// its Primary task, and whether it is an exploding person.
struct Type86ReleasePlan {
  entity_behavior::BehaviorContextRuntime context;
  std::optional<std::uint64_t> release_position_raw;
  actor_task_owner::ActorTaskId task_id = 0;
  bool terminal = false;
  friend bool operator==(const Type86ReleasePlan&, const Type86ReleasePlan&) = default;
};

}  // namespace qel_game::native_type86::cargo

namespace qel_game::native_type86::person_cargo {

using cargo::Type86AttachPlan;
using cargo::Type86ReleasePlan;

// A family's refusal texts, in the order of the checks.
struct CargoTexts {
  std::string_view attach_allocation, attach_metadata, attach_graph, attach_style, local_relation, attach_context,
      attach_choice_list, carrying_class, terminal_attach_style, carrying_style, carrying_context, attach_sub_i,
      attach_sub_i_descriptor, release_allocation, release_metadata, release_graph, release_components;
};

inline constexpr std::uint32_t REMOTE_BIT = 1u << 31;
inline constexpr std::uint32_t DYING_BIT = 1u << 14;
inline constexpr std::uint32_t ATTACHED_BIT = 1u << 12;

inline bool is_local(const entity::Entity& e) {
  return (e.state_flags.known_mask & REMOTE_BIT) != 0 && (e.state_flags.value & REMOTE_BIT) == 0;
}

inline std::unexpected<Type86Block> cargo_refusal(std::string_view text) { return std::unexpected(Type86Block::runtime(text)); }

// What a family may hand in where its owner or record differs from the
// persons' (an owner marked `interrupted`, a `graph` inside the owner, a
// relation graph kept as a publication): left out, the persons' fields are
// read.
template <class Family, class Owner>
bool owner_interrupted(const Owner& owner) {
  if constexpr (requires { Family::interrupted(owner); }) {
    return Family::interrupted(owner);
  } else {
    return owner.interrupted;
  }
}
template <class Family, class Owner>
void interrupt_owner(Owner& owner) {
  if constexpr (requires { Family::interrupt(owner); }) {
    Family::interrupt(owner);
  } else {
    owner.interrupted = true;
  }
}
// The graph the person shows now (context, task id, kind), or none.
template <class Family>
auto shown_graph(const entity::Entity& e) {
  if constexpr (requires { Family::graph(e); }) {
    return Family::graph(e);
  } else {
    auto owner = Family::adopt(e);
    using Graph = std::remove_cvref_t<decltype(owner->graph)>;
    return owner ? std::optional<Graph>(std::move(owner->graph)) : std::optional<Graph>{};
  }
}
// The graph a commit records as the person's relation graph.
template <class Family>
auto committed_graph(const entity::Entity& e) {
  if constexpr (requires { Family::graph(e); }) {
    return Family::graph(e);
  } else {
    return published_graph(e);
  }
}
template <class Family, class Runtime>
void record_relation_graph(Runtime& runtime, actor_task_owner::ActorTaskId task_id,
                           const entity_behavior::BehaviorContextRuntime& context) {
  if constexpr (requires { Family::record_relation(runtime, task_id, context); }) {
    Family::record_relation(runtime, task_id, context);
  } else {
    runtime.relation_graph = RelationGraphPublication{task_id, context};
  }
}
template <class Family>
constexpr const char* attach_stop() {
  if constexpr (requires { Family::ATTACH_STOP; }) {
    return Family::ATTACH_STOP;
  } else {
    return "the attached person is still its family's";
  }
}

// The person, when it passes its family's check and its record holds the
// store's lease of it.
template <class Family>
const entity::Entity* leased_person(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !Family::authenticates(*e) || !Family::runtime(*e)) return nullptr;
  const auto& r = *Family::runtime(*e);
  return r.allocation.entity_id == id && r.allocation.frame_token == store.actor_lease(id) ? e : nullptr;
}

template <class Family>
bool completed_hit_boundary(const typename Family::Owner& owner, const entity::EntityManager& store) {
  if (owner.interrupted) return false;
  const std::uint32_t id = owner.runtime.entity_id;
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || owner.runtime.allocation.entity_id != id ||
      owner.runtime.allocation.frame_token != store.actor_lease(id)) {
    return false;
  }
  // The owner the person would give now, read in place where the family can
  // (its runtime is the person's own then).
  const auto matches = [&](const auto& runtime, const auto& task_id, const auto& context, const auto& kind) {
    if (runtime.allocation != owner.runtime.allocation || runtime.entity_id != id ||
        !Family::same_identity(runtime, owner.runtime)) {
      return false;
    }
    if (owner.graph.task_id == task_id && owner.graph.context == context && owner.graph.kind == kind) return true;
    const auto& recorded = Family::runtime(*e)->relation_graph;
    return recorded && recorded->task_id == task_id && recorded->context == context;
  };
  if constexpr (requires { Family::adoptable_graph(*e); }) {
    const auto graph = Family::adoptable_graph(*e);
    return graph && matches(*Family::runtime(*e), graph->task_id, *graph->context, graph->kind);
  } else {
    const auto fresh = Family::adopt(*e);
    return fresh && matches(fresh->runtime, fresh->graph.task_id, fresh->graph.context, fresh->graph.kind);
  }
}

// The Sub-I controller matches the type's descriptor.
inline bool sub_i_descriptor_matches(const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m) {
  const auto* d = m.actor_animation.known_value();
  const auto* c = e.actor_animation_runtime.known_value();
  return d != nullptr && d->has_value() && c != nullptr && c->has_value() &&
         (**c).descriptor == person_animation(**d).descriptor;
}

template <class Family>
std::expected<Type86AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t child_id,
                                                           std::uint32_t parent_id) {
  constexpr const CargoTexts& t = Family::TEXTS;
  const entity::Entity* e = leased_person<Family>(store, child_id);
  if (e == nullptr) return cargo_refusal(t.attach_allocation);
  const entity::EntityTypeRuntimeMetadata* m = Family::metadata(store, *e);
  if (m == nullptr) return cargo_refusal(t.attach_metadata);
  if (auto valid = Family::validate(*Family::runtime(*e), *m); !valid) return std::unexpected(valid.error());
  const auto shown = shown_graph<Family>(*e);
  if (!shown) return cargo_refusal(t.attach_graph);
  const auto kind = shown->kind;
  if (e->carrier_id || !Family::below_carried(kind)) return cargo_refusal(t.attach_style);
  const entity::Entity* parent = store.find_entity(parent_id);
  if (!is_local(*e) || parent == nullptr || parent->live != 1 || !is_local(*parent)) return cargo_refusal(t.local_relation);
  const entity_behavior::BehaviorContextRuntime& published = shown->context;
  const entity_behavior::BehaviorProgram* program = published.descriptor.program();
  if (program == nullptr) return cargo_refusal(t.attach_context);
  const auto* list = published.choice_list_source.known_value();
  if (list == nullptr || list->type_record) return cargo_refusal(t.attach_choice_list);
  const auto style_index = Family::carrying_style(program->class_id);
  if (!style_index) return cargo_refusal(t.carrying_class);
  const bool terminal = Family::exploding(kind);
  std::optional<entity_behavior::BehaviorContextRuntime> context;
  if (terminal) {
    context = main_base_type9_abort::exploding_person_terminal_context(published);
    if (!context) return cargo_refusal(t.terminal_attach_style);
  } else {
    const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(program->class_id, *style_index);
    if (style == nullptr) return cargo_refusal(t.carrying_style);
    context = entity_behavior::BehaviorContextRuntime::named_audited(
        *program, *style_index,
        entity_collision_state::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known({}),
        published.target_handle_at_0x08, published.auxiliary_word_at_0x0c, *style);
    if (!context) return cargo_refusal(t.carrying_context);
  }
  const auto* sub_i = e->actor_animation_runtime.known_value();
  if (sub_i == nullptr || !sub_i->has_value()) return cargo_refusal(t.attach_sub_i);
  if (!sub_i_descriptor_matches(*e, *m) || (!terminal && (**sub_i).special_mode != 0)) {
    return cargo_refusal(t.attach_sub_i_descriptor);
  }
  auto plan = native_actor_attachment::NativeActorAttachmentPlan::prepare(store, child_id, parent_id, std::move(*context),
                                                                           terminal);
  if (!plan) return cargo_refusal(plan.error());
  return Type86AttachPlan{std::move(*plan)};
}

template <class Family>
bool commit_attach(entity::EntityManager& store, std::uint32_t child_id, const Type86AttachPlan& plan,
                   world_fx::WorldFx& world_fx) {
  if (leased_person<Family>(store, child_id) == nullptr) qel_core::fatal_stop(attach_stop<Family>());
  const bool terminal = native_actor_attachment::NativeActorAttachmentPlan::commit(plan.plan, store, child_id, world_fx);
  entity::Entity& e = *store.find_entity(child_id);
  auto& runtime = *Family::runtime(e);
  if (terminal) {
    runtime.relation_graph.reset();
    runtime.birth_pending = false;
    return true;
  }
  const auto graph = committed_graph<Family>(e);
  if (!graph) qel_core::fatal_stop("relation transaction completed its actual task graph");
  record_relation_graph<Family>(runtime, graph->task_id, graph->context);
  return false;
}

// The two state words a committed release leaves on a person.
struct ReleasedState {
  std::uint32_t value = 0;
  std::uint32_t known_mask = 0;
};
inline ReleasedState released_state(std::uint32_t value, std::uint32_t known_mask) {
  constexpr std::uint32_t cleared = (1u << 12) | (1u << 16) | (1u << 29);
  constexpr std::uint32_t known = (1u << 11) | (1u << 12) | (1u << 29);
  return {((value & ~cleared) | (1u << 11)) & (known_mask | known), known_mask | known | (1u << 16)};
}

template <class Family>
std::expected<Type86ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t child_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> release_position_raw) {
  constexpr const CargoTexts& t = Family::TEXTS;
  const entity::Entity* e = leased_person<Family>(store, child_id);
  if (e == nullptr) return cargo_refusal(t.release_allocation);
  const entity::EntityTypeRuntimeMetadata* m = Family::metadata(store, *e);
  if (m == nullptr) return cargo_refusal(t.release_metadata);
  if (auto valid = Family::validate(*Family::runtime(*e), *m); !valid) return std::unexpected(valid.error());
  const auto fresh = shown_graph<Family>(*e);
  if (!fresh) return cargo_refusal(t.release_graph);
  const auto kind = fresh->kind;
  const bool exploding = Family::exploding(kind);
  const bool carried = Family::carried(kind);
  const std::uint32_t k = e->state_flags.known_mask, v = e->state_flags.value;
  const bool held = e->carrier_id == carrier_id;
  const bool dropped_corpse = exploding && !e->carrier_id && (k & (ATTACHED_BIT | DYING_BIT)) == (ATTACHED_BIT | DYING_BIT) &&
                              (v & DYING_BIT) != 0 && (v & ATTACHED_BIT) == 0;
  const entity::Entity* carrier = store.find_entity(carrier_id);
  const auto* list = fresh->context.choice_list_source.known_value();
  const auto* sub_a = e->propulsion_runtime.known_value();
  const auto* sub_i = e->actor_animation_runtime.known_value();
  const bool components = (exploding || carried) && (held || dropped_corpse) && is_local(*e) && carrier != nullptr &&
                          carrier->live == 1 && is_local(*carrier) && list != nullptr && !list->type_record &&
                          sub_a != nullptr && sub_a->has_value() && (**sub_a).target_speed_raw.known_value() != nullptr &&
                          sub_i != nullptr && sub_i->has_value() && (!carried || (**sub_i).special_mode == 0) &&
                          sub_i_descriptor_matches(*e, *m);
  if (!components) return cargo_refusal(t.release_components);
  // A family without the preflight plans its root itself once the plan is made.
  if constexpr (requires { &Family::preflight_release; }) {
    if (carried) {
      std::uint32_t value = v, mask = k;
      std::uint64_t position = e->position_raw();
      if (release_position_raw) {
        value = (k & v) | (1u << 18);
        mask = k | (1u << 18);
        position = *release_position_raw;
      }
      const ReleasedState after = released_state(value, mask);
      if (auto ready = Family::preflight_release(store, child_id, position, after.value | (1u << 15),
                                                 after.known_mask | (1u << 15));
          !ready) {
        return std::unexpected(ready.error());
      }
    }
  }
  entity_behavior::BehaviorContextRuntime context = fresh->context;
  return Type86ReleasePlan{std::move(context), release_position_raw, fresh->task_id, exploding};
}

// A raw 8.8 axis word as a world coordinate; x and z wrap into [0, 256).
inline float released_axis(std::uint16_t raw, bool wraps) {
  const float v = static_cast<float>(static_cast<std::int16_t>(raw)) / 256.0f;
  if (!wraps) return v;
  float w = v - std::trunc(v / 256.0f) * 256.0f;
  if (w < 0.0f) w += 256.0f;
  return w;
}

// The release's first half, the same for every carried body: the graph it
// was prepared with still shown, then put down (at the drop position, when
// one is given), its state words as a released body's and no carrier.
inline void put_down_released(entity::Entity& e, const entity_behavior::BehaviorContextRuntime& prepared_context,
                              actor_task_owner::ActorTaskId prepared_task,
                              std::optional<std::uint64_t> release_position_raw) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value() || **context != prepared_context ||
      e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary) != prepared_task) {
    qel_core::fatal_stop("assertion failed: the released person keeps its prepared graph");
  }
  if (release_position_raw) {
    const std::uint64_t raw = *release_position_raw;
    e.position = {released_axis(static_cast<std::uint16_t>(raw), true), released_axis(static_cast<std::uint16_t>(raw >> 16), false),
                  released_axis(static_cast<std::uint16_t>(raw >> 32), true)};
    e.birth_position = entity::RawPosition::from_packed(raw & 0xFFFF'FFFF'FFFFu);
    e.state_flags.value = (e.state_flags.known_mask & e.state_flags.value) | (1u << 18);
    e.state_flags.known_mask |= 1u << 18;
  }
  const ReleasedState after = released_state(e.state_flags.value, e.state_flags.known_mask);
  e.state_flags = {after.value, after.known_mask};
  e.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(47);
  e.carrier_id.reset();
}

// A body released to a fresh root: bit 15 in both state words, its Sub-I
// controller let go.
inline void free_released_for_root(entity::Entity& e) {
  e.state_flags.known_mask |= 1u << 15;
  e.state_flags.value = (e.state_flags.value | (1u << 15)) & e.state_flags.known_mask;
  auto* sub_i = e.actor_animation_runtime.known_value();
  if (sub_i == nullptr || !sub_i->has_value()) qel_core::fatal_stop("internal error: entered unreachable code: release prepared Sub-I");
  (**sub_i).linked_handle.reset();
  (**sub_i).forced_stop = 0;
  (**sub_i).phase = 0;
}

template <class Family>
typename Family::Owner commit_release(entity::EntityManager& store, std::uint32_t child_id, const Type86ReleasePlan& plan,
                                      world_fx::WorldFx& world_fx) {
  entity::Entity* found = store.find_entity(child_id);
  if (found == nullptr) qel_core::fatal_stop("release prepared its entity");
  entity::Entity& e = *found;
  put_down_released(e, plan.context, plan.task_id, plan.release_position_raw);
  auto& runtime = *Family::runtime(e);
  if (plan.terminal) {
    const auto graph = published_graph(e);
    if (!graph) qel_core::fatal_stop("relation transaction completed its actual task graph");
    runtime.relation_graph = RelationGraphPublication{graph->task_id, graph->context};
    auto owner = Family::adopt(e);
    if (!owner) qel_core::fatal_stop("release prepared its graph");
    return *owner;
  }
  free_released_for_root(e);
  auto owner = Family::reselect(store, child_id, world_fx);
  if (!owner) qel_core::fatal_stop(std::string(Family::RESELECT_STOP) + ": " + std::string(owner.error().text()));
  entity::Entity& after_root = *store.find_entity(child_id);
  const auto graph = published_graph(after_root);
  if (!graph) qel_core::fatal_stop("relation transaction completed its actual task graph");
  Family::runtime(after_root)->relation_graph = RelationGraphPublication{graph->task_id, graph->context};
  // The owner carries the record as the person now holds it.
  owner->runtime = *Family::runtime(after_root);
  return *owner;
}

}  // namespace qel_game::native_type86::person_cargo

namespace qel_game::native_type86::cargo {

// The four-choice persons' operations.
bool completed_hit_boundary(const Type86Owner& owner, const entity::EntityManager& store);
std::expected<Type86AttachPlan, Type86Block> prepare_attach(const entity::EntityManager& store, std::uint32_t child_id,
                                                           std::uint32_t parent_id);
bool commit_attach(entity::EntityManager& store, std::uint32_t child_id, const Type86AttachPlan& plan,
                   world_fx::WorldFx& world_fx);
std::expected<Type86ReleasePlan, Type86Block> prepare_release(const entity::EntityManager& store, std::uint32_t child_id,
                                                             std::uint32_t carrier_id,
                                                             std::optional<std::uint64_t> release_position_raw);
Type86Owner commit_release(entity::EntityManager& store, std::uint32_t child_id, const Type86ReleasePlan& plan,
                           world_fx::WorldFx& world_fx);
// The style index a published behaviour class is carried in, or none.
std::optional<std::uint8_t> carrying_style(std::uint32_t class_id);


// What the shared cargo design needs of the four-choice persons.
struct FourChoiceCargo {
  using Owner = Type86Owner;
  using Runtime = NativeType86Runtime;
  static constexpr person_cargo::CargoTexts TEXTS{
      "Type86 attach allocation", "Type86 attach metadata",       "Type86 attach graph",
      "Type86 attach style",      "Type86 local relation",        "Type86 attach context",
      "Type86 attach choice list", "Type86 carrying class",       "Type86 terminal attach style",
      "Type86 carrying style",    "Type86 carrying context",      "Type86 attach Sub-I",
      "Type86 attach Sub-I descriptor", "Type86 release allocation", "Type86 release metadata",
      "Type86 release graph",     "Type86 release components"};
  static constexpr const char* RESELECT_STOP = "release preflighted the four-branch root";
  static bool authenticates(const entity::Entity& e) { return native_type86_allocation_authenticates(e); }
  static decltype(entity::Entity::type86_runtime)& runtime(entity::Entity& e) { return e.type86_runtime; }
  static const decltype(entity::Entity::type86_runtime)& runtime(const entity::Entity& e) { return e.type86_runtime; }
  static std::optional<Owner> adopt(const entity::Entity& e) { return adopt_published(e); }
  static std::optional<Type86GraphView> adoptable_graph(const entity::Entity& e) {
    return native_type86::adoptable_graph(e);
  }
  static std::expected<void, Type86Block> person_type(const entity::Entity& e) {
    if (!profile_of_type(e.entity_type)) return std::unexpected(Type86Block::runtime("person profile"));
    return {};
  }
  static std::expected<void, Type86Block> validate_type(const entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m) {
    return validate_metadata(*profile_of_type(e.entity_type), m);
  }
  static bool same_identity(const Runtime& a, const Runtime& b) {
    return a.profile == b.profile && a.spawn_index == b.spawn_index && a.anchor_raw == b.anchor_raw &&
           a.model_slots == b.model_slots && a.sub_d_seed == b.sub_d_seed;
  }
  static const entity::EntityTypeRuntimeMetadata* metadata(const entity::EntityManager& store, const entity::Entity& e) {
    return e.entity_type < store.type_metadata.size() ? &store.type_metadata[e.entity_type] : nullptr;
  }
  static std::expected<void, Type86Block> validate(const Runtime& r, const entity::EntityTypeRuntimeMetadata& m) {
    return validate_metadata(r.profile, m);
  }
  static bool exploding(TaskKind kind) { return kind == TaskKind::Exploding; }
  static bool carried(TaskKind kind) { return kind == TaskKind::Carried; }
  static bool below_carried(TaskKind kind) { return kind < TaskKind::Carried; }
  static std::optional<std::uint8_t> carrying_style(std::uint32_t class_id) { return cargo::carrying_style(class_id); }
  static std::expected<void, Type86Block> preflight_release(const entity::EntityManager& store, std::uint32_t id,
                                                            std::uint64_t position, std::uint32_t value,
                                                            std::uint32_t mask) {
    return preflight_release_root(store, id, position, value, mask);
  }
  static std::expected<Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t id,
                                                    world_fx::WorldFx& fx) {
    return native_type86::reselect(store, id, fx);
  }
};

}  // namespace qel_game::native_type86::cargo
