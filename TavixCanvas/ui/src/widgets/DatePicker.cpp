// Date picker: a GtkMenuButton showing the date, opening a GtkCalendar.
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>

#include "TavixCanvas/DatePicker.h"

namespace TavixCanvas {

namespace {

bool ValidDate(const TCDate& d)
{
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
        d.day <= g_date_get_days_in_month(static_cast<GDateMonth>(d.month), static_cast<GDateYear>(d.year));
}

} // namespace

TavixCanvasDatePicker::TavixCanvasDatePicker(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    CSSLayout::Element::SetPadding(
        CSSLayout::Edges<CSSLayout::Dimension>{CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(8),
                                               CSSLayout::Dimension::Px(0), CSSLayout::Dimension::Px(8)});
    CSSLayout::Element::SetBorder(CSSLayout::Edges<float>::All(1.0f));
    GtkWidget* button = gtk_menu_button_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "tc-datepicker");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    label_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(box), label_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), gtk_image_new_from_icon_name("x-office-calendar-symbolic", GTK_ICON_SIZE_MENU),
                     FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(button), box);
    gtk_widget_show_all(box);
    calendar_ = gtk_calendar_new();
    popover_ = gtk_popover_new(button);
    gtk_container_add(GTK_CONTAINER(popover_), calendar_);
    gtk_widget_show(calendar_);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover_);
    AttachWidget(button);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    date_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    ShowDate();

    Connect(calendar_, "day-selected", G_CALLBACK(+[](GtkCalendar* calendar, gpointer self) {
                auto* picker = static_cast<TavixCanvasDatePicker*>(self);
                guint year = 0;
                guint month = 0;
                guint day = 0;
                gtk_calendar_get_date(calendar, &year, &month, &day);
                TCDate picked;
                picked.year = static_cast<int>(year);
                picked.month = static_cast<int>(month) + 1;
                picked.day = static_cast<int>(day);
                if (picker->quiet_ > 0 || !ValidDate(picked) || picked == picker->date_) {
                    return;
                }
                picker->date_ = picked;
                picker->ShowDate();
                picker->Notify([picker] {
                    if (picker->onDateChanged) {
                        auto callback = picker->onDateChanged;
                        callback(picker->date_);
                    }
                });
            }));
    Connect(calendar_, "day-selected-double-click", G_CALLBACK(+[](GtkCalendar*, gpointer self) {
                gtk_popover_popdown(GTK_POPOVER(static_cast<TavixCanvasDatePicker*>(self)->popover_));
            }));
}

void TavixCanvasDatePicker::ShowDate()
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date_.year, date_.month, date_.day);
    gtk_label_set_text(GTK_LABEL(label_), text);
    ++quiet_;
    gtk_calendar_select_month(GTK_CALENDAR(calendar_), static_cast<guint>(date_.month - 1),
                              static_cast<guint>(date_.year));
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), static_cast<guint>(date_.day));
    --quiet_;
}

bool TavixCanvasDatePicker::SetSelectedDate(const TCDate& date, bool notify)
{
    if (!ValidDate(date)) {
        return false;
    }
    const bool changed = !(date == date_);
    date_ = date;
    ShowDate();
    if (notify && changed) {
        Notify([this] {
            if (onDateChanged) {
                auto callback = onDateChanged;
                callback(date_);
            }
        });
    }
    return true;
}

bool TavixCanvasDatePicker::PickDate(const TCDate& date)
{
    if (!ValidDate(date)) {
        return false;
    }
    // Turning the calendar to the month is navigation; the click on the day is
    // the choice.
    ++quiet_;
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), 1);
    gtk_calendar_select_month(GTK_CALENDAR(calendar_), static_cast<guint>(date.month - 1),
                              static_cast<guint>(date.year));
    --quiet_;
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), static_cast<guint>(date.day));
    return date_ == date;
}

} // namespace TavixCanvas
