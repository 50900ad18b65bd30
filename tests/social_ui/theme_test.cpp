// TavixSocial in the theme's light and dark variants: every text of the main
// window and of the account dialog stands out from what is drawn behind it.
// Screenshots: <build>/screenshots/social_theme_*.png.
#include "SocialTestData.h"
#include "SocialUiFixture.h"

#include "TavixSocialAccountWizard.h"
#include "tavix_test_ui/Looks.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace social_ui {
namespace {

// Draws TavixSocial's windows into PNG files and measures the colours in them, next to checks of
// the names the controls give to assistive tools. The tests fill the store or the view, start the
// app through the base fixture, and save a picture once the layout has settled. Whole windows go
// through ShotAndCheck; the focus ring and the placeholders are measured pixel by pixel with
// Pixels, InWindow, MostCommon and Contrast. A dark pass lasts as long as its DarkTheme object, so
// that object has to exist before the picture is taken.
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
        // The phrase has 37 characters, so the loop stops after nine rounds at 333: more than
        // Bluesky's 300, but less than Mastodon's default 500.
        while (text.size() < 320)
            text += "Words past three hundred characters. ";
        TypePost(text);
    }

    // Owns one reference to the picture, which is why copying is deleted: two owners would release
    // it twice. A file that can't be loaded leaves the pointer null, and Has is then false
    // everywhere.
    struct Pixels {
        GdkPixbuf* pixbuf = nullptr;
        explicit Pixels(const std::string& png) : pixbuf(gdk_pixbuf_new_from_file(png.c_str(), nullptr)) { }
        ~Pixels()
        {
            if (pixbuf)
                g_object_unref(pixbuf);
        }
        Pixels(const Pixels&) = delete;
        Pixels& operator=(const Pixels&) = delete;
        bool Has(int x, int y) const
        {
            return pixbuf && x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(pixbuf) && y < gdk_pixbuf_get_height(pixbuf);
        }
        // 0xRRGGBB
        unsigned At(int x, int y) const
        {
            // Rows may be padded, so the step from row to row is the rowstride and not width times
            // channels. With a rowstride of 400 and 4 channels, the point (2, 1) starts at byte
            // 408. An alpha byte, if there is one, is skipped.
            const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                x * gdk_pixbuf_get_n_channels(pixbuf);
            return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
        }
    };

    // Relative luminance as WCAG defines it, from 0 for black to 1 for white. Pure red, 0xff0000,
    // gives 0.2126.
    static double Luminance(unsigned rgb)
    {
        double sum = 0;
        const double weights[] = {0.2126, 0.7152, 0.0722};
        for (int i = 0; i < 3; ++i) {
            // Shifts by 16, 8 and 0 take red, green and blue in turn, in the order of the weights.
            const double c = ((rgb >> (16 - 8 * i)) & 0xff) / 255.0;
            sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return sum;
    }

    // The order of the arguments doesn't matter, since the lighter colour always goes on top.
    // Equal colours give 1, and black against white gives 1.05 / 0.05 = 21.
    static double Contrast(unsigned a, unsigned b)
    {
        const double la = Luminance(a);
        const double lb = Luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // The map must not be empty, as the end iterator would be dereferenced; callers assert that
    // first. On a tie the lowest colour value wins, because the map is sorted and max_element
    // keeps the first of equals.
    static unsigned MostCommon(const std::map<unsigned, int>& counts)
    {
        return std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }

    // Where `widget` is in its top-level window.
    static Rect InWindow(GtkWidget* widget)
    {
        int x = 0;
        int y = 0;
        // Callers use the result as pixel positions in the saved picture, so one window unit has
        // to match one pixel there.
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
        return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
    }

    // Saves the window, checks its texts; returns the picture's path.
    std::string ShotAndCheck(T::TavixCanvasWindowBase& target, const std::string& name)
    {
        TT::WaitForLayout(target);
        const std::string png = Screenshot(name);
        // The picture has to be written before the contrast check reads it. EXPECT is used because
        // ASSERT's bare return doesn't compile in a function that returns a string.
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
    // Created only after the light picture was saved. The window stays open, so this covers a
    // change of variant while it is showing.
    tavix_test_ui::DarkTheme dark;
    const std::string png = ShotAndCheck(*window, "social_theme_dark.png");
    // A part of the window that kept its light background would raise this share. The light
    // picture's lower bound of 0.3 shows that the measure does find white where it is expected.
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
    // Two hours ahead, so the posts stay scheduled while the test runs. The copies below take over
    // the same time, which leaves only the text or the image to tell the chips apart.
    first.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) + 7200;
    TavixSocial::OutboxEntry second = first;
    // The line break has to appear as a space in the chip's one-line label.
    second.draft.text = "Second\nthoughts";
    TavixSocial::OutboxEntry picture = first;
    picture.draft.text.clear();
    // Without text the chip has to name the image instead, by file name and without its folder.
    picture.draft.media.push_back({dir.Write("harbour.png", "png"), "", ""});
    // Pointers, so that EnqueuePost gets the entries themselves; a list of values would hold
    // copies.
    for (TavixSocial::OutboxEntry* entry : {&first, &second, &picture})
        ASSERT_TRUE(app->store.EnqueuePost(*entry).ok);
    // The posts went straight into the store, so the view has to be told to read them.
    app->RefreshScheduled();
    app->view.AddMedia(dir.Write("holiday-photo.jpg", "jpg"));

    const auto chips = ScheduledChips();
    ASSERT_EQ(chips.size(), 3u);
    // The time's wording depends on the clock, so it is taken from the first chip and required of
    // the other two. If the separator is missing, find returns npos, `when` becomes the whole
    // label and the next check fails.
    const std::string when = chips[0].substr(0, chips[0].find(" · “"));
    EXPECT_EQ(chips[0], when + " · “First light over…”");
    EXPECT_EQ(chips[1], when + " · “Second thoughts”");
    EXPECT_EQ(chips[2], when + " · harbour.png");
    std::vector<std::string> removeNames;
    for (const char* id : {"cvSched0", "cvSched1", "cvSched2", "cvMedia0"}) {
        auto chip = Find<T::TavixCanvasChip>(id);
        ASSERT_TRUE(chip) << id;
        // The returned list belongs to the caller but its widgets do not, so only the list is
        // freed.
        GList* children = gtk_container_get_children(GTK_CONTAINER(chip->GetWidget()));
        for (GList* c = children; c; c = c->next) {
            if (GTK_IS_BUTTON(c->data))
                removeNames.push_back(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(c->data))));
        }
        g_list_free(children);
    }
    // Comparing the whole vector also checks that each chip has exactly one button, as a missing
    // or extra one would shift or lengthen the list.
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
    // Set before the windows are made, so the dialog is built in the dark variant rather than
    // switched to it while open.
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
    // All three are checked first, because the lines below dereference the results directly.
    ASSERT_TRUE(field("swNetwork") && field("swServer") && field("swSecret"));
    EXPECT_EQ(field("swNetwork")->GetAccessibleName(), "Network");
    EXPECT_EQ(field("swServer")->GetAccessibleName(), "Instance");
    EXPECT_EQ(field("swSecret")->GetAccessibleName(), "Access token");
    // Another network relabels the fields, and renames them with their labels.
    auto network = std::dynamic_pointer_cast<T::TavixCanvasDropdown>(field("swNetwork"));
    ASSERT_TRUE(network);
    // The events are processed afterwards so that the new labels are in place before they are
    // read.
    network->SetSelectedIndex(1, true);
    TT::ProcessEvents();
    const auto label = std::dynamic_pointer_cast<T::TavixCanvasLabel>(field("swIdentifierLabel"));
    ASSERT_TRUE(label);
    // Makes sure the chosen network uses this field. The expected name is then read from the label
    // instead of being written out, so new wording doesn't break the test as long as the two
    // agree.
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

namespace social_ui {
namespace {

// A picture's chip with the keyboard on its close mark: the ring drawn around
// the mark stands out from the chip by 3 : 1 at least, light and dark.
TEST_F(SocialTheme, AChipsCloseMarkIsRingedWhenItHasTheKeyboard)
{
    AddMastodon();
    Start();
    app->view.AddMedia(dir.Write("harbour.png", "png"));
    auto chip = Find<T::TavixCanvasChip>("cvMedia0");
    ASSERT_TRUE(chip);
    // The chip's child button is its close mark. It stays null if no button is found, which the
    // assertion after the loop catches.
    GtkWidget* mark = nullptr;
    GList* parts = gtk_container_get_children(GTK_CONTAINER(chip->GetWidget()));
    for (GList* p = parts; p; p = p->next) {
        if (GTK_IS_BUTTON(p->data))
            mark = GTK_WIDGET(p->data);
    }
    g_list_free(parts);
    ASSERT_TRUE(mark);
    // As after a key: the window shows where the keyboard is.
    gtk_window_set_focus_visible(GTK_WINDOW(window->GetGtkWindow()), TRUE);
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        // Null in the light pass. In the dark pass it keeps the variant on until the end of the
        // loop body.
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        const std::string variant = darkVariant ? "dark" : "light";
        // Takes the keyboard away from the chip, so the first picture has no ring. The dark pass
        // needs this too, because the light pass ends with the focus on the mark.
        app->view.textArea->Focus();
        ASSERT_TRUE(TT::WaitUntil([&] { return app->view.textArea->HasFocus(); }));
        ASSERT_TRUE(SavePicture(*window, "social_theme_ring_off_" + variant + ".png"));
        chip->Focus();
        // Focusing the chip must bring the keyboard to its close mark, not just to the chip.
        ASSERT_TRUE(TT::WaitUntil([&] { return gtk_widget_has_focus(mark); }));
        ASSERT_TRUE(SavePicture(*window, "social_theme_ring_on_" + variant + ".png"));
        const Pixels off(Screenshot("social_theme_ring_off_" + variant + ".png"));
        const Pixels on(Screenshot("social_theme_ring_on_" + variant + ".png"));
        // The pixels around the mark that the focus changed: the ring, and
        // what it is drawn on.
        const Rect r = InWindow(mark);
        std::map<unsigned, int> ring;
        std::map<unsigned, int> behind;
        // The margin of 3 takes in a ring drawn outside the mark's own area: a 16 by 16 mark is
        // scanned as 22 by 22. It also keeps out the text area, whose look changes with the focus
        // as well.
        for (int y = r.y - 3; y < r.y + r.height + 3; ++y) {
            for (int x = r.x - 3; x < r.x + r.width + 3; ++x) {
                // Points outside either picture are skipped before At reads them. A contrast under
                // 1.1 between the two pictures counts as unchanged, so tiny differences in shade
                // don't enter the counts.
                if (!off.Has(x, y) || !on.Has(x, y) || Contrast(off.At(x, y), on.At(x, y)) < 1.1)
                    continue;
                // Both maps count the same points: the colour with the focus, and the colour that
                // was there without it.
                ++ring[on.At(x, y)];
                ++behind[off.At(x, y)];
            }
        }
        int changed = 0;
        for (const auto& [colour, count] : ring)
            changed += count;
        // A ring one pixel wide around a 16 by 16 mark has about 60 points, well over the 16 asked
        // for. The check also keeps the maps from being empty when MostCommon reads them.
        ASSERT_GE(changed, r.height) << "no ring drawn around the mark";
        // The most frequent colours are compared, so the blended pixels at the ring's edges don't
        // decide the result.
        const double ratio = Contrast(MostCommon(ring), MostCommon(behind));
        EXPECT_GE(ratio, 3.0) << std::hex << MostCommon(ring) << " on " << MostCommon(behind);
    }
}

// The account dialog's empty fields in both variants, for every network:
// each placeholder shown reads at 4.5 : 1 against its field.
TEST_F(SocialTheme, TheAccountDialogsPlaceholdersRead)
{
    Start();
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        // A new dialog for each variant, so each pass measures one that was opened in that
        // variant.
        TavixSocial::AccountWizard wizard;
        wizard.Show(window.get(), [](const TavixSocial::WizardInput&) {});
        auto dialog = WaitForDialog("Add social account");
        ASSERT_TRUE(dialog);
        auto network = std::dynamic_pointer_cast<T::TavixCanvasDropdown>(TT::FindElement(*dialog, "swNetwork"));
        ASSERT_TRUE(network);
        // Counts the fields really measured, since the loop may skip many of them.
        int measured = 0;
        for (std::size_t i = 0; i < TavixSocial::kForms.size(); ++i) {
            SCOPED_TRACE(TavixSocial::kForms[i].name);
            // Relies on the dropdown listing the networks in the order of kForms.
            network->SetSelectedIndex(static_cast<int>(i), true);
            // Variant and index are both in the name, for example
            // social_theme_placeholders_dark_0.png, so no picture replaces another.
            const std::string name = std::string("social_theme_placeholders_") + (darkVariant ? "dark_" : "light_") +
                std::to_string(i) + ".png";
            ASSERT_TRUE(SavePicture(*dialog->GetDialogWindow(), name));
            const Pixels shot(Screenshot(name));
            for (const char* id : {"swServer", "swIdentifier", "swSecret", "swClientId"}) {
                auto input = std::dynamic_pointer_cast<T::TavixCanvasTextInput>(TT::FindElement(*dialog, id));
                ASSERT_TRUE(input) << id;
                GtkWidget* entry = input->GetWidget();
                // Only a placeholder that can be seen is measured: fields without one, fields
                // holding text, the focused field and fields not on screen are passed over.
                if (input->GetPlaceholder().empty() || !input->GetText().empty() || gtk_widget_has_focus(entry) ||
                    !gtk_widget_is_drawable(entry))
                    continue;
                // The field's inside: its most common colour, and the ink
                // that stands out from it most (the placeholder's).
                const Rect r = InWindow(entry);
                std::map<unsigned, int> colours;
                // Leaves out 3 pixels on each side to keep the border's colours from being
                // counted: a field of 120 by 30 is scanned as 114 by 24.
                for (int y = r.y + 3; y < r.y + r.height - 3; ++y) {
                    for (int x = r.x + 3; x < r.x + r.width - 3; ++x) {
                        if (shot.Has(x, y))
                            ++colours[shot.At(x, y)];
                    }
                }
                // Nothing is counted if the field is too small or lies outside the picture, and
                // MostCommon needs at least one entry.
                ASSERT_FALSE(colours.empty()) << id;
                const unsigned field = MostCommon(colours);
                // Starts at the background, whose contrast with itself is 1. Smoothed letter edges
                // lie between the two colours, so the strongest contrast is the letters' full
                // colour. If no text was drawn, the ratio stays near 1 and the check fails.
                unsigned ink = field;
                for (const auto& [colour, count] : colours) {
                    if (Contrast(colour, field) > Contrast(ink, field))
                        ink = colour;
                }
                // For scale, the grey 0x767676 on white comes to about 4.54 and would just pass.
                EXPECT_GE(Contrast(ink, field), 4.5)
                    << id << " '" << input->GetPlaceholder() << "': " << std::hex << ink << " on " << field;
                ++measured;
            }
        }
        // Asked of each variant separately, so the test can't pass by skipping nearly every field.
        EXPECT_GE(measured, 5);
        // The next pass looks for a dialog with the same title, so this one is closed and its
        // events are handled first.
        dialog->GetDialogWindow()->Close();
        TT::ProcessEvents();
    }
}

} // namespace
} // namespace social_ui
