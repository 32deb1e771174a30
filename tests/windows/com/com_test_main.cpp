// The COM tests run in one single-threaded apartment, as the program does,
// against a stand-in store of their own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "groupware/com_backend.h"
#include "tests/windows/com/child_process.h"
#include "tests/windows/com/com_test_support.h"
#include "tests/windows/com/server_pins.h"

namespace quenlow::comtest {

std::string& StandinHome() {
  static std::string home;
  return home;
}

}  // namespace quenlow::comtest

int main(int argc, char** argv) {
  // Started again by a test to play a part of its own.
  if (int status = quenlow::comtest::RunChildRole(); status >= 0) return status;
  testing::InitGoogleTest(&argc, argv);
  quenlow::gw::ComApartment apartment;
  if (!apartment.ok()) {
    std::fprintf(stderr, "CoInitializeEx failed: 0x%08lX\n",
                 static_cast<unsigned long>(apartment.result()));
    return 2;
  }
  // A store nobody else uses, unless the caller chose one; death-test
  // children inherit the parent's through the environment.
  std::string home;
  bool own_home = false;
  if (const char* given = std::getenv("ZENMOOR_STANDIN_HOME"); given && *given) {
    home = given;
  } else {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec) /
               ("quenlow-com-tests-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    home = dir.string();
    own_home = true;
    _putenv_s("ZENMOOR_STANDIN_HOME", home.c_str());
  }
  quenlow::comtest::StandinHome() = home;
  _putenv_s("ZENMOOR_STANDIN_FAULTS", "");
  _putenv_s("ZENMOOR_STANDIN_STORE", "");
  int result;
  {
    quenlow::comtest::ServerPins pins;
    result = RUN_ALL_TESTS();
  }
  if (own_home) {
    // Best effort: the stand-in may still hold its log open until exit.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return result;
}
