// What kivpack create keeps besides a file's data on request: its security
// descriptor and its alternate streams, read through the platform layer
// (Windows keeps both; elsewhere there is nothing to read).
#pragma once
#include <filesystem>
#include <string>

#include "kivpack/archive_writer.h"

namespace kiv::pack {

// Whether this system has descriptors and streams to keep.
bool HostKeepsSecurityAndStreams();

// Adds the sub-blocks of `source` behind the entry just written: the owner,
// group and access list of its descriptor when `security`, and each named
// stream when `streams`. A file whose descriptor cannot be read is kept
// without one and noted in `warnings`; a stream that cannot be read fails.
bool AddFileMetadata(ArchiveWriter& writer, const std::filesystem::path& source, bool security, bool streams,
                     std::vector<std::string>& warnings, std::string& error);

}  // namespace kiv::pack
