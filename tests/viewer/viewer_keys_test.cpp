// TavixViewer's key map: every key of the window's command table
// (kViewerCommands) is pressed here with real input and reaches its command;
// a key the table gains without a row here fails the first check.
#include "TavixCanvas/Command.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace {

namespace T = TavixCanvas;

void SavePicture(const std::string& path, guint32 rgba)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 24);
    gdk_pixbuf_fill(pixbuf, rgba);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

TEST(ViewerKeys, EachKeyReachesItsCommand)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    SavePicture(dir.File("first.png"), 0x3080c0ff);
    SavePicture(dir.File("second.png"), 0x20a040ff);
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("first.png")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() != T::MediaViewerState::Loading; },
                                      std::chrono::seconds(20)));

    // Each command's key as the table states it, the keys pressed for it, and
    // what the window shows once the command ran.
    const struct {
        const char* command;
        const char* accel;
        const char* combo;
        std::function<bool()> run;
    } keys[] = {
        {"open", "<Control>o", "Control_L+o",
         [&] {
             // The file dialog, answered with the other picture: shown.
             return T::Testing::WaitUntil([&] { return T::Testing::AnswerFileDialog(dir.File("second.png")); }) &&
                 T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("second.png"); });
         }},
    };
    std::set<std::pair<std::string, std::string>> table;
    for (const std::string& name : viewer.commands->Names()) {
        for (const std::string& accel : viewer.commands->GetAccels(name))
            table.emplace(name, accel);
    }
    std::set<std::pair<std::string, std::string>> pressed;
    for (const auto& key : keys)
        pressed.emplace(key.command, key.accel);
    EXPECT_EQ(table, pressed) << "every key of the window's table has its row here";

    for (const auto& key : keys) {
        tavix_test_ui::PressKeyCombo(key.combo);
        EXPECT_TRUE(key.run()) << key.combo << " for " << key.command;
        T::Testing::ProcessEvents();
    }
    viewer.window->Close();
    T::Testing::ProcessEvents();
}

} // namespace
