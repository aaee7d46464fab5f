// The message block that translates a self-extracting module's texts: kivpack
// places it between the module and the archive.
#pragma once
#include <string>

#include "kivpack/block_writer.h"

namespace kiv::pack {

// Builds the block from a catalogue file's bytes. A file that starts with a
// UTF-16LE byte-order mark gives a UTF-16 block, any other file a block of
// single bytes (UTF-8 on Linux). The start marker is put in front unless the
// file already begins with it. False (with `error`) when the catalogue holds
// an archive marker, which would end the archive search early.
bool BuildMessageBlock(const Bytes& catalogue, Bytes& block, std::string& error);

// The block's start marker; the module looks for it in this form and in
// UTF-16LE.
inline constexpr char kMessageBlockMarker[] = "***messages**";
inline constexpr size_t kMessageBlockMarkerLength = 13;

// The block is only searched for in the first 64 chunks of the module file.
inline constexpr size_t kMessageBlockSearchEnd = 523000;

}  // namespace kiv::pack
