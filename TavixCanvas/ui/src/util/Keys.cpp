/*
 * Translates a GDK key event into the layer's own event, keeping no state between calls. The key
 * code comes from a lookup on the keyval, the modifiers from the event's state bits, and text is
 * filled in for presses only.
 */
#include "util/Keys.h"

namespace TavixCanvas::ui_internal {

std::int32_t KeyCodeOf(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_BackSpace: return TCKey::Backspace;
    case GDK_KEY_Tab:
    // Shift+Tab commonly arrives as this keyval, so both count as Tab and the shift flag tells
    // them apart.
    case GDK_KEY_ISO_Left_Tab: return TCKey::Tab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return TCKey::Enter;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return TCKey::Shift;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return TCKey::Control;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R: return TCKey::Alt;
    case GDK_KEY_Escape: return TCKey::Escape;
    case GDK_KEY_space: return TCKey::Space;
    case GDK_KEY_Page_Up: return TCKey::PageUp;
    case GDK_KEY_Page_Down: return TCKey::PageDown;
    case GDK_KEY_End: return TCKey::End;
    case GDK_KEY_Home: return TCKey::Home;
    case GDK_KEY_Left: return TCKey::Left;
    case GDK_KEY_Up: return TCKey::Up;
    case GDK_KEY_Right: return TCKey::Right;
    case GDK_KEY_Down: return TCKey::Down;
    case GDK_KEY_Insert: return TCKey::Insert;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return TCKey::Delete;
    default: break;
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
        // Relies on both sets of codes being consecutive: F5 gives TCKey::F1 + 4.
        return TCKey::F1 + static_cast<std::int32_t>(keyval - GDK_KEY_F1);
    }
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
        // Both cases of a letter share the capital's code, so 'q' gives 'A' + 16, which is 'Q'.
        return 'A' + static_cast<std::int32_t>(keyval - GDK_KEY_a);
    }
    if ((keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) || (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)) {
        return static_cast<std::int32_t>(keyval);
    }
    // No code for this key; the event still carries its raw keyval.
    return 0;
}

TCEvent KeyEventOf(const GdkEventKey& key)
{
    TCEvent e;
    e.type = key.type == GDK_KEY_PRESS ? TCEventType::KeyDown : TCEventType::KeyUp;
    e.keyCode = KeyCodeOf(key.keyval);
    e.keyval = key.keyval;
    // GDK reports the state from just before the event, so pressing Shift alone leaves this false.
    e.shift = (key.state & GDK_SHIFT_MASK) != 0;
    e.ctrl = (key.state & GDK_CONTROL_MASK) != 0;
    e.alt = (key.state & GDK_MOD1_MASK) != 0;
    const gunichar ch = gdk_keyval_to_unicode(key.keyval);
    // Also drops keys without a character, for which the conversion gives 0. Modifiers are not
    // looked at, so Ctrl+A still carries "a".
    if (key.type == GDK_KEY_PRESS && ch >= 0x20 && ch != 0x7f) {
        char buffer[8] = {};
        const gint n = g_unichar_to_utf8(ch, buffer);
        e.text.assign(buffer, static_cast<std::size_t>(n));
    }
    return e;
}

} // namespace TavixCanvas::ui_internal
