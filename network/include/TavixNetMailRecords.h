// TavixNet mail records: folders, message summaries, flags, mailbox counters and
// messages. Plain value types shared by the mail helpers and the mail plug-ins;
// field order and types are part of the binary contract with plug-in libraries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Message flags, one bit each; 0 is no flag.
enum class TavixNetMailFlags : std::uint32_t {
    None = 0,
    Seen = 0x01,
    Answered = 0x02,
    Flagged = 0x04,
    Deleted = 0x08,
    Draft = 0x10,
    Recent = 0x20,
};

inline constexpr TavixNetMailFlags operator|(TavixNetMailFlags a, TavixNetMailFlags b)
{
    return static_cast<TavixNetMailFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

inline constexpr TavixNetMailFlags operator&(TavixNetMailFlags a, TavixNetMailFlags b)
{
    return static_cast<TavixNetMailFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

inline constexpr TavixNetMailFlags& operator|=(TavixNetMailFlags& a, TavixNetMailFlags b)
{
    a = a | b;
    return a;
}

inline constexpr TavixNetMailFlags& operator&=(TavixNetMailFlags& a, TavixNetMailFlags b)
{
    a = a & b;
    return a;
}

inline constexpr TavixNetMailFlags operator~(TavixNetMailFlags a)
{
    return static_cast<TavixNetMailFlags>(~static_cast<std::uint32_t>(a));
}

// True when `flag`'s bit is set in `set`.
inline constexpr bool TavixNetHasFlag(TavixNetMailFlags set, TavixNetMailFlags flag)
{
    return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

// One mailbox folder.
struct TavixNetMailFolder {
    std::string name; // full path as the server names it
    std::string delimiter; // hierarchy separator; empty for none
    std::string role; // "inbox", "sent", ... or empty
    std::vector<std::string> attributes;
    bool selectable = true;
};

// The summary of one message.
struct TavixNetMailEnvelope {
    std::uint32_t uid = 0; // 0 while unknown
    std::string messageId;
    std::string inReplyTo;
    std::string subject;
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string date;
    TavixNetMailFlags flags = TavixNetMailFlags::None;
    std::uint32_t size = 0;
};

// The counters of one mailbox as a STATUS response reports them.
struct TavixNetMailStatus {
    std::uint32_t messages = 0;
    std::uint32_t recent = 0;
    std::uint32_t uidNext = 0;
    std::uint32_t uidValidity = 0;
    std::uint32_t unseen = 0;
};

// One attached file.
struct TavixNetMailAttachment {
    std::string filename;
    std::vector<std::uint8_t> data;
};

// An outgoing or fetched message.
struct TavixNetMailMessage {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::string textBody;
    std::string htmlBody;
    std::map<std::string, std::string> extraHeaders;
    std::vector<TavixNetMailAttachment> attachments;
};
