/*
 * Resolves one contact pass of a tumbling body: gates the entity, meets ground or sea, then the
 * static objects, and ends the fall at the first contact. Ground and sea reach
 * terminal_callback_with through the TumbleSteps hooks, static objects through
 * resolve_static_phase_with. That callback switches the style from falling to terminal, claims a
 * receipt, runs the crash blast and finishes the task. A TumbleContactSide table supplies the
 * replaceable steps. An empty optional means done or nothing to do; a filled one says why the step
 * stopped. The report and the committed flag travel by reference, so a half-done pass can park its
 * owner.
 */
#include "qel_game/families/intro2_type10/contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/scheduler/playing_radial.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type10::contact {

namespace {

namespace fsc = flying_surface_contact;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Block = Intro2Type10ContactBlock;
using DeathKind = death::Intro2Type10DeathBlock::Kind;

constexpr std::uint32_t C10_FALLING_STYLE = 0x4C7F60;
constexpr std::uint32_t C10_TERMINAL_STYLE = 0x4C7FA8;
constexpr std::uint32_t C10_NO_STYLE = 0x4C74F8;
// A body in one of these styles is not falling out of the sky, so the pass leaves it alone instead
// of blocking.
constexpr std::array<std::uint32_t, 4> C10_LIVE_STYLES = {0x4C74F8, 0x4C7A50, 0x4C7A98, 0x4C7AE0};
constexpr std::uint32_t C10_TUMBLE_CLASS = 11;
// Bits 31, 14 and 13 together. All three must be known before a fall may end: bit 31 decides
// ownership, and the other two choose the model slot.
constexpr std::uint32_t C10_TERMINAL_BITS = 0x80006000;
constexpr std::uint32_t C10_REMOTE = 0x80000000;
constexpr std::uint32_t C10_FALL_CONTACT_BIT = 0x10000;
constexpr std::uint32_t C10_TUMBLE_BIT = 0x8000;
constexpr std::uint32_t C10_DYING = 0x4000;
constexpr std::uint32_t C10_QUEEN_MODIFIER = 0x421910;
constexpr std::uint32_t C10_SOUND_RATE = 0x10000;
// Keeps the low 48 bits of the packed position and drops the upper 16, so the receipt, the effect
// and the blast centre all use the same cleaned value.
constexpr std::uint64_t C10_POSITION48 = 0xFFFF'FFFF'FFFFull;
// The static policies of a falling body: its class word and its crush
// policy, an autobot's body's and every other's.
constexpr std::uint32_t C10_PICKUP_POLICY = 8;
constexpr std::uint32_t C10_CRUSH_POLICY = 8;
constexpr std::uint32_t C10_AUTOBOT_PICKUP_POLICY = 64;
constexpr std::uint32_t C10_AUTOBOT_CRUSH_POLICY = 0x84;
// Crash energy below this does nothing to the object or the body.
constexpr std::int64_t C10_STATIC_ENERGY_FLOOR = 1024;

Block c10_death(death::Intro2Type10DeathBlock block) {
  Block b{Block::Kind::Death};
  b.death = std::move(block);
  return b;
}
Block c10_death_of(DeathKind kind) { return c10_death(death::Intro2Type10DeathBlock::of(kind)); }

// The step number matches the numbered steps in checked_tail_damage_with. The applied flag tells
// whether the body or the sound queue had already been changed when the check stopped, and
// identity carries the offending modifier or callback word when there is one.
Block c10_damage(std::uint8_t step, std::string_view text, bool applied, std::optional<std::uint32_t> identity = {}) {
  Block b{Block::Kind::Damage, text};
  b.damage_step = step;
  b.damage_applied = applied;
  b.damage_identity = identity;
  return b;
}

// Gives null both when the context is not known and when it is known to be absent. Callers treat
// the two alike.
const entity_behavior::BehaviorContextRuntime* c10_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Null means either that there is no level layer or that the layer holds no terrain. The pointer
// refers into the cache and is not a copy.
const qel_formats::terrain::TerrainGrid* c10_level_terrain(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

// The cue of the body's type, which its record holds. This system's type
// records carry no cue words, so no cue sounds; a body or record missing
// stops the contact.
std::optional<Block> c10_type_cue(const fsc::SurfaceContactWorld& world, std::uint32_t id) {
  const entity::Entity* e = world.store.find_entity(id);
  // A missing body and a missing type record give the same text, so the block alone does not tell
  // which one was lost.
  if (e == nullptr || world.cache.global_entity_type(e->entity_type) == nullptr) return Block::runtime("type record");
  return std::nullopt;
}

// The surface contact's hooks for a falling body: the first contact with the
// ground or the sea ends the fall; the blow's damage is the tail damage.
class TumbleSteps final : public fsc::SurfaceSteps {
 public:
  // The object holds references to the report and the stop slot of its caller, so it must not
  // outlive the pass that builds it.
  TumbleSteps(const TumbleContactSide& side, const TumbleBlastWorld& blast, Intro2Type10ContactReport& report,
              std::optional<Block>& stop)
      : side_(side), blast_(blast), report_(report), stop_(stop) {}

  std::optional<std::string> solid_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    report_.terrain_contact = true;
    return ended(world, id, Intro2Type10TumbleContact::Terrain, commit);
  }
  std::optional<std::string> water_hook(fsc::SurfaceContactWorld& world, std::uint32_t id,
                                        fsc::SurfaceCommit& commit) override {
    report_.water_entry = true;
    // The type's water-entry cue: none in this system's records, but the record must be there.
    if (auto refused = c10_type_cue(world, id)) return keep(std::move(*refused));
    return ended(world, id, Intro2Type10TumbleContact::Water, commit);
  }
  std::optional<std::uint16_t> solid_cue() const override { return 0; }
  const ContactForms& contact_forms() const override { return tumble_contact_forms(); }
  // Adds the amount to the report before the damage is tried, so the report shows the blow even
  // when the damage is then refused. A refusal marks the commit as changed, because checked damage
  // can stop after it has already spent the buffer or the health.
  std::optional<std::string> collision_damage(fsc::SurfaceContactWorld& world, std::uint32_t id, std::int32_t amount,
                                              fsc::SurfaceCommit& commit) override {
    report_.collision_damage_raw += amount;
    if (auto refused = checked_tail_damage_with(side_, world.store, world.fx, id, amount, -2)) {
      commit.any = true;
      return keep(std::move(*refused));
    }
    return std::nullopt;
  }

 private:
  // Common end of both hooks. The callback sets its flag once it has written to the world, and
  // that flag is merged into the commit even on refusal. Without the merge the caller would take a
  // half-ended fall for an untouched one and not park it.
  std::optional<std::string> ended(fsc::SurfaceContactWorld& world, std::uint32_t id, Intro2Type10TumbleContact kind,
                                   fsc::SurfaceCommit& commit) {
    bool committed = commit.any;
    auto refused = terminal_callback_with(side_, world, blast_, id, kind, report_, committed);
    commit.any = commit.any || committed;
    if (!refused) return std::nullopt;
    return keep(std::move(*refused));
  }
  // The hook interface can return just a string, so the full block goes into stop_ and its text
  // goes back as the refusal. The resolver later reads stop_ first and so recovers the exact kind
  // and detail.
  std::optional<std::string> keep(Block block) {
    std::string text = debug_text(block);
    stop_ = std::move(block);
    return text;
  }

  const TumbleContactSide& side_;
  const TumbleBlastWorld& blast_;
  Intro2Type10ContactReport& report_;
  // Refers to a local of resolve_tumble_contact_with. It stays empty when the surface code refuses
  // for a reason of its own.
  std::optional<Block>& stop_;
};

// An unfinished blast is finished anyway; the first of a run is told.
void report_incomplete_blast_once(std::uint32_t entity_id) {
  // One flag for the whole process, not one per entity. std::exchange sets it and returns the old
  // value, so the first call prints and later calls return at once.
  static bool reported = false;
  if (std::exchange(reported, true)) return;
  fmt::print(stderr, "Tumble of entity {}: its crash blast did not complete; the fall is ended anyway\n", entity_id);
}

}  // namespace

const fsc::SurfaceSteps::ContactForms& tumble_contact_forms() {
  static constexpr fsc::SurfaceSteps::ContactForms TUMBLE_FORMS{.terrain = "terrain",
                                                                .terrain_alone = true,
                                                                .ground_environment = "terrain response environment",
                                                                .ground_survivor = "terrain-tail survivor",
                                                                .blow_reads_type_record = true,
                                                                .water_environment = "water response environment",
                                                                .water_survivor = "water-tail survivor",
                                                                .hard_survivor = "hard-water survivor",
                                                                .at_body_after_hook = true};
  return TUMBLE_FORMS;
}

// The steps for a type10 body. Another table can run the same pass with other owner checks, claim
// and finish steps, which is why the functions ending in _with take the table as their first
// argument.
const TumbleContactSide& type10_tumble_contact_side() {
  // Static storage lets callers keep the returned reference, as TumbleSteps does.
  static constexpr TumbleContactSide SIDE{
      .pass_body = &death::family_actor,
      .terminal_body = &death::family_actor,
      .adopt = &death::adopt,
      .completed_owner = [](const specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                            const entity::EntityManager& manager, std::uint32_t id) {
        return scheduler.intro2_type10_tumble_completed_owner(manager, id);
      },
      .terminal_pending = &death::terminal_is_pending,
      .task = [](actor_task_dispatcher::ActorTaskRuntime& state) -> Intro2Type10TumbleTask* {
        // Gives null when the task belongs to another runtime family, so the result must be tested
        // before use.
        return state.get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>();
      },
      .claim = &death::claim_intro2_type10_terminal,
      .finish = &death::finish_intro2_type10_terminal,
      .retire = [](specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                   const Intro2Type10TumbleOwner& owner) { scheduler.retire_intro2_type10_tumble(owner); },
      .emit_terminal = [](world_fx::WorldFx& fx, std::uint64_t position, std::uint32_t id, std::uint16_t spread,
                          bool sea_present, std::int16_t sea_level) {
        fx.emit_intro2_type10_terminal_raw(position, id, spread, sea_present, sea_level);
      },
      .next_terminal_id = &death::NEXT_TERMINAL_ID,
      .lost_tail_body_succeeds = false,
  };
  return SIDE;
}

std::string debug_text(const Intro2Type10ContactBlock& b) {
  switch (b.kind) {
    case Block::Kind::Runtime: return fmt::format("Runtime(\"{}\")", b.text);
    case Block::Kind::Geometry: return fmt::format("Geometry({})", b.detail);
    case Block::Kind::StaticScan: return fmt::format("StaticScan({})", b.detail);
    case Block::Kind::StaticLookup: return fmt::format("StaticLookup({})", b.detail);
    case Block::Kind::UnsupportedStaticKind: return fmt::format("UnsupportedStaticKind({})", b.static_kind);
    case Block::Kind::Death: return fmt::format("Death({})", b.death ? death::debug_text(*b.death) : "");
    // The identity is printed in hex and left out when there is none: step 2 with word 0x10 gives
    // Damage(2, "damage modifier", false, 0x10).
    case Block::Kind::Damage:
      return b.damage_identity ? fmt::format("Damage({}, \"{}\", {}, {:#x})", b.damage_step, b.text, b.damage_applied,
                                             *b.damage_identity)
                               : fmt::format("Damage({}, \"{}\", {})", b.damage_step, b.text, b.damage_applied);
    case Block::Kind::RadialIncomplete: return "RadialIncomplete";
  }
  // Reached just for a kind value outside the cases above, and gives an empty string.
  return {};
}

std::string Intro2Type10ContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Applied:
      return fmt::format("Applied {{ terminal: {}, finalized: {}, collision_damage_raw: {}, terrain_contact: {}, "
                         "water_entry: {} }}",
                         report.terminal, report.finalized, report.collision_damage_raw, report.terrain_contact,
                         report.water_entry);
    // Leaves the switch for the shared return below, which also serves as the answer for a value
    // outside the enum.
    case Kind::Blocked: break;
  }
  return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", reason ? debug_text(*reason) : "",
                     committed_prefix);
}

Intro2Type10ContactOutcome resolve_intro2_type10_tumble_contact_with_playing(fsc::SurfaceContactWorld& world,
                                                                            const TumbleBlastWorld& blast,
                                                                            std::uint32_t id) {
  return resolve_tumble_contact_with(type10_tumble_contact_side(), world, blast, id);
}

// Runs the numbered gates in order. Nothing in the world is moved or damaged until the surface
// step, so a block before that comes with committed false and does not park the owner.
Intro2Type10ContactOutcome resolve_tumble_contact_with(const TumbleContactSide& side, fsc::SurfaceContactWorld& world,
                                                       const TumbleBlastWorld& blast, std::uint32_t id) {
  using OK = Intro2Type10ContactOutcome::Kind;
  Intro2Type10ContactOutcome out;
  bool committed = false;
  const auto blocked = [&](Block reason) {
    // A pass that changed the world and did not finish the fall parks its owner.
    if (committed && !out.report.finalized) world.scheduler.park_native_contact_prefix(world.store, id);
    out.kind = OK::Blocked;
    out.reason = std::move(reason);
    out.committed_prefix = committed;
    return out;
  };
  // 1. and 2. A family actor.
  const entity::Entity* e = world.store.find_entity(id);
  if (e == nullptr) return blocked(Block::runtime("allocation"));
  // Not this family's body: the outcome goes back in its default state, with no reason attached.
  if (!side.pass_body(*e)) return {};
  // 3. to 5. Its state and its entry model.
  namespace nasc = native_actor_surface_contact;
  const nasc::SurfaceEntryGate entry = nasc::surface_entry_gates(*e, world.cache, false);
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Ineligible) return {};
  if (entry.kind == nasc::SurfaceEntryGate::Kind::Blocked) return blocked(Block::runtime(entry.text));
  // 6. A live style is none of this pass's business.
  const entity_behavior::BehaviorContextRuntime* context = c10_context(*e);
  if (context == nullptr) return blocked(Block::runtime("current style"));
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // An unaudited style is passed over in the same quiet way as a live one. A missing context, just
  // above, is a block instead.
  if (style == nullptr || std::ranges::find(C10_LIVE_STYLES, style->frame_address) != C10_LIVE_STYLES.end()) return {};
  // 7. and 8. Its tumble owner, held by the scheduler at rest.
  if (auto owner = side.adopt(world.store, id); !owner) return blocked(c10_death(owner.error()));
  // A receipt that can be adopted is not enough. The scheduler must also hold the completed owner
  // at rest, otherwise the pass could end a task that is still being run.
  if (!side.completed_owner(world.scheduler, world.store, id)) {
    return blocked(Block::runtime("current completed Tumble owner"));
  }
  // 9. Still falling.
  if (style->frame_address != C10_FALLING_STYLE) return blocked(Block::runtime("falling Tumble style"));
  // 10. to 14. The ground and the sea, for a body whose contact bit is on.
  if (entry.surface) {
    // Filled by the hooks through TumbleSteps. It has to be declared before the steps object,
    // which keeps a reference to it.
    std::optional<Block> stop;
    TumbleSteps steps(side, blast, out.report, stop);
    fsc::SurfaceCommit commit;
    auto met = fsc::resolve_surface_contact(world, id, entry.model, steps, commit);
    // Movement counts as a change even if no hook committed anything. This is set before the
    // result is tested, because the blocked helper reads it to decide on parking.
    committed = commit.any || commit.moved;
    if (!met) {
      // A block kept by a hook is more exact than the text that came back through the surface
      // code, so it wins. Without one, a runtime refusal keeps its text and the others become a
      // geometry block.
      if (stop) return blocked(std::move(*stop));
      const fsc::SurfaceBlock& why = met.error();
      if (why.kind == fsc::SurfaceBlockKind::Runtime) return blocked(Block::runtime(why.text));
      Block geometry{Block::Kind::Geometry};
      geometry.detail = fsc::debug_text(why);
      return blocked(std::move(geometry));
    }
  }
  // 15. The static objects, for every body.
  if (auto refused = resolve_static_phase_with(side, world, blast, id, true, entry.model, out.report, committed)) {
    return blocked(std::move(*refused));
  }
  // Applied means that the pass ran to its end, not that something was hit. The report's fields
  // tell whether a contact took place.
  out.kind = OK::Applied;
  return out;
}

// The owner argument tells whether this call may end the fall. With false the terminal step is
// skipped, and the body still gets the static response and damage.
std::optional<Intro2Type10ContactBlock> resolve_static_phase(fsc::SurfaceContactWorld& world,
                                                             const TumbleBlastWorld& blast, std::uint32_t id,
                                                             bool owner, std::uint16_t entry_model,
                                                             Intro2Type10ContactReport& report, bool& committed) {
  return resolve_static_phase_with(type10_tumble_contact_side(), world, blast, id, owner, entry_model, report,
                                   committed);
}

std::optional<Intro2Type10ContactBlock> resolve_static_phase_with(const TumbleContactSide& side,
                                                                  fsc::SurfaceContactWorld& world,
                                                                  const TumbleBlastWorld& blast, std::uint32_t id,
                                                                  bool owner, std::uint16_t entry_model,
                                                                  Intro2Type10ContactReport& report, bool& committed) {
  // Without the static objects' world there is nothing to meet.
  if (blast.statics == nullptr) return std::nullopt;
  // 1. and 2. The body, the ground's objects, the entry model.
  const entity::Entity* e = world.store.find_entity(id);
  if (e == nullptr) return Block::runtime("static survivor");
  if (!e->body_basis) return Block::runtime("static basis");
  const qel_formats::terrain::TerrainGrid* terrain = c10_level_terrain(world.cache);
  if (terrain == nullptr) return Block::runtime("terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return Block::runtime("terrain objects");
  const qel_formats::models::ModelEntry* model = world.cache.global_model(entry_model);
  if (model == nullptr) return Block::runtime("entry model");
  // 3. and 4. The deepest contact; none leaves everything as it was.
  auto scanned = native_ground_actor::contact::scan_actor_static_contact(*blast.statics, *e, *model, *terrain, *objects);
  // A failed scan and a scan without a contact are different results: the first blocks with the
  // error's text, the second, below, is a normal finish.
  if (!scanned) {
    Block scan{Block::Kind::StaticScan};
    scan.detail = scanned.error().debug();
    return scan;
  }
  if (!*scanned) return std::nullopt;
  const static_contact::StaticModelContact contact = **scanned;
  // 5. The static cue.
  report.static_contact = contact;
  if (auto refused = c10_type_cue(world, id)) return refused;
  // 6. and 7. The policies of a falling body.
  const bool autobot = death::class11_tumble_host(world.store, *e) == 1;
  const std::uint32_t pickup = autobot ? C10_AUTOBOT_PICKUP_POLICY : C10_PICKUP_POLICY;
  const std::uint32_t crush = autobot ? C10_AUTOBOT_CRUSH_POLICY : C10_CRUSH_POLICY;
  // Both words are compared whole, not as masks, so an extra bit blocks the contact. With 8
  // expected, a body holding 9 is refused. Effective flags that are not known are refused as well.
  if (e->capability_flags != pickup) return Block::runtime("static pickup policy");
  if (const std::uint32_t* policy = e->effective_flags.known_value(); policy == nullptr || *policy != crush) {
    return Block::runtime("static crush policy");
  }
  // 8. The fall ends here unless it ended already.
  if (owner) {
    if (auto refused = terminal_callback_with(side, world, blast, id, Intro2Type10TumbleContact::Static, report,
                                              committed)) {
      return refused;
    }
  }
  // 9. The static tail.
  return apply_static_tail_with(side, world, blast, id, contact, report, committed);
}

std::optional<Intro2Type10ContactBlock> apply_static_tail(fsc::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t id,
                                                          const static_contact::StaticModelContact& contact,
                                                          Intro2Type10ContactReport& report, bool& committed) {
  return apply_static_tail_with(type10_tumble_contact_side(), world, blast, id, contact, report, committed);
}

std::optional<Intro2Type10ContactBlock> apply_static_tail_with(const TumbleContactSide& side,
                                                               fsc::SurfaceContactWorld& world,
                                                               const TumbleBlastWorld& blast, std::uint32_t id,
                                                               const static_contact::StaticModelContact& contact,
                                                               Intro2Type10ContactReport& report, bool& committed) {
  namespace ngc = native_ground_actor::contact;
  // 1. to 5. Slowed or bounced, pushed out of the object.
  entity::Entity* found = world.store.find_entity(id);
  if (found == nullptr) return Block::runtime("static-tail survivor");
  entity::Entity& e = *found;
  const ngc::StaticContactResponse moved = ngc::respond_to_static_contact(e, contact);
  // The response has changed the body, so blocks from here on are reported with a committed
  // prefix.
  committed = true;
  // 6. A peer's body takes no crash damage here.
  if ((e.state_flags.known_mask & C10_REMOTE) == 0) return Block::runtime("contact state");
  if ((e.state_flags.value & C10_REMOTE) != 0) return std::nullopt;
  // 7. The crash energy of the velocity lost.
  const std::int64_t energy = ngc::impact_energy_raw(moved.velocity_before, moved.velocity_after, e.mass);
  const std::int32_t damage = ngc::impact_damage_raw(moved.velocity_before, moved.velocity_after, e.mass);
  // The sum is made in 64 bits and clamped, so a ground blow and a static blow in one pass cannot
  // wrap. It is recorded before the energy floor is tested, so weak blows show in the report too.
  report.collision_damage_raw = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{report.collision_damage_raw} + damage, INT32_MIN, INT32_MAX));
  // An energy of 1023 stops here with the body already slowed and moved; 1024 goes on to damage
  // both sides.
  if (energy < C10_STATIC_ENERGY_FLOOR) return std::nullopt;
  // 8. The type record; its static gain cue is none in this system's records.
  if (world.cache.global_entity_type(e.entity_type) == nullptr) return Block::runtime("type record");
  // 9. and 10. The object takes the crash.
  if (blast.statics != nullptr) {
    // The object is addressed by the contact's cell key. If the delivery is refused, the body's
    // own tail damage is not dealt either.
    auto delivered = ngc::deliver_static(*blast.statics, contact.cell_key(), damage);
    if (!delivered) {
      const ngc::NativeGroundContactBlock& why = delivered.error();
      // An unsupported object kind keeps its number in the block. Other refusals are reduced to
      // their debug text.
      if (const auto* kind = why.get_if<ngc::contact_block::UnsupportedStaticKind>()) {
        Block unsupported{Block::Kind::UnsupportedStaticKind};
        unsupported.static_kind = kind->kind;
        return unsupported;
      }
      Block lookup{Block::Kind::StaticLookup};
      lookup.detail = ngc::debug_text(why);
      return lookup;
    }
    report.collision_static_damage = std::move(*delivered);
  }
  // 11. The body's tail damage.
  return checked_tail_damage_with(side, world.store, world.fx, id, damage, static_cast<std::int32_t>(e.entity_type));
}

std::optional<Intro2Type10ContactBlock> terminal_callback(fsc::SurfaceContactWorld& world,
                                                          const TumbleBlastWorld& blast, std::uint32_t id,
                                                          Intro2Type10TumbleContact kind,
                                                          Intro2Type10ContactReport& report, bool& committed) {
  return terminal_callback_with(type10_tumble_contact_side(), world, blast, id, kind, report, committed);
}

// Everything that can be missing is looked up before the first write, so a refusal up to the
// commit leaves the body falling and unchanged. After the commit, a refusal leaves a style and a
// receipt already issued, which the committed flag tells the caller.
std::optional<Intro2Type10ContactBlock> terminal_callback_with(const TumbleContactSide& side,
                                                               fsc::SurfaceContactWorld& world,
                                                               const TumbleBlastWorld& blast, std::uint32_t id,
                                                               Intro2Type10TumbleContact kind,
                                                               Intro2Type10ContactReport& report, bool& committed) {
  // 1. to 3. A falling body; one whose fall was ended already is done.
  entity::Entity* found = world.store.find_entity(id);
  if (found == nullptr) return Block::runtime("callback survivor");
  const entity_behavior::BehaviorContextRuntime* context = c10_context(*found);
  if (context == nullptr) return Block::runtime("current style");
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  if (style == nullptr) return Block::runtime("Tumble contact style");
  // Makes a repeated call harmless: the first contact switches the style to terminal, and a later
  // one in the same pass returns success without a new receipt or blast.
  if (style->frame_address == C10_TERMINAL_STYLE) return std::nullopt;
  if (style->frame_address != C10_FALLING_STYLE) return Block::runtime("Tumble contact style");
  // 4. The receipt.
  const auto owner = side.adopt(world.store, id);
  if (!owner) return c10_death(owner.error());
  entity::Entity& e = *found;
  if (!side.terminal_body(e)) return c10_death_of(DeathKind::Allocation);
  // A receipt still open must not be overwritten by a new one.
  if (side.terminal_pending(e)) return Block::runtime("pending terminal receipt");
  if ((e.state_flags.known_mask & C10_TERMINAL_BITS) != C10_TERMINAL_BITS) {
    return c10_death(death::Intro2Type10DeathBlock::runtime("state bits"));
  }
  // A peer's body may not be ended here. Its owner's side does that.
  if ((e.state_flags.value & C10_REMOTE) != 0) return c10_death(death::Intro2Type10DeathBlock::runtime("local terminal owner"));
  // Bit 14 adds 1 and bit 13 adds 2, giving a slot from 0 to 3. State bits 0x4000 choose slot 1,
  // 0x2000 slot 2, and 0x6000 slot 3.
  const std::size_t k = ((e.state_flags.value >> 14) & 1) + 2 * ((e.state_flags.value >> 13) & 1);
  // An empty slot and a model missing from the cache both give null, and so the same metadata
  // block.
  const qel_formats::models::ModelEntry* model = e.model_slots[k] ? world.cache.global_model(*e.model_slots[k]) : nullptr;
  if (model == nullptr) return c10_death_of(DeathKind::Metadata);
  const qel_formats::collision::CollisionEntry* record = world.cache.global_entity_type(e.entity_type);
  if (record == nullptr) return c10_death_of(DeathKind::Metadata);
  const entity_behavior::BehaviorProgram* tumble = entity_behavior::audited_behavior_program(C10_TUMBLE_CLASS);
  const entity_behavior::BehaviorStyle* terminal_style = entity_behavior::audited_behavior_style(C10_TUMBLE_CLASS, 1);
  if (tumble == nullptr || terminal_style == nullptr) return c10_death_of(DeathKind::Metadata);
  // Builds the new context as a separate value. The entity keeps its falling style until the
  // commit, so a failure here changes nothing.
  const auto ended = entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(*context, *tumble, 1,
                                                                                           *terminal_style);
  if (!ended) return c10_death_of(DeathKind::Graph);
  // The commit.
  const Intro2Type10TerminalReceipt receipt{
      .visit = {actor_task_owner::ActorTaskSlot::Primary, owner->task_id},
      .radial_damage = class49_terminal::type_explosion_template(*record),
      .continuation_id = side.next_terminal_id->fetch_add(1),
      .entity_id = id,
      .position_raw = e.position_raw() & C10_POSITION48};
  // The pointer named context looks into this field, so it no longer describes the falling style
  // after this line.
  e.behavior_context = decltype(e.behavior_context)::known(*ended);
  {
    // The old mask clears value bits that were never known before the contact bit is added. With
    // known 0x80006000 and value 0x4001, the stray low bit goes and the value becomes 0x14000,
    // with known 0x80016000.
    const std::uint32_t old_known = e.state_flags.known_mask;
    e.state_flags.known_mask |= C10_FALL_CONTACT_BIT;
    e.state_flags.value = (e.state_flags.value & old_known) | C10_FALL_CONTACT_BIT;
  }
  if (auto* state = e.actor_tasks.state_mut(owner->task_id)) {
    if (Intro2Type10TumbleTask* task = side.task(*state)) {
      // The task receives the same receipt that is passed to the claim and the finish below, so
      // the three steps speak of one terminal.
      task->terminal = Intro2Type10TerminalPhase{Intro2Type10TerminalPhase::Kind::Issued, receipt};
    }
  }
  const qel_formats::terrain::TerrainGrid* terrain = c10_level_terrain(world.cache);
  // Without terrain the sea is given as absent, and the level 0 beside it is just a filler.
  side.emit_terminal(world.fx, receipt.position_raw, id, model->collision_radius, terrain != nullptr,
                     terrain != nullptr ? terrain->sea_level() : std::int16_t{0});
  // 5. and 6. The claim.
  committed = true;
  // No return lies between the first write of the commit and the flag above, so a failed claim is
  // reported as committed.
  if (!side.claim(world.store, receipt)) return Block::runtime("terminal claim");
  // 7. The crash blast: the static objects, then the live actors.
  bool complete = true;
  // Needs both the damage state and its cache; otherwise the static part of the blast is skipped.
  // A refusal here returns before the finish, unlike a blocked live blast, which is noted and
  // passed over.
  if (blast.static_damage != nullptr && blast.cache != nullptr) {
    auto statics = intro2_radial::apply_static_radial_damage(*blast.cache, *blast.static_damage, world.fx, receipt.position_raw,
                                                             receipt.radial_damage);
    if (!statics) {
      Block lookup{Block::Kind::StaticLookup};
      lookup.detail = static_damage_live::debug_text(statics.error());
      return lookup;
    }
  }
  if (blast.live != nullptr) {
    namespace pr = specialized_actor_task_production::playing_radial;
    // Names this body, with its actor lease, as a terminal call already under way for the radial
    // pass.
    const std::array<pr::Intro2RadialTerminalCall, 1> calls{{{id, world.store.actor_lease(id)}}};
    const pr::PlayingRadialRequest request{.active_terminal_calls = calls,
                                           .store = world.store,
                                           .player_world = nullptr,
                                           .world_fx = world.fx,
                                           .parameters = receipt.radial_damage,
                                           .tick = world.tick,
                                           .centre_raw = receipt.position_raw};
    // Without a live world this line is not reached and complete stays true.
    complete = !pr::apply_playing_radial_damage(world.scheduler, request, *blast.live).blocked;
  }
  // 8. to 10. The fall ends; a blast that did not complete leaves no body
  // claimed for ever: the fall is finished all the same.
  if (!complete) report_incomplete_blast_once(id);
  report.terminal = true;
  // The finish decides the result. Its answer is also what the blocked helper reads before parking
  // the owner.
  report.finalized = side.finish(world.store, receipt);
  report.contact = kind;
  // This block reports that the finish failed. A blast that did not complete has been told above
  // and does not by itself lead here.
  if (!report.finalized) return Block{Block::Kind::RadialIncomplete};
  // The owner is retired last, after the finish succeeded. On the failing path it stays with the
  // scheduler, which can then park it.
  side.retire(world.scheduler, *owner);
  return std::nullopt;
}

std::optional<Intro2Type10ContactBlock> checked_tail_damage(entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                            std::uint32_t id, std::int32_t amount, std::int32_t source) {
  return checked_tail_damage_with(type10_tumble_contact_side(), manager, fx, id, amount, source);
}

// Walks the damage steps in a fixed order: profile, modifier, ownership, buffer, dying bit, sound,
// callback, health. A value that is not known stops the walk with its step number. The source
// argument has no name and does not influence the result.
std::optional<Intro2Type10ContactBlock> checked_tail_damage_with(const TumbleContactSide& side,
                                                                 entity::EntityManager& manager, world_fx::WorldFx& fx,
                                                                 std::uint32_t id, std::int32_t amount, std::int32_t) {
  // 1. Nothing to take.
  if (amount == 0) return std::nullopt;
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) {
    if (side.lost_tail_body_succeeds) return std::nullopt;
    return Block::runtime("tail damage survivor");
  }
  entity::Entity& e = *found;
  // A state bit means something just when its known bit is set, so each test of a value below is
  // preceded by a test of known.
  const auto known = [&](std::uint32_t bit) { return (e.state_flags.known_mask & bit) != 0; };
  const auto on = [&](std::uint32_t bit) { return (e.state_flags.value & bit) != 0; };
  // Steps 0 and 1: a tumbling body with a profile.
  if (!known(C10_TUMBLE_BIT)) return c10_damage(0, "checked-damage bit", false);
  // A body that is known not to tumble takes no tail damage, and that is a success.
  if (!on(C10_TUMBLE_BIT)) return std::nullopt;
  if (!e.damage_profile) return c10_damage(1, "damage profile", false);
  // The profile turns the raw amount into the damage for this body. A result of zero ends here,
  // before the buffer or the sound is touched.
  std::int32_t d = damage::DamageProfile::from_words(*e.damage_profile).filter(damage::DamagePacket{{1, 0}, {amount, 0}});
  if (d == 0) return std::nullopt;
  // Step 2: the only modifier a tumbling body may carry lets the damage stand.
  const auto* modifier = e.checked_hit.damage_modifier.known_value();
  if (modifier == nullptr) return c10_damage(2, "damage modifier", false);
  // A modifier passes if it is the expected word and the body is known to be local. It does not
  // change d. Another word, or a remote or unknown owner, stops at step 2.
  if (modifier->has_value()) {
    if (**modifier != C10_QUEEN_MODIFIER || !known(C10_REMOTE) || on(C10_REMOTE)) {
      return c10_damage(2, "damage modifier", false, **modifier);
    }
  } else {
    // Step 3: a peer's body is damaged on the peer's side.
    if (!known(C10_REMOTE)) return c10_damage(3, "remote ownership", false);
    if (on(C10_REMOTE)) return std::nullopt;
  }
  // Step 4: the pre-health buffer absorbs first.
  bool applied = false;
  const std::uint32_t* buffer = e.shield_state.known_value();
  if (buffer == nullptr) return c10_damage(4, "pre-health buffer", false);
  // Read as signed, so a word with its top bit set counts as negative and absorbs nothing.
  const auto held = static_cast<std::int32_t>(*buffer);
  if (held > 0) {
    // Buffer 30 against damage 50 leaves -20: the buffer becomes 0 and 20 goes on to the health.
    // Buffer 50 against 30 leaves 20, and d becomes 0. The walk goes on even then, so a fully
    // absorbed hit is still heard.
    const std::int64_t remaining = std::int64_t{held} - d;
    e.shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(std::max<std::int64_t>(remaining, 0)));
    d = static_cast<std::int32_t>(std::clamp<std::int64_t>(-remaining, 0, INT32_MAX));
    applied = true;
  }
  // Step 5: a dying body takes no more.
  if (!known(C10_DYING)) return c10_damage(5, "dying bit", applied);
  // This comes after the buffer, so a dying body can still lose buffer while its health stays as
  // it is and no hit sounds.
  if (on(C10_DYING)) return std::nullopt;
  // Steps 6 and 7: the hit is heard; a hit routine is not this body's.
  const auto* sound = e.checked_hit.generic_hit_sound.known_value();
  if (sound == nullptr) return c10_damage(6, "generic-hit sound", applied);
  // Known to have no sound is fine and silent. Not known at all was refused above.
  if (sound->has_value()) {
    fx.queue_networked_positional_sound_raw_at_rate(**sound, e.position_raw(), C10_SOUND_RATE);
    applied = true;
  }
  const auto* callback = e.checked_hit.generic_hit_callback.known_value();
  if (callback == nullptr) return c10_damage(7, "generic-hit callback", applied);
  // A callback that is set stops the walk before the health is written, although the buffer may be
  // spent and the sound queued already.
  if (callback->has_value()) return c10_damage(7, "generic-hit callback", applied, **callback);
  // Steps 8 and 9: the health.
  const std::uint32_t* health = e.health_state.known_value();
  if (health == nullptr) return c10_damage(8, "health", applied);
  // Health 25 with damage 10 stores 15 and succeeds. Health 10 with damage 25 stores -15 as an
  // unsigned word and goes on to the last block. The subtraction is made in 64 bits and clamped to
  // the 32-bit range.
  const std::int64_t left = std::int64_t{static_cast<std::int32_t>(*health)} - d;
  const auto stored = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX));
  e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(stored));
  if (stored > 0) return std::nullopt;
  // The health is written before this block is returned, hence the applied flag is true. The death
  // itself is not carried out here; the caller gets a stop instead.
  return c10_damage(9, "already-dying Tumble actor death", true);
}

}  // namespace qel_game::intro2_type10::contact
