#include "engine/spellings.h"

#include <gtest/gtest.h>

#include "engine/exchange_run.h"
#include "tests/support/temp_tree.h"

namespace tovr {
namespace {

const std::string kInstall = "file:///C:/Program%20Files/kelv/";

// Each text, with every other spelling of the install address made the address itself.
TEST(Spellings, EachSpellingMixedOrInsideLongerWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=file:///C:/Program Files/kelv/x", "a=file:///C:/Program%20Files/kelv/x"},
      {"file:///C:/Program%20files/KELV/", kInstall.c_str()},
      {"file:///c:/program%20files/kelv/", kInstall.c_str()},
      {"file:///C|/Program%20Files/kelv/", kInstall.c_str()},
      {"file://localhost/C:/Program%20Files/kelv/", kInstall.c_str()},
      {"FILE://LOCALHOST/c|/PROGRAM FILES/Kelv/", kInstall.c_str()},
      {"file:///C:/Program%20Files/%6belv/", kInstall.c_str()},
      {"file:///C:/%50rogram%20Files/kelv/", kInstall.c_str()},
      // The exact text stays as it is, beside a spelling made so.
      {"file:///C:/Program%20Files/kelv/ file:///C:/Program Files/kelv/",
       "file:///C:/Program%20Files/kelv/ file:///C:/Program%20Files/kelv/"},
      // Not the same location, or not a URL's start: left alone.
      {"myfile:///C:/Program Files/kelv/", "myfile:///C:/Program Files/kelv/"},
      {"file:///C:/Program%2520Files/kelv/", "file:///C:/Program%2520Files/kelv/"},
      {"file:///C:/Program%2FFiles/kelv/", "file:///C:/Program%2FFiles/kelv/"},
      {"file:///D:/Program Files/kelv/", "file:///D:/Program Files/kelv/"},
      {"file:///C:/Program Files/kelvin", "file:///C:/Program Files/kelvin"},
      {"file:///C:/Program  Files/kelv/", "file:///C:/Program  Files/kelv/"},
  };
  const Spellings spellings(kInstall);
  for (const auto& [text, expected] : cases) {
    std::string out;
    spellings.Normalize(text, out);
    EXPECT_EQ(out, expected) << text;
  }
}

TEST(Spellings, OnlyAWindowsPathIgnoresCase) {
  const Spellings unix_url("file:///srv/Kelv/");
  std::string out;
  EXPECT_EQ(unix_url.Normalize("file:///srv/kelv/ file://localhost/srv/Kelv/", out), 1u);
  EXPECT_EQ(out, "file:///srv/kelv/ file:///srv/Kelv/");
  const Spellings relative("../Program%20Files/");
  EXPECT_EQ(relative.Normalize("../Program Files/ ../program files/", out), 1u);
  EXPECT_EQ(out, "../Program%20Files/ ../program files/");
}

// A run replaces every spelling only when asked; the dry run and the real run agree.
TEST(Spellings, ARunReplacesOtherSpellingsOnlyWithAnySpelling) {
  testing::TempTree tree;
  const std::string page = "a=" + kInstall + "\r\nb=file:///c:/program files/kelv/\r\n";
  for (const bool any : {false, true}) {
    tree.Write("p.html", page);
    tree.Write("only.html", "b=FILE:///C|/Program%20Files/kelv/\r\n");
    ExchangeOptions options;
    options.AnySpelling = any;
    const testing::RunOutcome outcome =
        testing::RunRequest({tree.Root(), "*.html", kInstall, "../kelv/", true}, options);
    EXPECT_EQ(outcome.summary.FailureLines, 0);
    EXPECT_EQ(tree.Read("p.html"), any ? "a=../kelv/\r\nb=../kelv/\r\n"
                                       : "a=../kelv/\r\nb=file:///c:/program files/kelv/\r\n");
    EXPECT_EQ(tree.Read("only.html"), any ? "b=../kelv/\r\n" : "b=FILE:///C|/Program%20Files/kelv/\r\n");
  }
}

}  // namespace
}  // namespace tovr
