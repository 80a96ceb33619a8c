/*
 * Feeds panic_code marker texts of the form "time|path:line:column" and expects "panic:name:line",
 * or the bare "panic" when a part is missing or unusable.
 */
#include "app/panic_code.h"

#include <gtest/gtest.h>

namespace orvek::app {
namespace {

TEST(PanicCodeTest, MarkerTextsAndTheirCodes) {
  const std::string long_name(80, 'n');
  struct Case {
    const char* name;
    std::string marker;
    std::string expected;
  };
  const Case cases[] = {
      {"plain location", "17|src/a/b.rs:120:5", "panic:b.rs:120"},
      {"backslash folders", "17|src\\x\\y_z.rs:77:3", "panic:y_z.rs:77"},
      {"blanks around", "  17 |  src/a.cpp:9:1  \n", "panic:a.cpp:9"},
      {"colon inside the file part", "1|C:/dev/w.cpp:4:2", "panic:w.cpp:4"},
      {"plus signs allowed", "1|a.cpp:+12:+0", "panic:a.cpp:12"},
      {"symbols dropped from the name", "1|we-ird name!.cpp:3:1", "panic:weirdname.cpp:3"},
      {"signal origin", "1|signal/SIGSEGV:11:0", "panic:SIGSEGV:11"},
      {"thread origin", "1|thread/orvek-watch:0:0", "panic:orvekwatch:0"},
      {"no bar", "src/a/b.rs:120:5", "panic"},
      {"two parts only", "1|b.rs:120", "panic"},
      {"non-numeric line", "1|b.rs:x:5", "panic"},
      {"empty column", "1|b.rs:120:", "panic"},
      {"negative line", "1|b.rs:-1:5", "panic"},
      {"line beyond 32 bits", "1|b.rs:4294967296:5", "panic"},
      {"bad column", "1|b.rs:12:c", "panic"},
      {"name of symbols only", "1|src/-+-:12:3", "panic"},
      {"dots only", "1|src/...:12:3", "panic"},
      {"empty", "", "panic"},
      {"five digit line cuts the name to 52", "1|" + long_name + ":12345:1", "panic:" + std::string(52, 'n') + ":12345"},
      {"one digit line cuts the name to 56", "1|" + long_name + ":7:1", "panic:" + std::string(56, 'n') + ":7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = panic_code(c.marker);
    EXPECT_EQ(code, c.expected);
    EXPECT_LE(code.size(), kPanicCodeMaxLength);
  }
  // 6 for "panic:", 52 for the name, 1 for the colon and 5 digits make 64. A one-digit line leaves
  // 56 for the name.
  EXPECT_EQ(panic_code("1|" + long_name + ":12345:1").size(), 64u);
}

}  // namespace
}  // namespace orvek::app
