// `zelkor auth logout`: the real executable, its settings in a temporary folder.
#include "commands/device_login/login_test_support.hpp"

#include <gtest/gtest.h>

using namespace zelkor_test;

TEST(Logout, RemovesOnlyTheStoredKey)
{
  LoginHome home;
  // No scripted service is started, so logout has to succeed without one.
  const auto env = home.env("http://127.0.0.1:9");
  home.write_settings(
    "# mine\napi_url: https://api.example.test\napi_key: zk_old # from login\nteam: blue\n");
  const auto removed = run_zelkor({ "auth", "logout" }, { .environment = env });
  EXPECT_EQ(removed.exit_status, 0) << removed.err;
  EXPECT_EQ(removed.out, "  ✓ Removed the API key from " + home.config_file().string() + "\n");
  // The comment behind the key goes with its line; the other lines keep their text and order.
  EXPECT_EQ(read_text(home.config_file()), "# mine\napi_url: https://api.example.test\nteam: blue\n");

  // Again, and without any settings file: nothing to remove, nothing written.
  const auto again = run_zelkor({ "auth", "logout" }, { .environment = env });
  EXPECT_EQ(again.exit_status, 0);
  EXPECT_EQ(again.out,
            "  ✓ No API key is stored in " + home.config_file().string() + "; nothing to remove.\n");
  EXPECT_EQ(read_text(home.config_file()), "# mine\napi_url: https://api.example.test\nteam: blue\n");
  std::filesystem::remove(home.config_file());
  // A missing settings file counts as success too, and the next check makes sure that logout
  // doesn't create one.
  EXPECT_EQ(run_zelkor({ "auth", "logout" }, { .environment = env }).exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

TEST(Logout, SaysThatAKeyFromTheEnvironmentStaysInUse)
{
  LoginHome home;
  home.write_settings("api_key: zk_old\n");
  // The key is in both places. Logout can only remove the stored one, so the output has to warn
  // that the variable still applies.
  const auto result =
    run_zelkor({ "auth", "logout" },
               { .environment = with(home.env("http://127.0.0.1:9"), { { "ZELKOR_API_KEY", "zk_ci" } }) });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "  ✓ Removed the API key from " + home.config_file().string() +
              "\n  ⚠ ZELKOR_API_KEY is still set here: commands run with it keep using that key.\n");
  // The warning names the variable but must not print its value.
  EXPECT_EQ(result.out.find("zk_ci"), std::string::npos);
  // The key was the only line, so the file is left empty rather than deleted.
  EXPECT_EQ(read_text(home.config_file()), "");
}
