#include "qel_game/families/common/death_continuations.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::death_continuations {

namespace {

DeathResult published_as(std::expected<bool, std::string> ran, PublishedDeath death) {
  if (!ran) return std::unexpected(DeathContinuationBlock{std::move(ran.error())});
  return lacd::LiveActorDeathResult<PublishedDeath>{*ran, death};
}

DeathResult refused(std::string_view text) { return std::unexpected(DeathContinuationBlock{std::string(text)}); }

player_feedback::PlayerFeedbackRecord* feedback_of(lacd::LiveActorDamageRequest* request) {
  return request != nullptr ? request->player_feedback : nullptr;
}

DeathResult standard_exploding(const ContinuationBase& c, entity::EntityManager& store, world_fx::WorldFx& fx,
                               player_feedback::PlayerFeedbackRecord* feedback) {
  return published_as(c.publishers->run_standard_exploding_death(store, fx, c.target_id, c.pieces, feedback),
                      PublishedDeath::StandardExploding);
}

class NotApplicableDeathPublishers final : public DeathPublishers {
 public:
  std::expected<bool, std::string> run_standard_exploding_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                std::uint32_t, FramePiecesTag,
                                                                player_feedback::PlayerFeedbackRecord*) override {
    return not_applicable();
  }
  std::expected<bool, std::string> publish_common_dying(entity::EntityManager&, world_fx::WorldFx&,
                                                        std::uint32_t) override {
    return not_applicable();
  }
  std::expected<bool, std::string> publish_native_captor_standard_death(
      entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, player_feedback::PlayerFeedbackRecord*) override {
    return not_applicable();
  }
  std::expected<bool, std::string> publish_intro2_type10_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                        std::uint32_t) override {
    return not_applicable();
  }
  std::expected<BoulderSplit, std::string> begin_rolling_boulder_split(entity::EntityManager&, world_fx::WorldFx&,
                                                                       std::uint32_t) override {
    return std::unexpected(std::string("not applicable"));
  }
  std::expected<void, std::string> register_native_ground_terminal(entity::EntityManager&, std::uint32_t) override {
    return std::unexpected(std::string("not applicable"));
  }
  std::expected<bool, std::string> run_exploding_fish_death(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t,
                                                            FramePiecesTag,
                                                            player_feedback::PlayerFeedbackRecord*) override {
    return not_applicable();
  }
  std::expected<bool, std::string> begin_shared_fish_standard_death(entity::EntityManager&, world_fx::WorldFx&,
                                                                    std::uint32_t) override {
    return not_applicable();
  }
  bool take_class0_actor_external_mutation(entity::EntityManager&, std::uint32_t) override { return false; }
  std::expected<bool, std::string> run_class0_death(PublishedDeath, entity::EntityManager&, world_fx::WorldFx&,
                                                    std::uint32_t) override {
    return not_applicable();
  }

 private:
  static std::expected<bool, std::string> not_applicable() { return std::unexpected(std::string("not applicable")); }
};

}  // namespace

DeathPublishers& not_applicable_death_publishers() {
  static NotApplicableDeathPublishers publishers;
  return publishers;
}

DeathResult StandardExplodingContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                      lacd::LiveActorDamageRequest*,
                                                      const lacd::LiveActorDeathRequest&) {
  return standard_exploding(*this, store, fx, nullptr);
}

std::optional<std::string_view> CleansingVehicleContinuation::missing_death_context(const entity::Entity&,
                                                                                    bool has_feedback) const {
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
  const std::uint32_t type = target != nullptr ? target->entity_type : 0;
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
      return published_as(publishers->run_class0_death(PublishedDeath::Zezuvuv, store, fx, target_id),
                          PublishedDeath::Zezuvuv);
    case 74:
    case 89: {
      player_feedback::PlayerFeedbackRecord* feedback = feedback_of(request);
      if (feedback == nullptr) return refused("class-0 death feedback");
      return standard_exploding(*this, store, fx, feedback);
    }
    case 118:
      return through_mutation(PublishedDeath::Class0Geyser);
    default:
      return std::unexpected(DeathContinuationBlock{"unsupported class-0 type", type});
  }
}

DeathResult Type10FamilyContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                 lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  const entity::Entity* target = store.find_entity(target_id);
  const std::uint32_t type = target != nullptr ? target->entity_type : 0;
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
      return std::unexpected(DeathContinuationBlock{"not a type-10 family row", type});
  }
}

std::optional<std::string_view> Type47FamilyContinuation::missing_death_context(const entity::Entity&,
                                                                                bool has_feedback) const {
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
  if (feedback == nullptr || pieces == FramePiecesTag::Absent) return refused(CLASS63_RADIAL_OWNER);
  return standard_exploding(*this, store, fx, feedback);
}

namespace {

constexpr std::string_view BOULDER_NEEDS_HULL = "Rolling Boulder class1 radial needs the player hull";

bool surface_kind_takes_common_dying(std::uint8_t k) { return k <= 9 && ((0x23Bu >> k) & 1u) != 0; }  // 0 1 3 4 5 9
bool surface_kind_takes_captor_death(std::uint8_t k) { return k == 2 || (k >= 6 && k <= 8); }

}  // namespace

std::optional<std::string_view> SurfaceContactContinuation::missing_death_context(const entity::Entity&,
                                                                                  bool has_feedback) const {
  if (surface_kind_takes_common_dying(death_kind)) return std::nullopt;
  if (surface_kind_takes_captor_death(death_kind)) {
    return has_feedback ? std::nullopt : std::optional<std::string_view>(SURFACE_DEATH_FEEDBACK);
  }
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
    if (feedback == nullptr) return refused(SURFACE_DEATH_FEEDBACK);
    return published_as(publishers->publish_native_captor_standard_death(store, fx, target_id, feedback),
                        PublishedDeath::NativeCaptor);
  }
  if (split) {
    auto split_result = publishers->begin_rolling_boulder_split(store, fx, target_id);
    if (!split_result) return refused("Rolling Boulder class18 split");
    if (*split_result == BoulderSplit::GroundTerminal) {
      if (auto registered = publishers->register_native_ground_terminal(store, target_id); !registered) {
        return std::unexpected(DeathContinuationBlock{std::move(registered.error())});
      }
    }
    return lacd::LiveActorDeathResult<PublishedDeath>{true, PublishedDeath::RollingBoulderSplit};
  }
  if (pieces == FramePiecesTag::Absent) return refused(BOULDER_NEEDS_HULL);
  if (feedback == nullptr) return refused(SURFACE_DEATH_FEEDBACK);
  auto ran = publishers->run_standard_exploding_death(store, fx, target_id, pieces, feedback);
  if (!ran) return refused("Rolling Boulder class1 terminal");
  return lacd::LiveActorDeathResult<PublishedDeath>{*ran, PublishedDeath::StandardExploding};
}

DeathResult MeteorInfectionContinuation::operator()(entity::EntityManager&, world_fx::WorldFx&,
                                                    lacd::LiveActorDamageRequest*, const lacd::LiveActorDeathRequest&) {
  qel_core::fatal_stop(std::string(METEOR_INFECTION_UNREACHABLE));
}

}  // namespace qel_game::death_continuations
