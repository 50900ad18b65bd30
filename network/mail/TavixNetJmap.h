// TavixNet JMAP helpers: session resource, request texts, method responses, URL
// templates, identifier numbering, the mailbox tree and e-mail reading.
// Header-inline. The readers return false with a short error text for unusable
// input and let the JSON library's type error escape when a member has the wrong
// JSON type; code that must not throw wraps them in CatchJsonErrors.
#pragma once

#include "TavixNetMailRecords.h"
#include "TavixCanvas/StringUtil.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavixnet_jmap {

using json = nlohmann::json;

inline constexpr const char* kCapCore = "urn:ietf:params:jmap:core";
inline constexpr const char* kCapMail = "urn:ietf:params:jmap:mail";

// What a plug-in needs of the session resource.
struct JmapSession {
    std::string apiUrl;
    std::string downloadUrl;
    std::string uploadUrl;
    std::string eventSourceUrl;
    std::string accountId;
    std::string username;
};

// One Mailbox object.
struct JmapMailbox {
    std::string id;
    std::string parentId; // "" at the top level
    std::string name;
    std::string role; // lower case, "" for none
    std::uint32_t totalEmails = 0;
    std::uint32_t unreadEmails = 0;
};

// One Email object as the mail side sees it.
struct JmapEnvelope {
    std::string id; // empty: the object was not usable
    std::string blobId;
    TavixNetMailEnvelope env;
};

// Gives JMAP string identifiers the numbers 1, 2, 3, ... in the order first seen.
struct UidMap {
    std::unordered_map<std::string, std::uint32_t> uidById;
    std::vector<std::string> idByUid; // element k holds the identifier of UID k + 1

    std::uint32_t Assign(const std::string& id)
    {
        auto it = uidById.find(id);
        if (it != uidById.end())
            return it->second;
        idByUid.push_back(id);
        const auto uid = static_cast<std::uint32_t>(idByUid.size());
        uidById.emplace(id, uid);
        return uid;
    }

    std::uint32_t UidFor(const std::string& id) const
    {
        auto it = uidById.find(id);
        return it == uidById.end() ? 0u : it->second;
    }

    std::string IdFor(std::uint32_t uid) const
    {
        if (uid == 0 || uid > idByUid.size())
            return std::string();
        return idByUid[uid - 1];
    }

    std::uint32_t HighestUid() const { return static_cast<std::uint32_t>(idByUid.size()); }
};

namespace detail {

// A JSON number or boolean as an unsigned 32-bit value: booleans give 0 or 1,
// fractions are cut toward zero, negative and too large values give 0. Any other
// type raises the JSON library's type error.
inline std::uint32_t ToUint32(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1u : 0u;
    case json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        return v > std::numeric_limits<std::uint32_t>::max() ? 0u : static_cast<std::uint32_t>(v);
    }
    case json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        return (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
            ? 0u
            : static_cast<std::uint32_t>(v);
    }
    case json::value_t::number_float: {
        const double v = std::trunc(value.get<double>());
        return (!(v >= 0.0) || v > 4294967295.0) ? 0u : static_cast<std::uint32_t>(v);
    }
    default: return value.get<std::uint32_t>(); // throws the library's type error
    }
}

// Member `key` of an object read as ToUint32 does; 0 when absent.
inline std::uint32_t MemberUint32(const json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? 0u : ToUint32(*it);
}

// Member `key` of an object when it has the JSON type `type`, else null.
inline const json* TypedMember(const json& object, const std::string& key, json::value_t type)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return (it != object.end() && it->type() == type) ? &*it : nullptr;
}

// Reads the object elements of the "list" array of method arguments into `out`
// (emptied first), leaving out items without an id; false when there is no list.
template <typename T, typename Read> bool ReadObjectList(const json& arguments, std::vector<T>& out, Read read)
{
    out.clear();
    const json* list = TypedMember(arguments, "list", json::value_t::array);
    if (list == nullptr)
        return false;
    for (const json& element : *list) {
        if (!element.is_object())
            continue;
        T item = read(element);
        if (!item.id.empty())
            out.push_back(std::move(item));
    }
    return true;
}

using MailboxIndex = std::unordered_map<std::string, const JmapMailbox*>;

inline MailboxIndex IndexMailboxes(const std::vector<JmapMailbox>& mailboxes)
{
    MailboxIndex index;
    index.reserve(mailboxes.size());
    for (const JmapMailbox& m : mailboxes)
        index[m.id] = &m; // a later duplicate wins
    return index;
}

// The mailbox's name preceded by up to 32 ancestors' names, each followed by "/".
inline std::string FullPath(const MailboxIndex& index, const JmapMailbox& mailbox)
{
    std::string path = mailbox.name;
    const JmapMailbox* current = &mailbox;
    for (int stepsLeft = 32; stepsLeft > 0; --stepsLeft) {
        if (current->parentId.empty())
            break;
        auto it = index.find(current->parentId);
        if (it == index.end())
            break;
        current = it->second;
        path = current->name + "/" + path;
    }
    return path;
}

} // namespace detail

// Runs `fn` (returning bool, or nothing for true) and turns an exception of the
// JSON library into false with its message in `error`. For callers that must not
// throw, such as plug-in operations.
template <typename Fn> bool CatchJsonErrors(Fn&& fn, std::string& error)
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
            std::forward<Fn>(fn)();
            return true;
        } else {
            return static_cast<bool>(std::forward<Fn>(fn)());
        }
    } catch (const json::exception& e) {
        error = std::string("malformed JMAP data: ") + e.what();
        return false;
    }
}

// Reads the session resource; false with `error` set when it has no API URL or
// no account.
inline bool ParseSession(const std::string& text, JmapSession& session, std::string& error)
{
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
        error = "session resource is not a JSON object";
        return false;
    }
    session.apiUrl = j.value("apiUrl", std::string());
    session.downloadUrl = j.value("downloadUrl", std::string());
    session.uploadUrl = j.value("uploadUrl", std::string());
    session.eventSourceUrl = j.value("eventSourceUrl", std::string());
    session.username = j.value("username", std::string());
    if (session.apiUrl.empty()) {
        error = "session resource has no apiUrl";
        return false;
    }
    session.accountId.clear();
    if (const json* primary = detail::TypedMember(j, "primaryAccounts", json::value_t::object))
        session.accountId = primary->value(kCapMail, std::string());
    if (!session.accountId.empty())
        return true;
    const json* accounts = detail::TypedMember(j, "accounts", json::value_t::object);
    if (accounts != nullptr && !accounts->empty())
        session.accountId = accounts->begin().key();
    if (!session.accountId.empty())
        return true;
    error = "session resource lists no account";
    return false;
}

// The request text for the calls, in order, with call identifiers "c0", "c1", ...
inline std::string BuildRequest(const std::vector<std::pair<std::string, json>>& calls)
{
    json methodCalls = json::array();
    for (std::size_t i = 0; i < calls.size(); ++i)
        methodCalls.push_back(json::array({calls[i].first, calls[i].second, "c" + std::to_string(i)}));
    json request = json::object();
    request["using"] = json::array({kCapCore, kCapMail});
    request["methodCalls"] = std::move(methodCalls);
    return request.dump();
}

inline std::string BuildEmailQueryRequest(const std::string& accountId, const std::string& mailboxId,
                                          std::int32_t position, std::int32_t limit)
{
    json args = json::object();
    args["accountId"] = accountId;
    args["filter"] = json{{"inMailbox", mailboxId}};
    args["sort"] = json::array({json{{"property", "receivedAt"}, {"isAscending", true}}});
    args["position"] = position;
    args["limit"] = limit;
    args["calculateTotal"] = true;
    return BuildRequest({{"Email/query", std::move(args)}});
}

// The Mailbox properties a Mailbox/get request asks for.
inline const json& MailboxProperties()
{
    static const json properties =
        json::array({"id", "name", "parentId", "role", "sortOrder", "totalEmails", "unreadEmails"});
    return properties;
}

inline std::string BuildMailboxGetRequest(const std::string& accountId)
{
    json args = json::object();
    args["accountId"] = accountId;
    args["ids"] = nullptr;
    args["properties"] = MailboxProperties();
    return BuildRequest({{"Mailbox/get", std::move(args)}});
}

// The arguments of the first response of `method`; false with `error` set when
// the text is malformed, an error response comes first, or there is none.
inline bool FindMethodResponse(const std::string& text, const std::string& method, json& arguments, std::string& error)
{
    const json j = json::parse(text, nullptr, false);
    const json* responses = detail::TypedMember(j, "methodResponses", json::value_t::array);
    if (responses == nullptr) {
        error = "malformed JMAP response";
        return false;
    }
    for (const json& element : *responses) {
        if (!element.is_array() || element.size() < 2 || !element[0].is_string())
            continue;
        const std::string& name = element[0].get_ref<const std::string&>();
        const json& second = element[1];
        if (name == method) {
            arguments = second;
            return true;
        }
        if (name == "error") {
            if (second.is_object()) {
                std::string text = second.value("type", std::string("serverFail"));
                const std::string description = second.value("description", std::string());
                if (!description.empty())
                    text += ": " + description;
                error = std::move(text);
            } else {
                error = "serverFail";
            }
            return false;
        }
    }
    error = "response contains no " + method;
    return false;
}

// Percent-encoding of every byte outside the RFC 3986 unreserved characters.
inline std::string PercentEncode(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Fills "{name}" placeholders with the percent-encoded variables; unknown names
// give nothing, an unclosed "{" and what follows stay as they are.
inline std::string ExpandUrlTemplate(const std::string& tmpl, const std::map<std::string, std::string>& variables)
{
    std::string out;
    out.reserve(tmpl.size());
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] != '{') {
            out += tmpl[i++];
            continue;
        }
        const std::size_t close = (i + 1 < tmpl.size()) ? tmpl.find('}', i + 1) : std::string::npos;
        if (close == std::string::npos) {
            out.append(tmpl, i, std::string::npos);
            break;
        }
        auto it = variables.find(tmpl.substr(i + 1, close - i - 1));
        if (it != variables.end())
            out += PercentEncode(it->second);
        i = close + 1;
    }
    return out;
}

// 32-bit FNV-1a hash of the bytes of the text.
inline std::uint32_t Fnv1a32(const std::string& text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Reads the identifier list of Email/query arguments; appends to `ids`. A null
// `total` or `state` is not written.
inline bool ParseQueryIds(const json& arguments, std::vector<std::string>& ids, std::uint32_t* total,
                          std::string* state)
{
    const json* list = detail::TypedMember(arguments, "ids", json::value_t::array);
    if (list == nullptr)
        return false;
    for (const json& id : *list) {
        if (id.is_string())
            ids.push_back(id.get<std::string>());
    }
    const std::uint32_t count = detail::MemberUint32(arguments, "total");
    if (total != nullptr)
        *total = count;
    const json* queryState = detail::TypedMember(arguments, "queryState", json::value_t::string);
    if (state != nullptr && queryState != nullptr)
        *state = queryState->get<std::string>();
    return true;
}

// Reads the "list" of Mailbox/get arguments; `mailboxes` is emptied first.
inline bool ParseMailboxes(const json& arguments, std::vector<JmapMailbox>& mailboxes)
{
    return detail::ReadObjectList(arguments, mailboxes, [](const json& element) {
        JmapMailbox m;
        m.id = element.value("id", std::string());
        m.name = element.value("name", std::string());
        if (const json* parent = detail::TypedMember(element, "parentId", json::value_t::string))
            m.parentId = parent->get<std::string>();
        if (const json* role = detail::TypedMember(element, "role", json::value_t::string))
            m.role = TavixCanvas::AsciiLower(role->get<std::string>());
        m.totalEmails = detail::MemberUint32(element, "totalEmails");
        m.unreadEmails = detail::MemberUint32(element, "unreadEmails");
        return m;
    });
}

// One folder per mailbox, in order, named by its full path.
inline void BuildFolderList(const std::vector<JmapMailbox>& mailboxes, std::vector<TavixNetMailFolder>& folders)
{
    folders.clear();
    const detail::MailboxIndex index = detail::IndexMailboxes(mailboxes);
    folders.reserve(mailboxes.size());
    for (const JmapMailbox& m : mailboxes) {
        TavixNetMailFolder folder;
        folder.name = detail::FullPath(index, m);
        folder.delimiter = "/";
        folder.role = m.role;
        folder.attributes.push_back("jmap-id=" + m.id);
        folder.selectable = true;
        folders.push_back(std::move(folder));
    }
}

// The first mailbox whose full path is `path`; for "" or any case of "INBOX"
// without such a mailbox, the first one with role "inbox". Null when none.
inline const JmapMailbox* FindMailboxByPath(const std::vector<JmapMailbox>& mailboxes, const std::string& path)
{
    const detail::MailboxIndex index = detail::IndexMailboxes(mailboxes);
    for (const JmapMailbox& m : mailboxes) {
        if (detail::FullPath(index, m) == path)
            return &m;
    }
    if (path.empty() || TavixCanvas::AsciiLower(path) == "inbox") {
        for (const JmapMailbox& m : mailboxes) {
            if (m.role == "inbox")
                return &m;
        }
    }
    return nullptr;
}

// Display strings of an EmailAddress list: "name <email>", the name or the address.
inline std::vector<std::string> FormatAddressList(const json& addresses)
{
    std::vector<std::string> out;
    if (!addresses.is_array())
        return out;
    for (const json& a : addresses) {
        if (!a.is_object())
            continue;
        const json* e = detail::TypedMember(a, "email", json::value_t::string);
        const json* n = detail::TypedMember(a, "name", json::value_t::string);
        const std::string email = e != nullptr ? e->get<std::string>() : std::string();
        const std::string name = n != nullptr ? n->get<std::string>() : std::string();
        std::string entry;
        if (!name.empty() && !email.empty())
            entry = name + " <" + email + ">";
        else if (!name.empty())
            entry = name;
        else
            entry = email;
        if (!entry.empty())
            out.push_back(std::move(entry));
    }
    return out;
}

// Flags of the keywords set to true ("$seen", "$answered", "$flagged", "$draft").
inline TavixNetMailFlags KeywordsToFlags(const json& keywords)
{
    TavixNetMailFlags flags = TavixNetMailFlags::None;
    if (!keywords.is_object())
        return flags;
    for (auto it = keywords.begin(); it != keywords.end(); ++it) {
        if (!it.value().is_boolean() || !it.value().get<bool>())
            continue;
        const std::string& key = it.key();
        if (key == "$seen")
            flags |= TavixNetMailFlags::Seen;
        else if (key == "$answered")
            flags |= TavixNetMailFlags::Answered;
        else if (key == "$flagged")
            flags |= TavixNetMailFlags::Flagged;
        else if (key == "$draft")
            flags |= TavixNetMailFlags::Draft;
    }
    return flags;
}

// Keywords object of the set flags that have a keyword (Deleted and Recent have none).
inline json FlagsToKeywords(TavixNetMailFlags flags)
{
    json keywords = json::object();
    if (TavixNetHasFlag(flags, TavixNetMailFlags::Seen))
        keywords["$seen"] = true;
    if (TavixNetHasFlag(flags, TavixNetMailFlags::Answered))
        keywords["$answered"] = true;
    if (TavixNetHasFlag(flags, TavixNetMailFlags::Flagged))
        keywords["$flagged"] = true;
    if (TavixNetHasFlag(flags, TavixNetMailFlags::Draft))
        keywords["$draft"] = true;
    return keywords;
}

// Fills `out` from one Email object. Not an object, or "id", "blobId",
// "receivedAt" of another type than string, or "subject" of another type than
// string or null (RFC 8621 allows null: empty text): the JSON library's type
// error.
inline void ParseEmailObject(const json& email, JmapEnvelope& out)
{
    out.id = email.value("id", std::string());
    out.blobId = email.value("blobId", std::string());
    const auto subject = email.find("subject");
    out.env.subject = (subject == email.end() || subject->is_null()) ? std::string() : subject->get<std::string>();

    auto firstIdentifier = [&](const char* key, std::string& field) {
        auto it = email.find(key);
        if (it != email.end() && it->is_array() && !it->empty() && (*it)[0].is_string())
            field = "<" + (*it)[0].get<std::string>() + ">";
    };
    firstIdentifier("messageId", out.env.messageId);
    firstIdentifier("inReplyTo", out.env.inReplyTo);

    auto from = email.find("from");
    if (from != email.end()) {
        std::vector<std::string> senders = FormatAddressList(*from);
        if (!senders.empty())
            out.env.from = std::move(senders.front());
    }
    auto to = email.find("to");
    if (to != email.end())
        out.env.to = FormatAddressList(*to);
    auto cc = email.find("cc");
    if (cc != email.end())
        out.env.cc = FormatAddressList(*cc);

    out.env.date = email.value("receivedAt", std::string());
    out.env.size = detail::MemberUint32(email, "size");
    auto keywords = email.find("keywords");
    if (keywords != email.end())
        out.env.flags = KeywordsToFlags(*keywords);
}

// Envelopes of the "list" of Email/get arguments; `out` is emptied first and
// Emails without an id are left out.
inline bool ParseEmailEnvelopes(const json& arguments, std::vector<JmapEnvelope>& out)
{
    return detail::ReadObjectList(arguments, out, [](const json& element) {
        JmapEnvelope e;
        ParseEmailObject(element, e);
        return e;
    });
}

// The first fetched text part, else the first fetched HTML part, with its media
// type. False, with both strings untouched, when none was fetched.
inline bool ExtractBestBody(const json& email, std::string& body, std::string& type)
{
    const json* values = detail::TypedMember(email, "bodyValues", json::value_t::object);
    if (values == nullptr)
        return false;
    const std::pair<const char*, const char*> lists[] = {{"textBody", "text/plain"}, {"htmlBody", "text/html"}};
    for (const auto& [listName, defaultType] : lists) {
        const json* list = detail::TypedMember(email, listName, json::value_t::array);
        if (list == nullptr)
            continue;
        for (const json& part : *list) {
            if (!part.is_object())
                continue;
            const std::string partId = part.value("partId", std::string());
            if (partId.empty())
                continue;
            const json* entry = detail::TypedMember(*values, partId, json::value_t::object);
            const json* value =
                entry != nullptr ? detail::TypedMember(*entry, "value", json::value_t::string) : nullptr;
            if (value == nullptr)
                continue;
            body = value->get<std::string>();
            type = part.value("type", std::string(defaultType));
            return true;
        }
    }
    return false;
}

} // namespace tavixnet_jmap
