// Parses the chunks of a solid archive's LZ stream ahead of the writer, on
// threads of their own. The stream is foreseen as the files to come, one
// after the other from the file where it starts: each chunk is read from
// them and parsed by an encoder of the writer's level (LzEncoder::
// ParseChunk). The writer's encoder checks a chunk against the bytes and
// entry ends it actually gets and parses it itself where they differ, so a
// wrong guess costs time, never a different archive. The writer's thread,
// while it waits for a chunk a worker is parsing, parses a later one.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kivpack/lz_encoder.h"
#include "kivpack/method_planner.h"

namespace kiv::pack {

class LzParseAhead : public LzChunkSource {
 public:
  // workers: threads besides the writer's.
  LzParseAhead(int level, std::vector<ForeseenFile> files, int workers);
  ~LzParseAhead() override;
  LzParseAhead(const LzParseAhead&) = delete;
  LzParseAhead& operator=(const LzParseAhead&) = delete;

  // Before each packed entry: its index among the foreseen files (none
  // when it is not one of them).
  void AtFile(std::optional<size_t> index);

  void StreamStarts() override;
  std::shared_ptr<const LzParsedChunk> Take(uint64_t index) override;
  void Abandon() override;

 private:
  enum class State : uint8_t { kFree, kBusy, kDone, kTaken };
  // Chunks let go of come back here to be filled again: their memory is
  // then in place already (fresh memory costs page faults, chunk by chunk).
  struct Spares {
    std::mutex mutex;
    std::vector<std::unique_ptr<LzParsedChunk>> chunks;
  };
  std::shared_ptr<LzParsedChunk> NewChunk() const;
  struct Parser {
    explicit Parser(int level) : encoder(LzEncoderOptions{level}) {}
    LzEncoder encoder;
    std::vector<uint8_t> scratch;
  };

  void Work();
  // The chunk a thread may parse now: the first free one for a worker.
  // Called with the lock held.
  std::optional<uint64_t> NextFree(bool writers) const;
  // Parses chunk `index` of stream `generation` (claimed by the caller) and
  // files the result. Called with the lock held; parses without it.
  void ParseAndStore(uint64_t index, Parser& parser, std::unique_lock<std::mutex>& lock);
  // Reads the chunk's bytes from the files and parses them; nothing when a
  // file could not be read as foreseen.
  std::shared_ptr<LzParsedChunk> Parse(uint64_t index, uint64_t generation, Parser& parser, size_t first,
                                       const std::vector<uint64_t>& ends) const;
  // Reads bytes [from, to) of file `file`; false when it cannot.
  bool ReadPart(size_t file, uint64_t from, uint64_t to, uint8_t* out, Parser& parser) const;

  const int level_;
  const std::vector<ForeseenFile> files_;
  const uint64_t ahead_;  // chunks the threads may parse past the writer's
  std::optional<size_t> at_;  // the file being written
  // The stream being parsed ahead: its first file, the stream offset where
  // each file from there ends, and per chunk (index 1 on) what became of it.
  size_t first_ = 0;
  std::shared_ptr<const std::vector<uint64_t>> ends_;
  uint64_t generation_ = 0;
  std::vector<State> state_;
  std::vector<std::shared_ptr<LzParsedChunk>> results_;
  uint64_t wanted_ = 0;    // the chunk the writer is at
  uint64_t released_ = 0;  // results before it are let go
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Parser> own_;  // the writer thread's
  const std::shared_ptr<Spares> spares_ = std::make_shared<Spares>();
  std::vector<std::thread> workers_;
};

}  // namespace kiv::pack
