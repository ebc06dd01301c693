// Where the program counts as installed, and the user's documents folder,
// on the system the tests run on. (Run as another user from a folder root
// owns, with and without user-dirs.dirs: tests/faults/job_faults_test.cpp.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/places.h"
#include "support/temp_tree.h"

namespace {

const bool kWindows = platform::kPathSeparator == '\\';

TEST(Places, InstalledOrPortable) {
  testsupport::TempDir dir;
  testsupport::MakeDirs(dir / "bin");
  EXPECT_FALSE(platform::IsInstalledProgramFolder(dir.Prefix())) << "a folder of the user's";
  // Linux: bin is where installed programs go; Windows: a folder that can be
  // written is the user's, whatever its name.
  EXPECT_EQ(platform::IsInstalledProgramFolder(dir / "bin" + platform::kPathSeparator), !kWindows);
  EXPECT_EQ(testsupport::ListTree(dir.Path()), std::vector<std::string>{"bin/"})
      << "the probe leaves nothing behind";
  if (kWindows) {
    const char* programFiles = std::getenv("ProgramFiles");
    ASSERT_NE(programFiles, nullptr);
    EXPECT_TRUE(platform::IsInstalledProgramFolder(std::string(programFiles) + "\\Korvella\\"));
  }
}

TEST(Places, DocumentsFolder) {
  const std::string documents = platform::DocumentsFolder();
  ASSERT_FALSE(documents.empty());
  EXPECT_FALSE(platform::EndsInSeparator(documents)) << documents;
  if (kWindows) {
    EXPECT_TRUE(platform::DirectoryExists(documents)) << documents;
  }
}

}  // namespace
