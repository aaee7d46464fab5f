// The automatic choice between PPM and LZ: for a whole entry, or for the
// stretches of a large entry whose parts differ (text inside binary data,
// say). A forced method or filter leaves nothing to choose.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kivpack/archive_io.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

class LzEncoder;

// Consecutive stretches of an entry and the method each gets.
struct Stretch {
  uint64_t size;
  PackMethod method;
};

// Whether the automatic choice may take PPM at this level (else LZ always).
bool AutoMayChoosePpm(int level);

// Whether PPM packs this sample (the start of an entry) smaller than LZ at
// the given level by the share that pays for its slower decoding. With
// threads above 1 the two trials run side by side. lz, when given, is an
// encoder of that level to reuse (it starts afresh: the answer is the same
// as with a new one, without clearing a new one's tables each time).
bool PpmPaysOff(const uint8_t* sample, size_t size, int level, const PpmEncoderOptions& options,
                int threads = 1, LzEncoder* lz = nullptr);

// A file the writer will be given later: how to open it, and its size.
struct ForeseenFile {
  std::function<std::unique_ptr<DataSource>()> open;
  uint64_t size = 0;
};

class MethodPlanner {
 public:
  // threads: how many the trials may use (options.threads when not given).
  explicit MethodPlanner(const WriterOptions& options, std::optional<int> threads = std::nullopt);
  ~MethodPlanner();
  MethodPlanner(const MethodPlanner&) = delete;
  MethodPlanner& operator=(const MethodPlanner&) = delete;

  // The entry's stretches: one for an entry coded whole by one method, more
  // when it pays to switch inside the entry. runningGroup is the method of
  // the solid group the entry continues, if any. The source is read and
  // rewound where it can be. foreseen: the entry's index among the files
  // given to Foresee, if it is one of them.
  std::vector<Stretch> Plan(DataSource& source, uint64_t size, std::optional<PackMethod> runningGroup,
                            std::optional<size_t> foreseen = std::nullopt);

  // The files that will be added, in their order. With more than one
  // thread and plans that need trials, a thread of its own plans them ahead
  // while the entries before them are coded; Plan then takes its answers,
  // which are the ones it would have found itself.
  void Foresee(std::vector<ForeseenFile> files);

 private:
  // What the look-ahead thread shares with Plan. Either thread plans a
  // file it finds free: the look-ahead thread the next ones, Plan the one
  // it is asked for, or while it waits for that one, the next free one.
  enum class FileState : uint8_t { kFree, kBusy, kDone };
  struct Lookahead {
    std::vector<ForeseenFile> files;
    std::vector<FileState> state;
    std::vector<std::optional<std::vector<Stretch>>> plans;  // by index, once made
    size_t wanted = 0;  // the file Plan is at (the thread stays near it)
    bool stop = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
  };
  void LookAhead();
  // The next free file after the wanted one, within reach; none when there
  // is none. Called with the lock held.
  std::optional<size_t> NextFree() const;
  // Plans file i (claimed by the caller) through its opener, with `planner`,
  // and files the plan.
  void PlanForeseen(size_t i, MethodPlanner& planner, std::unique_lock<std::mutex>& lock);
  std::vector<Stretch> PlanHere(DataSource& source, uint64_t size, std::optional<PackMethod> runningGroup);
  // Whether the plan of an entry this large depends on the group it
  // continues (small entries keep the group's method).
  static bool DependsOnGroup(uint64_t size);

  PackMethod ChooseMethod(DataSource& source, uint64_t size, std::optional<PackMethod> runningGroup);
  // More than one stretch when it pays to switch inside the entry, none
  // when the entry is left to ChooseMethod.
  std::vector<Stretch> PlanStretches(DataSource& source, uint64_t size);
  bool TrialPicksPpm(const std::vector<uint8_t>& sample);

  const WriterOptions& options_;
  // Threads of the trials (one while a look-ahead thread runs beside).
  int threads_;
  // The LZ side of the trials, made on first use.
  std::unique_ptr<LzEncoder> trialLz_;
  std::unique_ptr<Lookahead> ahead_;
};

}  // namespace kiv::pack
