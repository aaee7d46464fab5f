// The modules and message catalogues that ship with kivpack, found by name
// (--sfx linux, --messages english): beside the kivpack program (a build
// tree), then in the installed data folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::pack {

enum class ShippedKind { kModule, kCatalogue };

// The file name a shipped name stands for ("linux" -> "kivsfx",
// "english" -> "kivsfx-english.msg"); empty when the name is none of them.
std::string ShippedFileName(ShippedKind kind, const std::string& name);

// The folders searched, in order: the program's own folder and the data
// folder of an installation (relative to the program's folder).
std::vector<std::filesystem::path> ShippedFolders();

// `value` is a path when it names an existing file or holds a separator,
// otherwise a shipped name, looked up in `folders`. False with a message
// that names every place looked at.
bool ResolveShipped(ShippedKind kind, const std::string& value, const std::vector<std::filesystem::path>& folders,
                    std::filesystem::path& path, std::string& error);

}  // namespace kiv::pack
