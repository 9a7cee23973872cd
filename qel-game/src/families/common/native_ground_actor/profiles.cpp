/*
 * Holds the constant table of ground creature profiles, looks rows up by entity type, and works
 * out the effective flags of an actor from its active behaviour style. `effective_flags_with`
 * first confirms that the actor still carries the flags the caller expects, then reads the style
 * through the behaviour context and decides by its frame address. Styles that are not recognised
 * are refused rather than given default flags. The tables are compile-time constants, so lookups
 * share no mutable state.
 */
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

#include <algorithm>

namespace qel_game::native_ground_actor {

namespace {

using RowCustody = GroundCustodyKind;
using RowGraph = GroundGraphRule;
using RowOrigin = GroundOriginRule;
using RowDeath = GroundSurfaceDeath;
constexpr std::uint8_t ROW_NO_SLOT = GroundProfileRow::NO_FAMILY_SLOT;

// The style identities several profiles' task-graph rules list.
constexpr std::uint32_t ROW_SEARCH_V1 = 0x4C7A98;
// These addresses also stand as literals in PLAIN_STYLE_FRAME_ADDRESSES below. A changed value has
// to be changed there too, or actors running that style are refused their effective flags.
constexpr std::uint32_t ROW_SEARCH = 0x4C7A50;
constexpr std::uint32_t ROW_AIMLESS = 0x4C7930;

// Builds one row from lists of varying length. The arrays in a row have a fixed size, so each list
// is copied in and its count kept beside it; readers must stop at the count, since entries past it
// are only defaults.
constexpr GroundProfileRow profile_row(std::uint32_t type, RowCustody custody, std::uint32_t flags, bool wander,
                                       std::uint8_t slot, std::initializer_list<std::uint8_t> keys, RowGraph graph,
                                       std::initializer_list<std::uint32_t> addresses, RowOrigin origin, RowDeath death,
                                       std::string_view capture_refusal = {}) {
  GroundProfileRow r;
  r.entity_type = type;
  r.custody = custody;
  r.environment_flags = flags;
  r.has_wander_anchor = wander;
  r.family_slot = slot;
  // The count serves as the write position and is advanced after each store. The keys {7, 9, 33}
  // fill entries 0 to 2 and leave the count at 3, with the order as listed.
  for (std::uint8_t key : keys) r.program_keys[r.program_key_count++] = key;
  r.graph_rule = graph;
  for (std::uint32_t address : addresses) r.frame_addresses[r.frame_address_count++] = address;
  r.origin = origin;
  r.surface_death = death;
  r.capture_terminal_refusal = capture_refusal;
  return r;
}

// The size has to match the number of rows: an extra row fails to compile, but a missing one
// leaves a default row at the end without an error. A family slot is not unique across the table,
// as types 12, 30, 31, 38 and 76 all have slot 0, so it cannot identify a row without its family.
constexpr std::array<GroundProfileRow, 24> GROUND_PROFILE_ROWS = {
    profile_row(53, RowCustody::CaptureCustody, 0x39, false, ROW_NO_SLOT, {7, 9, 33}, RowGraph::None, {},
                RowOrigin::Authored, RowDeath::Captor, "Type53 Capture terminal custody"),
    profile_row(12, RowCustody::NativeGroundCustody, 0x39, false, 0, {7, 9, 15, 33}, RowGraph::None, {},
                RowOrigin::ByRecordKind, RowDeath::NeedsStaticWorld),
    profile_row(127, RowCustody::NativeGroundCustody, 0x39, false, 1, {7, 9, 15, 33}, RowGraph::None, {},
                RowOrigin::ByRecordKind, RowDeath::NeedsStaticWorld),
    profile_row(122, RowCustody::CaptureCustody, 0x439, false, ROW_NO_SLOT, {7, 9, 33}, RowGraph::None, {},
                RowOrigin::Authored, RowDeath::Captor, "Type122 Capture terminal custody"),
    profile_row(18, RowCustody::CaptureCustody, 0x431, false, ROW_NO_SLOT, {4, 7, 9, 26, 33}, RowGraph::None, {},
                RowOrigin::ByRecordKind, RowDeath::Captor, "Type18 Capture terminal custody"),
    profile_row(28, RowCustody::CaptureCustody, 0x439, false, ROW_NO_SLOT, {9, 10, 26, 33}, RowGraph::None, {},
                RowOrigin::Authored, RowDeath::Captor, "Type28 Capture terminal custody"),
    profile_row(26, RowCustody::NoCustody, 0x439, false, ROW_NO_SLOT, {4, 26, 33}, RowGraph::None, {},
                RowOrigin::ByRecordKind, RowDeath::CommonDying),
    profile_row(30, RowCustody::NoCustody, 0x439, false, 0, {5, 7, 26}, RowGraph::FrameAddresses,
                {ROW_AIMLESS, 0x4C7738, ROW_SEARCH, ROW_SEARCH_V1}, RowOrigin::Authored, RowDeath::CommonDying),
    profile_row(33, RowCustody::NoCustody, 0x31, true, 1, {6, 32}, RowGraph::FrameAddresses,
                {0x4C7C00, 0x4C7BB8, 0x4C79C0}, RowOrigin::Authored, RowDeath::CommonDying),
    profile_row(31, RowCustody::NativeGroundCustody, 0x439, true, 0, {4, 5, 10}, RowGraph::Type31Family, {},
                RowOrigin::ByRecordKind, RowDeath::Type31Split),
    profile_row(105, RowCustody::NativeGroundCustody, 0x39, true, 1, {4, 10}, RowGraph::Type31Family, {},
                RowOrigin::ByRecordKind, RowDeath::QuietType31Family),
    profile_row(73, RowCustody::NativeGroundCustody, 0x39, true, 2, {4, 6, 10}, RowGraph::Type31Family, {},
                RowOrigin::ByRecordKind, RowDeath::QuietType31Family),
    profile_row(109, RowCustody::NativeGroundCustody, 0x439, true, 3, {4, 6, 10}, RowGraph::Type31Family, {},
                RowOrigin::ByRecordKind, RowDeath::QuietType31Family),
    profile_row(38, RowCustody::NoCustody, 0x39, false, 0, {5, 7}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS}, RowOrigin::ByRecordKind, RowDeath::Class49),
    profile_row(129, RowCustody::NoCustody, 0x39, false, 1, {5, 7}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS}, RowOrigin::ByRecordKind, RowDeath::Class49),
    profile_row(119, RowCustody::NoCustody, 0x439, false, 2, {5, 7}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS}, RowOrigin::ByRecordKind, RowDeath::Class49),
    profile_row(32, RowCustody::NoCustody, 0x439, false, 3, {5, 7, 33}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS, 0x4C7B28, 0x4C7B70}, RowOrigin::ByRecordKind,
                RowDeath::Class49),
    profile_row(2, RowCustody::NoCustody, 0x39, false, 4, {4, 5, 7}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS, 0x4C7E88}, RowOrigin::ByRecordKind, RowDeath::Class49),
    profile_row(107, RowCustody::TurretCustody, 0x8039, false, 5, {7, 29}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS, GUN_TURRET_FRAME_ADDRESS}, RowOrigin::ByRecordKind,
                RowDeath::Class49),
    profile_row(121, RowCustody::TurretCustody, 0x8039, false, 6, {7, 29}, RowGraph::FrameAddresses,
                {ROW_SEARCH_V1, ROW_SEARCH, ROW_AIMLESS, GUN_TURRET_FRAME_ADDRESS}, RowOrigin::ByRecordKind,
                RowDeath::Class49),
    profile_row(40, RowCustody::NativeGroundCustody, 0x39, false, ROW_NO_SLOT, {7, 9}, RowGraph::Type40, {},
                RowOrigin::Authored, RowDeath::Type40Split),
    profile_row(56, RowCustody::NoCustody, 0x39, false, ROW_NO_SLOT, {4, 7, 10}, RowGraph::FrameAddresses,
                {0x4C7E88, ROW_SEARCH, 0x4C7618, ROW_SEARCH_V1, 0x4C7660}, RowOrigin::Dynamic, RowDeath::Type56),
    profile_row(76, RowCustody::NoCustody, 0x39, false, 0, {7, 26, 33}, RowGraph::None, {}, RowOrigin::ByRecordKind,
                RowDeath::CommonDying),
    profile_row(77, RowCustody::NoCustody, 0x439, false, 1, {4, 5, 7, 26, 33}, RowGraph::None, {},
                RowOrigin::ByRecordKind, RowDeath::CommonDying),
};

// Step 5 of the rule: the styles whose actors run with the profile's own flags.
constexpr std::array<std::uint32_t, 15> PLAIN_STYLE_FRAME_ADDRESSES = {
    0x4C7618, 0x4C7660, 0x4C76F0, 0x4C7738, 0x4C7930, 0x4C79C0, 0x4C7A50, 0x4C7A98,
    0x4C7B28, 0x4C7B70, 0x4C7BB8, 0x4C7C00, 0x4C7E88, 0x4C7FF0, 0x4C8038,
};
// Step 6: the capture sub-styles, class 9 variants 2 to 5.
constexpr std::array<std::uint32_t, 4> CAPTURE_SUB_STYLE_FRAME_ADDRESSES = {0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158};
// Table entry 0 belongs to style index 2, so this offset must move with the table if a variant is
// added in front.
constexpr std::uint32_t FIRST_CAPTURE_SUB_STYLE_INDEX = 2;

// Accepts a style only when the program, the style index and the frame address all agree. An
// address from the table is not enough by itself, because it must sit at the position its index
// names.
bool capture_sub_style(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t frame_address) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorProgram* capture =
      entity_behavior::behavior_program(entity_behavior::behavior_class::CAPTURE_PEOPLE);
  // Either program may be absent, and both are tested before the comparison dereferences them. The
  // programs are compared by value, so two equal copies count as the same.
  if (program == nullptr || capture == nullptr || !(*program == *capture)) return false;
  const std::uint32_t index = context.style_table_index_raw_at_0x10;
  // With four entries, indices 2 to 5 pass. The lower bound also protects the subtraction below:
  // the index is unsigned, so 1 - 2 would wrap to a huge position.
  if (index < FIRST_CAPTURE_SUB_STYLE_INDEX ||
      index >= FIRST_CAPTURE_SUB_STYLE_INDEX + CAPTURE_SUB_STYLE_FRAME_ADDRESSES.size()) {
    return false;
  }
  // Index 4, for example, reads entry 2 and accepts 0x4C8110 only. The same index with 0x4C8080 is
  // refused, although that address is in the table.
  return CAPTURE_SUB_STYLE_FRAME_ADDRESSES[index - FIRST_CAPTURE_SUB_STYLE_INDEX] == frame_address;
}

}  // namespace

// The span views static storage, so it stays valid for the whole run and callers need no copy.
std::span<const GroundProfileRow> ground_profile_rows() { return GROUND_PROFILE_ROWS; }

// A linear scan, because the rows are not sorted by type. An unknown type gives null, which
// callers must test for; a found pointer stays valid for the whole run.
const GroundProfileRow* find_ground_profile_row(std::uint32_t entity_type) {
  for (const GroundProfileRow& r : GROUND_PROFILE_ROWS) {
    if (r.entity_type == entity_type) return &r;
  }
  return nullptr;
}

// A style that `audited()` does not return gives the NO_STYLE_FRAME_ADDRESS marker instead of an
// error, so callers have to tell the marker from a real address.
std::uint32_t frame_address_of(const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : NO_STYLE_FRAME_ADDRESS;
}

// Two things can be absent: the context may not be known, or it may be known to be empty. Both
// give null. Otherwise the pointer refers into the entity itself, so it must not be kept after the
// entity is destroyed or its context replaced.
const entity_behavior::BehaviorContextRuntime* behavior_context_of(const entity::Entity& entity) {
  const auto* known = entity.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

namespace world {

// The checks run from the actor's flags to its context and then its style, and the first failure
// decides which block is returned. Nothing is written to the actor; the flags are only returned.
EffectiveFlagsResult effective_flags_with(const entity::Entity& actor, std::uint32_t environment_flags,
                                          bool capture_styles) {
  const std::uint32_t* flags = actor.effective_flags.known_value();
  // Unknown flags and different flags are refused alike. An actor holding 0x39 is turned away when
  // the caller passes 0x439, even though it lacks just one bit.
  if (flags == nullptr || *flags != environment_flags) {
    return std::unexpected(NativeGroundActorBlock::runtime("default flags"));
  }
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  // A missing context is reported as a graph block, unlike the runtime blocks for wrong flags or a
  // missing style, so callers can tell these cases apart.
  if (context == nullptr) return std::unexpected(NativeGroundActorBlock::graph());
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  if (style == nullptr) return std::unexpected(NativeGroundActorBlock::runtime("effective style flags"));
  const std::uint32_t address = style->frame_address;
  // The turret style is handled before the lists because it alone adds bits to the profile's
  // flags. They are combined with OR, so bits that are already set stay as they are.
  if (address == GUN_TURRET_FRAME_ADDRESS) return environment_flags | GroundProfileRow::GUN_TURRET_FLAG_BITS;
  // An actor with flags 0x39 running the style at 0x4C7A50 is found here and gets 0x39 back
  // unchanged.
  if (std::ranges::find(PLAIN_STYLE_FRAME_ADDRESSES, address) != PLAIN_STYLE_FRAME_ADDRESSES.end()) {
    return environment_flags;
  }
  // The capture variants count only when the caller asks for them. With `capture_styles` false,
  // the same style falls through to the refusal below.
  if (capture_styles && capture_sub_style(*context, address)) return environment_flags;
  return std::unexpected(NativeGroundActorBlock::runtime("effective style flags"));
}

}  // namespace world

}  // namespace qel_game::native_ground_actor
