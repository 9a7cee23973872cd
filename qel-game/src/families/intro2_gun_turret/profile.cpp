/*
 * Turns a constructed entity into a working gun turret and later confirms that it still is one.
 * Each publish function first checks identity, metadata and the unpublished state without writing,
 * then goes through commit_whole, which does the writing on copies and hands them over on success.
 * Inside the commit the order matters: the allocation comes first, then place and basis, then the
 * behaviour choice, and last publish_graph, which reads the allocation to set up the task. The
 * profile number indexes one table that both the checks and the commit read, so they agree on what
 * a turret must look like.
 */
#include "qel_game/families/intro2_gun_turret/profile.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace fm = qel_formats::fixed_math;
using emitter_descriptor::EmitterFields;
using entity::Entity;
using entity::EntityTypeRuntimeMetadata;
using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;

// The mass that authenticate_metadata demands of the metadata, the same for every profile.
constexpr std::uint32_t TURRET_BASE_MASS = 100;

constexpr EmitterFields turret_emitter(std::uint32_t method, std::uint32_t interval, std::uint16_t spread,
                                       std::uint16_t speed, std::uint16_t axis, std::uint16_t sound,
                                       std::uint16_t muzzle0, std::uint16_t muzzle1, std::uint8_t auxiliary,
                                       std::uint32_t turret_word) {
  EmitterFields f{};
  f.method = method;
  f.cadence = interval;
  f.spread = spread;
  // Shared by all profiles, hence not a parameter. Fields not assigned here keep their defaults,
  // and the result is compared with the metadata's emitter, so a change here can make real
  // metadata fail.
  f.aim_tolerance = 4000;
  f.launch_speed = speed;
  f.axis_range = axis;
  f.fire_sound = sound;
  f.muzzle0 = muzzle0;
  f.muzzle1 = muzzle1;
  f.auxiliary = auxiliary;
  f.turret_word = turret_word;
  return f;
}

constexpr std::array<std::uint16_t, 4> four(std::uint16_t m) { return {m, m, m, m}; }

// The row index is the profile number. It is stored in allocations and written out as a literal in
// profile_for_type, turret_type_words and class29_profile_for_type, so inserting or reordering
// rows means changing those too.
const std::array<GunTurretProfile, GUN_TURRET_PROFILE_COUNT> PROFILES = {{
    {92, four(171), 4164, 5000, turret_emitter(14, 400'000, 512, 4000, 3840, 78, 18, 0, 0, 0), false, false, false},
    {96, four(175), 4164, 5000, turret_emitter(13, 400'000, 512, 4000, 3840, 77, 18, 0, 0, 0), false, false, false},
    {97, four(173), 4164, 5000, turret_emitter(12, 400'000, 1024, 4000, 3840, 76, 18, 0, 0, 0), false, false, false},
    {99, four(165), 68, 5000, turret_emitter(12, 300'000, 512, 5000, 6400, 76, 46, 48, 0, 0x300), true, false, false},
    {100, four(152), 4164, 32'000, turret_emitter(19, 2'500'000, 512, 2000, 3072, 7, 20, 0, 1, 0x30300), true, true,
     false},
    {102, four(162), 68, 4000, turret_emitter(14, 300'000, 512, 5000, 6400, 78, 46, 48, 0, 0x300), true, false, false},
    {103, four(168), 68, 5000, turret_emitter(13, 300'000, 512, 5000, 6400, 77, 46, 48, 0, 0x300), true, false, false},
    {104, four(156), 68, 6000, turret_emitter(18, 400'000, 512, 2000, 2560, 88, 16, 0, 1, 0), false, true, false},
    {112, {337, 337, 339, 339}, 68, 1000, turret_emitter(16, 400'000, 512, 2000, 2560, 0, 36, 0, 0, 0), false, true,
     true},
    {113, {693, 693, 695, 695}, 64, 1000, turret_emitter(16, 400'000, 512, 2000, 2560, 0, 30, 0, 0, 0), false, true,
     true},
    {115, {331, 144, 332, 144}, 0, 1000, turret_emitter(16, 400'000, 512, 2000, 2560, 0, 26, 0, 0, 0), false, true,
     true},
}};

// Mode 1 is always eligible; mode 5 only while state bit 13 is set.
constexpr entity_behavior::BehaviorChoice SINGLE_TABLE[] = {{1, 1, TURRET_PROGRAM}};
// With bit 13 clear only the second entry is left, so the turret gets the idle program. The order
// counts twice: a selection records the entry's index, and the metadata must list the same choices
// in the same sequence.
constexpr entity_behavior::BehaviorChoice PAIRED_TABLE[] = {{5, 1, TURRET_PROGRAM}, {1, 1, IDLE_PROGRAM}};

std::span<const entity_behavior::BehaviorChoice> behaviour_table(std::uint8_t profile) {
  if (gun_turret_profile(profile).paired) return PAIRED_TABLE;
  return SINGLE_TABLE;
}


// Tag and profile must both match one scene entry. x goes in the low 32 bits and z in the high 32,
// as in the raw position but with the height bits empty: x 5 and z 7 give 0x700000005.
std::optional<std::uint64_t> scene_tag_position(std::uint64_t tag, std::uint8_t profile) {
  for (const SceneTurret& s : SCENE_TURRETS)
    if (s.tag == tag && s.profile == profile) return std::uint64_t{s.x} | std::uint64_t{s.z} << 32;
  return std::nullopt;
}

bool scene_tag_of(std::uint64_t tag, std::uint8_t profile) { return scene_tag_position(tag, profile).has_value(); }

// Compares slot by slot, since the slot number has a meaning: the same models in another order do
// not match.
bool models_are(const Entity& e, const std::array<std::uint16_t, 4>& models) {
  for (std::size_t i = 0; i < 4; ++i)
    if (e.model_slots[i] != models[i]) return false;
  return true;
}

// Two layers have to hold: the value must be known, and it must contain a context. An unknown
// value counts as absent.
bool behavior_context_present(const Entity& e) {
  const auto* v = e.behavior_context.known_value();
  return v != nullptr && v->has_value();
}

// The checks every publication path shares, on the untouched entity.
std::expected<void, Intro2GunTurretError> check_identity(const Entity& e, std::uint8_t profile, std::uint16_t x,
                                                         std::uint16_t z, bool angles_zero) {
  const GunTurretProfile& p = gun_turret_profile(profile);
  using enum Intro2GunTurretError;
  if (e.live != 1 || e.entity_type != p.type || !models_are(e, p.models)) return std::unexpected(Identity);
  const auto& state = e.state_flags;
  // Both bits choose the model slot below, so an unknown one is refused instead of being read as
  // zero.
  if (!word_bit(state.known_mask, 13) || !word_bit(state.known_mask, 14)) return std::unexpected(Identity);
  // Bit 13 counts two and bit 14 counts one. For type 112 with bit 13 set and bit 14 clear this
  // gives slot 2, so the active model must be 339; with both clear it is slot 0 and 337.
  const std::size_t slot = 2 * word_bit(state.value, 13) + word_bit(state.value, 14);
  if (e.active_model != e.model_slots[slot]) return std::unexpected(Identity);
  const std::uint64_t raw = e.position_raw();
  // x is in bits 0 to 15 and z in bits 32 to 47. The height between them is not compared, because
  // a grounded commit replaces it anyway.
  if (static_cast<std::uint16_t>(raw) != x || static_cast<std::uint16_t>(raw >> 32) != z) return std::unexpected(Identity);
  if (angles_zero && (hover::heading_word_from_radians(e.heading) != 0 || e.attitude != 0)) return std::unexpected(Identity);
  return {};
}

// The body basis the heading and the angle words give.
hover::HoverBasis basis_from_angles(const Entity& e) {
  // attitude packs two 16-bit angles, low half first: 0x00020001 passes 1 and then 2. Construction
  // checks and the commit both use this function, so the basis can be compared for exact equality.
  return hover::HoverBasis::from_angle_words(hover::heading_word_from_radians(e.heading),
                                             static_cast<std::uint16_t>(e.attitude),
                                             static_cast<std::uint16_t>(e.attitude >> 16));
}

// An unknown value is never equal to anything, so a field that was not filled in fails the check.
template <class T>
bool known_equal(const entity::RetailRuntimeValue<T>& v, const T& expected) {
  const T* known = v.known_value();
  return known != nullptr && *known == expected;
}

// The construction's initial behaviour: unmarked, the turret program, nothing drawn yet.
bool initial_behavior_is_turret_program(const Entity& e) {
  if (e.behavior_program_flag != 0) return false;
  const auto* chosen = e.initial_behavior.known_value();
  if (chosen == nullptr || !chosen->has_value()) return false;
  const entity_behavior::BehaviorSelection& s = **chosen;
  // Index 0 is the only one possible here, as the unpaired table has a single entry.
  return s.program != nullptr && s.program->class_id == TURRET_PROGRAM && s.choice_index == 0;
}

// What the construction must have given the body: the type's words, a basis
// from its angles, its flags, health and spawn word, no hit yet.
bool components_hold(const Entity& e, std::uint8_t profile, std::uint32_t spawn_word) {
  const GunTurretProfile& p = gun_turret_profile(profile);
  // Bit 13 must be known at this point because the behaviour choice depends on it. Its value does
  // not matter here; only a missing one is refused.
  return e.type_words == turret_type_words(profile) && e.body_basis == basis_from_angles(e) &&
         known_equal(e.effective_flags, TURRET_FLAG_WORD) && known_equal(e.health_state, p.health) &&
         known_equal(e.spawn_word, spawn_word) && e.checked_hit.last_hit_tick == 0 &&
         e.capability_flags == p.type_flags && word_bit(e.state_flags.known_mask, 13);
}

// Any one trace of an earlier publication is enough to refuse, so publishing the same entity twice
// gives AlreadyPublished. That test comes first, since a published turret may also differ from its
// constructed state and would otherwise be reported as ComponentStorage.
std::expected<void, Intro2GunTurretError> check_unpublished(const Entity& e, std::uint8_t profile,
                                                            std::uint32_t spawn_word) {
  if (e.gun_turret_allocation || behavior_context_present(e) || e.actor_tasks_nonempty_for_initial_publication())
    return std::unexpected(Intro2GunTurretError::AlreadyPublished);
  if (entity_behavior::behavior_program(TURRET_PROGRAM) == nullptr)
    return std::unexpected(Intro2GunTurretError::Selection);
  // Paired profiles are exempt: their table also offers the idle program, so the initial behaviour
  // need not be the turret program.
  if (!gun_turret_profile(profile).paired && !initial_behavior_is_turret_program(e))
    return std::unexpected(Intro2GunTurretError::ComponentStorage);
  if (!components_hold(e, profile, spawn_word)) return std::unexpected(Intro2GunTurretError::ComponentStorage);
  return {};
}

// What the checks have approved, passed on as one value. x and z are used only when grounded is
// set; the tag is stored in the allocation, where authentication later compares it with the spawn
// index.
struct Commit {
  std::uint8_t profile = 0;
  GunTurretBinding binding = SceneBinding{};
  std::uint64_t tag = 0;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  bool grounded = true;  // stood on the terrain at (x, z); else left where it was built
};

// Writes the allocation, places the turret on the terrain, publishes its
// body basis, selects and installs its behaviour. Runs on a copy: the caller
// takes the copy only when everything succeeded.
std::expected<TurretSelection, Intro2GunTurretError> commit_and_select(Entity& e, const Commit& c,
                                                                       const qel_formats::terrain::TerrainGrid& terrain,
                                                                       qel_formats::world_random::WorldRandom& random,
                                                                       bool class29) {
  const GunTurretProfile& p = gun_turret_profile(c.profile);
  GunTurretAllocation a{};
  if (p.muzzle1_joint3) a.muzzle1_joint = 3;
  a.method = p.emitter.method;
  a.fire_sound = p.emitter.fire_sound;
  a.binding = c.binding;
  a.allocation_tag = c.tag;
  a.entity_id = e.id;
  a.profile = c.profile;
  // Has to be in place before publish_graph runs, which stops the program if a turret program is
  // published without an allocation.
  e.gun_turret_allocation = a;
  e.gun_turret = entity::GunTurretRecord{};
  if (c.grounded) {
    // The height is signed, so it is narrowed to 16 unsigned bits before it is widened and
    // shifted. A height of -2 becomes 0xFFFE in bits 16 to 31; widened directly, its sign bits
    // would spill over z.
    const std::int16_t y = terrain.bilinear_height_raw(c.x, c.z);
    e.set_position_raw(std::uint64_t{c.x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 |
                       std::uint64_t{c.z} << 32);
  }
  // Taken from the heading and attitude the entity already has; publication does not turn the
  // turret.
  e.body_basis = basis_from_angles(e);
  // The first argument of commit is the mask of bits made known, the second their values, so this
  // makes bit 2 known and set.
  e.state_flags.commit(1u << 2, 1u << 2);
  e.pending_callback_mass = {};
  // Its frame prefix starts from rest with the graph.
  e.scheduler_clock = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = entity::SchedulerMode{.tag = 0, .unit_step = 0};

  std::expected<TurretSelection, Intro2GunTurretError> chosen;
  // Class 29 uses no choice table: the turret program is fixed at entry 0. One number is still
  // drawn, with its low 16 bits dropped, so the random sequence moves on and the selection has a
  // draw to report.
  if (class29) {
    if (!word_bit(e.state_flags.known_mask, 13)) return std::unexpected(Intro2GunTurretError::ComponentStorage);
    chosen = TurretSelection{TURRET_PROGRAM, 0, random.next() >> 16, 0};
  } else {
    chosen = select(e.state_flags, c.profile, random);
  }
  if (!chosen) return chosen;
  // Clears bits 3 and 5. publish_graph sets them again if the turret program was chosen, so after
  // this they remain clear just for an idle turret. Doing it after publish_graph would wipe them
  // for both.
  if (p.paired) e.state_flags.commit(0x28, 0);
  const auto* program = entity_behavior::behavior_program(chosen->program);
  if (program == nullptr) return std::unexpected(Intro2GunTurretError::Selection);
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return std::unexpected(Intro2GunTurretError::Selection);
  // Replaces the construction's choice with the entry really chosen, which for a paired turret may
  // differ from it.
  e.initial_behavior = entity::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{chosen->entry, program});
  publish_graph(e, chosen->program, *context);
  return chosen;
}

// Runs `commit_and_select` on copies and takes them only on success, so that
// a failed selection leaves neither a half-published turret nor a draw.
std::expected<TurretSelection, Intro2GunTurretError> commit_whole(Entity& entity, const Commit& c,
                                                                  const qel_formats::terrain::TerrainGrid& terrain,
                                                                  qel_formats::world_random::WorldRandom& random,
                                                                  bool class29) {
  // Both copies are needed: the commit changes the entity before its last failure point, and the
  // choice draws from the generator before the program lookup can still fail.
  Entity trial = entity;
  qel_formats::world_random::WorldRandom r = random;
  auto chosen = commit_and_select(trial, c, terrain, r, class29);
  if (!chosen) return chosen;
  entity = std::move(trial);
  random = r;
  return chosen;
}

}  // namespace

// The wrap keeps the index inside the table but does not report a bad number:
// GUN_TURRET_PROFILE_COUNT itself comes back as profile 0. Check the range first where a wrong
// profile has to be refused.
const GunTurretProfile& gun_turret_profile(std::uint8_t profile) { return PROFILES[profile % GUN_TURRET_PROFILE_COUNT]; }

// Profiles 3 to 6 take 11 as the second word and the others 4107; only profile 4 has its own first
// word. So profile 0 gives 5120 and 4107, profile 4 gives 3840 and 11, and profile 5 gives 5120
// and 11. Both the entity and its metadata must carry these words.
std::array<std::uint32_t, 2> turret_type_words(std::uint8_t profile) {
  const bool ground = profile >= 3 && profile <= 6;
  return {profile == 4 ? 3840u : 5120u, ground ? 11u : 4107u};
}

std::string_view debug_name(Intro2GunTurretError error) {
  switch (error) {
    case Intro2GunTurretError::Identity:
      return "Identity";
    case Intro2GunTurretError::Metadata:
      return "Metadata";
    case Intro2GunTurretError::AlreadyPublished:
      return "AlreadyPublished";
    case Intro2GunTurretError::ComponentStorage:
      return "ComponentStorage";
    case Intro2GunTurretError::Selection:
      return "Selection";
    case Intro2GunTurretError::AlternateBehavior:
      return "AlternateBehavior";
  }
  // Reached only by a value outside the enumerators. Every return is a literal, so the view stays
  // valid.
  return "Identity";
}

// Only these three types are recognised by type alone. The results are row numbers of PROFILES.
std::optional<std::uint8_t> profile_for_type(std::uint32_t type) {
  switch (type) {
    case 92:
      return 0;
    case 102:
      return 5;
    case 115:
      return 10;
    default:
      return std::nullopt;
  }
}

// A type known to profile_for_type needs no allocation. For any other, the allocation must name
// the row of that type and be bound by handle: type 96 gives 1 only if the stored profile is 1,
// and nothing if the turret has another kind of binding.
std::optional<std::uint8_t> profile_for_entity(const Entity& entity) {
  if (auto direct = profile_for_type(entity.entity_type)) return direct;
  if (!entity.gun_turret_allocation) return std::nullopt;
  const GunTurretAllocation& a = *entity.gun_turret_allocation;
  for (std::uint8_t p = 0; p < GUN_TURRET_PROFILE_COUNT; ++p) {
    if (PROFILES[p].type != entity.entity_type) continue;
    if (profile_for_type(PROFILES[p].type)) return std::nullopt;
    if (a.profile != p || !std::holds_alternative<HandleBinding>(a.binding)) return std::nullopt;
    return p;
  }
  return std::nullopt;
}

// Checks the allocation against the entity as it is now. Position and angles are not part of it.
// The range test on the profile must come before the table is indexed, because this access does
// not wrap.
bool intro2_gun_turret_allocation_authenticates(const Entity& entity) {
  if (!entity.gun_turret_allocation || entity.live != 1) return false;
  const GunTurretAllocation& a = *entity.gun_turret_allocation;
  if (a.entity_id != entity.id || a.profile >= GUN_TURRET_PROFILE_COUNT) return false;
  const GunTurretProfile& p = PROFILES[a.profile];
  if (entity.entity_type != p.type || !models_are(entity, p.models)) return false;
  // The tag must still be the entity's spawn index and must be listed in the scene for this very
  // profile.
  if (std::holds_alternative<SceneBinding>(a.binding))
    return entity.authored_spawn_index == a.allocation_tag && scene_tag_of(a.allocation_tag, a.profile);
  // Without a manager only the id can be compared; binding_matches tests the handle itself.
  if (const auto* h = std::get_if<HandleBinding>(&a.binding)) return h->entity_id == entity.id;
  // A turret published with an UnboundBinding ends here, so the class-29 turrets do not
  // authenticate this way.
  return false;
}

// Dereferences the allocation unchecked, so the caller must know there is one. A scene binding has
// no handle to compare. A handle must equal the lease the manager now gives for the id, so a
// binding to an earlier lease fails.
bool binding_matches(const entity::EntityManager& manager, const Entity& entity) {
  const GunTurretAllocation& a = *entity.gun_turret_allocation;
  if (std::holds_alternative<SceneBinding>(a.binding)) return true;
  const auto* h = std::get_if<HandleBinding>(&a.binding);
  return h != nullptr && h->entity_id == entity.id && h->handle == manager.actor_lease(entity.id);
}

bool intro2_gun_turret_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  // The order protects the last call: binding_matches runs only after the entity was found and its
  // allocation confirmed.
  return e != nullptr && intro2_gun_turret_allocation_authenticates(*e) && binding_matches(manager, *e);
}

// Requires the type's metadata to agree with the profile row in full, since the commit then works
// from the row and not from the metadata. Each mismatch gives the same Metadata error.
std::expected<void, Intro2GunTurretError> authenticate_metadata(std::uint8_t profile,
                                                                const EntityTypeRuntimeMetadata& metadata) {
  const auto fail = std::unexpected(Intro2GunTurretError::Metadata);
  if (profile >= GUN_TURRET_PROFILE_COUNT) return fail;
  const GunTurretProfile& p = PROFILES[profile];
  if (metadata.model_slots != p.models || metadata.capability_flags != p.type_flags) return fail;
  if (metadata.initial_health != p.health || metadata.mass != TURRET_BASE_MASS) return fail;
  const auto* emitter = metadata.projectile_emitter.known_value();
  // An emitter that is unknown or known to be absent fails just as a different one does.
  if (emitter == nullptr || !emitter->has_value() || !(EmitterFields::from(**emitter) == p.emitter)) return fail;
  if (!metadata.initializer || metadata.initializer->state_policy != TURRET_FLAG_WORD) return fail;
  const std::array<std::uint32_t, 2> words = {metadata.initializer->raw_dword_at_0xc8,
                                              metadata.initializer->raw_dword_at_0xcc};
  if (words != turret_type_words(profile)) return fail;
  const auto table = behaviour_table(profile);
  const auto& choices = metadata.initializer->behavior_choices;
  // With both ends given, equal also compares the lengths, so a missing or extra choice is a
  // mismatch.
  if (!std::equal(choices.begin(), choices.end(), table.begin(), table.end())) return fail;
  return {};
}

// Empty means there is no known context; NO_PROGRAM_STYLE means there is a context but its
// descriptor has no program. Callers can tell the two apart.
std::optional<std::uint32_t> context_style(const Entity& entity) {
  const auto* v = entity.behavior_context.known_value();
  if (v == nullptr || !v->has_value()) return std::nullopt;
  const auto* program = (*v)->descriptor.program();
  return program != nullptr ? program->style_table_base_address : NO_PROGRAM_STYLE;
}

std::expected<TurretSelection, Intro2GunTurretError> select(const entity::RetailStateWord& state, std::uint8_t profile,
                                                           qel_formats::world_random::WorldRandom& random) {
  // Bit 13 decides which entries are eligible, so nothing is drawn while it is unknown.
  if (!word_bit(state.known_mask, 13)) return std::unexpected(Intro2GunTurretError::ComponentStorage);
  // Draws from the generator it is given, even if the result is then refused. commit_whole
  // protects its caller by passing a copy; a direct caller gets the advanced generator.
  const auto drawn = entity_behavior::select_initial_behavior(
      behaviour_table(profile), entity_behavior::intro2_gun_turret_rule_context(word_bit(state.value, 13)),
      entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection) return std::unexpected(Intro2GunTurretError::Selection);
  return TurretSelection{drawn->selection->program->class_id, static_cast<std::uint8_t>(drawn->selection->choice_index),
                         drawn->r, 0};
}

// Makes the task slots match the program: the turret task alone in Tertiary, or the idle timer
// alone in Primary. The other two slots are cleared in each case, so switching programs leaves no
// task of the old one behind.
void publish_graph(Entity& e, std::uint32_t program, const entity_behavior::BehaviorContextRuntime& context) {
  e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  // The merge of programs 29 and 0 leaves bit 16 known and clear.
  e.state_flags.commit(1u << 16, 0);
  if (program != IDLE_PROGRAM) {
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
    e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
    if (!e.gun_turret_allocation) qel_core::fatal_stop("authenticated E/L allocation");
    const GunTurretAllocation& a = *e.gun_turret_allocation;
    // Saved before the flags are rewritten below, since the task needs the earlier word both as
    // its snapshot and for prefer.
    const std::uint32_t remembered = e.capability_flags;
    // With bit 13 known and set, bits 2, 3 and 12 are cleared and bit 3 is set again. Flags of
    // 4164 (0x1044) become 72 (0x48), while the snapshot keeps 4164 and prefer is 0 because bit 3
    // was clear there.
    if (word_bit(e.state_flags.value, 13) && word_bit(e.state_flags.known_mask, 13))
      e.capability_flags = (e.capability_flags & ~0x100Cu) | 8u;
    e.state_flags.commit(0x100, 0x100);
    GunTurretTaskState state{};
    // The task starts from the present joint outputs. Its yaw has the opposite sign to the first
    // output, so 100 there gives -100; the pitch is taken as it stands.
    state.yaw = -std::int32_t{a.joint_outputs[0]};
    state.pitch = a.joint_outputs[1];
    state.type_flags_snapshot = remembered;
    state.drop = gun_turret_profile(a.profile).drop ? 1 : 0;
    state.prefer = word_bit(remembered, 3) ? 1 : 0;
    e.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Intro2GunTurret>(state));
    // Sets bits 3 and 5, the pair that the commit cleared for a paired turret.
    e.state_flags.commit(0x28, 0x28);
    return;
  }
  // The idle path needs no allocation and leaves the capability flags alone. The timer starts from
  // a fresh state each time the program is published.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::Class0Timer>(Class0TimerTaskState{}));
}

// For turrets listed in the scene. The place comes from the scene table, looked up by spawn index
// and profile, and the entity must already stand there with zero angles. Checks run from identity
// to metadata to construction, so the first mismatch in that order decides the error.
std::expected<TurretSelection, Intro2GunTurretError> publish_intro2_gun_turret(
    Entity& entity, const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
    qel_formats::world_random::WorldRandom& random) {
  const auto profile = profile_for_type(entity.entity_type);
  if (!profile) return std::unexpected(Intro2GunTurretError::Identity);
  const std::uint64_t tag = entity.authored_spawn_index;
  const auto place = scene_tag_position(tag, *profile);
  if (!place) return std::unexpected(Intro2GunTurretError::Identity);
  const auto x = static_cast<std::uint16_t>(*place);
  const auto z = static_cast<std::uint16_t>(*place >> 32);
  if (auto ok = check_identity(entity, *profile, x, z, true); !ok) return std::unexpected(ok.error());
  if (auto ok = authenticate_metadata(*profile, metadata); !ok) return std::unexpected(ok.error());
  if (auto ok = check_unpublished(entity, *profile, 0); !ok) return std::unexpected(ok.error());
  return commit_whole(entity, {*profile, SceneBinding{}, tag, x, z}, terrain, random, false);
}

// For a turret whose profile, place and binding the caller chooses. Only the scene and handle
// bindings are accepted. The entity must already stand at the requested x and z and carry the
// requested spawn word.
std::expected<TurretSelection, Intro2GunTurretError> publish_gun_turret_at(
    Entity& entity, const EntityTypeRuntimeMetadata& metadata, const GunTurretSpawnRequest& spawn,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random) {
  if (spawn.profile >= GUN_TURRET_PROFILE_COUNT) return std::unexpected(Intro2GunTurretError::Identity);
  const bool scene = std::holds_alternative<SceneBinding>(spawn.binding);
  if (!scene && !std::holds_alternative<HandleBinding>(spawn.binding))
    return std::unexpected(Intro2GunTurretError::Identity);
  // Only a turret that is really listed in the scene must have zero angles; any other may be built
  // facing any way.
  const bool angles_zero = scene && scene_tag_of(spawn.allocation_tag, spawn.profile);
  if (auto ok = check_identity(entity, spawn.profile, spawn.x, spawn.z, angles_zero); !ok)
    return std::unexpected(ok.error());
  if (auto ok = authenticate_metadata(spawn.profile, metadata); !ok) return std::unexpected(ok.error());
  if (auto ok = check_unpublished(entity, spawn.profile, spawn.spawn_word); !ok) return std::unexpected(ok.error());
  // A copy of its own besides the one in commit_whole, because the state bits are written before
  // that call and must not stay on the caller's entity if it fails.
  Entity trial = entity;
  // Touches bits 21 and 22 only. A value of 0x200000 sets bit 21 and makes bit 22 known and clear;
  // other bits in the value are ignored.
  if (spawn.state_bits_flag) trial.state_flags.commit(0x600000, spawn.state_bits_value & 0x600000);
  auto chosen =
      commit_whole(trial, {spawn.profile, spawn.binding, spawn.allocation_tag, spawn.x, spawn.z}, terrain, random, false);
  if (chosen) entity = std::move(trial);
  return chosen;
}

// Accepts types 92, 96, 97 and 100, which are rows 0, 1, 2 and 4. Row 3, type 99, is left out.
std::optional<std::uint8_t> class29_profile_for_type(std::uint32_t type) {
  for (const std::uint8_t p : {0, 1, 2, 4})
    if (PROFILES[p].type == type) return p;
  return std::nullopt;
}

namespace {

// The class-29 publication of a cargo turret: at the origin, stood on the
// ground there, or where its body was built, pose and height kept.
std::expected<TurretSelection, Intro2GunTurretError> publish_class29(Entity& entity,
                                                                     const EntityTypeRuntimeMetadata& metadata,
                                                                     const qel_formats::terrain::TerrainGrid& terrain,
                                                                     qel_formats::world_random::WorldRandom& random,
                                                                     bool at_origin) {
  const std::optional<std::uint8_t> profile = class29_profile_for_type(entity.entity_type);
  if (!profile) return std::unexpected(Intro2GunTurretError::Identity);
  const std::uint64_t raw = entity.position_raw();
  // At the origin, x and z are zero and check_identity then demands that the entity is already
  // there. Otherwise they are read from the entity itself, so the place comparison holds by
  // construction.
  const auto x = at_origin ? std::uint16_t{0} : static_cast<std::uint16_t>(raw);
  const auto z = at_origin ? std::uint16_t{0} : static_cast<std::uint16_t>(raw >> 32);
  if (auto ok = check_identity(entity, *profile, x, z, false); !ok) return std::unexpected(ok.error());
  if (auto ok = authenticate_metadata(*profile, metadata); !ok) return std::unexpected(ok.error());
  if (auto ok = check_unpublished(entity, *profile, 0); !ok) return std::unexpected(ok.error());
  // The last field is grounded: at the origin the height comes from the terrain, at the built pose
  // the position is left untouched.
  const Commit commit{*profile, UnboundBinding{}, entity.authored_spawn_index, x, z, at_origin};
  return commit_whole(entity, commit, terrain, random, true);
}

}  // namespace

std::expected<TurretSelection, Intro2GunTurretError> publish_ordinary_class29_turret_at_position(
    Entity& entity, const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid& terrain,
    qel_formats::world_random::WorldRandom& random) {
  return publish_class29(entity, metadata, terrain, random, true);
}

std::expected<TurretSelection, Intro2GunTurretError> publish_class29_turret_at_built_pose(
    Entity& entity, const EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random) {
  // Only fills the terrain parameter. With grounded false the commit never asks it for a height,
  // so an empty grid will do, and being static it is built once.
  static const qel_formats::terrain::TerrainGrid NO_GROUND{};
  return publish_class29(entity, metadata, NO_GROUND, random, false);
}

}  // namespace qel_game::intro2_gun_turret
