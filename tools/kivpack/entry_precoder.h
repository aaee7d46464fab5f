// Packs the files of a plain (not solid) archive on several threads. Each
// such entry is coded from its own bytes alone, with encoders that start
// afresh, so any thread may code any of them and get the very bytes the
// writer would; the writer puts the results out in order. Workers code the
// files ahead of the one being written; the writer's own thread, while it
// waits for a file a worker is coding, codes the next free one itself.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kivpack/method_planner.h"
#include "kivpack/solid_group_encoder.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

// One file, packed.
struct PrecodedEntry {
  Bytes packed;
  uint64_t size = 0;     // bytes read
  uint32_t crc = 0;      // CRC-32 of them, as the header stores it
  uint8_t method = 0;    // the header's method byte
  MethodCounts methods;  // how it was packed (one of lz, ppm, mixed)
  uint64_t filteredBlocks = 0;
};

class EntryPrecoder {
 public:
  // Files larger than this are left to the writer (their packed form would
  // be held in memory).
  static constexpr uint64_t kLargestFile = 32 << 20;

  // options must outlive the precoder (the writer's own). workers: threads
  // besides the caller's.
  EntryPrecoder(const WriterOptions& options, std::vector<ForeseenFile> files, int workers);
  ~EntryPrecoder();
  EntryPrecoder(const EntryPrecoder&) = delete;
  EntryPrecoder& operator=(const EntryPrecoder&) = delete;

  // File `index`, packed; nothing when it is not to be had (too large, or
  // it could not be read as foreseen): the writer then packs it itself.
  // Files before it are not wanted any more.
  std::optional<PrecodedEntry> Take(size_t index);

 private:
  // The encoders of one thread, kept from file to file.
  struct Coder {
    explicit Coder(const WriterOptions& options) : planner(options, 1), group(options) {}
    MethodPlanner planner;
    SolidGroupEncoder group;
  };
  enum class State : uint8_t { kFree, kBusy, kDone, kTaken };

  void Work();
  // The next free file a thread may code now; none when the look-ahead is
  // full or every file is claimed. Called with the lock held.
  std::optional<size_t> NextFree();
  // Codes file i (claimed by the caller) and files the result.
  void CodeAndStore(size_t i, Coder& coder, std::unique_lock<std::mutex>& lock);
  std::optional<PrecodedEntry> Code(size_t i, Coder& coder);

  const WriterOptions& options_;
  const std::vector<ForeseenFile> files_;
  std::vector<State> state_;
  std::vector<std::optional<PrecodedEntry>> results_;
  size_t wanted_ = 0;        // the file the writer is at
  uint64_t heldBytes_ = 0;   // packed bytes of files done and not taken
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Coder> own_;  // the writer thread's
  std::vector<std::thread> workers_;
};

}  // namespace kiv::pack
