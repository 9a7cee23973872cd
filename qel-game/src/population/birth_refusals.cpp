/*
 * Turns the refusal values of births during play into their debug texts. Plain kinds give their
 * bare name, kinds with a payload go through the debug-form builders, and the family kinds hand
 * back a text that was formatted before it got here. The difference that matters is quoting: a
 * message is quoted when printed, while a finished debug form must not be quoted again.
 */
#include "qel_game/population/birth_refusals.hpp"

#include <array>

namespace qel_game::entity {

namespace {

// A variant with one text in it, or the bare name.
std::string with_text(std::string_view name, const std::string& text) {
  return qel_core::DebugTuple(name).item(text).finish();
}

// A variant holding a value already in its debug form.
std::string with_form(std::string_view name, const std::string& form) {
  // `DebugVerbatim` keeps the builder from putting quotes around the form, which `with_text`
  // relies on it to do for messages.
  return qel_core::DebugTuple(name).item(qel_core::DebugVerbatim{form}).finish();
}

}  // namespace

std::string debug_text(const Type31Block& block) {
  using K = Type31Block::Kind;
  // Indexed by the enum's value, so the names must stay in the order of `Type31Block::Kind`, and a
  // new kind needs its name at the same place.
  static constexpr std::array<std::string_view, 10> NAMES = {
      "Identity", "Metadata",         "Allocation", "Terrain", "ComponentStorage",
      "Prefix",   "AlreadyPublished", "Runtime",    "Ground",  "Published"};
  const std::string_view name = NAMES[static_cast<std::size_t>(block.kind)];
  if (block.kind == K::Runtime) return with_text(name, block.detail);
  if (block.kind == K::Ground) return with_form(name, block.detail);
  return std::string(name);
}

std::string debug_text(const Type69Error& error) {
  using K = Type69Error::Kind;
  switch (error.kind) {
    case K::Identity:
      return "Identity";
    case K::Metadata:
      return "Metadata";
    case K::Allocation:
      return "Allocation";
    case K::Graph:
      return "Graph";
    case K::Selection:
      return "Selection";
    case K::Terrain:
      return "Terrain";
    case K::SourceAllocation:
      return "SourceAllocation";
    case K::Runtime:
      return with_text("Runtime", error.detail);
    case K::RetailCrashOwnerGone:
      return qel_core::DebugStruct("RetailCrashOwnerGone")
          .field("beam_id", error.beam_id)
          .field("shooter_id", error.shooter_id)
          .finish();
    // The detail is already a whole debug form, so no variant name is put around it.
    case K::Family:
      return error.detail;
  }
  // Reached only by a value outside the enum, as each named kind returns above.
  return "Metadata";
}

std::string debug_text(const EntityWeaponBlock& block) {
  using K = EntityWeaponBlock::Kind;
  switch (block.kind) {
    case K::SourceAllocation:
      return "SourceAllocation";
    case K::Metadata:
      return "Metadata";
    case K::Terrain: {
      // An empty detail means there was no surface-bits failure and prints `Terrain(None)`. Any
      // other is quoted first and then passed verbatim, so a detail of abc prints
      // `Terrain(Some("abc"))`.
      const std::optional<qel_core::DebugVerbatim> failure =
          block.detail.empty() ? std::nullopt
                               : std::optional(qel_core::DebugVerbatim{qel_core::debug_quoted(block.detail)});
      return qel_core::DebugTuple("Terrain").item(failure).finish();
    }
    case K::Allocation:
      return "Allocation";
    case K::Graph:
      return "Graph";
    case K::TaskChanged:
      return "TaskChanged";
    case K::Runtime:
      return with_text("Runtime", block.detail);
    case K::Family:
      return block.detail;
  }
  return "Metadata";
}

}  // namespace qel_game::entity
