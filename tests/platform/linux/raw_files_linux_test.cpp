/*
 * Checks opening files for append or truncation, writing to them, and sending standard error to a
 * file. Results are read back from a temporary folder, and a device that is always full supplies
 * the write error.
 */
#include "platform/linux/raw_files_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

TEST(LinuxRawFilesTest, AppendKeepsAndTruncateEmpties) {
  test::TempDir temp;
  LinuxRawFiles files;
  const auto path = temp.write("log", "old\n");
  {
    // The inner block closes the file before its content is read back.
    auto file = files.open(path, OpenMode::append);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE((*file)->write_all("new\n"));
  }
  EXPECT_EQ(temp.read("log"), "old\nnew\n");
  {
    auto file = files.open(path, OpenMode::truncate);
    ASSERT_TRUE(file.has_value());
  }
  EXPECT_EQ(temp.read("log"), "");

  const auto missing = files.open(temp / "no/such/folder/log", OpenMode::append);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "open_failed");
}

TEST(LinuxRawFilesTest, FullDeviceReportsAFailedWrite) {
  LinuxRawFiles files;
  // Opening /dev/full succeeds and each write to it fails for lack of space, which separates a
  // write error from an open error.
  auto file = files.open("/dev/full", OpenMode::append);
  ASSERT_TRUE(file.has_value());
  const Status written = (*file)->write_all("lost\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "write_failed");
}

TEST(LinuxRawFilesTest, RedirectedStandardErrorCatchesEveryWriter) {
  test::TempDir temp;
  LinuxRawFiles files;
  // Standard error belongs to the whole test program, so a duplicate is kept to put it back
  // afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const Status redirected = files.redirect_stderr(temp / "stderr.log");
  // Three routes to the same descriptor: C stdio, the class's own writer and a bare write. The C
  // stream for standard error is unbuffered, so the order in the file is the order of the calls.
  std::fputs("stdio\n", stderr);
  files.write_stderr("raw\n");
  (void)::write(STDERR_FILENO, "fd\n", 3);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  // Checked only after standard error is restored; a failure message printed earlier would land in
  // the file.
  ASSERT_TRUE(redirected);
  EXPECT_EQ(temp.read("stderr.log"), "stdio\nraw\nfd\n");
  EXPECT_EQ(files.redirect_stderr(temp / "no/such/folder").error().code, "open_failed");
}

}  // namespace
}  // namespace orvek::platform::linux_os
