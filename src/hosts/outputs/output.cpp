/*
 * Writes a stream of bytes to a file, to standard output, or to a descriptor or device that
 * already exists. The constructor and the two factories pick the descriptor: a new or regular file
 * is written as a temporary file beside its target, anything else directly. Small writes gather in
 * a 64 KiB buffer, which every operation that depends on the file's contents empties first. Only
 * commit puts a temporary file under its final name, and the destructor does not flush, so an
 * output abandoned earlier may lose its buffered tail.
 */
#include "hosts/outputs/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "hosts/outputs/paths.h"
#include "pc/quoting.h"

namespace hosts {
namespace {

namespace fs = std::filesystem;
constexpr size_t bufferSize = 64 << 10;

}  // namespace

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a signal
// before any byte was taken just repeats the call.
void writeFully(int fd, const uint8_t* data, size_t size, const std::string& shownAs) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OutputError(cannotWrite(shownAs, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

Output::Output(const std::string& path) : shownAs_(path == "-" ? "standard output" : pc::escaped(path)) {
  if (path == "-") {
    fd_ = 1;
  } else {
    const ResolvedPath r = followLinks(path, shownAs_);
    target_ = r.path;
    if (r.exists && S_ISDIR(r.status.st_mode)) throw OutputError(cannotWrite(shownAs_, EISDIR));
    if (r.descriptor >= 0) {
      // The duplicate can be closed here without closing the original, and starting at 3 keeps it
      // off the standard streams. Both share one file position and the append flag, which the
      // seekable test below reads.
      fd_ = ::fcntl(r.descriptor, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) throw OutputError(cannotWrite(shownAs_, errno));
      ownsFd_ = true;
    } else if (!r.exists || S_ISREG(r.status.st_mode)) {
      // A file the user may not write is not replaced behind its back.
      if (r.exists && ::access(target_.c_str(), W_OK) != 0) throw OutputError(cannotWrite(shownAs_, errno));
      const fs::path p(target_);
      const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
      // Replacing needs a new file in the folder, so a writable file in a read-only folder is
      // refused before any data is produced.
      if (r.exists && ::access(folder.c_str(), W_OK) != 0 && errno == EACCES) {
        throw OutputError(cannotWrite(shownAs_, EACCES) + ": the file may be written, but it is replaced whole by a new " +
                          "file beside it, which " + pc::escaped(folder) + " does not let you make");
      }
      temporary_ = std::make_unique<TemporaryFile>(p.parent_path().string(), p.stem().string(),
                                                   p.extension().string(), shownAs_);
      fd_ = temporary_->fd();
      // The replacement takes over the old file's permission bits, and under root its owner too.
      if (r.exists) {
        ::fchmod(fd_, r.status.st_mode & 0777);
        if (::geteuid() == 0) (void)!::fchown(fd_, r.status.st_uid, r.status.st_gid);
      }
    } else {
      // A device, fifo or socket: its bytes go to whatever is behind it.
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) throw OutputError(cannotWrite(shownAs_, errno));
      ownsFd_ = true;
    }
  }
  // Offsets count from where the descriptor already stood: if standard output is at byte 100,
  // writeAt(0) lands on byte 100. A pipe gives -1 and is not seekable.
  start_ = ::lseek(fd_, 0, SEEK_CUR);
  // pwrite on a file opened for appending appends: no going back there.
  seekable_ = start_ >= 0 && !(::fcntl(fd_, F_GETFL) & O_APPEND);
  buffer_.reserve(bufferSize);
}

std::unique_ptr<Output> Output::scratch(const std::string& directory, const std::string& stem,
                                        const std::string& extension, const std::string& shownAs) {
  std::unique_ptr<Output> out(new Output());
  out->shownAs_ = shownAs;
  out->temporary_ = std::make_unique<TemporaryFile>(directory, stem, extension, shownAs);
  out->scratch_ = true;
  out->fd_ = out->temporary_->fd();
  out->seekable_ = true;
  out->buffer_.reserve(bufferSize);
  return out;
}

std::unique_ptr<Output> Output::createNew(int directoryFd, const std::string& directory, const std::string& name) {
  std::unique_ptr<Output> out(new Output());
  out->shownAs_ = pc::escaped((fs::path(directory) / name).string());
  const fs::path p(name);
  out->temporary_ =
      std::make_unique<TemporaryFile>(directoryFd, directory, p.stem().string(), p.extension().string(), out->shownAs_);
  out->newName_ = name;
  out->fd_ = out->temporary_->fd();
  out->seekable_ = true;
  out->buffer_.reserve(bufferSize);
  return out;
}

Output::~Output() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

[[noreturn]] void Output::fail() const { throw OutputError(cannotWrite(shownAs_, errno)); }

void Output::writeOut(const uint8_t* data, size_t size) { writeFully(fd_, data, size, shownAs_); }

// With 65,000 bytes held, 1,000 more would pass 65,536, so the buffer is flushed first and then
// holds 1,000. A block of 64 KiB or more skips the buffer, after that flush, so the order is kept.
void Output::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > bufferSize) flush();
  if (size >= bufferSize) {
    writeOut(bytes, size);
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
}

void Output::flush() {
  if (buffer_.empty()) return;
  writeOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// The flush comes first because the bytes to overwrite may still be buffered. pwrite leaves the
// file position alone, so later writes carry on at the end.
void Output::writeAt(uint64_t offset, const void* data, size_t size) {
  flush();
  const auto* bytes = static_cast<const uint8_t*>(data);
  off_t at = start_ + static_cast<off_t>(offset);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    bytes += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
}

// Needs a temporary file. Swapping a 44-byte front for 80 bytes in a 1,044-byte file copies the
// last 1,000 bytes behind the new front, giving 1,080.
void Output::replaceFront(size_t replaced, const void* data, size_t size) {
  flush();
  const fs::path old(temporary_->path());
  // Cutting at the last mark keeps marks from piling up in the new temporary name.
  const std::string stem = old.stem().string().substr(0, old.stem().string().rfind(partialMark));
  auto next = std::make_unique<TemporaryFile>(old.parent_path().string(), stem, old.extension().string(), shownAs_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) fail();
  ::fchmod(next->fd(), st.st_mode & 0777);
  if (::geteuid() == 0) (void)!::fchown(next->fd(), st.st_uid, st.st_gid);
  writeFully(next->fd(), static_cast<const uint8_t*>(data), size, shownAs_);
  off_t from = static_cast<off_t>(replaced);
  for (off_t left = st.st_size - from; left > 0;) {
    // This call advances `from` itself; the null offset makes it append at the new file's own
    // position.
    ssize_t n = ::copy_file_range(fd_, &from, next->fd(), nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Copied through memory where the kernel cannot do it itself.
      std::vector<uint8_t> chunk(1 << 20);
      n = ::pread(fd_, chunk.data(), std::min<size_t>(chunk.size(), static_cast<size_t>(left)), from);
      if (n > 0) {
        writeFully(next->fd(), chunk.data(), static_cast<size_t>(n), shownAs_);
        from += n;
      }
    }
    if (n < 0) fail();
    if (n == 0) throw OutputError("cannot write " + shownAs_ + ": the file became shorter while it was written");
    left -= n;
  }
  // The old file is dropped only once the copy is complete; an earlier throw discards the new one
  // instead.
  temporary_ = std::move(next);
  fd_ = temporary_->fd();
  start_ = 0;
}

void Output::commit() {
  flush();
  if (temporary_) {
    if (scratch_) {
      temporary_->close();
    } else if (!newName_.empty()) {
      temporary_->placeAsNew(newName_);
    } else {
      temporary_->renameOver(target_);
    }
  } else if (ownsFd_) {
    // Some file systems report a failed write only at close, so its result counts. Clearing fd_
    // keeps the destructor from closing it again.
    const int rc = ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (rc != 0) fail();
  }
}

const std::string& Output::temporaryPath() const {
  static const std::string none;
  return temporary_ ? temporary_->path() : none;
}

std::string Output::scratchDirectory() const {
  if (temporary_) return fs::path(temporary_->path()).parent_path().string();
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace hosts
