// Date picker: a GtkMenuButton showing the date, opening a GtkCalendar.
#include <gtk/gtk.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "TavixCanvas/DatePicker.h"
#include "TavixCanvas/Window.h"

namespace TavixCanvas {

namespace {

// The month is checked before g_date_get_days_in_month is called, since that function needs a
// valid month. The day is then held to the real length of that month: 29 February passes for 2032
// but not for 2031, which has 28 days. The rest of the code hands dates to GDate on the strength
// of this check.
bool ValidDate(const TCDate& d)
{
    return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
        d.day <= g_date_get_days_in_month(static_cast<GDateMonth>(d.month), static_cast<GDateYear>(d.year));
}

// The date as a screen reader says it: "Wednesday, 5 March 2031".
std::string SpokenDate(const TCDate& d)
{
    GDate* date =
        g_date_new_dmy(static_cast<GDateDay>(d.day), static_cast<GDateMonth>(d.month), static_cast<GDateYear>(d.year));
    char text[96];
    // Weekday and month names follow the current locale. A return of 0 means the text did not fit,
    // and the result is then an empty string.
    const gsize written = g_date_strftime(text, sizeof text, "%A, %-d %B %Y", date);
    g_date_free(date);
    return written > 0 ? std::string(text, written) : std::string();
}

// `d` moved by whole days, or by months (the day kept, or the month's last);
// `d` itself when that would leave the calendar's first year.
TCDate MovedDate(const TCDate& d, int days, int months)
{
    // Months are counted from year 0, so January of year 1 is 12 and anything lower falls before
    // the calendar begins. January of year 1 moved by -1 gives 11, and the date stays put.
    if (d.year * 12 + d.month - 1 + months < 12) {
        return d;
    }
    GDate* date =
        g_date_new_dmy(static_cast<GDateDay>(d.day), static_cast<GDateMonth>(d.month), static_cast<GDateYear>(d.year));
    // Julian day 1 is 1 January of year 1, and GLib requires the subtraction to stay above zero.
    // From 3 January of year 1, a move of -7 finds 3 <= 7 and returns the date unchanged. The
    // upper end has no such check here: 31 December 9999 plus a day comes back as year 10000,
    // which CalendarKey rejects through ValidDate.
    if (days < 0 && g_date_get_julian(date) <= static_cast<guint32>(-days)) {
        g_date_free(date);
        return d;
    }
    if (days > 0) {
        g_date_add_days(date, static_cast<guint>(days));
    } else if (days < 0) {
        g_date_subtract_days(date, static_cast<guint>(-days));
    }
    // GLib shortens the day to fit the target month, so 31 January 2031 plus one month is 28
    // February. Going back a month then gives 28 January, not the 31st.
    if (months > 0) {
        g_date_add_months(date, static_cast<guint>(months));
    } else if (months < 0) {
        g_date_subtract_months(date, static_cast<guint>(-months));
    }
    const TCDate moved{static_cast<int>(g_date_get_year(date)), static_cast<int>(g_date_get_month(date)),
                       static_cast<int>(g_date_get_day(date))};
    g_date_free(date);
    return moved;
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
    atk_object_set_name(gtk_widget_get_accessible(calendar_), "Calendar");
    // The chosen day is where the keys act: the calendar's own focus mark,
    // left on a day clicked before, would show a second place.
    gtk_style_context_add_class(gtk_widget_get_style_context(calendar_), "tc-datepicker-calendar");
    popover_ = gtk_popover_new(button);
    gtk_container_add(GTK_CONTAINER(popover_), calendar_);
    gtk_widget_show(calendar_);
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover_);
    // Attached before the first ShowDate, which asks GetWidget() for the accessible object it
    // describes.
    AttachWidget(button);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so March 2031 arrives as 131 and 2.
    date_ = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    ShowDate();

    // Selecting a day from code emits this signal as a click does, so quiet_ tells the two apart.
    // The ShowDate call below selects the day again while quiet_ is raised, which keeps this
    // handler from recursing.
    Connect(calendar_, "day-selected", G_CALLBACK(+[](GtkCalendar* calendar, gpointer self) {
                auto* picker = static_cast<TavixCanvasDatePicker*>(self);
                guint year = 0;
                guint month = 0;
                guint day = 0;
                gtk_calendar_get_date(calendar, &year, &month, &day);
                TCDate picked;
                picked.year = static_cast<int>(year);
                // GtkCalendar numbers months from 0, TCDate from 1. A day of 0 means nothing is
                // selected, and ValidDate turns it away.
                picked.month = static_cast<int>(month) + 1;
                picked.day = static_cast<int>(day);
                if (picker->quiet_ > 0 || !ValidDate(picked) || picked == picker->date_) {
                    return;
                }
                picker->date_ = picked;
                picker->ShowDate();
                picker->Notify([picker] {
                    if (picker->onDateChanged) {
                        // Calls a copy, so a callback that replaces onDateChanged does not destroy
                        // the function while it is running.
                        auto callback = picker->onDateChanged;
                        callback(picker->date_);
                    }
                });
            }));
    Connect(calendar_, "day-selected-double-click", G_CALLBACK(+[](GtkCalendar*, gpointer self) {
                gtk_popover_popdown(GTK_POPOVER(static_cast<TavixCanvasDatePicker*>(self)->popover_));
            }));
    // Before the calendar's own handler: its arrows move a focus mark of their
    // own (from a corner of the grid, not from the chosen day) and it ignores
    // Return.
    Connect(calendar_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                return static_cast<TavixCanvasDatePicker*>(self)->CalendarKey(key->keyval, key->state) ? TRUE : FALSE;
            }));
    Connect(popover_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                static_cast<TavixCanvasDatePicker*>(self)->CalendarShown(true);
            }));
    Connect(popover_, "closed", G_CALLBACK(+[](GtkPopover*, gpointer self) {
                static_cast<TavixCanvasDatePicker*>(self)->CalendarShown(false);
            }));
}

// Both opening and closing first give up the window's popup slot, and opening then claims it
// afresh. The slot is cleared only if it still names this picker, so another element's popup is
// left alone. The window is remembered weakly: if it has gone, there is nothing to clear.
void TavixCanvasDatePicker::CalendarShown(bool shown)
{
    if (auto window = popupWindow_.lock()) {
        if (window->GetActivePopupElement().get() == this) {
            window->SetActivePopupElement(nullptr);
        }
    }
    popupWindow_.reset();
    if (!shown) {
        return;
    }
    ShowDate(); // the month of the chosen day, whatever was browsed before
    gtk_widget_grab_focus(calendar_);
    TavixCanvasWindowBase* window = GetWindow();
    if (!window) {
        return;
    }
    window->SetActivePopupElement(weak_from_this().lock());
    popupWindow_ = window->weak_from_this();
}

// Returns true when the key is used up, which stops the calendar's own handler. Moves start from
// date_ and take effect at once, with notification, so Return and space only have to close the
// popover.
bool TavixCanvasDatePicker::CalendarKey(unsigned keyval, unsigned state)
{
    if ((state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) {
        return false; // the calendar's own: Ctrl+arrows turn months and years
    }
    const bool rtl = gtk_widget_get_direction(calendar_) == GTK_TEXT_DIR_RTL;
    int days = 0;
    int months = 0;
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: days = rtl ? 1 : -1; break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: days = rtl ? -1 : 1; break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: days = -7; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: days = 7; break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: months = -1; break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: months = 1; break;
    case GDK_KEY_Home:
    // From the 17th this is -16, landing on the 1st. End works likewise: 31 - 17 = 14 in a 31-day
    // month, and 0 on the last day, which changes nothing and notifies nobody.
    case GDK_KEY_KP_Home: days = 1 - date_.day; break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        days = g_date_get_days_in_month(static_cast<GDateMonth>(date_.month), static_cast<GDateYear>(date_.year)) -
            date_.day;
        break;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: gtk_popover_popdown(GTK_POPOVER(popover_)); return true;
    default: return false;
    }
    const TCDate moved = MovedDate(date_, days, months);
    if (ValidDate(moved)) {
        SetSelectedDate(moved, true);
    }
    // Also true when the move was refused at either end of the range, so the calendar does not
    // move its own mark instead.
    return true;
}

// Brings the label, both spoken descriptions and the calendar into line with date_, without
// notifying. Code that changes date_ must call this afterwards.
void TavixCanvasDatePicker::ShowDate()
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date_.year, date_.month, date_.day);
    gtk_label_set_text(GTK_LABEL(label_), text);
    const std::string spoken = SpokenDate(date_);
    atk_object_set_description(gtk_widget_get_accessible(GetWidget()), spoken.c_str());
    atk_object_set_description(gtk_widget_get_accessible(calendar_), spoken.c_str());
    ++quiet_;
    // No day chosen while the month turns: a shown calendar redraws the day it
    // leaves, which the new month may lack (the 31st into February).
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), 0);
    gtk_calendar_select_month(GTK_CALENDAR(calendar_), static_cast<guint>(date_.month - 1),
                              static_cast<guint>(date_.year));
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), static_cast<guint>(date_.day));
    --quiet_;
}

// True means the date was accepted, even if it was already chosen. An invalid date leaves
// everything as it was.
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
    // Day 1 exists in every month, so the turn cannot meet a missing day. Without quiet_ raised,
    // the handler would take this 1st as the choice.
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), 1);
    gtk_calendar_select_month(GTK_CALENDAR(calendar_), static_cast<guint>(date.month - 1),
                              static_cast<guint>(date.year));
    --quiet_;
    // With quiet_ lowered again, the day-selected handler sets date_ and notifies, as for a click.
    // Picking the date already chosen returns true without a notification.
    gtk_calendar_select_day(GTK_CALENDAR(calendar_), static_cast<guint>(date.day));
    return date_ == date;
}

} // namespace TavixCanvas
