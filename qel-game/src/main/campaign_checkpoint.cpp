/*
 * Encodes the live player as a native save body and decodes that body at once, so the caller
 * receives the same restore object a saved slot would give. RunCheckpoint gathers the sources from
 * the run, take_campaign_checkpoint checks them one by one and returns a reason at the first that
 * fails, and encode_player_checkpoint builds the record. The last native body serves as the base
 * of the encoding and also supplies the player flags. The sources are borrowed, so they must stay
 * alive until the call returns.
 */
#include "qel_game/main/campaign_checkpoint.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/data/session.hpp"

namespace qel_game::campaign_checkpoint {

namespace fm = qel_formats::fixed_math;
namespace snap = save::native_snapshot;
using save::native_restore::NativeSaveRestore;

// Values from 128 up no longer fit the signed word and wrap: 1.5 gives 384, while 200 gives 51200,
// which is stored as -14336.
std::int16_t raw_word(float world_units) { return fm::wrap_cast<std::int16_t>(fm::raw_from_world(world_units)); }

namespace {

// The first level of the campaign: its worlds are numbered from here.
constexpr std::uint32_t FIRST_CAMPAIGN_LEVEL = 12;

// The player flags the last native body carries; a checkpoint hands them on.
snap::PlayerFlags carried_flags(const snap::NativeBody& body) {
  namespace at = snap::body_layout;
  // Only bits 0 and 1 of the flag bits are read, so a value of 2 gives false and true. The flag
  // byte is passed on whole.
  return {.first_bit = (body[at::FLAG_BITS] & 1) != 0,
          .second_bit = (body[at::FLAG_BITS] & 2) != 0,
          .flag_byte = body[at::FLAG_BYTE]};
}

}  // namespace

// World 1 asks for string 153. A list of 140 strings yields string 128 instead, and a list of
// exactly 128 yields none, since its last index is 127. The returned view borrows from the list.
std::optional<std::string_view> world_name(std::span<const std::string_view> strings, std::uint64_t world) {
  const std::uint64_t wanted = world + WORLD_NAME_STRINGS;
  if (wanted < strings.size()) return strings[wanted];
  if (FALLBACK_NAME_STRING < strings.size()) return strings[FALLBACK_NAME_STRING];
  return std::nullopt;
}

std::expected<snap::NativeSaveSnapshot, snap::NativeSaveSnapshotError> encode_player_checkpoint(
    const entity::Entity& player, const CargoState& cargo, const PlayerRecordSources& in, std::uint32_t world,
    bool at_arrival, std::uint64_t arrival_word, std::string_view name) {
  snap::NativePositionRecord motion;
  for (std::size_t i = 0; i < 3; ++i) {
    motion.position[i] = raw_word(player.position[i]);
    motion.velocity[i] = raw_word(player.velocity[i]);
  }
  // The heading has its own conversion from radians and does not go through raw_word like the
  // position and velocity.
  motion.heading = hover::heading_word_from_radians(player.heading);
  const snap::NativeSaveSnapshotInput record{
      .craft = in.craft,
      .health = {.health = in.health, .player_word = player.saved_state_words[1]},
      .weapons = in.weapons,
      .flags = carried_flags(in.last_snapshot),
      .cargo = cargo,
      .progress = in.campaign,
      .position = motion,
      .logical_world = world,
  };
  // A view of the name's bytes without a copy or a terminator; the name must stay alive until the
  // encoding returns.
  const auto name_bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  return snap::NativeSaveSnapshot::encode_campaign_checkpoint(record, in.last_snapshot, at_arrival, arrival_word,
                                                              name_bytes);
}

std::expected<NativeSaveRestore, std::string> take_campaign_checkpoint(const CheckpointSources& in) {
  if (in.store == nullptr) return std::unexpected(std::string("source manager absent"));
  const entity::EntityManager& store = *in.store;
  // A store without a player id and an id that finds no entity both end as a null pointer, and so
  // as the same refusal.
  const entity::Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  if (player == nullptr) return std::unexpected(std::string("source player absent"));
  // The cargo state is a copy owned here: it is released on every path below.
  const std::optional<CargoState> cargo = in.cargo ? in.cargo(store) : std::nullopt;
  // An absent cargo source and a source that finds no state are refused alike. The source is
  // tested before it is called, because calling an empty std::function throws.
  if (!cargo) return std::unexpected(std::string("player Sub-J state unresolved"));
  // Must come before the subtraction below. The level is unsigned, so 11 - 12 would wrap to a huge
  // world number, and world_name would answer with the fallback string instead of refusing.
  if (in.destination <= FIRST_CAMPAIGN_LEVEL - 1) return std::unexpected(std::string("invalid campaign destination"));
  const auto name = world_name(in.global_strings, in.destination - FIRST_CAMPAIGN_LEVEL);
  if (!name) return std::unexpected(std::string("campaign destination name unavailable"));

  const PlayerRecordSources record{.craft = in.craft,
                                   .health = in.health,
                                   .weapons = in.weapons,
                                   .campaign = in.campaign,
                                   .last_snapshot = in.last_snapshot};
  // The world number is the same one the name was looked up with: level 14 is world 2 and takes
  // string 154. Any nonzero arrival flag counts as an arrival.
  const auto encoded = encode_player_checkpoint(*player, *cargo, record, in.destination - FIRST_CAMPAIGN_LEVEL,
                                                in.arrival_flag != 0, in.arrival_word, *name);
  if (!encoded) return std::unexpected("controller checkpoint: " + snap::debug_text(encoded.error()));
  auto restored = NativeSaveRestore::decode(encoded->body);
  // A body that was just encoded can still be refused by the decoder; the prefix tells this
  // failure from one in the encoding.
  if (!restored) return std::unexpected("controller restore: " + save::native_restore::debug_text(restored.error()));
  return std::move(*restored);
}

namespace {

class RunCheckpoint final : public loading::CampaignCheckpoint {
 public:
  std::expected<NativeSaveRestore, std::string> take(const LoadingPurpose::CampaignWarp& warp, std::uint32_t level,
                                                     RunContext& run) override {
    // Without a session the list is empty, so the checkpoint is refused for want of a name. The
    // vector is a local because sources holds only a span over it.
    const std::vector<std::string_view> strings =
        run.session ? run.session->cache().global_strings() : std::vector<std::string_view>{};
    const PlayWorld& play = run.play;
    const CheckpointSources sources{
        .store = run.loading.entities ? &*run.loading.entities : nullptr,
        .destination = level,
        .global_strings = strings,
        .craft = play.player.craft.craft,
        .health = play.player.status.hull,
        .weapons = play.weapons,
        .campaign = run.loading.world.campaign,
        // The session's native template: all zero until the campaign map
        // took a checkpoint.
        .last_snapshot = play.campaign_map.native_template,
        .arrival_flag = warp.arrival_flag,
        .arrival_word = warp.arrival_word,
        // The hold the player leaves with; a body without a stamp cannot be
        // carried on and stays behind rather than keeping the player here.
        .cargo = [](const entity::EntityManager& store) -> std::optional<CargoState> {
          // Having no controller state at all still refuses the checkpoint; when there is one,
          // only its unstamped slots are dropped.
          std::optional<CargoState> held = entity::campaign_cargo_identity::campaign_cargo_controller_state(store);
          if (!held) return std::nullopt;
          return entity::campaign_cargo_identity::without_unstamped_slots(std::move(*held));
        },
    };
    return take_campaign_checkpoint(sources);
  }
};

}  // namespace

std::unique_ptr<loading::CampaignCheckpoint> run_campaign_checkpoint() { return std::make_unique<RunCheckpoint>(); }

}  // namespace qel_game::campaign_checkpoint
