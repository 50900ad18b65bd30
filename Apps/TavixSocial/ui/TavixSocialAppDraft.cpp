// The TavixSocial controller's draft: attached media (the file dialog, the
// type read in a task) and the unsent draft kept in the data folder.
#include "TavixSocialApp.h"

#include "TavixSocial/ConnectorSupport.h"

#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/JSON.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/Utf8.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

// 16 * 1024 * 1024 is 16,777,216 bytes. LoadDraft takes a file of exactly this size and refuses
// one byte more.
constexpr std::size_t kMaxDraftFileBytes = 16 * 1024 * 1024;

// A text as a JSON member; bytes that are not UTF-8 go as Base64 under
// `key` + "_bytes" beside a readable copy, so nothing is lost.
void SetLosslessText(JSONValue& object, const std::string& key, const std::string& text)
{
    object.Set(key, text);
    // The extra member is written only for malformed text, so its presence alone tells
    // GetLosslessText which of the two to take.
    if (!TavixCanvas::IsWellFormedUtf8(text))
        object.Set(key + "_bytes", TavixCanvas::Base64Encode(std::string_view(text), false));
}

std::string GetLosslessText(const JSONValue& object, const std::string& key)
{
    // The bytes win over the readable copy, which may not match the original text. Without them,
    // or when they are empty, the plain member is used, and a missing one gives an empty text.
    const std::string bytes = object.Get(key + "_bytes").GetString("");
    if (bytes.empty())
        return object.Get(key).GetString("");
    const std::vector<std::uint8_t> raw = TavixCanvas::Base64Decode(bytes);
    return std::string(raw.begin(), raw.end());
}

} // namespace

// ----- media

void TavixSocialApp::HandleAddMedia()
{
    FileDialogOptions options;
    options.title = "Attach image";
    options.filters = {{"Images", {"png", "jpg", "jpeg", "gif", "webp"}}};
    options.parent = window.get();
    std::weak_ptr<int> alive = alive_;
    TavixCanvasFileLoader::OpenFileDialog(options, [this, alive](DialogResult result, const std::string& path) {
        // The result and the path are checked first, then whether the controller still exists,
        // since the dialog may answer after it has gone.
        if (result == DialogResult::OK && !path.empty() && alive.lock())
            view.AddMedia(path);
    });
}

void TavixSocialApp::ReadAttachedType(const std::string& path)
{
    // The worker writes through these shared boxes and the completion handler reads them. An empty
    // type stands for a read that failed, and the size is -1 until ReadMediaType fills it.
    auto type = std::make_shared<std::string>();
    auto size = std::make_shared<std::int64_t>(-1);
    auto work = [path, type, size](TaskContext&) {
        MediaAttachment media;
        media.path = path;
        // Reading into a local keeps *type empty after a failure, even if a partial value was
        // written.
        std::string read;
        // A file that cannot be read is told when it is posted.
        if (ReadMediaType(media, read, size.get()).ok)
            *type = TavixCanvas::AsciiLower(read);
    };
    StartTask("Reading " + MediaFileName(path), std::move(work),
              [this, path, type, size](TaskEnd end, const std::string&) {
                  // The path identifies the attachment, because the list in the view may have
                  // changed while the file was being read.
                  if (end == TaskEnd::Finished && !type->empty())
                      view.SetMediaType(path, *type, *size);
              });
}

// ----- the unsent draft

bool TavixSocialApp::SaveDraft(std::string* error)
{
    // Without a data folder there is nowhere to keep a draft. That counts as success, so callers
    // show no error for it.
    if (dataDir.empty())
        return true;
    const PostDraft draft = view.CollectDraft();
    // An empty draft is kept as no file at all. ENOENT is success too, since the file is then
    // already absent; any other unlink error is handed to the caller.
    if (draft.text.empty() && draft.media.empty()) {
        if (::unlink(DraftPath().c_str()) == 0 || errno == ENOENT)
            return true;
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    // Only the text and the paths of the media are written, so a restored draft brings back
    // neither the type nor the size of a file.
    JSONValue root = JSONValue::MakeObject();
    SetLosslessText(root, "text", draft.text);
    JSONValue media = JSONValue::MakeArray();
    for (const MediaAttachment& item : draft.media) {
        JSONValue object = JSONValue::MakeObject();
        SetLosslessText(object, "path", item.path);
        media.Append(std::move(object));
    }
    root.Set("media", std::move(media));
    TavixCanvas::AtomicFileOptions options;
    // Readable and writable by the owner alone, as an unsent text is private.
    options.newFileMode = 0600;
    return TavixCanvas::WriteFileAtomically(DraftPath(), TavixCanvas::JSON::Serialize(root), options, error);
}

void TavixSocialApp::LoadDraft()
{
    if (dataDir.empty())
        return;
    std::ifstream in(DraftPath(), std::ios::binary);
    if (!in)
        return;
    // The buffer is one byte larger than the limit. Filling it completely shows that the file is
    // too large, without asking for its size first.
    std::string text(kMaxDraftFileBytes + 1, '\0');
    // A smaller file ends this read early and sets the stream's fail state, which is the normal
    // case here. gcount still gives the number of bytes that arrived.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxDraftFileBytes) {
        std::fprintf(stderr, "TavixSocial: %s is too large to be a draft; left as it is\n", DraftPath().c_str());
        return;
    }
    const JSONValue root = TavixCanvas::JSON::Parse(text);
    // Content that is not a JSON object leaves the view as it is, and the file is not touched.
    if (!root.IsObject())
        return;
    PostDraft draft;
    draft.text = GetLosslessText(root, "text");
    const JSONValue& media = root.Get("media");
    // The array test sits in the loop condition, so a missing or wrongly typed "media" gives no
    // attachments while the text is still restored. Entries without a path are dropped.
    for (std::uint64_t i = 0; media.IsArray() && i < media.GetSize(); ++i) {
        MediaAttachment item;
        item.path = GetLosslessText(media.At(i), "path");
        if (!item.path.empty())
            draft.media.push_back(std::move(item));
    }
    view.RestoreDraft(draft);
}

} // namespace TavixSocial
