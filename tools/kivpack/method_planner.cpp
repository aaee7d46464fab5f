#include "kivpack/method_planner.h"

#include <algorithm>
#include <thread>

#include "kivpack/lz_encoder.h"
#include "kivpack/word_filter.h"

namespace kiv::pack {
namespace {

// The start of an entry that the automatic choice codes both ways.
constexpr size_t kSampleSize = 256 * 1024;
// In a running solid group, entries smaller than this keep the group's
// method: a new group would cost them more than the other method saves.
constexpr uint64_t kKeepGroupBelow = 16 * 1024;
// Inside an entry: pieces that are judged text or not, and the shortest
// stretch worth a switch of method (each switch costs an LZ table set, a PPM
// block header and the range coder's final bytes, and a fresh LZ window).
constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kMinStretch = 256 * 1024;
// PPM decodes some thirty times slower than LZ: the automatic choice takes
// it only at the highest level, and only where a trial at the start of the
// data packs it at least this much smaller (per cent) than LZ of that
// level. Executables save 5 to 7 per cent but take the LZ path for their
// filter anyway; packed data is left to LZ (PPM would only decode slower).
constexpr int kPpmLevel = 5;
constexpr int kPpmMinSaving = 3;
// Text is the exception: the trial (a sample alone, order 6, no word filter,
// no long repeats) underrates PPM in a solid group, where the model has
// learnt from earlier files. Text takes PPM unless the trial's LZ is at least
// this much smaller. Measured on the bench's text and source code (24 MiB
// each): a share of +3 made level 5 0.910 and 0.954 times xz -9's size, -5
// 0.908 and 0.940, -10 0.908 and 0.935 (-15 the same), with the same
// decoding time (PPM already codes most of both).
constexpr int kTextPpmMinSaving = -10;
// Samples smaller than this are tried on one thread: starting a thread
// would cost more than it saves.
constexpr size_t kThreadedTrialFrom = 16 * 1024;

}  // namespace

bool PpmPaysOff(const uint8_t* sample, size_t size, int level, const PpmEncoderOptions& options,
                int threads, LzEncoder* lz) {
  if (size == 0) return false;
  std::unique_ptr<LzEncoder> ownLz;
  if (!lz) lz = (ownLz = std::make_unique<LzEncoder>(level)).get();
  size_t lzSize = 0;
  auto lzTrial = [&] { lzSize = lz->Encode(sample, size, false).size(); };
  // The two trials share nothing but the (read-only) sample.
  std::thread lzThread;
  if (threads > 1 && size >= kThreadedTrialFrom) lzThread = std::thread(lzTrial);
  else lzTrial();
  PpmEncoderOptions trial = options;
  // A quick look: a moderate order, a model sized to the sample, no match
  // finder.
  trial.order = std::min(trial.order, 6);
  trial.matches = false;
  PpmEncoder ppm(trial);
  ppm.SizeModel(size);
  const size_t ppmSize = ppm.Encode(sample, size, false).size();
  if (lzThread.joinable()) lzThread.join();
  const int saving = LooksLikeText(sample, size) ? kTextPpmMinSaving : kPpmMinSaving;
  return int64_t(ppmSize) * 100 <= int64_t(lzSize) * (100 - saving);
}

MethodPlanner::MethodPlanner(const WriterOptions& options, std::optional<int> threads)
    : options_(options), threads_(threads.value_or(options.threads)) {}

MethodPlanner::~MethodPlanner() {
  if (!ahead_) return;
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stop = true;
  }
  ahead_->changed.notify_all();
  ahead_->thread.join();
}

bool MethodPlanner::TrialPicksPpm(const std::vector<uint8_t>& sample) {
  if (!trialLz_) trialLz_ = std::make_unique<LzEncoder>(options_.level);
  return PpmPaysOff(sample.data(), sample.size(), options_.level, options_.ppm, threads_, trialLz_.get());
}

bool AutoMayChoosePpm(int level) { return level >= kPpmLevel; }

bool MethodPlanner::DependsOnGroup(uint64_t size) { return size < kKeepGroupBelow; }

std::vector<Stretch> MethodPlanner::PlanHere(DataSource& source, uint64_t size,
                                             std::optional<PackMethod> runningGroup) {
  std::vector<Stretch> plan = PlanStretches(source, size);
  if (plan.empty()) plan.push_back({size, ChooseMethod(source, size, runningGroup)});
  return plan;
}

std::vector<Stretch> MethodPlanner::Plan(DataSource& source, uint64_t size,
                                         std::optional<PackMethod> runningGroup,
                                         std::optional<size_t> foreseen) {
  if (!ahead_ || !foreseen || *foreseen >= ahead_->files.size() || DependsOnGroup(size) ||
      ahead_->files[*foreseen].size != size)
    return PlanHere(source, size, runningGroup);
  Lookahead& a = *ahead_;
  const size_t k = *foreseen;
  std::unique_lock lock(a.mutex);
  a.wanted = std::max(a.wanted, k);
  a.changed.notify_all();
  for (;;) {
    if (a.state[k] == FileState::kFree) {
      a.state[k] = FileState::kDone;  // planned here
      lock.unlock();
      return PlanHere(source, size, runningGroup);
    }
    if (a.state[k] == FileState::kDone) break;
    // The look-ahead thread plans it: meanwhile this thread plans a later one.
    if (const std::optional<size_t> next = NextFree()) {
      PlanForeseen(*next, *this, lock);
      continue;
    }
    a.changed.wait(lock, [&] { return a.state[k] != FileState::kBusy || NextFree().has_value(); });
  }
  std::optional<std::vector<Stretch>> made = std::move(a.plans[k]);
  a.plans[k].reset();
  lock.unlock();
  uint64_t total = 0;
  if (made)
    for (const Stretch& s : *made) total += s.size;
  // A file the look-ahead could not read is planned here.
  if (made && total == size) return std::move(*made);
  return PlanHere(source, size, runningGroup);
}

namespace {

// The look-ahead plans at most this many bytes of input ahead of the entry
// being coded (its trials read the files' starts again).
constexpr uint64_t kLookaheadBytes = 64 << 20;
// ... and at most this many files (a bound on each search for a free one).
constexpr size_t kLookaheadFiles = 1024;

}  // namespace

void MethodPlanner::Foresee(std::vector<ForeseenFile> files) {
  // Only trials are worth a thread, and only with a core to spare.
  if (ahead_ || threads_ < 2 || options_.method != PackMethod::kAuto ||
      options_.filter.mode == FilterOption::kForced || !AutoMayChoosePpm(options_.level) || files.empty())
    return;
  ahead_ = std::make_unique<Lookahead>();
  ahead_->files = std::move(files);
  ahead_->state.assign(ahead_->files.size(), FileState::kFree);
  ahead_->plans.resize(ahead_->files.size());
  // This thread's trials now share the cores with the look-ahead's.
  threads_ = 1;
  ahead_->thread = std::thread([this] { LookAhead(); });
}

std::optional<size_t> MethodPlanner::NextFree() const {
  const Lookahead& a = *ahead_;
  uint64_t ahead = 0;
  const size_t end = std::min(a.files.size(), a.wanted + 1 + kLookaheadFiles);
  for (size_t i = a.wanted + 1; i < end && ahead < kLookaheadBytes; ++i) {
    if (a.state[i] == FileState::kFree && !DependsOnGroup(a.files[i].size)) return i;
    ahead += a.files[i].size;
  }
  return std::nullopt;
}

void MethodPlanner::PlanForeseen(size_t i, MethodPlanner& planner, std::unique_lock<std::mutex>& lock) {
  Lookahead& a = *ahead_;
  a.state[i] = FileState::kBusy;
  lock.unlock();
  std::optional<std::vector<Stretch>> plan;
  const ForeseenFile& file = a.files[i];
  std::unique_ptr<DataSource> source = file.open ? file.open() : nullptr;
  if (source) plan = planner.PlanHere(*source, file.size, std::nullopt);
  lock.lock();
  a.plans[i] = std::move(plan);
  a.state[i] = FileState::kDone;
  a.changed.notify_all();
}

void MethodPlanner::LookAhead() {
  Lookahead& a = *ahead_;
  // A planner of its own (trial encoders are not shared); the trials get
  // the threads that coding leaves.
  MethodPlanner own(options_, std::max(1, options_.threads - 1));
  std::unique_lock lock(a.mutex);
  for (;;) {
    std::optional<size_t> next;
    a.changed.wait(lock, [&] { return a.stop || (next = NextFree()).has_value(); });
    if (a.stop) return;
    PlanForeseen(*next, own, lock);
  }
}

PackMethod MethodPlanner::ChooseMethod(DataSource& source, uint64_t size,
                                       std::optional<PackMethod> runningGroup) {
  if (options_.method != PackMethod::kAuto) return options_.method;
  if (options_.filter.mode == FilterOption::kForced || !AutoMayChoosePpm(options_.level)) return PackMethod::kLz;
  if (runningGroup && size < kKeepGroupBelow) return *runningGroup;
  // Only a source that can start over may be looked at first.
  if (!source.Rewind()) return PackMethod::kLz;
  std::vector<uint8_t> sample(size_t(std::min<uint64_t>(size, kSampleSize)));
  size_t have = 0;
  while (have < sample.size()) {
    size_t got = 0;
    if (!source.Read(sample.data() + have, sample.size() - have, got) || got == 0) break;
    have += got;
  }
  sample.resize(have);
  if (!source.Rewind()) return PackMethod::kLz;
  // Executables, images and sound get their filters on the LZ path.
  if (options_.filter.mode == FilterOption::kAuto &&
      DetectFilter(sample.data(), sample.size(), size).kind != 0)
    return PackMethod::kLz;
  return TrialPicksPpm(sample) ? PackMethod::kPpm : PackMethod::kLz;
}

namespace {

// Reads until `size` bytes are there or the source ends.
size_t ReadFull(DataSource& source, uint8_t* data, size_t size) {
  size_t have = 0;
  while (have < size) {
    size_t got = 0;
    if (!source.Read(data + have, size - have, got) || got == 0) break;
    have += got;
  }
  return have;
}

// Joins neighbours of one method; then, shortest first, gives each stretch
// too short for a switch the method of its longer neighbour.
void MergeStretches(std::vector<Stretch>& plan) {
  for (;;) {
    std::vector<Stretch> merged;
    for (const auto& s : plan) {
      if (!merged.empty() && merged.back().method == s.method) merged.back().size += s.size;
      else merged.push_back(s);
    }
    plan.swap(merged);
    if (plan.size() < 2) return;
    size_t shortest = 0;
    for (size_t i = 1; i < plan.size(); ++i)
      if (plan[i].size < plan[shortest].size) shortest = i;
    if (plan[shortest].size >= kMinStretch) return;
    const bool before = shortest > 0 && (shortest + 1 == plan.size() ||
                                         plan[shortest - 1].size >= plan[shortest + 1].size);
    plan[shortest].method = plan[before ? shortest - 1 : shortest + 1].method;
  }
}

}  // namespace

std::vector<Stretch> MethodPlanner::PlanStretches(DataSource& source, uint64_t size) {
  if (options_.method != PackMethod::kAuto || options_.filter.mode == FilterOption::kForced ||
      !AutoMayChoosePpm(options_.level) || size < 2 * kMinStretch || !source.Rewind())
    return {};
  // Stretches of text and of the rest, as the pieces look.
  std::vector<Stretch> plan;
  std::vector<uint8_t> piece(kPiece);
  uint64_t total = 0;
  for (;;) {
    const size_t got = ReadFull(source, piece.data(), piece.size());
    if (got == 0) break;
    // Executables, images and sound get their filters as a whole, on the
    // LZ path.
    if (total == 0 && options_.filter.mode == FilterOption::kAuto &&
        DetectFilter(piece.data(), got, size).kind != 0)
      break;
    plan.push_back({got, LooksLikeText(piece.data(), got) ? PackMethod::kPpm : PackMethod::kLz});
    total += got;
  }
  if (!source.Rewind() || total != size) return {};
  MergeStretches(plan);
  if (plan.size() < 2) return {};
  // Each stretch gets PPM where a trial at its start says it pays, text or
  // not.
  std::vector<uint8_t> sample;
  for (auto& s : plan) {
    sample.resize(size_t(std::min<uint64_t>(s.size, kSampleSize)));
    if (ReadFull(source, sample.data(), sample.size()) != sample.size())
      return source.Rewind(), std::vector<Stretch>{};
    s.method = TrialPicksPpm(sample) ? PackMethod::kPpm : PackMethod::kLz;
    uint64_t skip = s.size - sample.size();  // up to the next stretch
    while (skip > 0) {
      const size_t got = ReadFull(source, piece.data(), size_t(std::min<uint64_t>(skip, kPiece)));
      if (got == 0) return source.Rewind(), std::vector<Stretch>{};
      skip -= got;
    }
  }
  if (!source.Rewind()) return {};
  MergeStretches(plan);
  return plan;
}

}  // namespace kiv::pack
