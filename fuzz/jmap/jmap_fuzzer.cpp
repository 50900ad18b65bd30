// JMAP replies: the session resource and the method responses of Email/query,
// Mailbox/get and Email/get, read from the same text. A member of the wrong JSON
// type may end a reader with the JSON library's error; nothing else may escape.
#include "FuzzSupport.h"
#include "TavixNetJmap.h"

using namespace tavixnet_jmap;

namespace {

// Runs one reader; only the JSON library's errors may leave it.
template <typename Fn> void Read(Fn&& fn)
{
    std::string error;
    CatchJsonErrors(std::forward<Fn>(fn), error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(tavix_fuzz::AsText(data, size));

    Read([&] {
        JmapSession session;
        std::string error;
        if (!ParseSession(text, session, error)) {
            FUZZ_CHECK(!error.empty());
            return;
        }
        FUZZ_CHECK(!session.apiUrl.empty() && !session.accountId.empty());
        const std::map<std::string, std::string> variables = {
            {"accountId", session.accountId}, {"blobId", "b/1"}, {"name", "a b"}, {"type", "text/plain"}};
        ExpandUrlTemplate(session.downloadUrl, variables);
        ExpandUrlTemplate(session.uploadUrl, variables);
    });

    Read([&] {
        json arguments;
        std::string error;
        if (!FindMethodResponse(text, "Email/query", arguments, error))
            return;
        std::vector<std::string> ids;
        std::uint32_t total = 0;
        std::string state;
        ParseQueryIds(arguments, ids, &total, &state);
        UidMap uids;
        for (const std::string& id : ids) {
            const std::uint32_t uid = uids.Assign(id);
            FUZZ_CHECK(uid != 0 && uids.IdFor(uid) == id && uids.UidFor(id) == uid);
        }
    });

    Read([&] {
        json arguments;
        std::string error;
        if (!FindMethodResponse(text, "Mailbox/get", arguments, error))
            return;
        std::vector<JmapMailbox> mailboxes;
        if (!ParseMailboxes(arguments, mailboxes))
            return;
        std::vector<TavixNetMailFolder> folders;
        BuildFolderList(mailboxes, folders);
        FUZZ_CHECK(folders.size() == mailboxes.size());
        // Every folder is found again by the path it was given.
        for (const TavixNetMailFolder& folder : folders)
            FUZZ_CHECK(FindMailboxByPath(mailboxes, folder.name) != nullptr);
    });

    Read([&] {
        json arguments;
        std::string error;
        if (!FindMethodResponse(text, "Email/get", arguments, error))
            return;
        std::vector<JmapEnvelope> envelopes;
        ParseEmailEnvelopes(arguments, envelopes);
        for (const JmapEnvelope& envelope : envelopes)
            FUZZ_CHECK(!envelope.id.empty());
        if (const json* list = detail::TypedMember(arguments, "list", json::value_t::array)) {
            for (const json& email : *list) {
                std::string body;
                std::string type;
                ExtractBestBody(email, body, type);
            }
        }
    });

    // Flags that have a keyword survive the trip through keywords.
    const auto flags = static_cast<TavixNetMailFlags>(size == 0 ? 0 : data[0] & 0x3F);
    const TavixNetMailFlags withKeyword =
        TavixNetMailFlags::Seen | TavixNetMailFlags::Answered | TavixNetMailFlags::Flagged | TavixNetMailFlags::Draft;
    FUZZ_CHECK(KeywordsToFlags(FlagsToKeywords(flags)) == (flags & withKeyword));
    return 0;
}
