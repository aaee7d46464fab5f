/*
 * Each file has a state guarded by one mutex: free until a thread claims it, busy while it is
 * coded without the lock, done while its result is held, and taken once it is handed over or given
 * up. Workers and Take look for files ahead in the same way and code them through the same
 * routine, each thread with encoders of its own. One condition variable announces finished files,
 * moves of the writer's position and released bytes, and waiters then test their own condition
 * again. Take expects rising indexes, since files before the one asked for are dropped.
 */
#include "kivpack/entry_precoder.h"

#include "support/crc32.h"

namespace kiv::pack {
namespace {

// How far ahead of the file being written the threads may code: files and
// the packed bytes held for them.
constexpr size_t kAheadFiles = 256;
constexpr uint64_t kAheadBytes = 64 << 20;

}  // namespace

EntryPrecoder::EntryPrecoder(const WriterOptions& options, std::vector<ForeseenFile> files, int workers)
    : options_(options),
      files_(std::move(files)),
      state_(files_.size(), State::kFree),
      results_(files_.size()) {
  // These count as taken from the start, so no worker picks them and Take answers at once with
  // nothing. No lock is needed, as no thread runs yet.
  for (size_t i = 0; i < files_.size(); ++i)
    if (files_[i].size > kLargestFile || !files_[i].open) state_[i] = State::kTaken;
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

EntryPrecoder::~EntryPrecoder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // A worker in the middle of a file finishes it before it sees the stop flag, so the joins may
  // wait that long.
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::optional<size_t> EntryPrecoder::NextFree() {
  // The limit is tested before a file is claimed; files already being coded still add their bytes,
  // so the total can pass the limit by their packed size.
  if (heldBytes_ >= kAheadBytes) return std::nullopt;
  const size_t end = std::min(files_.size(), wanted_ + kAheadFiles);
  for (size_t i = wanted_; i < end; ++i)
    if (state_[i] == State::kFree) return i;
  return std::nullopt;
}

// Runs without the lock, so it may touch only the constant file list and the calling thread's own
// coder.
std::optional<PrecodedEntry> EntryPrecoder::Code(size_t i, Coder& coder) {
  const ForeseenFile& file = files_[i];
  std::unique_ptr<DataSource> source = file.open();
  if (!source) return std::nullopt;
  const std::vector<Stretch> plan = coder.planner.Plan(*source, file.size, std::nullopt);
  PrecodedEntry entry;
  // A copy, because the coder's counters run on from file to file; the entry's share is the
  // difference taken after coding.
  const MethodCounts before = coder.group.Methods();
  const uint64_t filteredBefore = coder.group.FilteredBlocks();
  FileHeaderFields fields;
  bool read = true;
  // One byte more than the listed size, up to 1 MiB: a 10-byte file gets 11, so growth can show in
  // the first read, and an empty file still gets a buffer that can be read into.
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(file.size + 1, uint64_t(1) << 20)));
  coder.group.Encode(plan, file.size, fields, [&](const EntryCoding& coding, bool& stored) {
    stored = false;
    entry.packed = coding.lead;
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
      size_t got = 0;
      if (!source->Read(buffer.data(), buffer.size(), got)) return read = false;
      if (got == 0) break;
      crc = Crc32(crc, buffer.data(), got);
      entry.size += got;
      // Tested before the bytes are fed, so the encoder never gets more than the plan was made
      // for.
      if (entry.size > file.size) return read = false;
      const Bytes packed = coding.feed(buffer.data(), got);
      entry.packed.insert(entry.packed.end(), packed.begin(), packed.end());
    }
    if (entry.size != file.size) return read = false;
    const Bytes end = coding.finish();
    entry.packed.insert(entry.packed.end(), end.begin(), end.end());
    entry.crc = ~crc;
    return true;
  });
  // A file that changed since it was listed is left to the writer, which
  // then reports it as it would anyway.
  if (!read) return std::nullopt;
  entry.method = fields.method;
  const MethodCounts& after = coder.group.Methods();
  entry.methods = {after.lz - before.lz, after.ppm - before.ppm, after.mixed - before.mixed,
                   after.switches - before.switches};
  entry.filteredBlocks = coder.group.FilteredBlocks() - filteredBefore;
  return entry;
}

void EntryPrecoder::CodeAndStore(size_t i, Coder& coder, std::unique_lock<std::mutex>& lock) {
  state_[i] = State::kBusy;
  lock.unlock();
  std::optional<PrecodedEntry> entry = Code(i, coder);
  lock.lock();
  if (i < wanted_) {
    // The writer went past it meanwhile.
    state_[i] = State::kTaken;
  } else {
    // A file that could not be coded is filed as done too, with an empty result, so that Take
    // stops waiting for it and returns nothing.
    if (entry) heldBytes_ += entry->packed.size();
    results_[i] = std::move(entry);
    state_[i] = State::kDone;
  }
  changed_.notify_all();
}

void EntryPrecoder::Work() {
  Coder coder(options_);
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<size_t> next;
    // The search and the claim in CodeAndStore happen under one hold of the lock, so two threads
    // cannot pick the same file.
    changed_.wait(lock, [&] { return stop_ || (next = NextFree()).has_value(); });
    if (stop_) return;
    CodeAndStore(*next, coder, lock);
  }
}

std::optional<PrecodedEntry> EntryPrecoder::Take(size_t index) {
  if (index >= files_.size()) return std::nullopt;
  std::unique_lock lock(mutex_);
  // Files skipped by the writer are not coded any more; what was held for
  // them is let go.
  for (size_t i = wanted_; i < index; ++i) {
    if (state_[i] == State::kDone && results_[i]) heldBytes_ -= results_[i]->packed.size();
    // A busy file is left to its coder, which finds the writer's position beyond it, drops the
    // result and marks it taken.
    if (state_[i] != State::kBusy) {
      results_[i].reset();
      state_[i] = State::kTaken;
    }
  }
  wanted_ = std::max(wanted_, index);
  changed_.notify_all();
  if (!own_) own_ = std::make_unique<Coder>(options_);
  for (;;) {
    if (state_[index] == State::kTaken) return std::nullopt;
    if (state_[index] == State::kDone) {
      std::optional<PrecodedEntry> entry = std::move(results_[index]);
      results_[index].reset();
      state_[index] = State::kTaken;
      if (entry) heldBytes_ -= entry->packed.size();
      changed_.notify_all();
      return entry;
    }
    // The wanted file is coded here whatever the look-ahead limits say, so a full look-ahead
    // cannot hold up the writer. The next round of the loop picks up the result.
    if (state_[index] == State::kFree) {
      CodeAndStore(index, *own_, lock);
      continue;
    }
    // A worker codes it: meanwhile this thread codes a file further on.
    if (std::optional<size_t> next = NextFree()) {
      CodeAndStore(*next, *own_, lock);
      continue;
    }
    changed_.wait(lock, [&] { return state_[index] != State::kBusy || NextFree().has_value(); });
  }
}

}  // namespace kiv::pack
