/*
 * Moves archive bytes to and from memory or binary files. The sinks append at their end, patch
 * only ranges that lie wholly before it, and can step back to an earlier position. A file sink
 * cannot shrink its file while writing, so Close must run after the last write to cut off
 * leftovers. Sources hand out data in chunks until got is 0.
 */
#include "kivpack/archive_io.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kiv::pack {

bool MemorySink::Write(const uint8_t* data, size_t size) {
  out_.insert(out_.end(), data, data + size);
  return true;
}

bool MemorySink::Patch(uint64_t position, const uint8_t* data, size_t size) {
  // Subtracting only after the first test keeps the range check from wrapping, as position + size
  // could.
  if (position > out_.size() || size > out_.size() - position) return false;
  std::memcpy(out_.data() + position, data, size);
  return true;
}

bool MemorySink::Truncate(uint64_t position) {
  if (position > out_.size()) return false;
  out_.resize(size_t(position));
  return true;
}

FileSink::FileSink(const std::filesystem::path& path)
    : path_(path), file_(path, std::ios::binary | std::ios::out | std::ios::trunc) {}

bool FileSink::Write(const uint8_t* data, size_t size) {
  if (!file_.write(reinterpret_cast<const char*>(data), std::streamsize(size))) return false;
  position_ += size;
  highWater_ = std::max(highWater_, position_);
  return true;
}

bool FileSink::Truncate(uint64_t position) {
  if (position > position_ || !file_.seekp(std::streamoff(position))) return false;
  position_ = position;
  return true;
}

bool FileSink::Patch(uint64_t position, const uint8_t* data, size_t size) {
  if (position > position_ || size > position_ - position) return false;
  if (!file_.seekp(std::streamoff(position))) return false;
  const bool ok = bool(file_.write(reinterpret_cast<const char*>(data), std::streamsize(size)));
  // Return to the end even when the write failed, since Write appends wherever the stream stands.
  return bool(file_.seekp(std::streamoff(position_))) && ok;
}

bool FileSink::Close() {
  if (!file_.is_open()) return false;
  file_.flush();
  const bool ok = bool(file_);
  file_.close();
  if (!ok || file_.fail()) return false;
  // After 100 bytes, Truncate(40) and 30 more, position_ is 70 and highWater_ 100, so the last 30
  // bytes are stale.
  if (highWater_ > position_) {
    std::error_code ec;
    std::filesystem::resize_file(path_, position_, ec);
    if (ec) return false;
  }
  return true;
}

bool MemorySource::Read(uint8_t* buffer, size_t capacity, size_t& got) {
  got = std::min(capacity, size_ - pos_);
  if (got) std::memcpy(buffer, data_ + pos_, got);
  pos_ += got;
  return true;
}

FileSource::FileSource(const std::filesystem::path& path) : file_(path, std::ios::binary) {}

bool FileSource::Rewind() {
  // Reading to the end leaves eof and fail bits set; with failbit still set, seekg would fail.
  file_.clear();
  return bool(file_.seekg(0));
}

bool FileSource::Read(uint8_t* buffer, size_t capacity, size_t& got) {
  file_.read(reinterpret_cast<char*>(buffer), std::streamsize(capacity));
  got = size_t(file_.gcount());
  // A short read that is not the end of the file is a read error.
  return !file_.bad() && (got == capacity || file_.eof());
}

bool MemoryVolumes::Write(const uint8_t* data, size_t size) {
  volumes.back().insert(volumes.back().end(), data, data + size);
  return true;
}

bool MemoryVolumes::Patch(uint64_t position, const uint8_t* data, size_t size) {
  // The temporary sink only holds a reference, so the patch lands in the volume itself.
  return MemorySink(volumes.back()).Patch(position, data, size);
}

bool MemoryVolumes::Truncate(uint64_t position) { return MemorySink(volumes.back()).Truncate(position); }

bool MemoryVolumes::StartNextVolume() {
  volumes.emplace_back();
  return true;
}

}  // namespace kiv::pack
