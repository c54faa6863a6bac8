// Where the settings file and the default log live on Windows: a portable copy
// (kelmot.ini beside the program) keeps them beside the program, an installed
// one in %APPDATA%\KELMOT, so that a copy in Program Files runs for a user who
// cannot write there.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

TEST(UserPlacesE2eTest, AnInstalledCopyKeepsItsFilesInTheApplicationData) {
  struct Case {
    const char* name;
    bool portable;
    std::string ini, log;  // relative to the sandbox
  };
  const Case cases[] = {
      {"installed copy", false, "appdata/KELMOT/kelmot.ini", "appdata/KELMOT/vordan.log"},
      {"portable copy", true, "bin/kelmot.ini", "bin/vordan.log"},
  };
  for (const Case& c : cases) {
    KelmotSandbox box;
    if (c.portable) WriteFile(box.PortableIniPath(), "");
    WriteFile(box.Path("src/a.txt"), "a");
    MakeDir(box.Path("dst"));
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));

    RunResult r = box.Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("New log name"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(ReadFile(box.Path(c.ini)).find("log=" + box.Path(c.log) + "\r\n"), std::string::npos)
        << c.name;
    EXPECT_NE(ReadFile(box.Path(c.log)).find("begin Halvoria (VORDAN) Ver. 2.0c"),
              std::string::npos)
        << c.name;
    // The other place stays empty.
    const std::string other_ini = c.portable ? "appdata/KELMOT/kelmot.ini" : "bin/kelmot.ini";
    const std::string other_log = c.portable ? "appdata/KELMOT/vordan.log" : "bin/vordan.log";
    EXPECT_FALSE(Exists(box.Path(other_ini))) << c.name;
    EXPECT_FALSE(Exists(box.Path(other_log))) << c.name;
  }
}

}  // namespace
}  // namespace kelmot::test
