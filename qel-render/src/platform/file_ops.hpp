#pragma once

// The file operations the installer builds its commits from: writing a file,
// flushing it and its folder to storage, renaming and removing, and a file
// held under an exclusive lock. Every operation can be made to fail on purpose
// (see Fault), so tests can break a commit at any step.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace qel_render::platform::file_ops {

using Path = std::filesystem::path;
using Outcome = std::expected<void, std::error_code>;

// A file this module opened; closed when it goes. Writes go on from where the
// last one ended.
class OpenFile {
 public:
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  // Writes all of `bytes`, repeating partial and interrupted writes.
  Outcome write(std::span<const std::uint8_t> bytes);
  // Brings what was written to the storage device.
  Outcome sync();
  // Starts bringing what was written to the storage device, without waiting,
  // so that a later flush has less left to do. Only a hint: nothing fails.
  void start_sync();
  // Closes the file; a failure to close is reported (the file is closed anyway).
  Outcome close();

 protected:
  OpenFile(std::intptr_t native, Path path) : native_(native), path_(std::move(path)) {}
  std::intptr_t native_;
  Path path_;
};

// A file written from its start, in order.
class WriteHandle : public OpenFile {
 public:
  // Creates the file, or empties it when it exists. An executable file may be
  // run by whoever may read it (as far as the process's file mode mask allows).
  static std::expected<WriteHandle, std::error_code> create(const Path& file, bool executable = false);

 private:
  using OpenFile::OpenFile;
};

// Renames a file; an existing file at `to` is replaced in the same step.
Outcome rename(const Path& from, const Path& to);

// Removes one file (not a folder).
Outcome remove(const Path& file);

// Brings a file's content to the storage device.
Outcome sync_file(const Path& file);

// The same for many files at once. Flushes run side by side, so the file
// system can bring them to storage together instead of one device flush per
// file. On failure, the first failing file (in list order) and its error.
struct SyncFailure {
  std::size_t index = 0;
  std::error_code error;
};
std::expected<void, SyncFailure> sync_files(std::span<const Path> files);

// Brings a folder's entries (files created, renamed or removed in it) to the
// storage device. A file system that cannot flush folders counts as success.
Outcome sync_folder(const Path& folder);

// An open file holding an exclusive advisory lock until it is closed or the
// process ends in any way, so other processes can tell whether its owner is
// still at work.
class LockedFile : public OpenFile {
 public:
  // Creates `file`, which must not exist yet, and locks it.
  static std::expected<LockedFile, std::error_code> create_new(const Path& file);
  // Opens and locks an existing `file`; nothing when another open file holds the lock.
  static std::expected<std::optional<LockedFile>, std::error_code> try_open(const Path& file);

  // The whole content, read from the start.
  std::expected<std::string, std::error_code> read_all() const;
  // True when `path` still names this very file (it was not removed or replaced
  // between opening and locking).
  bool is_named(const Path& path) const;

 private:
  using OpenFile::OpenFile;
};

// Fault injection for tests: while a Fault is alive, the `nth` operation of
// kind `op` (1 for the next one) whose file has the name `file_name` (any file
// when empty) fails with `error`, once. A rename is matched by its destination,
// a folder flush by the folder's name; Write covers write_file and
// WriteHandle::write, Sync both flushes.
enum class Op { Create, Write, Sync, Rename, Remove };

class Fault {
 public:
  Fault(Op op, std::uint32_t nth = 1, std::string file_name = {},
        std::error_code error = std::make_error_code(std::errc::io_error));
  ~Fault();
  Fault(const Fault&) = delete;
  Fault& operator=(const Fault&) = delete;

  // Counts an operation; true when it is the one that must fail.
  bool strikes(Op op, const Path& file);
  const std::error_code& error() const { return error_; }

 private:
  Op op_;
  std::uint32_t nth_;
  std::string file_name_;
  std::error_code error_;
  std::atomic<std::uint32_t> seen_{0};
};

}  // namespace qel_render::platform::file_ops
