// Fixture of tests that run the extraction driver over an archive built in
// the test. The layout: <root>/archive.kiv and <root>/dest, the current
// folder while the run goes. Anything that appears beside them escaped.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "sfx/logic/string_table.h"
#include "support/error_state.h"

namespace kiv::test {

class ExtractFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 100; id <= 170; ++id)
      if (BuiltInString(id)[0] != 0) ui.texts[id] = BuiltInString(id);
    std::filesystem::create_directory(dir.Root() / "dest");
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Root() / "dest");
  }
  void TearDown() override { std::filesystem::current_path(previous); }

  std::filesystem::path ArchivePath() const { return dir.Root() / "archive.kiv"; }
  void Save(const std::vector<uint8_t>& bytes, const std::filesystem::path& path) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  int Run(const std::filesystem::path& archive) {
    ExtractSettings settings;
    ExtractModule(CoreName(archive).c_str(), settings);
    return Errors().exitCode;
  }
  int Run() { return Run(ArchivePath()); }
  std::filesystem::path Dest(const std::string& relative = "") const { return dir.Root() / "dest" / relative; }
  // Names directly in the test's root other than the two expected ones.
  std::vector<std::string> Escaped() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.Root())) {
      std::string n = e.path().filename().string();
      if (n != "dest" && n != "archive.kiv") out.push_back(n);
    }
    return out;
  }
  // Everything below dest, sorted; folders end with '/'.
  std::vector<std::string> DestTree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dest()))
      out.push_back(std::filesystem::relative(e.path(), Dest()).generic_string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Empties dest; it stays the current folder.
  void ClearDest() {
    for (const auto& e : std::filesystem::directory_iterator(Dest())) std::filesystem::remove_all(e.path());
  }
  bool HasLine(int id, const std::u16string& arg) { return ui.CountLines(ui.Formatted(id, arg)) > 0; }

  TempDir dir;
  ScriptedFrontEnd ui;
  std::filesystem::path previous;
};

}  // namespace kiv::test
