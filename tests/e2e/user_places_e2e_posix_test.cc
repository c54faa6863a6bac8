// Where the settings file and the default log live: a portable copy keeps them
// beside the binary, an installed one in the user's own folders. (A normal user
// running an installed copy is tested by tests/install/installed_user_test.sh.)
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

const char kFreshIni[] = "[COMMON]\r\nVersion=Halvoria (VORDAN) Ver. 2.0c\r\n";

TEST(UserPlacesE2eTest, EachPlaceGetsBothFilesAndNoOtherIsTouched) {
  struct Case {
    const char* name;
    bool portable;       // a settings file beside the binary before the run
    const char* config;  // XDG_CONFIG_HOME relative to the sandbox, or nullptr
    const char* state;   // XDG_STATE_HOME relative to the sandbox, or nullptr
    std::string ini, log;
  };
  const Case cases[] = {
      {"per-user defaults", false, nullptr, nullptr, "home/.config/kelmot/kelmot.ini",
       "home/.local/state/kelmot/vordan.log"},
      {"XDG folders", false, "cfg", "st", "cfg/kelmot/kelmot.ini", "st/kelmot/vordan.log"},
      {"portable copy", true, "cfg", "st", "bin/kelmot.ini", "bin/vordan.log"},
  };
  for (const Case& c : cases) {
    KelmotSandbox box;
    if (c.portable) WriteFile(box.PortableIniPath(), "");
    if (c.config != nullptr) box.SetEnv("XDG_CONFIG_HOME", box.Path(c.config).c_str());
    if (c.state != nullptr) box.SetEnv("XDG_STATE_HOME", box.Path(c.state).c_str());
    WriteFile(box.Path("src/a.txt"), "a");
    MakeDir(box.Path("dst"));
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));

    // Without /l the settings file is made (with its folder) but no log.
    RunResult r = box.Run({"b", "set.kvt"});
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(ReadFile(box.Path(c.ini)), kFreshIni) << c.name;
    if (!c.portable) {
      // Folders the program makes for itself are the user's alone.
      EXPECT_EQ(FileMode(box.Path(c.ini.substr(0, c.ini.rfind('/')))), 0700u) << c.name;
    }
    EXPECT_FALSE(Exists(box.Path(c.log))) << c.name;

    r = box.Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("New log name"), std::string::npos) << c.name << "\n" << r.out;
    if (!c.portable) {
      EXPECT_EQ(FileMode(box.Path(c.log.substr(0, c.log.rfind('/')))), 0700u) << c.name;
    }
    EXPECT_NE(ReadFile(box.Path(c.log)).find("begin Halvoria (VORDAN) Ver. 2.0c"),
              std::string::npos)
        << c.name;
    EXPECT_NE(ReadFile(box.Path(c.ini)).find("log=" + box.Path(c.log) + "\r\n"), std::string::npos)
        << c.name;
    // The other places stay empty.
    if (!c.portable) {
      EXPECT_FALSE(Exists(box.PortableIniPath())) << c.name;
      EXPECT_FALSE(Exists(box.PortableLogPath())) << c.name;
    }
    if (c.config != nullptr) {
      EXPECT_FALSE(Exists(box.Path("home/.config"))) << c.name;
    }
    if (c.state != nullptr) {
      EXPECT_FALSE(Exists(box.Path("home/.local"))) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelmot::test
