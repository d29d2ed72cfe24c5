/*
 * Checks that the settings, language, database and device paths all follow from the executable
 * name set last.
 */
#include <gtest/gtest.h>

#include "uGXServerConstants.h"

TEST(FileLocations, NamesBesideTheProgram) {
  const QString saved = GetExeFileName();
  SetExeFileName("/opt/gx/gxserver.exe");
  EXPECT_EQ(GetExeBaseName(), "gxserver");
  EXPECT_EQ(GetConfigFolder(), "/opt/gx/DevConf/gxserver/");
  EXPECT_EQ(GetSettingsFileName(), "/opt/gx/DevConf/gxserver/gxserver.cfg");
  EXPECT_EQ(GetLanguageFileName(), "/opt/gx/DevConf/gxserver/gxserver.lng");
  EXPECT_EQ(GetMasterDBFileName(), "/opt/gx/DevConf/gxserver/gxdevices.db");
  EXPECT_EQ(GetDevicesFolder(), "/opt/gx/DevConf/gxserver/gxdevices/");
  // Only the last extension is cut, so one ".exe" stays.
  SetExeFileName("/opt/gx/gxserver.exe.exe");
  EXPECT_EQ(GetExeBaseName(), "gxserver.exe");
  SetExeFileName("/usr/local/bin/gxserver");
  EXPECT_EQ(GetConfigFolder(), "/usr/local/bin/DevConf/gxserver/");
  // Reached even after a failed check, since EXPECT_EQ does not return; later tests get the
  // earlier name back.
  SetExeFileName(saved);
}
