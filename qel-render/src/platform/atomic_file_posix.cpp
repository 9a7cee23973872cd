#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_render/platform/atomic_file.hpp"

namespace qel_render::platform::atomic_file {

namespace {

std::atomic<std::uint64_t> NEXT{0};
std::atomic<const Fault*> ACTIVE_FAULT{nullptr};

std::error_code last_error() { return {errno, std::system_category()}; }

const Fault* fault_at(Step step, const Path& target) {
  const Fault* fault = ACTIVE_FAULT.load(std::memory_order_acquire);
  return fault != nullptr && fault->applies(step, target) ? fault : nullptr;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced (some file
// systems refuse) does not make the replacement fail.
void sync_folder(const Path& target) {
  Path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Path temp_path(const Path& target, std::uint64_t n) {
  Path temp = target;
  temp.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), n));
  return temp;
}

namespace {

// Writes `bytes` into the new file `temp` and brings them to the storage
// device; on failure the temporary file is gone again.
Outcome write_flushed(const Path& target, std::span<const std::uint8_t> bytes, const Path& temp) {
  if (const Fault* fault = fault_at(Step::Create, target)) return std::unexpected(fault->error());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());

  auto fail = [&](std::error_code error) -> Outcome {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };

  if (const Fault* fault = fault_at(Step::Write, target)) {
    (void)write_all(fd, bytes.first(bytes.size() / 2));
    return fail(fault->error());
  }
  if (auto error = write_all(fd, bytes)) return fail(error);

  if (const Fault* fault = fault_at(Step::Sync, target)) return fail(fault->error());
  if (::fsync(fd) != 0) return fail(last_error());
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(last_error());
  return {};
}

Outcome discard(const Path& temp, std::error_code error) {
  ::unlink(temp.c_str());
  return std::unexpected(error);
}

// Whether a failed link says that the file system has no hard links, rather
// than that this one cannot be made.
bool links_unsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

Outcome replace(const Path& target, std::span<const std::uint8_t> bytes, const Path& temp) {
  if (auto written = write_flushed(target, bytes, temp); !written) return written;
  if (const Fault* fault = fault_at(Step::Rename, target)) return discard(temp, fault->error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(temp, last_error());
  sync_folder(target);
  return {};
}

Outcome publish_new(const Path& target, std::span<const std::uint8_t> bytes, const Path& temp) {
  if (auto written = write_flushed(target, bytes, temp); !written) return written;
  if (const Fault* fault = fault_at(Step::Rename, target)) return discard(temp, fault->error());
  // A second name for the finished file fails when the target exists, where a
  // rename would replace it. File systems without hard links get the same
  // guarantee from a rename that refuses to replace.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
  } else if (!links_unsupported(errno) ||
             ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return discard(temp, last_error());
  }
  sync_folder(target);
  return {};
}

Outcome replace(const Path& target, std::string_view text, const Path& temp) {
  return replace(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), temp);
}

Outcome replace(const Path& target, std::span<const std::uint8_t> bytes) {
  return replace(target, bytes, temp_path(target, NEXT.fetch_add(1, std::memory_order_relaxed)));
}

Outcome replace(const Path& target, std::string_view text) {
  return replace(target, text, temp_path(target, NEXT.fetch_add(1, std::memory_order_relaxed)));
}

std::expected<std::string, std::error_code> read_whole(const Path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool set_aside_broken(const Path& file) {
  Path kept = file;
  kept += ".bad";
  std::error_code error;
  if (std::filesystem::symlink_status(kept, error).type() != std::filesystem::file_type::not_found) {
    if (qel_core::verbose())
      fmt::print(stderr, "{} could not be read; {} already keeps an earlier copy, so this one is not kept\n",
                 file.string(), kept.string());
    return false;
  }
  // A second name keeps the file in place until its replacement is complete;
  // where the file system has no hard links the file is moved instead.
  if (::link(file.c_str(), kept.c_str()) == 0 || (errno != EEXIST && ::rename(file.c_str(), kept.c_str()) == 0)) {
    if (qel_core::verbose()) fmt::print(stderr, "{} could not be read; kept it as {}\n", file.string(), kept.string());
    return true;
  }
  if (qel_core::verbose())
    fmt::print(stderr, "{} could not be read, nor kept as {}: {}\n", file.string(), kept.string(),
               last_error().message());
  return false;
}

Fault::Fault(Step step, std::string target_name, std::error_code error)
    : step_(step), target_name_(std::move(target_name)), error_(error) {
  ACTIVE_FAULT.store(this, std::memory_order_release);
}

Fault::~Fault() { ACTIVE_FAULT.store(nullptr, std::memory_order_release); }

bool Fault::applies(Step step, const Path& target) const {
  return step == step_ && (target_name_.empty() || target.filename() == target_name_);
}

}  // namespace qel_render::platform::atomic_file
