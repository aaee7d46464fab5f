// The automatic choice between PPM and LZ: for a whole entry, or for the
// stretches of a large entry whose parts differ (text inside binary data,
// say). A forced method or filter leaves nothing to choose.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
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

class MethodPlanner {
 public:
  explicit MethodPlanner(const WriterOptions& options);
  ~MethodPlanner();
  MethodPlanner(const MethodPlanner&) = delete;
  MethodPlanner& operator=(const MethodPlanner&) = delete;

  // The entry's stretches: one for an entry coded whole by one method, more
  // when it pays to switch inside the entry. runningGroup is the method of
  // the solid group the entry continues, if any. The source is read and
  // rewound where it can be.
  std::vector<Stretch> Plan(DataSource& source, uint64_t size, std::optional<PackMethod> runningGroup);

 private:
  PackMethod ChooseMethod(DataSource& source, uint64_t size, std::optional<PackMethod> runningGroup);
  // More than one stretch when it pays to switch inside the entry, none
  // when the entry is left to ChooseMethod.
  std::vector<Stretch> PlanStretches(DataSource& source, uint64_t size);
  bool TrialPicksPpm(const std::vector<uint8_t>& sample);

  const WriterOptions& options_;
  // The LZ side of the trials, made on first use.
  std::unique_ptr<LzEncoder> trialLz_;
};

}  // namespace kiv::pack
