#pragma once

// The chooser behind the launcher's file and folder pickers, apart from how
// it is drawn: the folder being looked at and its entries (folders first, by
// name), the filters of a file chooser, the typed-path field, Up, "New
// folder", and what OK makes of what the user typed or picked. A folder that
// cannot be listed shows its error in the chooser instead of its entries.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/launcher/launcher_ui.hpp"

namespace qel_game::launcher::native::chooser {

using Path = std::filesystem::path;

struct Entry {
  std::string name;
  bool folder = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Listing {
  std::vector<Entry> entries;   // folders first, then files, each by name
  std::optional<std::string> error;  // why the folder could not be listed
};

// Whether `name` matches one of `patterns` ("*.bin;*.cue"; '*' any run of
// characters, '?' one), ASCII letters compared without case.
bool matches(std::string_view name, std::string_view patterns);

// The entries of `folder`: every folder, and the files that match `patterns`
// (no files at all when `files` is false; every file when `patterns` is empty).
Listing list_folder(const Path& folder, bool files, std::string_view patterns);

// Names ordered as the listing orders them: ASCII letters without case first,
// then byte by byte.
bool name_before(std::string_view a, std::string_view b);

class Chooser {
 public:
  explicit Chooser(ChooserPlan plan);

  const ChooserPlan& plan() const { return plan_; }
  const Path& folder() const { return folder_; }
  const Listing& listing() const { return listing_; }
  std::optional<std::size_t> selected() const { return selected_; }
  std::size_t filter() const { return filter_; }
  // The last problem to show (a typed path that does not exist, a folder that
  // could not be made); cleared by the next action.
  const std::string& message() const { return message_; }

  // The typed-path field; the view edits it in place.
  std::string typed;

  // Looks at `folder` (made absolute), listing it afresh.
  void open(const Path& folder);
  void up();
  void set_filter(std::size_t filter);
  // Selects row `row`: a row the chooser can return puts its name in the field.
  void select(std::size_t row);
  // A double click (or Enter on a row): a folder is opened, a file chosen.
  std::optional<Path> activate(std::size_t row);
  // Makes "New folder" (or "New folder (2)", ...) here and selects it.
  void new_folder();
  // OK, or Enter: the chosen path, or none while the chooser stays open (it
  // may have moved to a typed folder, or shows why nothing was chosen).
  std::optional<Path> accept();

 private:
  void relist();
  // The path the field names, relative names taken from the folder shown.
  Path typed_path() const;

  ChooserPlan plan_;
  Path folder_;
  Listing listing_;
  std::optional<std::size_t> selected_;
  std::size_t filter_ = 0;
  std::string message_;
};

}  // namespace qel_game::launcher::native::chooser
