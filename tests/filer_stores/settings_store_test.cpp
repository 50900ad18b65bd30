// config.ini: where it lives, how it is read and what a save writes.
#include "FilerTestSupport.h"
#include "TavixFilerWindow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using filer_test::ConfigHome;
using TavixFiler::FilerColour;
using TavixFiler::TavixFilerSettings;

namespace {

// Each value here differs from what a default save writes (false, #FFFFFF, empty prompt), so a
// Load that resets a field instead of leaving it alone is caught by the tests that start from this
// object.
TavixFilerSettings NonDefault()
{
    TavixFilerSettings settings;
    settings.checkered = true;
    settings.colour = {10, 20, 30, 255};
    settings.promptApplication = "keep";
    return settings;
}

} // namespace

TEST(FilerSettings, ConfigFolderFollowsXdgThenHome)
{
    // An empty optional stands for an unset variable and "" for one that is set but empty; both
    // must lead to the same fallback, so the table needs a way to tell them apart.
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // An absolute XDG_CONFIG_HOME wins, then a non-empty HOME with /.config added. With neither,
    // the result is the relative path TavixFiler, which the system resolves against the working
    // directory.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/TavixFiler"},
        {"", "/home/u", "/home/u/.config/TavixFiler"}, // empty: not set
        {"relative/cfg", "/home/u", "/home/u/.config/TavixFiler"}, // relative: ignored
        {std::nullopt, "/home/u", "/home/u/.config/TavixFiler"},
        {std::nullopt, "", "TavixFiler"},
        {std::nullopt, std::nullopt, "TavixFiler"},
    };
    for (const Case& c : cases) {
        // Both variables are overridden in each round, so the environment of whoever runs the
        // tests cannot decide a row.
        tavix_test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        tavix_test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(TavixFilerSettings::GetConfigDirectory(), c.expected)
            << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
    }
}

// The last check is the one that matters to other code: CR, LF and vertical tab survive Trim, so a
// reader that has to cope with CRLF files cannot rely on it to remove the CR.
TEST(FilerSettings, TrimTakesOnlySpacesAndTabs)
{
    EXPECT_EQ(TavixFilerSettings::Trim(" \t a b \t "), "a b");
    EXPECT_EQ(TavixFilerSettings::Trim(" \t "), "");
    EXPECT_EQ(TavixFilerSettings::Trim("\r\nx\v"), "\r\nx\v");
}

// Each row loads one file over the NonDefault values. A line that is ignored therefore shows up as
// the old value, while a line that is accepted replaces just its own field.
TEST(FilerSettings, ReadingRules)
{
    struct Case {
        const char* name;
        std::string file;
        bool checkered;
        FilerColour colour;
        std::string prompt;
    };
    // Must stay equal to the colour set in NonDefault, because rows that expect a rejected or
    // absent colour compare against it.
    const FilerColour kept{10, 20, 30, 255};
    // Colours are read as three pairs of hex digits: 1a, 2B, 3c gives 26, 43, 60, and alpha is
    // 255. A malformed colour keeps the old one, whereas a checkered value outside true, 1 and yes
    // is not rejected but turns the flag off. Only the first = separates key from value, so
    // /opt/a=b/term arrives whole.
    const Case cases[] = {
        {"empty file keeps everything", "", true, kept, "keep"},
        {"comments only", "# a\n; b\n\n", true, kept, "keep"},
        {"defaults as written",
         "# TavixFiler Configuration\n\npreview.transparent.checkered = false\n"
         "preview.transparent.color = #FFFFFF\nextras.prompt.application = \n",
         false,
         {255, 255, 255, 255},
         ""},
        {"last line wins", "preview.transparent.checkered = yes\npreview.transparent.checkered = no\n", false, kept,
         "keep"},
        {"true", "preview.transparent.checkered = true", true, kept, "keep"},
        {"one", "preview.transparent.checkered=1", true, kept, "keep"},
        {"yes", "preview.transparent.checkered = yes", true, kept, "keep"},
        {"capitals read false", "preview.transparent.checkered = TRUE", false, kept, "keep"},
        {"empty value reads false", "preview.transparent.checkered =", false, kept, "keep"},
        {"keys are case-sensitive", "Preview.Transparent.Checkered = false", true, kept, "keep"},
        {"hex mixed case", "preview.transparent.color = 1a2B3c", true, {26, 43, 60, 255}, "keep"},
        {"hex after #", "preview.transparent.color = #1a2B3c", true, {26, 43, 60, 255}, "keep"},
        {"# and five digits", "preview.transparent.color = #1a2B3", true, kept, "keep"},
        {"seven digits without #", "preview.transparent.color = 1a2B3c4", true, kept, "keep"},
        {"not hex", "preview.transparent.color = #12345g", true, kept, "keep"},
        {"blank inside", "preview.transparent.color = 12 456", true, kept, "keep"},
        {"leading spaces, then #: a key, not a comment", "  #preview.transparent.checkered = false", true, kept,
         "keep"},
        {"# comment", "#preview.transparent.checkered = false", true, kept, "keep"},
        {"; comment", ";preview.transparent.checkered = false", true, kept, "keep"},
        {"no =", "preview.transparent.checkered false", true, kept, "keep"},
        {"tabs around key and value", "\tpreview.transparent.checkered\t=\tfalse\t", false, kept, "keep"},
        {"value keeps its =", "extras.prompt.application = /opt/a=b/term  ", true, kept, "/opt/a=b/term"},
        {"empty prompt value", "extras.prompt.application =", true, kept, ""},
        {"CRLF lines",
         "preview.transparent.checkered = false\r\npreview.transparent.color = #000000\r\n"
         "extras.prompt.application = xterm\r\n",
         false,
         {0, 0, 0, 255},
         "xterm"},
        {"last line without LF", "extras.prompt.application = /usr/bin/xterm", true, kept, "/usr/bin/xterm"},
        {"unknown keys ignored", "other = 1\n = 2\n", true, kept, "keep"},
    };
    for (const Case& c : cases) {
        // A new config home for each row keeps the file of one row from being read by the next.
        ConfigHome home;
        home.Write("config.ini", c.file);
        TavixFilerSettings settings = NonDefault();
        settings.Load();
        EXPECT_EQ(settings.checkered, c.checkered) << c.name;
        EXPECT_EQ(settings.colour, c.colour) << c.name;
        EXPECT_EQ(settings.promptApplication, c.prompt) << c.name;
    }
}

// On the first start there is no config.ini, and Load must then act as it does for an empty file.
TEST(FilerSettings, MissingFileLeavesValues)
{
    ConfigHome home;
    TavixFilerSettings settings = NonDefault();
    settings.Load();
    EXPECT_TRUE(settings.checkered);
    EXPECT_EQ(settings.colour, (FilerColour{10, 20, 30, 255}));
    EXPECT_EQ(settings.promptApplication, "keep");
}

TEST(FilerSettings, DefaultsWriteFiveLines)
{
    ConfigHome home;
    std::string error;
    ASSERT_TRUE(TavixFilerSettings{}.Save(&error)) << error;
    // The whole text is compared, including the blank after the last = sign, which is there even
    // when the prompt is empty. The value_or turns a missing file into a plain mismatch instead of
    // an exception.
    EXPECT_EQ(home.Read("config.ini").value_or(""),
              "# TavixFiler Configuration\n\n"
              "preview.transparent.checkered = false\n"
              "preview.transparent.color = #FFFFFF\n"
              "extras.prompt.application = \n");
}

TEST(FilerSettings, SaveRewritesAllKeysInOrderAndDropsAlpha)
{
    ConfigHome home;
    // The input has its keys in another order, an unknown key, and a lower-case colour without #.
    // The save below writes its own fixed layout, so other = x disappears and the colour comes
    // back as #1A2B3C.
    home.Write("config.ini", "extras.prompt.application = a b\nother = x\npreview.transparent.color = 1a2b3c\n");
    TavixFilerSettings settings;
    settings.Load();
    // The file format has six hex digits and no place for alpha, so this 7 is lost on saving and
    // the reload further down yields 255.
    settings.colour.a = 7;
    settings.checkered = true;
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(home.Read("config.ini").value_or(""),
              "# TavixFiler Configuration\n\n"
              "preview.transparent.checkered = true\n"
              "preview.transparent.color = #1A2B3C\n"
              "extras.prompt.application = a b\n");
    TavixFilerSettings again;
    again.Load();
    EXPECT_EQ(again.colour, (FilerColour{26, 43, 60, 255}));
    EXPECT_EQ(again.promptApplication, "a b");
}

TEST(FilerSettings, SaveCreatesOwnerOnlyFolders)
{
    tavix_test::TempDir root;
    // None of the three levels exists yet, so Save has to create deeper, config and TavixFiler
    // itself, and each one must get the private mode.
    tavix_test::ScopedEnv xdg("XDG_CONFIG_HOME", root.File("deeper/config"));
    // With an empty mask the folders get exactly the mode that Save asks for. A strict mask such
    // as 077 would turn even a 0777 request into 0700 and hide a wrong mode.
    const mode_t old = ::umask(0);
    // The result is kept and checked only after the mask is restored, since a failing ASSERT
    // returns at once and would leave the empty mask to the tests that follow.
    const bool saved = TavixFilerSettings{}.Save();
    ::umask(old);
    ASSERT_TRUE(saved);
    for (const char* folder : {"deeper", "deeper/config", "deeper/config/TavixFiler"}) {
        struct stat st { };
        ASSERT_EQ(::stat(root.File(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

TEST(FilerSettings, SaveReportsAFolderThatCannotBeMade)
{
    tavix_test::TempDir root;
    const std::string file = root.Write("plain-file", "x");
    // A plain file in the place of a folder stops the creation for root as well, which a
    // permission bit would not do.
    tavix_test::ScopedEnv xdg("XDG_CONFIG_HOME", file);
    std::string error;
    EXPECT_FALSE(TavixFilerSettings{}.Save(&error));
    EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
    // The obstacle must not be removed or overwritten to make room for the folder.
    EXPECT_EQ(tavix_test::ReadFile(file).value_or(""), "x");
}

TEST(FilerSettings, PromptWithALineBreakIsNotWritten)
{
    // The break would end the value early and let the rest read as a key of its own.
    ConfigHome home;
    TavixFilerSettings settings;
    // This first save gives the later comparison a known text to hold against.
    ASSERT_TRUE(settings.Save());
    const std::string before = home.Read("config.ini").value_or("");
    settings.promptApplication = "/tmp/x\npreview.transparent.checkered = true";
    std::string error;
    EXPECT_FALSE(settings.Save(&error));
    EXPECT_FALSE(error.empty());
    // The text can be compared as a whole because only the prompt was changed; other changed
    // values would have been written despite the refusal.
    EXPECT_EQ(home.Read("config.ini").value_or(""), before);
}

// A false result from Save does not mean that nothing was written: with a refused prompt the other
// keys still reach the file, next to the prompt that was saved before.
TEST(FilerSettings, ARefusedPromptDoesNotHoldBackTheOtherValues)
{
    ConfigHome home;
    TavixFilerSettings settings;
    settings.promptApplication = "/usr/bin/saved-term";
    ASSERT_TRUE(settings.Save());

    // The refused prompt keeps its saved value; the colour changed with it is saved.
    settings.promptApplication = "/usr/bin/xterm\n";
    settings.checkered = true;
    settings.colour = {0x12, 0x34, 0x56, 255};
    std::string error;
    EXPECT_FALSE(settings.Save(&error));
    EXPECT_NE(error.find("line break"), std::string::npos) << error;
    // Reading through a separate object shows what is in the file, not what the saving object
    // still holds in memory.
    TavixFilerSettings loaded;
    loaded.Load();
    EXPECT_TRUE(loaded.checkered);
    EXPECT_EQ(loaded.colour, (TavixFiler::FilerColour{0x12, 0x34, 0x56, 255}));
    EXPECT_EQ(loaded.promptApplication, "/usr/bin/saved-term");

    // Once the value is mended, saving works again.
    settings.promptApplication = "/usr/bin/xterm";
    EXPECT_TRUE(settings.Save());
    loaded.Load();
    EXPECT_EQ(loaded.promptApplication, "/usr/bin/xterm");
}
