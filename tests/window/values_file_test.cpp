// The values file's text: read as QSettings read it, so that the files of earlier versions load,
// and written as QSettings writes it, byte for byte. Qt's own QSettings is the reference on both
// sides.
#include "window/values_file.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QVariant>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "window/qt/frm_tovr_window.h"

namespace tovr {

void PrintTo(const FormValues& values, std::ostream* out) {
  *out << "{";
  for (const std::string& text : values.Texts) *out << ::testing::PrintToString(text) << ", ";
  *out << "Option1 " << values.Option1 << ", Check1 " << values.Check1 << ", Check2 "
       << values.Check2 << ", Check3 " << values.Check3 << "}";
}

namespace {

using ::tovr::testing::ReadBytes;
using ::tovr::testing::TempTree;

FormValues With(std::vector<std::string> texts, int option1 = 0, bool check1 = true,
                bool check2 = FormValues().Check2, bool check3 = false) {
  FormValues values;
  for (std::size_t box = 0; box < texts.size(); ++box) values.Texts[box] = texts[box];
  values.Option1 = option1;
  values.Check1 = check1;
  values.Check2 = check2;
  values.Check3 = check3;
  return values;
}

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Each text, what it holds, and what QSettings makes of it: the texts it gives for the four keys
// (a value that is no text counts as none), and whether the window, asking as it did, found values
// in it at all. Check boxes and the option are held to their own kind more strictly than QSettings
// did: "yes" or "2" leave the default, where QSettings would have guessed.
TEST(ValuesFileTest, ReadsEachTextAsQSettingsDid) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<FormValues> values;
  };
  const std::vector<Case> cases = {
      {"as QSettings writes them",
       "[General]\nCheck1=false\nCheck2=true\nCheck3=true\nOption1=1\nText1=/srv/www\nText2=a\n"
       "Text3=b\nText4=*.html\n",
       With({"/srv/www", "a", "b", "*.html"}, 1, false, true, true)},
      {"before any section, in any order, spaced and with line ends of two characters",
       " Option1 = 01 \r\n\tText1\t=\t/srv/www  \r\n", With({"/srv/www"}, 1)},
      {"quoted, so that spaces and separators stay", "[General]\nText1=\" a;b,c=d \" \n",
       With({" a;b,c=d "})},
      {"pieces quoted apart, and one over two lines",
       "[General]\nText1=\"a\" \"b\" c\nText2=\"x\ny\"\n", With({"abc", "x\ny"})},
      {"escapes", "[General]\nText1=t\\tb\\\\ \\\"q\\\" \\x1\\x31 \\101\\? \\x263a\\z\n",
       With({"t\tb\\ \"q\" \0011 A? \xE2\x98\xBA"})},
      {"a value continued on the next line", "[General]\nText1=a\\\n  b\nText2=c\n",
       With({"a  b", "c"})},
      {"spaces kept before an escape, dropped after", "[General]\nText1=a \\t \n", With({"a \t"})},
      {"UTF-8 as it is", "[General]\nText1=\xC3\xBC \xE6\x97\xA5 \xF0\x9F\x8E\x89\n",
       With({"\xC3\xBC \xE6\x97\xA5 \xF0\x9F\x8E\x89"})},
      {"a doubled @, and typed values",
       "[General]\nText1=@@at\nText2=@String(ab)\nText3=@ByteArray(x)\nText4=@Invalid()\n",
       With({"@at", "ab"})},
      {"an @ that types nothing", "[General]\nText1=@\nText2=@Other(x)\nText3=@String(x\n",
       With({"@", "@Other(x)", "@String(x"})},
      {"comments", "; values\n[General]\n  ; more\nText1=x ; said after\nText2=\"a;b\"\n",
       With({"x", "a;b"})},
      {"the later of two", "[General]\nText1=first\nText1=second\n", With({"second"})},
      {"other sections are not the window's",
       "[Other]\nText2=y\n[general]\nText1=x\n[%General]\nText3=z\n", With({"x"})},
      {"values of the wrong kind keep their defaults",
       "[General]\nText1=x\nText2=a, b\nOption1=2\nCheck1=0\nCheck2=yes\nCheck3=@Rect(1 2 3 4)\n",
       With({"x"})},
      {"no Text1", "[General]\nText2=y\n", std::nullopt},
      {"Text1 in another section only", "[Other]\nText1=x\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"lines of no key, passed over (a comment cuts the second short)",
       "[General]\nText1=x\nnot a key\nText2 ; =y\n", With({"x"})},
      {"damaged: a section not closed", "[General\nText1=x\n", std::nullopt},
  };
  TempTree tree;
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FormValues> values = ParseValuesFile(c.text);
    EXPECT_EQ(values, c.values);

    // A file of its own each: QSettings keeps what it read of a file for the process's life, and
    // may not see a file of the same size written within the same tick as changed.
    const std::string name = "case" + std::to_string(++count) + ".ini";
    tree.Write(name, c.text);
    QSettings settings(QString::fromLocal8Bit(tree.Path(name)), QSettings::IniFormat);
    // Asked in the order the window asked: QSettings finds a damaged line only once it reads the
    // section.
    EXPECT_EQ(settings.status() == QSettings::NoError && settings.contains(QStringLiteral("Text1")),
              values.has_value());
    if (!values) continue;
    for (int box = 0; box < 4; ++box) {
      const QVariant value = settings.value(QStringLiteral("Text%1").arg(box + 1));
      const std::string text =
          value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
      EXPECT_EQ(values->Texts[box], text) << "Text" << box + 1;
    }
  }
}

// Awkward texts written by QSettings and by ValuesFileText give the same bytes, and those bytes
// give the same values back.
TEST(ValuesFileTest, WritesTheTextQSettingsWritesAndReadsItBack) {
  const std::vector<FormValues> cases = {
      With({"", "plain", " lead", "trail "}, 0, true, false, false),
      With({"a,b", "a;b", "k=v", "\"quoted\""}, 1, false, true, true),
      With({"back\\slash\\", "tab\there\nline\rend", "\0011f\037a",
            "\xC3\xBC\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89"}),
      With({"@at", "@@two", "@String(x)", std::string("nul\0001b", 6)}),
      With({"; not a comment", "[General]", " both ", "\\x41 \x7F"}),
  };
  TempTree tree;
  int count = 0;
  for (const FormValues& values : cases) {
    SCOPED_TRACE(::testing::PrintToString(values));
    const std::string name = "case" + std::to_string(++count) + ".ini";
    const QString file = QString::fromLocal8Bit(tree.Path(name));
    {
      QSettings settings(file, QSettings::IniFormat);
      for (int box = 0; box < 4; ++box)
        settings.setValue(QStringLiteral("Text%1").arg(box + 1), Utf8(values.Texts[box]));
      settings.setValue(QStringLiteral("Option1"), values.Option1);
      settings.setValue(QStringLiteral("Check1"), values.Check1);
      settings.setValue(QStringLiteral("Check2"), values.Check2);
      settings.setValue(QStringLiteral("Check3"), values.Check3);
    }
    const std::string written = ReadBytes(tree.Path(name));
    EXPECT_EQ(ValuesFileText(values), written);
    EXPECT_EQ(ParseValuesFile(written), values);
  }
}

// The window looks for its values where QSettings kept them.
TEST(ValuesFileTest, IsWhereQSettingsKeptIt) {
  EXPECT_EQ(FrmTovrWindow::DefaultValuesFile(),
            QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tovr"),
                      QStringLiteral("tovr"))
                .fileName());
}

}  // namespace
}  // namespace tovr
