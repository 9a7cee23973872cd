#include "qel_game/families/common/native_flying_surface_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/one_of.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::native_flying_surface_contact {

namespace {

using Block = NativeFlyingSurfaceDeathBlock;
using Outcome = FlyingSurfaceContactOutcome;
namespace fsc = flying_surface_contact;

constexpr std::uint32_t MOBBING_DIVE = 0x4C7CD8;
constexpr std::uint32_t WATER_TUMBLE_DYING = 0x4C7F60;
constexpr std::uint32_t FLYER_SKIPPED_DYING = 0x4C7FA8;
constexpr std::uint32_t MOBBING_TYPE = 29;
constexpr std::uint32_t FLYER_TYPE57 = 57;
constexpr std::uint32_t FLYER_TYPE13 = 13;

// The styles whose contacts run without a hook of their own.
constexpr std::array<std::uint32_t, 12> FLYER_PLAIN_STYLES{0x4C74F8, 0x4C7618, 0x4C7660, 0x4C7930,
                                                           0x4C7978, 0x4C7A50, 0x4C7A98, 0x4C7AE0,
                                                           0x4C7BB8, 0x4C7C00, 0x4C7C48, 0x4C7C90};
// ... and those that run only once the exploding death has finished.
constexpr std::array<std::uint32_t, 2> FLYER_FINISHED_STYLES{0x4C7150, 0x4C7198};

bool is_type10_family(std::uint32_t type) { return qel_core::one_of(type, {5, 10, 29, 55, 80, 81, 126}); }

std::optional<std::uint8_t> type10_metadata_slot(std::uint32_t type) {
  constexpr std::array<std::uint32_t, 7> SLOTS{10, 5, 80, 126, 55, 81, 29};
  const auto it = std::ranges::find(SLOTS, type);
  if (it == SLOTS.end()) return std::nullopt;
  return static_cast<std::uint8_t>(it - SLOTS.begin());
}

// The present behaviour context's active style frame, if any; `tag` 0 or 1
// when the context is known (present or absent), 2 when it is not.
struct FlyerStyle {
  std::uint8_t tag = 2;
  std::optional<std::uint32_t> frame;
};
FlyerStyle flyer_style(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr) return {};
  if (!*known) return {1, std::nullopt};
  const entity_behavior::BehaviorStyle* active = (*known)->active_style.audited();
  return {0, active != nullptr ? std::optional(active->frame_address) : std::nullopt};
}

Outcome blocked_outcome(std::string_view text) {
  return {.kind = Outcome::Kind::Blocked, .reason = {fsc::SurfaceBlockKind::Runtime, text, {}}};
}

// The flyers' part of the shared contact: the families' hooks and the
// type record's cues. The type records carry no cue words: both are 0.
class NativeFlyerSteps final : public fsc::SurfaceSteps {
 public:
  NativeFlyerSteps(NativeFlyerFamilies& families, std::uint32_t entity_type, bool player_present)
      : families_(families), entity_type_(entity_type), player_present_(player_present) {}

  std::optional<std::string> solid_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    return text_of(native_flyer_solid_hook(world, families_, id, commit.any));
  }
  std::optional<std::string> water_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    return text_of(native_flyer_water_hook(entity_type_, world, families_, id, player_present_, commit.any));
  }

  std::optional<std::uint16_t> solid_cue() const override { return 0; }

  std::optional<std::string> collision_damage(fsc::SurfaceContactWorld& world, std::uint32_t id, std::int32_t amount,
                                              fsc::SurfaceCommit& commit) override {
    // The flyers' collision damage is the null-hook flyers' one.
    bool committed = false;
    auto result = fsc::null_hook_collision_damage(world, id, amount, committed);
    commit.any = commit.any || committed;
    return result;
  }

 private:
  static std::optional<std::string> text_of(const std::optional<NativeFlyingSurfaceDeathBlock>& block) {
    if (!block) return std::nullopt;
    return debug_text(*block);
  }

  NativeFlyerFamilies& families_;
  std::uint32_t entity_type_;
  bool player_present_;
};

}  // namespace

std::string debug_text(const NativeFlyingSurfaceDeathBlock& block) {
  switch (block.kind) {
    case Block::Kind::UnservedType: return fmt::format("UnservedType({})", block.entity_type);
    case Block::Kind::UnservedFlyerType: return fmt::format("UnservedFlyerType({})", block.entity_type);
    case Block::Kind::Type10Family: return fmt::format("Type10Family({})", block.text);
    case Block::Kind::Type57Family: return fmt::format("Type57Family({})", block.text);
    case Block::Kind::TerminalCallback: return fmt::format("TerminalCallback({})", block.text);
    case Block::Kind::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
  }
  return {};
}

bool published(const NativeFlyingSurfaceDeathPublication& publication) {
  return !std::holds_alternative<flying_death::Nothing>(publication);
}

bool NativeFlyerFamilies::owner_completed(const specialized_actor_task_production::SpecializedActorTaskScheduler& s,
                                          const entity::EntityManager& store, std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr) return false;
  if (e->entity_type == FLYER_TYPE57) {
    return !s.intro2_type57_has_pending_prefix(id) && s.intro2_type57_completed_owner(store, id);
  }
  if (e->entity_type == FLYER_TYPE13) {
    return !s.intro2_type13_has_pending_prefix(id) && s.intro2_type13_completed_owner(store, id);
  }
  return !s.intro2_type10_has_pending_prefix(id) && s.intro2_type10_completed_owner(store, id);
}

std::optional<NativeFlyingSurfaceDeathBlock> NativeFlyerFamilies::tumble_on_water(fsc::SurfaceContactWorld&,
                                                                                  std::uint32_t, bool type57) {
  return Block{type57 ? Block::Kind::Type57Family : Block::Kind::Type10Family, "tumble owner not built"};
}
DeathPublicationResult NativeFlyerFamilies::publish_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                          std::uint32_t) {
  return std::unexpected(Block{Block::Kind::Type10Family, "standard death not built"});
}
DeathPublicationResult NativeFlyerFamilies::publish_type57_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                          std::uint32_t) {
  return std::unexpected(Block{Block::Kind::Type57Family, "standard death not built"});
}
DeathPublicationResult NativeFlyerFamilies::publish_quiet_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t) {
  return std::unexpected(Block::runtime("quiet death native flyer allocation"));
}
DeathPublicationResult NativeFlyerFamilies::publish_class12_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                  std::uint32_t) {
  return std::unexpected(Block::runtime("class12 native flyer allocation"));
}

NativeFlyerFamilies& shipped_native_flyer_families() {
  static NativeFlyerFamilies families;
  return families;
}

std::string FlyingSurfaceContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Applied:
      return fmt::format("Applied {{ solid_contact: {}, collision_damage_raw: {}, water_entry: {} }}",
                         applied.solid_contact, applied.collision_damage_raw, applied.water_entry);
    case Kind::Blocked: break;
  }
  return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", fsc::debug_text(reason), committed_prefix);
}

FlyingSurfaceContactOutcome resolve_native_flying_surface_contact_with_playing(
    const NativeFlyingSurfaceContext& context, std::uint32_t entity_id) {
  fsc::SurfaceContactWorld& world = context.world;
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return blocked_outcome("allocation");
  const std::uint32_t type = e->entity_type;
  if (e->live != 1 || !(is_type10_family(type) || type == FLYER_TYPE13 || type == FLYER_TYPE57)) return {};

  namespace nasc = native_actor_surface_contact;
  const nasc::SurfaceEntryGate entry = nasc::surface_entry_gates(*e, world.cache);
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Ineligible) return {};
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Blocked) return blocked_outcome(entry.text);

  const FlyerStyle style = flyer_style(*e);
  if (style.tag > 1) return blocked_outcome("current style");
  bool terminal = false;
  if (!style.frame) {
    terminal = class49_death::finished_terminal_hit_authenticates(world.store, entity_id);
  } else {
    const std::uint32_t frame = *style.frame;
    if (frame == WATER_TUMBLE_DYING || frame == FLYER_SKIPPED_DYING) return {};
    terminal = class49_death::finished_terminal_hit_authenticates(world.store, entity_id);
    const bool plain = std::ranges::find(FLYER_PLAIN_STYLES, frame) != FLYER_PLAIN_STYLES.end();
    const bool finished = terminal && std::ranges::find(FLYER_FINISHED_STYLES, frame) != FLYER_FINISHED_STYLES.end();
    const bool mobbing = type == MOBBING_TYPE && frame == MOBBING_DIVE;
    if (!plain && !finished && !mobbing) return blocked_outcome("unaudited solid/water style hooks");
  }

  NativeFlyerFamilies& families = context.families;
  if (type >= world.store.type_metadata.size()) return blocked_outcome("metadata");
  if (is_type10_family(type)) {
    if (!families.type10_metadata_authenticates(world.store, *type10_metadata_slot(type))) {
      return blocked_outcome("Type10 metadata");
    }
    if (!families.type10_allocation_authenticates(world.store, entity_id)) {
      return blocked_outcome("native surface allocation");
    }
  } else if (type == FLYER_TYPE57) {
    if (!families.type57_metadata_authenticates(world.store)) return blocked_outcome("Type57 metadata");
    if (!families.type57_allocation_authenticates(world.store, entity_id)) {
      return blocked_outcome("native surface allocation");
    }
  } else if (!families.type13_authenticates(world.store, entity_id)) {
    return blocked_outcome("native surface allocation");
  }
  if (!terminal && !families.owner_completed(world.scheduler, world.store, entity_id)) {
    return blocked_outcome("current completed contact owner");
  }
  if (world.cache.global_entity_type(type) == nullptr) return blocked_outcome("type record");

  NativeFlyerSteps steps(families, type, context.player_present);
  fsc::SurfaceCommit commit;
  auto result = fsc::resolve_surface_contact(world, entity_id, entry.model, steps, commit);
  if (result) return {.kind = Outcome::Kind::Applied, .applied = std::move(*result)};
  if (commit.any) world.scheduler.park_native_contact_prefix(world.store, entity_id);
  return {.kind = Outcome::Kind::Blocked, .reason = std::move(result.error()), .committed_prefix = commit.any};
}

std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_solid_hook(fsc::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool& committed) {
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return std::nullopt;
  const FlyerStyle style = flyer_style(*e);
  if (style.tag > 1 || style.frame != MOBBING_DIVE) return std::nullopt;
  return dive_returns_to_approach(world.store, families, entity_id, committed);
}

std::optional<NativeFlyingSurfaceDeathBlock> native_flyer_water_hook(std::uint32_t entity_type,
                                                                     fsc::SurfaceContactWorld& world,
                                                                     NativeFlyerFamilies& families,
                                                                     std::uint32_t entity_id, bool player_present,
                                                                     bool& committed) {
  const entity::Entity* e = world.store.find_entity(entity_id);
  if (e == nullptr) return Block::runtime("water callback allocation");
  const FlyerStyle style = flyer_style(*e);
  if (style.tag > 1) return Block::runtime("water callback style");
  if (!style.frame) return std::nullopt;
  if (*style.frame == WATER_TUMBLE_DYING) {
    if (entity_type == FLYER_TYPE13) return std::nullopt;
    const bool type57 = entity_type == FLYER_TYPE57;
    // The playing world's explosions own a tumbling type 57 on the water.
    if (type57 && player_present) return Block::runtime("Playing Type57 Tumble water radial");
    committed = true;
    return families.tumble_on_water(world, entity_id, type57);
  }
  if (*style.frame == MOBBING_DIVE) return dive_returns_to_approach(world.store, families, entity_id, committed);
  return std::nullopt;
}

std::optional<NativeFlyingSurfaceDeathBlock> dive_returns_to_approach(entity::EntityManager& store,
                                                                      NativeFlyerFamilies& families,
                                                                      std::uint32_t entity_id, bool& committed) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return Block::runtime("Mobbing dive allocation");
  committed = true;
  const FlyerStyle style = flyer_style(*e);
  if (families.mobbing_dive_authenticates(store, entity_id) && style.tag < 2 && style.frame == MOBBING_DIVE &&
      families.switch_mobbing_to_approach(store, entity_id)) {
    return std::nullopt;
  }
  return Block::runtime("Mobbing dive C750");
}

DeathPublicationResult publish_native_flying_standard_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                            world_fx::WorldFx& fx, NativeFlyerFamilies& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Block::runtime("death allocation"));
  const std::uint32_t type = e->entity_type;
  if (qel_core::one_of(type, {5, 10, 29, 55})) return families.publish_type10_standard_death(store, fx, entity_id);
  if (type == FLYER_TYPE57) return families.publish_type57_standard_death(store, fx, entity_id);
  if (qel_core::one_of(type, {13, 14, 39})) return std::unexpected(Block{Block::Kind::UnservedType, {}, type});
  if (qel_core::one_of(type, {80, 81, 126})) return std::unexpected(Block{Block::Kind::UnservedFlyerType, {}, type});
  if (qel_core::one_of(type, {15, 87, 108})) return families.publish_quiet_death(store, fx, entity_id);
  if (type == 41) return families.publish_class12_death(store, fx, entity_id);
  return std::unexpected(Block::runtime("death type"));
}

NativeFlyingStandardDeath run_native_flying_standard_death(class49_terminal::Class49TerminalFrame frame,
                                                           std::uint32_t entity_id, NativeFlyerFamilies& families) {
  const entity::Entity* e = frame.store.find_entity(entity_id);
  const bool explodes = e != nullptr && ((is_type10_family(e->entity_type) &&
                                          families.type10_dies_exploding(frame.store, entity_id)) ||
                                         qel_core::one_of(e->entity_type, {13, 14}));
  if (explodes) return class49_terminal::run_class49_standard_death(frame, entity_id);
  return publish_native_flying_standard_death(frame.store, entity_id, frame.world_fx, families);
}

void register_native_flying_death(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                  const NativeFlyingSurfaceDeathPublication& publication) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, flying_death::Type10Tumble>) {
          scheduler.register_intro2_type10_tumble(p.owner);
        } else if constexpr (std::is_same_v<P, flying_death::Type57Tumble>) {
          scheduler.register_intro2_type57_tumble(p.owner);
        } else if constexpr (std::is_same_v<P, flying_death::QuietRemoval>) {
          specialized_actor_task_production::remove_entity_owners(scheduler.owners, p.entity_id);
        } else if constexpr (std::is_same_v<P, flying_death::FlyerOwner>) {
          scheduler.register_intro2_flyer(p.owner);
        }
      },
      publication);
}

}  // namespace qel_game::native_flying_surface_contact
