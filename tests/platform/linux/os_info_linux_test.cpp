/*
 * Checks how the system's name and version are read. One test feeds os-release text straight to
 * the parser; the other gives LinuxOsInfo a temporary root and compares its answer with uname and
 * the release files placed there.
 */
#include "platform/linux/os_info_linux.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

TEST(OsReleaseTest, ReadsTheNameTheWayTheShellWould) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> release_name;
  };
  // Inside double quotes a backslash disappears only before a character the shell treats as
  // special, so \" and \$ lose it while \x keeps it. Inside single quotes nothing is an escape.
  const Case cases[] = {
      {"pretty name in double quotes", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes keep backslashes", "PRETTY_NAME='A \\\"B\\\"'\n", "A \\\"B\\\""},
      {"escapes inside double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME \\x\"\n", "Say \"hi\" \\ $HOME \\x"},
      {"unquoted value", "PRETTY_NAME=Arch\n", "Arch"},
      {"version id when there is no pretty name", "NAME=Alpine\nVERSION_ID=3.19.1\n", "3.19.1"},
      {"an empty pretty name counts as absent", "PRETTY_NAME=\"\"\nVERSION_ID=\"12\"\n", "12"},
      {"comments, blanks and CRLF", "# PRETTY_NAME=nope\n\n  PRETTY_NAME=\"Fedora 40\"\r\n", "Fedora 40"},
      {"a longer key is another key", "PRETTY_NAME_EXTRA=x\nXPRETTY_NAME=y\n", std::nullopt},
      {"the later assignment wins", "PRETTY_NAME=old\nPRETTY_NAME=new\n", "new"},
      {"nothing usable", "garbage without equals\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_release_name(c.text), c.release_name);
  }
}

TEST(OsReleaseTest, VersionComesFromTheKernelAndTheReleaseFile) {
  // The build comes from the running kernel and not from the temporary root, so the expected value
  // is asked of uname here.
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  struct Case {
    const char* name;
    std::optional<std::string> etc;
    std::optional<std::string> usr_lib;
    std::optional<std::string> display;
  };
  // The presence of the etc file decides which file is read, not whether it holds a name. In the
  // third case the usr/lib name is therefore not used as a fallback.
  const Case cases[] = {
      {"etc wins", "PRETTY_NAME=\"From etc\"\n", "PRETTY_NAME=\"From usr\"\n", "From etc"},
      {"usr/lib when etc is missing", std::nullopt, "PRETTY_NAME=\"From usr\"\n", "From usr"},
      {"an etc file without a name is still the one read", "ID=x\n", "PRETTY_NAME=\"From usr\"\n", std::nullopt},
      {"no release file", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    // A case without a value leaves the file out, which differs from writing an empty one.
    if (c.etc) root.write("etc/os-release", *c.etc);
    if (c.usr_lib) root.write("usr/lib/os-release", *c.usr_lib);
    const OsVersion version = LinuxOsInfo(root.path()).read_os_version();
    EXPECT_EQ(version.current_build, std::string(names.release));
    EXPECT_EQ(version.update_revision, std::nullopt);
    EXPECT_EQ(version.display_version, c.display);
  }
}

}  // namespace
}  // namespace orvek::platform::linux_os
