/*
 * Carries out the death of an actor, with one callable per family of target that chooses which
 * publisher call runs. The choice rests on the target's type, a selector or flags set beforehand,
 * and on whether a feedback record and frame pieces are at hand. Publisher errors and missing
 * context come back as a block with a text; a completed call comes back as a flag with the kind of
 * death. Some families also offer missing_death_context, which answers the context question
 * without changing anything, so its conditions have to match those of the call operator beside it.
 */
#include "qel_game/families/common/death_continuations.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"

namespace qel_game::death_continuations {

namespace {

// Folds a publisher's answer into the common result. An error becomes a block that keeps its text;
// a plain false is not an error and is passed on together with the death kind, so callers must
// look at the flag as well as at the kind.
DeathResult published_as(std::expected<bool, std::string> ran, PublishedDeath death) {
  if (!ran) return std::unexpected(DeathContinuationBlock{std::move(ran.error())});
  return lacd::LiveActorDeathResult<PublishedDeath>{*ran, death};
}

DeathResult refused(std::string_view text) { return std::unexpected(DeathContinuationBlock{std::string(text)}); }

// A missing request and a request without a record both give null, so the callers treat the two
// alike.
player_feedback::PlayerFeedbackRecord* feedback_of(lacd::LiveActorDamageRequest* request) {
  return request != nullptr ? request->player_feedback : nullptr;
}

// Hands the pieces on without looking at their tag. Continuations that cannot do without pieces
// test the tag before they come here, because the refusal text differs between families.
DeathResult standard_exploding(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx,
                               player_feedback::PlayerFeedbackRecord* feedback,
                               TerminalFrameForm form = TerminalFrameForm::Playing) {
  return published_as(c.publishers->run_standard_exploding_death(store, fx, c.target_id, c.pieces, feedback, form),
                      PublishedDeath::StandardExploding);
}

DeathResult common_dying(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx) {
  return published_as(c.publishers->publish_common_dying(store, fx, c.target_id), PublishedDeath::CommonDying);
}

// The feedback may be null: the capture pair passes none, while type 17 refuses before it gets
// here without a record.
DeathResult captor_death(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx,
                         player_feedback::PlayerFeedbackRecord* feedback) {
  return published_as(c.publishers->publish_native_captor_standard_death(store, fx, c.target_id, feedback),
                      PublishedDeath::NativeCaptor);
}

// A target that is no longer in the store reads as type 0. None of the type tests that use this
// match 0, so such a target takes the default path of its family.
std::uint32_t type_of(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* target = store.find_entity(id);
  return target != nullptr ? target->entity_type.value() : 0;
}

// Turns the target into a dying hive and raises its burst, with the caller's
// model word or else the one the dying hive now shows (0 without a model).
// A boulder splits, and the ground terminal that follows some splits is
// registered. `refusal`: the text a refused split reports (none: its own).
DeathResult split_rolling_boulder(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx,
                                  std::optional<std::string_view> refusal) {
  auto split = c.publishers->begin_rolling_boulder_split(store, fx, c.target_id);
  // The caller's text replaces the error of the split alone. An error from registering the ground
  // terminal below keeps its own text.
  if (!split) return refusal ? refused(*refusal) : std::unexpected(DeathContinuationBlock{std::move(split.error())});
  // The split has to run first, since its result tells whether there is a ground terminal to
  // register.
  if (*split == BoulderSplit::GroundTerminal) {
    if (auto registered = c.publishers->register_native_ground_terminal(store, c.target_id); !registered) {
      return std::unexpected(DeathContinuationBlock{std::move(registered.error())});
    }
  }
  return lacd::LiveActorDeathResult<PublishedDeath>{true, PublishedDeath::RollingBoulderSplit};
}

DeathResult hive_dying(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx,
                       std::optional<std::uint32_t> caller_model_word, std::uint32_t first_word,
                       std::uint32_t second_word) {
  entity::Entity* target = store.find_entity(c.target_id);
  // A missing target and an initializer that declines give the same refusal, and in both cases no
  // burst is raised.
  if (target == nullptr || !target->apply_hive_dying_initializer()) return refused(HIVE_DYING_INITIALIZER);
  // Read after the initializer, because a caller without a word wants the model of the hive in its
  // dying state. A supplied 0 counts as a word and does not fall back to the active model.
  const std::uint32_t model_word = caller_model_word.value_or(target->active_model.value_or(0));
  if (auto burst = c.publishers->emit_hive_dying_surface_burst_for_entity(store, fx, c.target_id, model_word,
                                                                          first_word, second_word);
      !burst) {
    return std::unexpected(DeathContinuationBlock{std::move(burst.error())});
  }
  return lacd::LiveActorDeathResult<PublishedDeath>{true, PublishedDeath::HiveDying};
}


}  // namespace

DeathResult StandardExplodingContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                      lacd::LiveActorDamageRequest*,
                                                      const lacd::LiveActorDeathRequest&) {
  // The world is borrowed again before the death starts, so a failure here returns while no death
  // has run. The form is still passed on below, as the publisher takes it too.
  if (form == TerminalFrameForm::Reborrowed) {
    if (auto world = publishers->reborrow_terminal_world(store, fx); !world) {
      return std::unexpected(DeathContinuationBlock{std::move(world.error())});
    }
  }
  return standard_exploding(*this, store, fx, nullptr, form);
}

DeathResult NativeTurretPairContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                     lacd::LiveActorDamageRequest* request,
                                                     const lacd::LiveActorDeathRequest&) {
  // Absent is the one tag turned away here; RequiredMissing is a different tag, which other
  // families test. The two are not interchangeable when a check is copied from one family to
  // another.
  if (pieces == FramePiecesTag::Absent) return refused(PLAYING_PLAYER_CONTEXT_UNAVAILABLE);
  return standard_exploding(*this, store, fx, feedback_of(request));
}

DeathResult CommonDyingContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  return common_dying(*this, store, fx);
}

std::optional<std::string_view> Type17Continuation::missing_death_context(const entity::Entity&,
                                                                          bool has_feedback) const {
  // Has to give the same answer and the same text as the null test in the call operator below. If
  // one changes, the other must follow, or a hit could pass this question and then be refused in
  // the middle of its death.
  if (has_feedback) return std::nullopt;
  return opening_scene_contact ? CAPTURE_STATIC_DEATH_CONTEXT : CAPTURE_DEATH_FEEDBACK_CONTEXT;
}

DeathResult Type17Continuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                           lacd::LiveActorDamageRequest* request, const lacd::LiveActorDeathRequest&) {
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  if (feedback == nullptr) {
    return refused(opening_scene_contact ? CAPTURE_STATIC_DEATH_CONTEXT : CAPTURE_DEATH_FEEDBACK_CONTEXT);
  }
  // The record is known to be present here, unlike in the other uses of captor_death that may pass
  // null.
  return captor_death(*this, store, fx, feedback);
}

DeathResult Type47StaticContactContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                        lacd::LiveActorDamageRequest*,
                                                        const lacd::LiveActorDeathRequest&) {
  // The order matters when both flags are set: the common dying style wins. With neither set, the
  // type-47 publisher below runs.
  if (common_dying_style) return common_dying(*this, store, fx);
  if (exploding_style) return standard_exploding(*this, store, fx, nullptr);
  // The resolver only reaches here for a natively built type-47 actor, whose
  // type the level's metadata always describes.
  if (store.type_metadata.size() <= 47) qel_core::fatal_stop(std::string(TYPE47_METADATA_ACCOMPANIES));
  // Taken by value, so the row handed on does not point into the store that the same call receives
  // for changing.
  const entity_collision_state::EntityTypeRuntimeMetadata type47 = store.type_metadata[47];
  return published_as(publishers->publish_fresh_level_one_type47_standard_death(store, fx, target_id, type47),
                      PublishedDeath::FreshLevelOneType47);
}

DeathResult Type16FamilyContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                 lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  // Selector 0 uses the record stored in this continuation, not the one in the request, and passes
  // it on without a null test. Other selectors explode without a record but need their pieces.
  if (selector == 0) return captor_death(*this, store, fx, capture_record);
  if (pieces == FramePiecesTag::RequiredMissing) return refused(CLASS63_RADIAL_OWNER);
  return standard_exploding(*this, store, fx, nullptr);
}

DeathResult FlyerContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                          lacd::LiveActorDamageRequest* request, const lacd::LiveActorDeathRequest&) {
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  const std::uint32_t type = type_of(store, target_id);
  // The three conditions must hold together for the exploding death. A type 14 with a record but
  // without supplied pieces still dies as a flyer, and so does a type 20 that has both.
  if (feedback != nullptr && pieces == FramePiecesTag::Supplied && (type == 14 || type == 39)) {
    return standard_exploding(*this, store, fx, feedback);
  }
  return published_as(publishers->publish_native_flying_standard_death(store, fx, target_id, feedback),
                      PublishedDeath::NativeFlying);
}

DeathResult FlyerPairContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                              lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  // Forwards the pieces and no feedback, where the single flyer above forwards feedback and no
  // pieces. Both report NativeFlying, so the kind alone does not tell which publisher ran.
  return published_as(publishers->run_native_flying_standard_death(store, fx, target_id, pieces),
                      PublishedDeath::NativeFlying);
}

DeathResult Type57Continuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                           lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  return published_as(publishers->publish_intro2_type57_standard_death(store, fx, target_id), PublishedDeath::Type57);
}

// Shared by the context question and the death itself, so that both agree on which fish explode. A
// type added here begins to need a feedback record and pieces at once.
bool is_exploding_fish_type(std::uint32_t type) { return type == 19 || type == 20 || type == 117 || type == 124; }

std::optional<std::string_view> FishContinuation::missing_death_context(const entity::Entity& target,
                                                                        bool has_feedback) const {
  // Fish that do not explode need no context, so neither the record nor the pieces are looked at
  // for them. The type comes from the entity passed in, whereas the call operator looks its target
  // up by id.
  if (!is_exploding_fish_type(target.entity_type)) return std::nullopt;
  if (!has_feedback || pieces == FramePiecesTag::RequiredMissing) return CLASS63_RADIAL_OWNER;
  return std::nullopt;
}

DeathResult FishContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                         lacd::LiveActorDamageRequest* request, const lacd::LiveActorDeathRequest&) {
  // A target missing from the store reads as type 0 and so goes to the shared fish publisher as
  // well.
  if (!is_exploding_fish_type(type_of(store, target_id))) {
    return published_as(publishers->begin_shared_fish_standard_death(store, fx, target_id),
                        PublishedDeath::SharedFish);
  }
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  // The same two conditions as in missing_death_context, tested again because the publisher below
  // receives both the record and the pieces.
  if (feedback == nullptr || pieces == FramePiecesTag::RequiredMissing) return refused(CLASS63_RADIAL_OWNER);
  return published_as(publishers->run_exploding_fish_death(store, fx, target_id, pieces, feedback),
                      PublishedDeath::ExplodingFish);
}

DeathResult RollingBoulderContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                   lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  if (selector == 0) return standard_exploding(*this, store, fx, nullptr);
  // No replacement text is given, so a refused split reports its own error. The surface contact
  // further down passes a fixed text instead.
  return split_rolling_boulder(*this, store, fx, std::nullopt);
}

std::expected<lacd::LiveActorDeathResult<Type9Continuation::Publication>, DeathContinuationBlock>
Type9Continuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx, lacd::LiveActorDamageRequest* request,
                              const lacd::LiveActorDeathRequest&) {
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  // Without a request the stamp is 0, the same as for a request whose feedback value is 0.
  const std::uint32_t stamp = request != nullptr ? request->feedback_value : 0;
  // The publishers are optional for this family. Without them the free functions do the work on
  // the store directly, here and again for the lease below, so a change to one route usually needs
  // its counterpart in the other.
  auto died = publishers != nullptr
                  ? publishers->publish_ordinary_type9_standard_death(store, fx, target_id, feedback, stamp)
                  : ordinary_type9_standard_death::publish_checked_damage_death(store, target_id, fx, stamp, feedback);
  if (!died) return std::unexpected(DeathContinuationBlock{std::move(died.error())});
  Publication lease;
  // Looked up after the death, which may have removed the target. In that case the default lease
  // is returned, and the result still counts as a success with the flag the death gave.
  if (store.find_entity(target_id) != nullptr) {
    lease = publishers != nullptr ? publishers->outer_tail_class14_exploding_task_lease(store, target_id)
                                  : ordinary_type9_outer_tail::outer_tail_class14_exploding_task_lease(
                                        store.entities(), store.actor_lease(target_id), target_id);
  }
  return lacd::LiveActorDeathResult<Publication>{*died, lease};
}

DeathResult CapturePairContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  // Selector 1 returns at once, so the check at the end that the target is still in the store does
  // not apply to it. Without callbacks the model word is a supplied 0, which keeps hive_dying from
  // reading the active model.
  if (selector == 1) {
    return hive_dying(*this, store, fx, callbacks != nullptr ? callbacks->hive_burst_model_word() : 0, 0, 0);
  }
  // Stands when there is neither a captor nor callbacks: a result with a false flag and no death
  // kind, not a block.
  DeathResult died = lacd::LiveActorDeathResult<PublishedDeath>{false, std::nullopt};
  // The captor comes first; with a captor set, the callbacks are not used even if they are
  // present.
  if (captor) {
    died = captor_death(*this, store, fx, nullptr);
  } else if (callbacks != nullptr) {
    died = published_as(callbacks->run_standard_death(store, fx, target_id), PublishedDeath::StandardExploding);
  }
  // Tested before the lookup, so that a failed death keeps its own error text and is not reported
  // as a missing allocation.
  if (!died) return died;
  // The target must still be in the store after the death. This also covers the case in which no
  // death ran.
  if (store.find_entity(target_id) == nullptr) return refused(CAPTURE_ALLOCATION_UNAVAILABLE);
  return died;
}

DeathResult HivePairContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                             lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  // Leaves the model word open, so hive_dying takes the model that the hive shows after its
  // initializer.
  return hive_dying(*this, store, fx, std::nullopt, first_word, second_word);
}

DeathResult PossessedCraftContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                   lacd::LiveActorDamageRequest* request,
                                                   const lacd::LiveActorDeathRequest&) {
  auto died = publishers->possessed_craft_die(store, fx, feedback_of(request));
  if (!died) return std::unexpected(DeathContinuationBlock{std::move(died.error())});
  // The details go to the caller's slot, if there is one, and are written on success only. On an
  // error the slot keeps its old content, so the caller must check the result before reading it.
  if (outcome != nullptr) *outcome = *died;
  return lacd::LiveActorDeathResult<PublishedDeath>{true, PublishedDeath::PossessedCraft};
}

std::optional<std::string_view> CleansingVehicleContinuation::missing_death_context(const entity::Entity&,
                                                                                    bool has_feedback) const {
  // Because the call operator below stops on a missing record where other families refuse, this
  // answer is what keeps such a hit from reaching it. Relaxing this test would turn a refusal into
  // a stop.
  if (has_feedback) return std::nullopt;
  return PROVIDED_FEEDBACK_CONTEXT;
}

DeathResult CleansingVehicleContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                     lacd::LiveActorDamageRequest* request,
                                                     const lacd::LiveActorDeathRequest&) {
  // Checked damage refuses such a hit before its first change; reaching the
  // death without the record breaks that guarantee.
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  if (feedback == nullptr) qel_core::fatal_stop(std::string(PROVIDED_FEEDBACK_CONTEXT));
  return standard_exploding(*this, store, fx, feedback);
}

DeathResult Class0Continuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                           lacd::LiveActorDamageRequest* request, const lacd::LiveActorDeathRequest&) {
  const entity::Entity* target = store.find_entity(target_id);
  const std::uint32_t type = target != nullptr ? target->entity_type.value() : 0;
  // Takes the external mutation before the death runs, and a refusal there means that no death is
  // started. The same argument selects the death to run and the kind reported, so the two cannot
  // drift apart.
  auto through_mutation = [&](PublishedDeath death) -> DeathResult {
    if (!publishers->take_class0_actor_external_mutation(store, target_id)) {
      return refused("class-0 external mutation");
    }
    return published_as(publishers->run_class0_death(death, store, fx, target_id), death);
  };
  switch (type) {
    case 36:
    case 110:
      return through_mutation(PublishedDeath::Class0Flare);
    case 50:
    case 54:
    case 72:
    case 85:
      return through_mutation(PublishedDeath::Class0MainBaseType54);
    case 63:
      return through_mutation(PublishedDeath::Megablast);
    case 64:
      // Type 64 runs its death directly, without taking the external mutation that the types using
      // the helper need.
      return published_as(publishers->run_class0_death(PublishedDeath::Zezuvuv, store, fx, target_id),
                          PublishedDeath::Zezuvuv);
    case 74:
    case 89: {
      player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
      // The exploding types depend on the request's record, so they are refused here before any
      // publisher is called.
      if (feedback == nullptr) return refused("class-0 death feedback");
      return standard_exploding(*this, store, fx, feedback);
    }
    case 118:
      return through_mutation(PublishedDeath::Class0Geyser);
    default:
      // The block carries the type number along with the text. A target that is not in the store
      // arrives here as type 0.
      return std::unexpected(DeathContinuationBlock{"unsupported class-0 type", type});
  }
}

DeathResult Type10FamilyContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                 lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  const entity::Entity* target = store.find_entity(target_id);
  const std::uint32_t type = target != nullptr ? target->entity_type.value() : 0;
  // Splits the family into rows that tumble and rows that explode. The tumbling ones ignore the
  // pieces, while the exploding ones are refused when required pieces are missing.
  switch (type) {
    case 10:
    case 5:
    case 55:
    case 29:
      return published_as(publishers->publish_intro2_type10_standard_death(store, fx, target_id),
                          PublishedDeath::Type10Tumble);
    case 80:
    case 126:
    case 81:
      if (pieces == FramePiecesTag::RequiredMissing) return refused(CLASS63_RADIAL_OWNER);
      return standard_exploding(*this, store, fx, nullptr);
    default:
      // Also reached by a target that is not in the store, which is reported as type 0.
      return std::unexpected(DeathContinuationBlock{"not a type-10 family row", type});
  }
}

std::optional<std::string_view> Type47FamilyContinuation::missing_death_context(const entity::Entity&,
                                                                                bool has_feedback) const {
  // Asked for selector 1 alone; selector 0 uses the common dying path, which takes neither a
  // record nor pieces.
  if (selector == 1 && (!has_feedback || pieces == FramePiecesTag::Absent)) return CLASS63_RADIAL_OWNER;
  return std::nullopt;
}

DeathResult Type47FamilyContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                 lacd::LiveActorDamageRequest* request,
                                                 const lacd::LiveActorDeathRequest&) {
  if (selector == 0) {
    return published_as(publishers->publish_common_dying(store, fx, target_id), PublishedDeath::CommonDying);
  }
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  // Reached for any selector other than 0. The record and the pieces are tested again here, so
  // this branch does not depend on missing_death_context having been asked first.
  if (feedback == nullptr || pieces == FramePiecesTag::Absent) return refused(CLASS63_RADIAL_OWNER);
  return standard_exploding(*this, store, fx, feedback);
}

namespace {

constexpr std::string_view BOULDER_NEEDS_HULL = "Rolling Boulder class1 radial needs the player hull";

// Reads bit k of the mask. For k = 5, 0x23B >> 5 is 0x11, whose low bit is set; for k = 6 it is 8,
// whose low bit is clear. The bound on k comes first because a shift by 32 or more is undefined.
bool surface_kind_takes_common_dying(std::uint8_t k) { return k <= 9 && ((0x23Bu >> k) & 1u) != 0; }  // 0 1 3 4 5 9
// Together with the mask above this covers the kinds 0 to 9 without overlap. Kinds from 10 up
// match neither and go on to the split or the exploding death.
bool surface_kind_takes_captor_death(std::uint8_t k) { return k == 2 || (k >= 6 && k <= 8); }

}  // namespace

std::optional<std::string_view> SurfaceContactContinuation::missing_death_context(const entity::Entity&,
                                                                                  bool has_feedback) const {
  // The questions come in the same order as the branches of the call operator below. That keeps
  // the text given here equal to the one the death itself would give, for example the hull text
  // when both pieces and record are absent.
  if (surface_kind_takes_common_dying(death_kind)) return std::nullopt;
  if (surface_kind_takes_captor_death(death_kind)) {
    return has_feedback ? std::nullopt : std::optional<std::string_view>(SURFACE_DEATH_FEEDBACK);
  }
  // A split passes no feedback and no pieces to the publishers, so it has nothing to miss.
  if (split) return std::nullopt;
  if (pieces == FramePiecesTag::Absent) return BOULDER_NEEDS_HULL;
  if (!has_feedback) return SURFACE_DEATH_FEEDBACK;
  return std::nullopt;
}

DeathResult SurfaceContactContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                   lacd::LiveActorDamageRequest* request,
                                                   const lacd::LiveActorDeathRequest&) {
  player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
  if (surface_kind_takes_common_dying(death_kind)) {
    return published_as(publishers->publish_common_dying(store, fx, target_id), PublishedDeath::CommonDying);
  }
  if (surface_kind_takes_captor_death(death_kind)) {
    // Tested inside this branch and not at the top, because the common dying and split branches
    // work without a record.
    if (feedback == nullptr) return refused(SURFACE_DEATH_FEEDBACK);
    return published_as(publishers->publish_native_captor_standard_death(store, fx, target_id, feedback),
                        PublishedDeath::NativeCaptor);
  }
  if (split) {
    // The fixed text stands in for the error of the split itself, not for one from registering a
    // ground terminal.
    return split_rolling_boulder(*this, store, fx, "Rolling Boulder class18 split");
  }
  if (pieces == FramePiecesTag::Absent) return refused(BOULDER_NEEDS_HULL);
  if (feedback == nullptr) return refused(SURFACE_DEATH_FEEDBACK);
  // Calls the publisher directly and not through standard_exploding, which would keep the
  // publisher's error text; here a failure is reported with a fixed one.
  auto ran = publishers->run_standard_exploding_death(store, fx, target_id, pieces, feedback,
                                                     TerminalFrameForm::Playing);
  if (!ran) return refused("Rolling Boulder class1 terminal");
  return lacd::LiveActorDeathResult<PublishedDeath>{*ran, PublishedDeath::StandardExploding};
}

DeathResult MeteorInfectionContinuation::operator()(entity::EntityManager&, world_fx::WorldFx&,
                                                    lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  // Ends in a stop and gives no result, so nothing may rely on this continuation returning. The
  // store, the effects and the request are left unused.
  qel_core::fatal_stop(std::string(METEOR_INFECTION_UNREACHABLE));
}

}  // namespace qel_game::death_continuations
