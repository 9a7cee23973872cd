/*
 * Turns the text of an installation manifest into structs and back, and merges new entries into an
 * existing list. Reading has two layers: parse_manifest settles the JSON shape alone, and
 * read_manifest adds the limits on size, version and count and the tests on each entry. During a
 * parse, an iterator counts the characters consumed while a callback holds each event against the
 * expected shape, so an error stops the reader at once and can say where it stood. The conversion
 * to structs comes after that and relies on those checks.
 */
#include "qel_game/setup/validation/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "qel_game/setup/install/target_path.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/json_text.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::validation {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Walks the text for the JSON reader and keeps count of how far it has read,
// so that shape errors found along the way can name their line and column.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // The count lives outside the iterator, behind a pointer, because the reader works on copies; a
  // counter kept as a member would never move in the caller's object.
  CountingIterator(const char* p, const char* base, std::size_t* consumed) : p_(p), base_(base), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  // The count is set from the distance to the start, not added to, so it gives the position of the
  // copy that moved last.
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// Leaves the parse callback as an exception and is caught in parse_manifest, which adds the
// position. It does not derive from json::exception, so the two kinds of failure keep separate
// handlers.
struct ShapeError {
  std::string message;
};

// What an object or array of the document stands for.
enum class Role { Top, Files, Entry, Ignored };

// One object or array that the reader has opened and not yet closed; ShapeChecker stacks them.
struct Level {
  Role role;
  std::string key;  // the last key read, in an object
  // Views of the names in the field tables, never of `key`, whose text is replaced at the next
  // key.
  std::vector<std::string_view> seen;
};

// The order shows in messages: when several fields are missing, the first in the table is the one
// named, so `{}` reports `version`.
constexpr std::string_view kTopFields[] = {"version", "source", "files"};
constexpr std::string_view kEntryFields[] = {"path", "bytes", "sha256"};

// Files and Ignored have no named fields, so under them the checks for known, duplicate and
// missing fields have nothing to act on.
std::span<const std::string_view> fields_of(Role role) {
  if (role == Role::Top) return kTopFields;
  if (role == Role::Entry) return kEntryFields;
  return {};
}

// Gives a pointer into the static tables, valid beyond the call, or null when the key means
// nothing in this role.
const std::string_view* field(Role role, std::string_view key) {
  const auto fields = fields_of(role);
  const auto it = std::ranges::find(fields, key);
  return it == fields.end() ? nullptr : &*it;
}

std::string_view expectation(std::string_view field) {
  if (field == "version") return "u32";
  if (field == "bytes") return "u64";
  if (field == "files") return "a sequence";
  return "a string";
}

// The unsigned test has to come first: is_number_integer is true for unsigned values too, and
// 18446744073709551615 read as int64 would print as -1.
std::string describe(const json& value) {
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.get<std::uint64_t>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.get<std::int64_t>());
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  return value.type_name();
}

// Checks a scalar found under a known field.
void check_scalar(std::string_view name, const json& value) {
  if (name == "version" || name == "bytes") {
    // The library stores an integer without a minus sign as unsigned if it fits 64 bits. So -1
    // arrives as signed, and 1.0 and 18446744073709551616 as floating point, and all three are
    // refused. A version must also fit 32 bits: 4294967295 passes, 4294967296 does not.
    if (!value.is_number_unsigned() ||
        (name == "version" && value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())) {
      const bool number = value.is_number();
      throw ShapeError{
          fmt::format("invalid {}: {}, expected {}", number ? "value" : "type", describe(value), expectation(name))};
    }
  } else if (name == "files" || !value.is_string()) {
    // Under `files` every scalar is wrong, a string included, since that field takes an array.
    throw ShapeError{fmt::format("invalid type: {}, expected {}", describe(value), expectation(name))};
  }
}

// Follows the reader through the document and refuses, as early as it can,
// anything that is not the manifest's shape.
class ShapeChecker {
 public:
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // The role is worked out while the parent is still on top of the stack; the push follows.
        levels_.push_back({open_container(true), {}, {}});
        break;
      case json::parse_event_t::array_start:
        levels_.push_back({open_container(false), {}, {}});
        break;
      case json::parse_event_t::key: {
        Level& level = levels_.back();
        // Kept because the value arrives in a later event that does not carry its name.
        level.key = parsed.get<std::string>();
        if (const std::string_view* known = field(level.role, level.key)) {
          // The finished document holds one value per key, so a repeated field can only be noticed
          // here. Unknown keys may repeat.
          if (std::ranges::find(level.seen, *known) != level.seen.end())
            throw ShapeError{fmt::format("duplicate field `{}`", *known)};
          level.seen.push_back(*known);
        }
        break;
      }
      case json::parse_event_t::value:
        // Only scalars raise this event. With no level open the scalar is the whole document;
        // directly inside the files array it stands where an entry object belongs.
        if (levels_.empty()) {
          throw ShapeError{fmt::format("invalid type: {}, expected struct InstallManifest", describe(parsed))};
        } else if (levels_.back().role == Role::Files) {
          throw ShapeError{fmt::format("invalid type: {}, expected struct ManifestFile", describe(parsed))};
        } else if (const std::string_view* known = field(levels_.back().role, levels_.back().key)) {
          check_scalar(*known, parsed);
        }
        break;
      case json::parse_event_t::object_end:
        // A missing field is certain only once the object closes, so the position reported is that
        // of the closing brace.
        for (std::string_view name : fields_of(levels_.back().role))
          if (std::ranges::find(levels_.back().seen, name) == levels_.back().seen.end())
            throw ShapeError{fmt::format("missing field `{}`", name)};
        levels_.pop_back();
        break;
      case json::parse_event_t::array_end:
        levels_.pop_back();
        break;
    }
    // False would merely drop the value from the document and let the reader go on; refusals are
    // thrown instead.
    return true;
  }

 private:
  // The role of a container that starts now, after checking that one may.
  Role open_container(bool object) {
    const char* kind = object ? "map" : "sequence";
    if (levels_.empty()) {
      if (!object) throw ShapeError{"invalid type: sequence, expected struct InstallManifest"};
      return Role::Top;
    }
    const Level& parent = levels_.back();
    if (parent.role == Role::Files) {
      if (!object) throw ShapeError{"invalid type: sequence, expected struct ManifestFile"};
      return Role::Entry;
    }
    if (const std::string_view* known = field(parent.role, parent.key)) {
      // The one known field that takes a container is `files`, and only as an array; `"files": {}`
      // gives "invalid type: map, expected a sequence".
      if (*known == "files" && !object) return Role::Files;
      throw ShapeError{fmt::format("invalid type: {}, expected {}", kind, expectation(*known))};
    }
    // Ignored passes down to whatever is nested, as no key is known under it, so a `version`
    // inside an unknown object may have any type.
    return Role::Ignored;
  }

  std::vector<Level> levels_;
};

std::string position(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  const std::string_view read = text.substr(0, consumed);
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(read, '\n')) + 1;
  const std::size_t last_break = read.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
  return fmt::format("line {}, column {}", line, column);
}

// Needs a document that ShapeChecker let through: each field is then present with the right type,
// and the version fits the narrowing cast.
InstallManifest from_document(const json& doc) {
  InstallManifest manifest;
  manifest.version = static_cast<std::uint32_t>(doc.at("version").get<std::uint64_t>());
  manifest.source = doc.at("source").get<std::string>();
  const json& files = doc.at("files");
  manifest.files.reserve(files.size());
  for (const json& entry : files)
    manifest.files.push_back({entry.at("path").get<std::string>(), entry.at("bytes").get<std::uint64_t>(),
                              entry.at("sha256").get<std::string>()});
  return manifest;
}

bool is_digest_text(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::expected<InstallManifest, std::string> parse_manifest(std::string_view text) {
  // Declared outside the try block so that the handler can still see where the reader stopped.
  std::size_t consumed = 0;
  const CountingIterator first(text.data(), text.data(), &consumed);
  const CountingIterator last(text.data() + text.size(), text.data(), &consumed);
  try {
    const json doc = json::parse(first, last, ShapeChecker{});
    return from_document(doc);
  } catch (const ShapeError& e) {
    return std::unexpected(fmt::format("{} at {}", e.message, position(text, consumed)));
  } catch (const json::exception& e) {
    // Syntax errors already carry the library's own line and column, so no position is added.
    return std::unexpected(json_error_text(e.what()));
  }
}

std::expected<InstallManifest, std::string> read_manifest(const Path& root, const Path& manifest_path) {
  std::error_code ec;
  // Resolved before the manifest is opened, so a missing root is the error reported even if the
  // manifest path is bad as well.
  const Path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  auto bytes = read_whole_file(manifest_path, kManifestSizeLimit);
  if (!bytes) {
    // A directory or a pipe in place of the manifest gets the same text as an oversized file.
    if (bytes.error() == std::errc::file_too_large ||
        bytes.error() == qel_render::platform::read_handle::not_regular_file_error())
      return std::unexpected(std::string("Installation checksum manifest exceeds its size limit"));
    return std::unexpected(bytes.error().message());
  }

  auto manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!manifest) return std::unexpected("Invalid installation checksum manifest: " + manifest.error());
  if (manifest->version != kManifestVersion || manifest->files.size() > kManifestEntryLimit)
    return std::unexpected(std::string("Unsupported installation checksum manifest version or entry count"));

  std::unordered_set<std::string> paths;
  paths.reserve(manifest->files.size());
  for (const ManifestFile& file : manifest->files) {
    // Paths are compared lowered, so "Overlay/0X0XX.OVL" and "overlay/0x0xx.ovl" count as
    // duplicates. The first bad entry ends the loop, and within an entry these tests precede the
    // target check, which fixes the message shown.
    if (file.path.empty() || !paths.insert(ascii_lower(file.path)).second || !is_digest_text(file.sha256))
      return std::unexpected(std::string("Invalid or duplicate installation manifest entry"));
    if (auto target = install::safe_target(canonical_root, file.path); !target)
      return std::unexpected(std::move(target.error()));
  }
  return manifest;
}

std::expected<std::string, std::string> manifest_text(const InstallManifest& manifest) {
  // Ordered JSON writes keys as inserted, where the plain type would sort them to files, source,
  // version. Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ManifestFile& file : manifest.files)
    files.push_back({{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}});
  nlohmann::ordered_json doc;
  doc["version"] = manifest.version;
  doc["source"] = manifest.source;
  doc["files"] = std::move(files);
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error_text(e.what()));
  }
}

std::expected<void, std::string> write_manifest(const Path& root, const InstallManifest& manifest) {
  // The text is complete before the disk is touched, so a manifest that cannot be written as JSON
  // leaves the old file as it was.
  auto text = manifest_text(manifest);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto done = qel_render::platform::atomic_file::replace(root / kManifestName, *text); !done)
    return std::unexpected(fmt::format("Cannot write {}: {}", display(root / kManifestName), done.error().message()));
  return {};
}

std::expected<InstallManifest, std::string> manifest_to_update(const Path& root, std::string new_source) {
  const Path path = root / kManifestName;
  std::error_code ec;
  // `new_source` is used only for a fresh manifest. One that is there but does not pass the checks
  // is an error, not a reason to start empty.
  if (!fs::exists(fs::status(path, ec))) return InstallManifest{kManifestVersion, std::move(new_source), {}};
  return read_manifest(root, path);
}

void update_manifest(InstallManifest& manifest, std::vector<ManifestFile> new_entries, std::string source) {
  // Old entries go before the new ones are appended; the other way round, each new entry would
  // match itself and be erased. Paths repeated within `new_entries` are not merged, and
  // read_manifest refuses such a list, so callers must pass each path once.
  std::erase_if(manifest.files, [&](const ManifestFile& old) {
    return std::ranges::any_of(new_entries,
                               [&](const ManifestFile& fresh) { return ascii_iequal(old.path, fresh.path); });
  });
  std::ranges::move(new_entries, std::back_inserter(manifest.files));
  manifest.source = std::move(source);
  manifest.version = kManifestVersion;
}

}  // namespace qel_game::setup::validation
