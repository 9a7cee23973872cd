/*
 * Lists folders for the launcher's pickers and turns typed text, selected rows and activated rows
 * into a chosen path or a move to another folder. Each move goes through open, which normalises
 * the folder and calls relist; relist replaces the listing and drops the selection, since row
 * numbers hold for one listing only. The view edits `typed` directly, and accept reads it when the
 * user confirms. User actions clear the old message first, so a message that is set belongs to the
 * latest action.
 */
#include "qel_game/launcher/native/chooser.hpp"

#include <algorithm>
#include <system_error>

#include "qel_game/setup/setup.hpp"

namespace qel_game::launcher::native::chooser {

namespace {

// Bytes outside A to Z pass through unchanged, so UTF-8 sequences stay intact and the locale plays
// no part.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One pattern against the whole name, '*' and '?' as wildcards.
bool matches_one(std::string_view name, std::string_view pattern) {
  // `star` is the place of the last '*' met and `resume` the place in the name where its run
  // currently ends. For "a.b.bin" against "*.bin", the pattern first fits ".b", fails at the
  // second dot, and the run grows until ".bin" lines up with the end.
  std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold_ascii(pattern[p]) == fold_ascii(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The '*' starts out matching nothing; later mismatches lengthen its run.
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Go back to just after the last '*' and let it take one more character. Earlier stars need
      // no second try, as the last one can absorb whatever they would have.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the name was too short: "bin" against "*.bin" ends with ".bin"
  // unmatched.
  return p == pattern.size();
}

std::string numbered_folder_name(int number) {
  return number == 1 ? std::string("New folder") : "New folder (" + std::to_string(number) + ")";
}

}  // namespace

bool matches(std::string_view name, std::string_view patterns) {
  while (true) {
    const std::size_t cut = patterns.find(';');
    // On the last pattern `cut` is npos, and substr then takes all that remains.
    if (matches_one(name, patterns.substr(0, cut))) return true;
    if (cut == std::string_view::npos) return false;
    patterns.remove_prefix(cut + 1);
  }
}

bool name_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char x = fold_ascii(a[i]), y = fold_ascii(b[i]);
    // Compared as unsigned, so bytes above 127 sort after ASCII even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names that differ just in case still get a fixed order, "Image" before "image", so the sort
  // does not depend on the order the disk returns.
  return a < b;
}

Listing list_folder(const Path& folder, bool files, std::string_view patterns) {
  Listing listing;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    listing.error = "Cannot list " + setup::display(folder) + ": " + error.message();
    return listing;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // The entry's own type needs no further look at the disk; a link is
    // followed to what it names.
    const bool folder_entry = it->is_directory(error);
    if (error) {
      // One entry whose type cannot be read is skipped. Its error is cleared so that it is not
      // taken for a failure of the whole listing.
      error.clear();
      continue;
    }
    // The name is the text after the last separator: cheaper than taking
    // the path apart, which counts in a folder of thousands.
    const std::string& full = it->path().native();
    std::string name = full.substr(full.rfind(Path::preferred_separator) + 1);
    if (!folder_entry && (!files || (!patterns.empty() && !matches(name, patterns)))) continue;
    listing.entries.push_back({std::move(name), folder_entry});
  }
  if (error) {
    // A listing that broke off halfway is dropped, so a Listing with an error has no entries.
    listing.entries.clear();
    listing.error = "Cannot list " + setup::display(folder) + ": " + error.message();
    return listing;
  }
  std::sort(listing.entries.begin(), listing.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return name_before(a.name, b.name);
  });
  return listing;
}

// `typed` is declared before `plan_`, so the name is copied before the plan is moved from. Both
// must be set before open, as relist reads the plan.
Chooser::Chooser(ChooserPlan plan) : typed(plan.name), plan_(std::move(plan)) {
  std::error_code error;
  Path start = plan_.folder;
  if (start.empty()) start = std::filesystem::current_path(error);
  open(start);
}

// Leaves `typed` and the message alone; callers that want them cleared do so themselves.
void Chooser::open(const Path& folder) {
  std::error_code error;
  Path absolute = std::filesystem::absolute(folder, error);
  folder_ = (error ? folder : absolute).lexically_normal();
  // "/games/" and "/games" are one folder; the root keeps its slash.
  if (folder_.has_relative_path() && folder_.filename().empty()) folder_ = folder_.parent_path();
  relist();
}

// At the root there is no relative part, so the chooser stays where it is.
void Chooser::up() {
  message_.clear();
  if (folder_.has_relative_path()) open(folder_.parent_path());
}

void Chooser::set_filter(std::size_t filter) {
  message_.clear();
  if (filter < plan_.filters.size()) filter_ = filter;
  relist();
}

void Chooser::relist() {
  const bool files = plan_.kind == ChooserKind::File;
  const std::string_view patterns =
      files && filter_ < plan_.filters.size() ? std::string_view(plan_.filters[filter_].patterns) : std::string_view();
  listing_ = list_folder(folder_, files, patterns);
  selected_.reset();
}

void Chooser::select(std::size_t row) {
  message_.clear();
  if (row >= listing_.entries.size()) return;
  selected_ = row;
  const Entry& entry = listing_.entries[row];
  // The field takes the name if the row is of the kind being chosen: a file in a file chooser, a
  // folder in a folder chooser. Other rows are selected but leave the typed text as it was.
  if (entry.folder == (plan_.kind == ChooserKind::Folder)) typed = entry.name;
}

std::optional<Path> Chooser::activate(std::size_t row) {
  message_.clear();
  if (row >= listing_.entries.size()) return std::nullopt;
  const Entry entry = listing_.entries[row];
  if (entry.folder) {
    // An empty field makes accept return the folder just opened. A name left from selecting the
    // row would be looked for inside that folder instead.
    if (plan_.kind == ChooserKind::Folder) typed.clear();
    open(folder_ / entry.name);
    return std::nullopt;
  }
  return folder_ / entry.name;
}

void Chooser::new_folder() {
  message_.clear();
  std::error_code error;
  for (int number = 1; number < 1000; ++number) {
    const std::string name = numbered_folder_name(number);
    // Anything with that name, a file included, makes the search go on to the next number, up to
    // 999.
    if (std::filesystem::exists(folder_ / name, error)) continue;
    if (!std::filesystem::create_directory(folder_ / name, error) || error) {
      message_ = "Cannot make " + setup::display(folder_ / name) + ": " + error.message();
      return;
    }
    // The new folder has no row until the folder is listed again.
    relist();
    for (std::size_t row = 0; row < listing_.entries.size(); ++row)
      if (listing_.entries[row].folder && listing_.entries[row].name == name) select(row);
    // Sets the name even if the fresh listing has no row for the new folder.
    if (plan_.kind == ChooserKind::Folder) typed = name;
    return;
  }
  message_ = "Cannot make a new folder in " + setup::display(folder_) + ": every name is taken";
}

Path Chooser::typed_path() const {
  const Path path(typed);
  Path normal = (path.is_absolute() ? path : folder_ / path).lexically_normal();
  // "zeta/" normalises to a path with an empty last part; its parent is "zeta" itself.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

std::optional<Path> Chooser::accept() {
  message_.clear();
  std::error_code error;
  if (plan_.kind == ChooserKind::Folder) {
    if (typed.empty()) return folder_;
    const Path path = typed_path();
    if (std::filesystem::is_directory(path, error)) return path;
    message_ = "The folder " + setup::display(path) + " does not exist.";
    return std::nullopt;
  }
  if (typed.empty()) {
    // The selected row may be a folder, in which case activate opens it and the chooser stays
    // open.
    if (selected_) return activate(*selected_);
    message_ = "Choose a file.";
    return std::nullopt;
  }
  Path path = typed_path();
  // Tested before the default extension is added, so that a typed folder name opens the folder.
  if (std::filesystem::is_directory(path, error)) {
    // Otherwise the next accept would look for the same relative name inside the folder just
    // opened.
    typed.clear();
    open(path);
    return std::nullopt;
  }
  // A name typed without an extension is the file with the default one,
  // unless the bare name itself exists.
  if (!plan_.default_extension.empty() && !path.has_extension() && !std::filesystem::exists(path, error))
    path += "." + plan_.default_extension;
  if (std::filesystem::is_regular_file(path, error)) return path;
  message_ = "Cannot find " + setup::display(path) + ". Check the name and try again.";
  return std::nullopt;
}

}  // namespace qel_game::launcher::native::chooser
