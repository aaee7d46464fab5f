// kivpack's own texts for the messages of its test and extract runs (the
// modules keep their built-in texts and their catalogues).
#pragma once
#include "support/common.h"

namespace kiv::pack {

// The text of a message id for extract, or null where kivpack has none.
const wchar* EnglishExtractText(int id);
// The same for test: entries are tested, not extracted.
const wchar* EnglishTestText(int id);

}  // namespace kiv::pack
