// TavixSocial in the theme's light and dark variants: every text of the main
// window and of the account dialog stands out from what is drawn behind it.
// Screenshots: <build>/screenshots/social_theme_*.png.
#include "SocialTestData.h"
#include "SocialUiFixture.h"

#include "TavixSocialAccountWizard.h"
#include "tavix_test_ui/Looks.h"

#include <gtk/gtk.h>

namespace social_ui {
namespace {

class SocialTheme : public SocialUi {
protected:
    // A window with accounts, a draft over one network's limit, history and a
    // scheduled post: every kind of text the window shows.
    void StartFilled()
    {
        const Account blue = AddBluesky();
        const Account masto = AddMastodon();
        TavixSocial::HistoryEntry posted;
        posted.accountId = masto.id;
        posted.text = "Yesterday's post made it";
        posted.succeeded = true;
        ASSERT_TRUE(app->store.AddHistory(posted).ok);
        TavixSocial::HistoryEntry failed;
        failed.accountId = blue.id;
        failed.text = "lost";
        failed.error = "rate limited";
        ASSERT_TRUE(app->store.AddHistory(failed).ok);
        Start();
        std::string text;
        while (text.size() < 320)
            text += "Words past three hundred characters. ";
        TypePost(text);
    }

    // Saves the window, checks its texts; returns the picture's path.
    std::string ShotAndCheck(T::TavixCanvasWindowBase& target, const std::string& name)
    {
        TT::WaitForLayout(target);
        const std::string png = Screenshot(name);
        EXPECT_TRUE(SavePicture(target, name));
        const auto low = tavix_test_ui::LowContrastTexts(target.GetGtkWindow(), png);
        EXPECT_TRUE(low.empty()) << name << ":\n" << tavix_test_ui::JoinLines(low);
        return png;
    }
};

TEST_F(SocialTheme, TheMainWindowReadsInBothVariants)
{
    StartFilled();
    const std::string light = ShotAndCheck(*window, "social_theme_light.png");
    tavix_test_ui::DarkTheme dark;
    const std::string png = ShotAndCheck(*window, "social_theme_dark.png");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
    EXPECT_GT(tavix_test_ui::NearWhiteShare(light), 0.3) << light;
}

// Two posts of one account due at one time, and an image: each chip says which
// post it is, to the eye and to a screen reader, and its remove mark stands
// out from the chip in both variants.
TEST_F(SocialTheme, ChipsSayWhichPostTheyAreAndTheirRemoveMarksShow)
{
    const Account account = AddMastodon();
    Start();
    TavixSocial::OutboxEntry first = DueEntry(account, "First light over the harbour this morning");
    first.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) + 7200;
    TavixSocial::OutboxEntry second = first;
    second.draft.text = "Second\nthoughts";
    TavixSocial::OutboxEntry picture = first;
    picture.draft.text.clear();
    picture.draft.media.push_back({dir.Write("harbour.png", "png"), "", ""});
    for (TavixSocial::OutboxEntry* entry : {&first, &second, &picture})
        ASSERT_TRUE(app->store.EnqueuePost(*entry).ok);
    app->RefreshScheduled();
    app->view.AddMedia(dir.Write("holiday-photo.jpg", "jpg"));

    const auto chips = ScheduledChips();
    ASSERT_EQ(chips.size(), 3u);
    const std::string when = chips[0].substr(0, chips[0].find(" · “"));
    EXPECT_EQ(chips[0], when + " · “First light over…”");
    EXPECT_EQ(chips[1], when + " · “Second thoughts”");
    EXPECT_EQ(chips[2], when + " · harbour.png");
    std::vector<std::string> removeNames;
    for (const char* id : {"cvSched0", "cvSched1", "cvSched2", "cvMedia0"}) {
        auto chip = Find<T::TavixCanvasChip>(id);
        ASSERT_TRUE(chip) << id;
        GList* children = gtk_container_get_children(GTK_CONTAINER(chip->GetWidget()));
        for (GList* c = children; c; c = c->next) {
            if (GTK_IS_BUTTON(c->data))
                removeNames.push_back(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(c->data))));
        }
        g_list_free(children);
    }
    EXPECT_EQ(removeNames,
              (std::vector<std::string>{"Remove " + chips[0], "Remove " + chips[1], "Remove " + chips[2],
                                        "Remove holiday-photo.jpg"}));

    // The marks are texts ("×") of the window: each keeps 4.5 : 1 on its chip.
    ShotAndCheck(*window, "social_theme_chips_light.png");
    tavix_test_ui::DarkTheme dark;
    const std::string png = ShotAndCheck(*window, "social_theme_chips_dark.png");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
}

TEST_F(SocialTheme, TheAccountDialogOpenedInTheDarkVariantReads)
{
    tavix_test_ui::DarkTheme dark;
    Start();
    TavixSocial::AccountWizard wizard;
    wizard.Show(window.get(), [](const TavixSocial::WizardInput&) {});
    auto dialog = WaitForDialog("Add social account");
    ASSERT_TRUE(dialog);
    const std::string png = ShotAndCheck(*dialog->GetDialogWindow(), "social_theme_dark_account.png");
    EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
    dialog->GetDialogWindow()->Close();
}

} // namespace
} // namespace social_ui

namespace social_ui {
namespace {

TEST_F(SocialTheme, EveryControlHasANameAndTheFieldsTheirLabels)
{
    AddMastodon();
    Start();
    GtkWidget* main = window->GetGtkWindow();
    auto unnamed = tavix_test_ui::UnnamedInteractive(main);
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed)
                                 << tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(main), 8);
    auto compose = Find<T::TavixCanvasTextArea>("cvText");
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->GetAccessibleName(), "What's happening?");

    TavixSocial::AccountWizard wizard;
    wizard.Show(window.get(), [](const TavixSocial::WizardInput&) {});
    auto dialog = WaitForDialog("Add social account");
    ASSERT_TRUE(dialog);
    GtkWidget* box = dialog->GetDialogWindow()->GetGtkWindow();
    unnamed = tavix_test_ui::UnnamedInteractive(box);
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed)
                                 << tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(box), 8);
    const auto field = [&](const char* id) { return TT::FindElement(*dialog->GetDialogWindow(), id); };
    ASSERT_TRUE(field("swNetwork") && field("swServer") && field("swSecret"));
    EXPECT_EQ(field("swNetwork")->GetAccessibleName(), "Network");
    EXPECT_EQ(field("swServer")->GetAccessibleName(), "Instance");
    EXPECT_EQ(field("swSecret")->GetAccessibleName(), "Access token");
    // Another network relabels the fields, and renames them with their labels.
    auto network = std::dynamic_pointer_cast<T::TavixCanvasDropdown>(field("swNetwork"));
    ASSERT_TRUE(network);
    network->SetSelectedIndex(1, true);
    TT::ProcessEvents();
    const auto label = std::dynamic_pointer_cast<T::TavixCanvasLabel>(field("swIdentifierLabel"));
    ASSERT_TRUE(label);
    EXPECT_NE(label->GetText(), "(not used)");
    EXPECT_EQ(field("swIdentifier")->GetAccessibleName(), label->GetText());
    dialog->GetDialogWindow()->Close();

    // The dialog that schedules a post.
    TypePost("Later please");
    ClickOn("cvPostLater");
    auto later = WaitForDialog("Post later");
    ASSERT_TRUE(later);
    box = later->GetDialogWindow()->GetGtkWindow();
    unnamed = tavix_test_ui::UnnamedInteractive(box);
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed)
                                 << tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(box), 8);
    later->GetDialogWindow()->Close();
}

} // namespace
} // namespace social_ui
