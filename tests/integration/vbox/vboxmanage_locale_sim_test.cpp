// VBoxManage's language: the stand-in speaks Russian, as VirtualBox does, when its locale
// asks for it. The product asks for English on every call (LC_ALL); where VirtualBox does
// not listen (a user's LanguageId, a Russian Windows) the status names have to do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/vbox_sim_cli.hpp"
#include "vbox/failure_classifiers.hpp"
#include "vbox/vboxmanage.hpp"

namespace pelira {
namespace {

using testing::kSim;

class VBoxManageLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kSim)) << kSim << " is missing: build vbox-sim first";
    env.set("VBOXSIM_HOME", home.str());
  }

  testing::TempDir home;
  testing::EnvGuard env;
  std::unique_ptr<ProcessRunner> runner = makeHostProcessRunner();
};

// Whatever this machine's locale, the tool answers the product in English: a test that
// fails once the product stops asking for it.
TEST_F(VBoxManageLocaleTest, EveryCallAsksForEnglish) {
  env.unset("LC_ALL");
  env.set("LC_MESSAGES", "ru_RU.UTF-8");
  env.set("LANG", "ru_RU.UTF-8");
  const VBoxManage tool(*runner, kSim);

  VBoxResult missing = tool.run({"showvminfo", "nope", "--machinereadable"}, Output::all());

  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.text.find("Could not find a registered machine named 'nope'"),
            std::string::npos)
      << missing.text;
  EXPECT_TRUE(isVmNotFoundError(missing.failureText()));
}

// A VirtualBox that answers in Russian whatever it is asked (its LanguageId property set):
// the failures are still told apart, by the names it never translates.
TEST_F(VBoxManageLocaleTest, ARussianAnswerIsReadByItsStatusName) {
  const std::string russian = home.file("VBoxManage-ru");
  testing::writeFile(russian, "#!/bin/sh\nunset LC_ALL LC_MESSAGES\nLANG=ru_RU.UTF-8 exec '" +
                                  kSim + "' \"$@\"\n");
  ::chmod(russian.c_str(), 0755);
  const VBoxManage tool(*runner, russian);

  VBoxResult missing = tool.run({"showvminfo", "nope", "--machinereadable"}, Output::all());

  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.text.find("Не удалось найти зарегистрированную машину"), std::string::npos)
      << missing.text;
  EXPECT_TRUE(isVmNotFoundError(missing.failureText()));
  EXPECT_FALSE(isVmLockedError(missing.failureText()));
}

}  // namespace
}  // namespace pelira
