/*
 * Wraps POSIX file calls so that failures come back as error codes built from errno, and lets a
 * test make a chosen operation fail. A handle owns one descriptor, given up by close(), by the
 * destructor or by being assigned over. Creating, writing, syncing, renaming and removing first
 * ask injected() whether the active Fault strikes, so a simulated failure reaches the caller the
 * same way as a real one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "qel_render/platform/file_ops.hpp"

namespace qel_render::platform::file_ops {

namespace {

constexpr std::intptr_t kClosed = -1;

// One slot for the whole process, which does not own the Fault: the object must outlive operations
// still running on other threads.
std::atomic<Fault*> ACTIVE_FAULT{nullptr};

// Must run straight after the failing call, because another library call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

// The error a test asked for at this operation, if any.
std::optional<std::error_code> injected(Op op, const Path& file) {
  Fault* fault = ACTIVE_FAULT.load(std::memory_order_acquire);
  if (fault != nullptr && fault->strikes(op, file)) return fault->error();
  return std::nullopt;
}

// O_CLOEXEC keeps the descriptor, and a lock held through it, from leaking into programs started
// later.
int open_retrying(const Path& file, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Outcome write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write may accept fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Outcome write_checked(int fd, const Path& file, std::span<const std::uint8_t> bytes) {
  if (auto error = injected(Op::Write, file)) {
    // A full disk or a killed process leaves part of the bytes behind.
    (void)write_all(fd, bytes.first(bytes.size() / 2));
    return std::unexpected(*error);
  }
  return write_all(fd, bytes);
}

Outcome sync_fd(int fd, const Path& file) {
  if (auto error = injected(Op::Sync, file)) return std::unexpected(*error);
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<WriteHandle, std::error_code> WriteHandle::create(const Path& file, bool executable) {
  if (auto error = injected(Op::Create, file)) return std::unexpected(*error);
  // The umask is taken off these modes: with 022 a new file gets 0755 or 0644. An existing file is
  // emptied and keeps the permissions it had.
  const int fd = open_retrying(file, O_WRONLY | O_CREAT | O_TRUNC, executable ? 0777 : 0666);
  if (fd < 0) return std::unexpected(last_error());
  return WriteHandle(fd, file);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (native_ != kClosed) ::close(fd_of(native_));
    native_ = std::exchange(other.native_, kClosed);
    path_ = std::move(other.path_);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (native_ != kClosed) ::close(fd_of(native_));
}

Outcome OpenFile::write(std::span<const std::uint8_t> bytes) { return write_checked(fd_of(native_), path_, bytes); }

Outcome OpenFile::sync() { return sync_fd(fd_of(native_), path_); }

// Starts writing dirty pages out without waiting for them; a length of 0 means up to the end of
// the file. It promises nothing about durability, so sync() is still needed for that.
void OpenFile::start_sync() {
#if defined(__linux__)
  ::sync_file_range(fd_of(native_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Outcome OpenFile::close() {
  // The member is cleared before closing, so the destructor cannot close the number again, even
  // after a failure, when another thread may already have been given it. A second close() finds -1
  // and succeeds.
  const int fd = fd_of(std::exchange(native_, kClosed));
  if (fd < 0 || ::close(fd) == 0) return {};
  return std::unexpected(last_error());
}

Outcome rename(const Path& from, const Path& to) {
  // The fault is matched against the new name, not the old one.
  if (auto error = injected(Op::Rename, to)) return std::unexpected(*error);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Outcome remove(const Path& file) {
  if (auto error = injected(Op::Remove, file)) return std::unexpected(*error);
  if (::unlink(file.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Outcome sync_file(const Path& file) {
  const int fd = open_retrying(file, O_RDONLY);
  if (fd < 0) return std::unexpected(last_error());
  Outcome synced = sync_fd(fd, file);
  ::close(fd);
  return synced;
}

// Threads claim indexes from a shared counter, so each slot of `errors` has a single writer and
// needs no lock. A failure does not stop the rest; the lowest failing index is reported, whatever
// order the threads finished in.
std::expected<void, SyncFailure> sync_files(std::span<const Path> files) {
  constexpr std::size_t kMaxWorkers = 16;
  std::vector<std::error_code> errors(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      if (auto synced = sync_file(files[i]); !synced) errors[i] = synced.error();
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(kMaxWorkers, files.size());
    // Starts at 1 because the calling thread works too: 3 files start 2 threads, 40 files start
    // 15, none starts none. Leaving the block joins them, which must happen before `errors` is
    // read.
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(work);
    work();
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (errors[i]) return std::unexpected(SyncFailure{i, errors[i]});
  return {};
}

Outcome sync_folder(const Path& folder) {
  // The parent path of a bare file name is empty, and open would reject it.
  const Path named = folder.empty() ? Path(".") : folder;
  const int fd = open_retrying(named, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(last_error());
  Outcome synced = sync_fd(fd, named);
  ::close(fd);
  // Some file systems cannot sync a folder and say so with these codes; that counts as done.
  if (!synced && (synced.error() == std::errc::invalid_argument || synced.error() == std::errc::not_supported))
    return {};
  return synced;
}

std::expected<LockedFile, std::error_code> LockedFile::create_new(const Path& file) {
  if (auto error = injected(Op::Create, file)) return std::unexpected(*error);
  const int fd = open_retrying(file, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return std::unexpected(last_error());
  LockedFile locked(fd, file);
  // Another process can open and lock the new file before this line, so the call waits for the
  // lock. An error return destroys `locked`, which closes the descriptor but leaves the file in
  // place.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return locked;
}

std::expected<std::optional<LockedFile>, std::error_code> LockedFile::try_open(const Path& file) {
  const int fd = open_retrying(file, O_RDWR);
  if (fd < 0) return std::unexpected(last_error());
  LockedFile locked(fd, file);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is an expected answer, not an error: the result is an empty optional.
    if (errno == EWOULDBLOCK) return std::optional<LockedFile>();
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return std::optional<LockedFile>(std::move(locked));
}

std::expected<std::string, std::error_code> LockedFile::read_all() const {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // Reading at explicit positions leaves the file offset, where write() continues, unmoved.
    const ssize_t n = ::pread(fd_of(native_), buffer, sizeof buffer, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// A lock belongs to the open file, not to its name. Comparing device and inode shows whether the
// path still leads to that file; a path that cannot be examined gives false.
bool LockedFile::is_named(const Path& path) const {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd_of(native_), &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Fault::Fault(Op op, std::uint32_t nth, std::string file_name, std::error_code error)
    : op_(op), nth_(nth), file_name_(std::move(file_name)), error_(error) {
  // Stored last, with release order, so a thread that loads the pointer sees the fields already
  // set.
  ACTIVE_FAULT.store(this, std::memory_order_release);
}

Fault::~Fault() { ACTIVE_FAULT.store(nullptr, std::memory_order_release); }

bool Fault::strikes(Op op, const Path& file) {
  if (op != op_ || (!file_name_.empty() && file.filename() != file_name_)) return false;
  // Only matching operations advance the count, which starts at 1. With nth_ 2 the calls see 1, 2,
  // 3 and just the second strikes; the atomic step gives concurrent callers different numbers.
  return seen_.fetch_add(1, std::memory_order_relaxed) + 1 == nth_;
}

}  // namespace qel_render::platform::file_ops
