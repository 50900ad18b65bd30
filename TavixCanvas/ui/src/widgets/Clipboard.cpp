// The clipboard of file lists over GtkClipboard (CLIPBOARD selection).
#include "TavixCanvas/Clipboard.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>

namespace TavixCanvas {

namespace {

// Carries the operation and the files together: a first line "copy" or "cut", then one URI on each
// further line.
constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";
// Carries the files alone, without telling a cut from a copy.
constexpr const char* kUriList = "text/uri-list";
// Goes with the URI list and supplies what that lacks: "1" for a cut, "0" for a copy.
constexpr const char* kKdeCut = "application/x-kde-cutselection";

// Numbers that GTK hands back to Provide as `info`. The several text target names share
// kTargetText, since they are answered from the same payload.
enum Target : guint { kTargetCopied = 1, kTargetUris, kTargetKdeCut, kTargetText };

// What we offer while we own the clipboard.
struct Offer {
    // Absolute paths, resolved when the offer is made; unused when isText is set.
    std::vector<std::string> files;
    bool cut = false;
    std::string text; // a text offer instead of files
    bool isText = false;
};

// The one offer of the process, shared by the GTK callbacks and the class. It is allocated once
// and never destroyed, so a callback that comes during program exit still finds it.
Offer& Current()
{
    static auto* offer = new Offer();
    return *offer;
}

// Changes of our offer: a counter and the ones to tell.
unsigned long& Generation()
{
    // Starts at 1, so a caller that begins with a remembered 0 sees a difference at its first
    // look.
    static unsigned long generation = 1;
    return generation;
}

// Keyed by the id that AddOwnFilesListener returns; a map keeps ids in order, so listeners are
// called in the order they were added.
std::map<int, std::function<void()>>& Listeners()
{
    static auto* listeners = new std::map<int, std::function<void()>>();
    return *listeners;
}

// Raises the counter before the calls, so a listener that asks for the generation sees the new
// one.
void OfferChanged()
{
    ++Generation();
    // The functions are copied out first, because a listener may add or remove listeners and so
    // change the map during the loop. The round goes to those registered when it began.
    std::vector<std::function<void()>> calls;
    for (const auto& [id, call] : Listeners()) {
        calls.push_back(call);
    }
    for (const auto& call : calls) {
        call();
    }
}

// The owner object GTK records for our offers, to know when we still hold it.
GObject* OwnerObject()
{
    // A plain GObject used for its identity alone; it is created on first use and kept for the
    // life of the process.
    static GObject* owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    return owner;
}

// True while our offer is what the display's clipboard holds. GTK learns of a
// new owner only when it handles the display's notice, so the display itself is
// asked as well.
bool StillOurs(GtkClipboard* board)
{
    // The cheap test comes first: GTK's own record names another owner, or none, when the last
    // offer it knows of is not ours.
    if (gtk_clipboard_get_owner(board) != OwnerObject()) {
        return false;
    }
    // A window of another program that GDK once wrapped (a requestor of our
    // offers) is known here as a foreign window: that is not ours.
    GdkWindow* owner = gdk_selection_owner_get_for_display(gtk_clipboard_get_display(board), GDK_SELECTION_CLIPBOARD);
    return owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

GtkClipboard* Board()
{
    // Null without a display; the callers test for it and give up.
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Makes a relative path absolute against the current directory. On an error the path comes back as
// given. The file need not exist.
std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

std::string UriOf(const std::string& path)
{
    gchar* uri = g_filename_to_uri(Absolute(path).c_str(), nullptr, nullptr);
    std::string out = uri ? uri : std::string();
    g_free(uri);
    return out;
}

// Fails for a URI that is not a local file one, such as an http address, and then leaves `path`
// untouched.
bool PathOfUri(const std::string& uri, std::string& path)
{
    gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (!file) {
        return false;
    }
    path = file;
    g_free(file);
    return true;
}

// Splits at "\n" and drops one "\r" before it, so both line endings work. Text that ends in a
// newline gives a last empty line: "a\r\nb\r\n" gives "a", "b" and "". The decoders skip empty
// lines for this reason.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "<=" rather than "<" lets the piece after the last newline through, even when it is empty;
    // `start` then becomes size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string JoinPaths(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& file : files) {
        if (!text.empty()) {
            text += '\n';
        }
        text += Absolute(file);
    }
    return text;
}

// Called by GTK when somebody asks for the contents, not when the offer is made. It encodes from
// Current() each time, in the form that `info` names.
void Provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer)
{
    const Offer& offer = Current();
    std::string payload;
    // A text offer registers text targets only, so `info` needs no look here.
    if (offer.isText) {
        payload = offer.text;
    } else {
        switch (info) {
        case kTargetCopied: payload = EncodeCopiedFiles(offer.files, offer.cut); break;
        case kTargetUris: payload = EncodeUriList(offer.files); break;
        case kTargetKdeCut: payload.assign(1, offer.cut ? '1' : '0'); break;
        default: payload = JoinPaths(offer.files); break;
        }
    }
    // GTK converts the UTF-8 text to the encoding of the requested target, which "STRING" needs;
    // the other forms are passed on as raw bytes in units of 8 bits.
    if (info == kTargetText) {
        gtk_selection_data_set_text(data, payload.c_str(), static_cast<gint>(payload.size()));
    } else {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(payload.data()), static_cast<gint>(payload.size()));
    }
}

// Called by GTK when our offer is given up or replaced. Forgetting it before telling the listeners
// lets them see that no cut files are left.
void Cleared(GtkClipboard*, gpointer)
{
    Current() = Offer{};
    OfferChanged();
}

std::string ReadTarget(GtkClipboard* board, const char* target)
{
    // Waits for the owning program's answer while running the main loop, so other handlers may run
    // before it returns.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(board, gdk_atom_intern(target, FALSE));
    if (!data) {
        return {};
    }
    std::string out;
    const gint length = gtk_selection_data_get_length(data);
    // GTK reports a failed transfer as a negative length; that and empty data both give an empty
    // string. The bytes are copied by length, not up to a terminator.
    if (length > 0) {
        out.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
    }
    gtk_selection_data_free(data);
    return out;
}

} // namespace

std::string EncodeCopiedFiles(const std::vector<std::string>& files, bool cut)
{
    std::string text = cut ? "cut" : "copy";
    for (const std::string& file : files) {
        const std::string uri = UriOf(file);
        if (!uri.empty()) {
            text += '\n';
            text += uri;
        }
    }
    return text;
}

bool DecodeCopiedFiles(const std::string& text, std::vector<std::string>& files, bool& cut)
{
    // The outputs are reset first, so nothing of the caller's earlier list survives a failure.
    files.clear();
    cut = false;
    const std::vector<std::string> lines = Lines(text);
    // The first line must be exactly one of the two words; otherwise the text is in some other
    // form and is refused whole.
    if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) {
        return false;
    }
    cut = lines[0] == "cut";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string path;
        // A line that is no file URI is skipped and the rest still count; the result is false when
        // no file is left.
        if (!lines[i].empty() && PathOfUri(lines[i], path)) {
            files.push_back(path);
        }
    }
    return !files.empty();
}

std::string EncodeUriList(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& file : files) {
        const std::string uri = UriOf(file);
        if (!uri.empty()) {
            // The URI list format ends each line with CR LF, the last one too.
            text += uri + "\r\n";
        }
    }
    return text;
}

std::vector<std::string> DecodeUriList(const std::string& text)
{
    std::vector<std::string> files;
    for (const std::string& line : Lines(text)) {
        std::string path;
        // "#" begins a comment line in a URI list.
        if (!line.empty() && line[0] != '#' && PathOfUri(line, path)) {
            files.push_back(path);
        }
    }
    return files;
}

bool TavixCanvasClipboard::SetFiles(const std::vector<std::string>& files, bool cut)
{
    GtkClipboard* board = Board();
    if (!board || files.empty()) {
        return false;
    }
    // The order matches nothing in Provide, which goes by the last number of each entry; a new
    // target needs a number and a case there.
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>(kCopiedFiles), 0, kTargetCopied},
        {const_cast<gchar*>(kUriList), 0, kTargetUris},
        {const_cast<gchar*>(kKdeCut), 0, kTargetKdeCut},
        {const_cast<gchar*>("UTF8_STRING"), 0, kTargetText},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kTargetText},
        {const_cast<gchar*>("text/plain"), 0, kTargetText},
        {const_cast<gchar*>("STRING"), 0, kTargetText},
    };
    Offer offer;
    for (const std::string& file : files) {
        // Resolved now, because the current directory may have changed by the time somebody
        // pastes.
        offer.files.push_back(Absolute(file));
    }
    offer.cut = cut;
    // Taking the clipboard again clears the earlier offer first.
    if (!gtk_clipboard_set_with_owner(board, targets, G_N_ELEMENTS(targets), Provide, Cleared, OwnerObject())) {
        return false;
    }
    // Stored after ownership is taken: should Cleared run inside that call, it empties Current()
    // and would wipe an offer stored earlier. A refused call returns before this point.
    Current() = std::move(offer);
    OfferChanged();
    return true;
}

bool TavixCanvasClipboard::GetFiles(std::vector<std::string>& files, bool& cut)
{
    files.clear();
    cut = false;
    GtkClipboard* board = Board();
    if (!board) {
        return false;
    }
    // Our own offer is answered from memory, without a round through the display and the main
    // loop.
    if (StillOurs(board)) {
        if (Current().isText) {
            return false;
        }
        files = Current().files;
        cut = Current().cut;
        return !files.empty();
    }
    // Tried first, because this form holds the files and the operation in one piece.
    if (DecodeCopiedFiles(ReadTarget(board, kCopiedFiles), files, cut)) {
        return true;
    }
    files = DecodeUriList(ReadTarget(board, kUriList));
    if (files.empty()) {
        return false;
    }
    // The URI list does not tell a cut, so the separate mark is read; a program that does not
    // supply it gives an empty string, which counts as a copy.
    cut = ReadTarget(board, kKdeCut) == "1";
    return true;
}

bool TavixCanvasClipboard::SetText(const std::string& text)
{
    GtkClipboard* board = Board();
    if (!board) {
        return false;
    }
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("UTF8_STRING"), 0, kTargetText},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kTargetText},
        {const_cast<gchar*>("text/plain"), 0, kTargetText},
        {const_cast<gchar*>("STRING"), 0, kTargetText},
    };
    if (!gtk_clipboard_set_with_owner(board, targets, G_N_ELEMENTS(targets), Provide, Cleared, OwnerObject())) {
        return false;
    }
    // Filled after the clipboard is taken, for the same reason as in SetFiles: Cleared resets this
    // object.
    Current() = Offer{};
    Current().isText = true;
    Current().text = text;
    return true;
}

std::string TavixCanvasClipboard::GetText()
{
    GtkClipboard* board = Board();
    if (!board) {
        return {};
    }
    if (StillOurs(board)) {
        // Files offered by this process read as text too: their absolute paths, one to a line, as
        // Provide gives them to others.
        return Current().isText ? Current().text : JoinPaths(Current().files);
    }
    // Null when the clipboard holds nothing that converts to text. The string belongs to the
    // caller and is freed below.
    gchar* text = gtk_clipboard_wait_for_text(board);
    std::string out = text ? text : std::string();
    g_free(text);
    return out;
}

void TavixCanvasClipboard::Clear()
{
    // Contents offered by another program are left alone; only the record of our own offer is
    // dropped in that case.
    if (GtkClipboard* board = Board(); board && gtk_clipboard_get_owner(board) == OwnerObject()) {
        gtk_clipboard_clear(board);
    }
    Current() = Offer{};
}

// Null as long as there is no display, tested at each call. The object is shared and the offer
// lives outside it, in Current().
TavixCanvasClipboard* GetClipboard()
{
    if (!Board()) {
        return nullptr;
    }
    static TavixCanvasClipboard clipboard;
    return &clipboard;
}

std::vector<std::string> TavixCanvasClipboard::OwnCutFiles() const
{
    // Empty for a copy, for a text and when nothing is offered, so a caller can mark the files
    // waiting to be moved without further tests.
    return Current().cut && !Current().isText ? Current().files : std::vector<std::string>{};
}

unsigned long TavixCanvasClipboard::OwnFilesGeneration() const
{
    return Generation();
}

int TavixCanvasClipboard::AddOwnFilesListener(std::function<void()> onChange)
{
    static int next = 1;
    Listeners().emplace(next, std::move(onChange));
    // Returns the id just used and steps on, so ids begin at 1 and a removed one is not given out
    // again. The listener stays until RemoveOwnFilesListener, which must come before whatever it
    // captures goes away.
    return next++;
}

void TavixCanvasClipboard::RemoveOwnFilesListener(int id)
{
    // An unknown id, or one already removed, has no effect.
    Listeners().erase(id);
}

} // namespace TavixCanvas
