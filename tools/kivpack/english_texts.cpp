/*
 * Supplies English message texts by message id, one set for extracting and one for testing an
 * archive. Both lookups share a single constant table through Find; the testing one first replaces
 * the two texts that speak of extraction. The returned pointers refer to string literals, so they
 * stay valid for the whole run and must not be freed or changed.
 */
#include "kivpack/english_texts.h"

#include "support/message_ids.h"

namespace kiv::pack {
namespace {

struct Text {
  int id;
  const wchar* text;
};

// Each text takes the arguments of the built-in text of its id (or fewer).
constexpr Text kTexts[] = {
    {kMsgExtracting, u"Extracting %s"},
    {kMsgSkipping, u"Skipping %s"},
    {kMsgUnexpectedEnd, u"damaged archive: unexpected end"},
    {kMsgHeaderBroken, u"damaged entry %s (broken header)"},
    {kMsgOutOfMemory, u"not enough memory"},
    {kMsgUnknownMethod, u"unknown method in %s"},
    {kMsgOpenError, u"cannot open %s"},
    {kMsgCreateError, u"cannot create %s"},
    {kMsgCannotCreateFolder, u"cannot create the folder %s"},
    {kMsgEncryptedCrcFailed, u"wrong password or damaged entry %s (CRC failed)"},
    {kMsgCrcFailed, u"damaged entry %s (CRC failed)"},
    {kMsgPackedCrcFailed, u"damaged entry %s (CRC of the packed data failed)"},
    {kMsgWrongPassword, u"wrong password for %s"},
    {kMsgWriteError, u"write error in %s (is the disk full?)"},
    {kMsgReadError, u"read error in %s"},
    {kMsgCloseError, u"cannot close a file"},
    {kMsgVolumeMissing, u"missing volume"},
    {kMsgUnknownFormat, u"not an archive, or a damaged one"},
    {kMsgExtractingFromVolume, u"Reading volume %s"},
    {kMsgNextVolume, u"Next volume"},
    {kMsgMainHeaderBroken, u"damaged archive: broken main header"},
    {kMsgBytes, u"bytes"},
    {kMsgModified, u"modified"},
    {kMsgSeekError, u"seek error"},
    {kMsgNoFilesHidden, u"nothing to extract"},
    {kMsgDeviceOutputHidden, u"cannot write an entry to a device or a pipe"},
    {kMsgBadNameHidden, u"a name the file system cannot take: unusable characters replaced"},
    {kMsgSubBlockHeaderCrc, u"damaged archive: broken sub-block header"},
    {kMsgSubBlockMethod, u"unknown method in a sub-block"},
    {kMsgSubBlockDataCrc, u"damaged archive: CRC of a sub-block failed"},
};

// Scans from the top, so the first entry would win if an id were listed twice. An id outside the
// table gives null, which both public lookups pass on unchanged.
const wchar* Find(int id) {
  for (const Text& t : kTexts)
    if (t.id == id) return t.text;
  return nullptr;
}

}  // namespace

const wchar* EnglishExtractText(int id) { return Find(id); }

const wchar* EnglishTestText(int id) {
  // Keeps the single %s of the text it replaces, so the caller can format either one with the same
  // argument.
  if (id == kMsgExtracting) return u"Testing %s";
  if (id == kMsgNoFilesHidden) return u"nothing to test";
  return Find(id);
}

}  // namespace kiv::pack
