// The older bridge with a settings file that other users can write: the
// programs it starts (the scheduler at its start, the GUI from the tray) run
// in the bridge's own directory, not in the one the file names.
#include "tests/brevlin/program/main_window_fixture.h"

namespace brevlin::testing {
namespace {

TEST(UntrustedSettings, TheProgramsStartedRunInTheWorkingDirectoryOnlyWhenOnlyTheUserCanWriteTheSettings) {
  for (const bool othersCanWrite : {false, true}) {
    SCOPED_TRACE(othersCanWrite ? "others can write the settings" : "only the user can");
    MainWindowRig rig;
    if (othersCanWrite) rig.settings.othersCanWrite = "other users can write it (mode 0666)";
    rig.SetSetting("WorkingDirectory", "/data/");
    rig.Start("NO BANNER");
    rig.window->ProcessMenuMessage(kMenuLaunch, 0);
    const auto started = rig.programs.started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, "ZAVEZERAR.EXE");
    EXPECT_EQ(started[1].program, "Hestara.exe");
    for (const auto& s : started) EXPECT_EQ(s.workingDirectory, othersCanWrite ? "" : "/data/") << s.program;
  }
}

}  // namespace
}  // namespace brevlin::testing
