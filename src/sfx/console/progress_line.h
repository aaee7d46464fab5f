// kivpack's progress line on stderr: percent of the bytes done, the rate
// and the time left, redrawn in place at most ten times a second. It draws
// only when stderr is a terminal and it is enabled.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace kiv {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws only when `enabled` and stderr is a terminal.
  explicit ProgressLine(bool enabled);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Active() const { return active_; }
  // `done` of `total` bytes; redraws when a tenth of a second has passed
  // since the last drawing.
  void Update(uint64_t done, uint64_t total);
  // Removes the line (before any other output, and at the end).
  void Clear();

  // The text of the line, without the carriage return: "42%  12.5 MB/s  0:07 left".
  static std::string Format(uint64_t done, uint64_t total, double seconds);

 private:
  bool active_ = false;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace kiv
