/*
 * Copies a file's security descriptor and alternate streams from the host into the archive writer.
 * The descriptor goes first, then the streams, which are all listed before the first is read. When
 * the writer refuses a block, its own error text is passed on and the rest is not tried.
 */
#include "kivpack/file_metadata.h"

#include <vector>

#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "support/disk_file.h"
#include "support/platform/security_api.h"

namespace kiv::pack {
namespace {

struct FoundStream {
  std::u16string name;
  uint64_t size;
};

// The context is the vector AddFileMetadata hands to listStreams; the cast relies on that type.
bool CollectStream(const wchar* name, uint64_t size, void* context) {
  static_cast<std::vector<FoundStream>*>(context)->push_back({std::u16string(name), size});
  return true;
}

bool ReadWhole(const std::u16string& name, uint64_t size, Bytes& out) {
  // The stream is read in one call with a 32-bit count; without this test a size of exactly 4 GiB
  // would be cut to 0.
  if (size > 0xFFFFFFFFu) return false;
  DiskFile file;
  file.SetReportErrors(false);
  if (!file.Open(nullptr, name.c_str(), true, false)) return false;
  out.resize(size_t(size));
  if (size != 0 && file.Read(out.data(), uint32_t(size)) != int64_t(size)) return false;
  // A stream that grew since it was listed is kept at its listed size.
  return true;
}

}  // namespace

bool HostKeepsSecurityAndStreams() { return platform::Security().applies(); }

bool AddFileMetadata(ArchiveWriter& writer, const std::filesystem::path& source, bool security, bool streams,
                     std::vector<std::string>& warnings, std::string& error) {
  const platform::SecurityCalls& calls = platform::Security();
  const std::u16string name = CorePath(source);
  if (security) {
    GrowArray<uint8_t> descriptor;
    // The system audit list is not asked for, as Windows gives it only to holders of a special
    // privilege.
    if (calls.getFileSecurityWide(name.c_str(),
                                  platform::kOwnerSecurity | platform::kGroupSecurity | platform::kDaclSecurity,
                                  descriptor)) {
      if (!writer.AddSecurityDescriptor(Bytes(descriptor.Data(), descriptor.Data() + descriptor.Count())))
        return error = writer.Error(), false;
    } else {
      warnings.push_back(PathToUtf8(source) + ": its security descriptor cannot be read, kept without");
    }
  }
  if (streams) {
    std::vector<FoundStream> found;
    if (!calls.listStreams(name.c_str(), CollectStream, &found))
      return error = "cannot list the streams of " + PathToUtf8(source), false;
    for (const FoundStream& stream : found) {
      Bytes data;
      // The stream name is appended as listed, with no separator added, so it has to bring its own
      // colon.
      if (!ReadWhole(name + stream.name, stream.size, data))
        return error = "cannot read the stream " + PathToUtf8(source) + Utf16ToUtf8(stream.name), false;
      if (!writer.AddStream(stream.name, data)) return error = writer.Error(), false;
    }
  }
  return true;
}

}  // namespace kiv::pack
