#include "kivpack/lz_parse_ahead.h"

#include <algorithm>

namespace kiv::pack {
namespace {

// How many chunks past the writer's the threads may parse: two more than
// there are workers, within a bound (each one held takes some 8 MiB).
uint64_t AheadChunks(int workers) { return uint64_t(std::clamp(workers + 2, 3, 16)); }
constexpr size_t kScratchBytes = 1 << 20;

}  // namespace

LzParseAhead::LzParseAhead(int level, std::vector<ForeseenFile> files, int workers)
    : level_(level), files_(std::move(files)), ahead_(AheadChunks(workers)) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

LzParseAhead::~LzParseAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void LzParseAhead::AtFile(std::optional<size_t> index) {
  std::lock_guard lock(mutex_);
  at_ = index;
}

void LzParseAhead::Abandon() {
  std::lock_guard lock(mutex_);
  ++generation_;
  state_.clear();
  results_.clear();
  ends_.reset();
  wanted_ = released_ = 0;
}

void LzParseAhead::StreamStarts() {
  Abandon();
  {
    std::lock_guard lock(mutex_);
    if (at_ && *at_ < files_.size()) {
      first_ = *at_;
      auto ends = std::make_shared<std::vector<uint64_t>>();
      uint64_t total = 0;
      for (size_t i = first_; i < files_.size(); ++i) {
        total += files_[i].size;
        ends->push_back(total);
      }
      // Chunk 0 is the writer's own: it has no history to start from.
      const uint64_t chunks = total > kLzChunkSize ? (total - 1) / kLzChunkSize : 0;
      state_.assign(size_t(chunks + 1), State::kFree);
      state_[0] = State::kTaken;
      results_.resize(size_t(chunks + 1));
      ends_ = std::move(ends);
    }
  }
  changed_.notify_all();
}

std::optional<uint64_t> LzParseAhead::NextFree(bool writers) const {
  const uint64_t begin = std::max<uint64_t>(wanted_, 1);
  const uint64_t end = std::min<uint64_t>(state_.size(), wanted_ + ahead_ + 1);
  if (writers) {
    // The last free one, and only when the workers have more to do: a
    // chunk the writer's thread parses holds up its coding of the others.
    std::optional<uint64_t> last;
    size_t free = 0;
    for (uint64_t i = begin; i < end; ++i) {
      if (state_[i] != State::kFree) continue;
      ++free;
      last = i;
    }
    return free >= 2 ? last : std::nullopt;
  }
  for (uint64_t i = begin; i < end; ++i)
    if (state_[i] == State::kFree) return i;
  return std::nullopt;
}

std::shared_ptr<const LzParsedChunk> LzParseAhead::Take(uint64_t index) {
  std::unique_lock lock(mutex_);
  if (index >= state_.size()) return nullptr;
  wanted_ = std::max(wanted_, index);
  for (; released_ < index; ++released_) results_[released_].reset();
  changed_.notify_all();
  for (;;) {
    const State state = state_[index];
    if (state == State::kDone) {
      state_[index] = State::kTaken;
      return std::move(results_[index]);
    }
    if (state != State::kBusy) {
      // Not started (the writer parses it now) or already handed out.
      state_[index] = State::kTaken;
      return nullptr;
    }
    // A worker is at it: parse a later one meanwhile.
    if (const std::optional<uint64_t> next = NextFree(true)) {
      if (!own_) {
        // Made without the lock: its tables take a while to set up.
        lock.unlock();
        own_ = std::make_unique<Parser>(level_);
        lock.lock();
        continue;
      }
      ParseAndStore(*next, *own_, lock);
      continue;
    }
    changed_.wait(lock);
  }
}

void LzParseAhead::Work() {
  std::unique_lock lock(mutex_);
  std::unique_ptr<Parser> parser;
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || NextFree(false).has_value(); });
    if (stop_) return;
    if (!parser) {
      // Made without the lock (see Take), then the chunk is chosen anew.
      lock.unlock();
      parser = std::make_unique<Parser>(level_);
      lock.lock();
      continue;
    }
    ParseAndStore(*NextFree(false), *parser, lock);
  }
}

void LzParseAhead::ParseAndStore(uint64_t index, Parser& parser, std::unique_lock<std::mutex>& lock) {
  state_[index] = State::kBusy;
  const uint64_t generation = generation_;
  const size_t first = first_;
  const std::shared_ptr<const std::vector<uint64_t>> ends = ends_;
  lock.unlock();
  std::shared_ptr<LzParsedChunk> chunk = Parse(index, generation, parser, first, *ends);
  lock.lock();
  if (generation == generation_) {
    // Filed even when it failed: the writer then parses the chunk itself.
    if (index >= released_) results_[index] = std::move(chunk);
    state_[index] = State::kDone;
  }
  changed_.notify_all();
}

std::shared_ptr<LzParsedChunk> LzParseAhead::NewChunk() const {
  std::unique_ptr<LzParsedChunk> chunk;
  {
    std::lock_guard lock(spares_->mutex);
    if (!spares_->chunks.empty()) {
      chunk = std::move(spares_->chunks.back());
      spares_->chunks.pop_back();
    }
  }
  if (!chunk) chunk = std::make_unique<LzParsedChunk>();
  chunk->cuts.clear();
  chunk->decisions.clear();
  // The spares outlive the parse-ahead while the writer holds a chunk.
  return std::shared_ptr<LzParsedChunk>(chunk.release(), [spares = spares_, keep = ahead_ + 2](LzParsedChunk* done) {
    std::lock_guard lock(spares->mutex);
    if (spares->chunks.size() < keep) {
      spares->chunks.emplace_back(done);
    } else {
      delete done;
    }
  });
}

std::shared_ptr<LzParsedChunk> LzParseAhead::Parse(uint64_t index, uint64_t generation, Parser& parser,
                                                   size_t first, const std::vector<uint64_t>& ends) const {
  const uint64_t total = ends.back();
  const uint64_t start = index * kLzChunkSize;
  std::shared_ptr<LzParsedChunk> chunk = NewChunk();
  chunk->index = index;
  chunk->history = uint32_t(std::min<uint64_t>(kLzChunkHistory, start));
  chunk->length = uint32_t(std::min<uint64_t>(kLzChunkSize, total - start));
  const uint64_t chunkEnd = start + chunk->length;
  // The entry that goes on past the chunk's end lends the parse a few of
  // its next bytes.
  uint64_t overhang = 0;
  if (auto it = std::upper_bound(ends.begin(), ends.end(), chunkEnd); it != ends.end())
    overhang = std::min<uint64_t>(kLzChunkOverhang, *it - chunkEnd);
  const uint64_t from = start - chunk->history;
  const uint64_t to = chunkEnd + overhang;
  for (auto it = std::upper_bound(ends.begin(), ends.end(), start); it != ends.end() && *it <= to; ++it)
    if (chunk->cuts.empty() || chunk->cuts.back() != *it) chunk->cuts.push_back(*it);
  chunk->bytes.resize(size_t(to - from));
  for (size_t f = size_t(std::upper_bound(ends.begin(), ends.end(), from) - ends.begin()); f < ends.size();
       ++f) {
    const uint64_t fileStart = f ? ends[f - 1] : 0;
    if (fileStart >= to) break;
    const uint64_t a = std::max(from, fileStart);
    const uint64_t b = std::min(to, ends[f]);
    if (a < b && !ReadPart(first + f, a - fileStart, b - fileStart, chunk->bytes.data() + (a - from), parser))
      return nullptr;
  }
  parser.encoder.ParseChunk(*chunk);
  return chunk;
}

bool LzParseAhead::ReadPart(size_t file, uint64_t from, uint64_t to, uint8_t* out, Parser& parser) const {
  if (!files_[file].open) return false;
  const std::unique_ptr<DataSource> source = files_[file].open();
  if (!source) return false;
  parser.scratch.resize(kScratchBytes);
  uint64_t at = 0;
  while (at < from) {
    size_t got = 0;
    const size_t want = size_t(std::min<uint64_t>(kScratchBytes, from - at));
    if (!source->Read(parser.scratch.data(), want, got) || got == 0) return false;
    at += got;
  }
  while (at < to) {
    size_t got = 0;
    if (!source->Read(out, size_t(to - at), got) || got == 0) return false;
    out += got;
    at += got;
  }
  return true;
}

}  // namespace kiv::pack
