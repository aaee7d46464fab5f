// The automatic choice between PPM and LZ: for a whole entry, or for the
// stretches of a large entry whose parts differ (text inside binary data,
// say). A forced method or filter leaves nothing to choose.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "kivpack/archive_io.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

// Consecutive stretches of an entry and the method each gets.
struct Stretch {
  uint64_t size;
  PackMethod method;
};

// Whether the automatic choice may take PPM at this level (else LZ always).
bool AutoMayChoosePpm(int level);

// Whether PPM packs this sample (the start of an entry) smaller than LZ at
// the given level by the share that pays for its slower decoding.
bool PpmPaysOff(const uint8_t* sample, size_t size, int level, const PpmEncoderOptions& options);

class MethodPlanner {
 public:
  explicit MethodPlanner(const WriterOptions& options) : options_(options) {}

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

  const WriterOptions& options_;
};

}  // namespace kiv::pack
