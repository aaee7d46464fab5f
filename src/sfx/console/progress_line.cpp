/*
 * Draws a self-overwriting progress line on stderr, timed from construction. Update limits how
 * often it redraws, gets its text from Format and marks the line as shown; Clear erases a shown
 * line and resets that mark, so the next Update draws at once. When drawing is inactive, both do
 * nothing.
 */
#include "sfx/console/progress_line.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define KIV_ISATTY _isatty
#define KIV_FILENO _fileno
#else
#include <unistd.h>
#define KIV_ISATTY isatty
#define KIV_FILENO fileno
#endif

namespace kiv {

ProgressLine::ProgressLine(bool enabled) {
  active_ = enabled && KIV_ISATTY(KIV_FILENO(stderr)) != 0;
  start_ = Clock::now();
}

std::string ProgressLine::Format(uint64_t done, uint64_t total, double seconds) {
  // Clamping caps the percentage at 100 and keeps the unsigned total - done below from wrapping
  // around.
  if (done > total) done = total;
  const int percent = total == 0 ? 100 : int(double(done) * 100 / double(total));
  char text[96];
  int used = std::snprintf(text, sizeof text, "%3d%%", percent);
  // Rate and time left only once there is something to go by.
  if (seconds >= 0.2 && done > 0) {
    const double rate = double(done) / seconds;
    const char* unit = "kB/s";
    double shown = rate / 1e3;
    if (rate >= 1e9) {
      shown = rate / 1e9, unit = "GB/s";
    } else if (rate >= 1e6) {
      shown = rate / 1e6, unit = "MB/s";
    }
    used += std::snprintf(text + used, sizeof text - size_t(used), "  %.1f %s", shown, unit);
    // Adding 0.5 rounds to whole seconds: 50 MB of 100 MB after 4 s gives 12.5 MB/s and 0:04 left.
    const uint64_t left = uint64_t(double(total - done) / rate + 0.5);
    if (left >= 3600)
      std::snprintf(text + used, sizeof text - size_t(used), "  %llu:%02u:%02u left",
                    static_cast<unsigned long long>(left / 3600), unsigned(left / 60 % 60), unsigned(left % 60));
    else
      std::snprintf(text + used, sizeof text - size_t(used), "  %u:%02u left", unsigned(left / 60),
                    unsigned(left % 60));
  }
  return text;
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The erase sequence after the text removes the tail of a longer previous line.
  std::fprintf(stderr, "\r%s\033[K", Format(done, total, seconds).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace kiv
