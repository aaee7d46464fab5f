// The word filter for text packed with PPM: frequent words become one- or
// two-byte codes, and a capital first letter or an all-capital word becomes
// a marker byte in front of the small-letter word, so that the model sees
// one spelling of each word and shorter contexts reach further back. A
// program on the decoder's filter machine, carrying the word list as its
// static data, turns each block back; nothing in the decoder is special to
// it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv::pack {

// Text and source code: no zero bytes, and control characters other than
// white space are rare.
bool LooksLikeText(const uint8_t* data, size_t size);
// The same test on the start of a file (its first 64 KiB): whether the word
// filter takes it.
inline constexpr size_t kTextLook = 64 * 1024;
bool StartsLikeText(const uint8_t* data, size_t size);

struct WordDictionary {
  // Word i is coded by singles[i] when i < singles.size(), else by
  // prefixes[(i - singles.size()) / 256] and (i - singles.size()) % 256.
  std::vector<std::string> words;
  std::unordered_map<std::string, uint32_t> index;
  std::vector<uint8_t> singles;
  std::vector<uint8_t> prefixes;
  uint8_t escape = 0, capital = 0, allCapitals = 0;
  bool isCode[256] = {};  // bytes that must be escaped when they stand for themselves
  std::vector<uint8_t> program;  // the decoding program, word list included
};

// Counts the words and bytes of text before packing; Build chooses the codes
// and the words, or gives nothing when the text is too small or has too few
// bytes to spare for codes.
class WordCounter {
 public:
  void Add(const uint8_t* data, size_t size);
  // Adds what another counter counted (texts counted apart, on threads).
  void Merge(const WordCounter& other);
  uint64_t TextBytes() const { return textBytes_; }
  std::shared_ptr<const WordDictionary> Build() const;

 private:
  std::unordered_map<std::string, uint64_t> counts_;
  uint64_t bytes_[256] = {};
  uint64_t textBytes_ = 0;
};

// Largest block of text one filter run takes, and the room that the block
// as the decoder holds it and the text it gives back must share in the
// machine's memory (the program keeps its word table above).
inline constexpr uint32_t kWordBlockLimit = 0x1C000;
inline constexpr uint32_t kWordWorkArea = 0x3A000;

// The coded form of one block; empty when it would not fit the machine
// beside the block (the block then goes out without the filter).
std::vector<uint8_t> ForwardWords(const WordDictionary& dict, const uint8_t* data, uint32_t size);

// Where a block of at most `size` bytes should end so that no word is cut:
// after the last byte that is not a letter, or `size` when there is none.
uint32_t WordBlockEnd(const uint8_t* data, uint32_t size);

}  // namespace kiv::pack
