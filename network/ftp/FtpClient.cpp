// FTP client over libcurl: the transfer frame, file and directory operations and
// the directory listing. Every operation runs on its own easy handle.
#include "TavixNetFtp.h"
#include "TavixCanvas/StringUtil.h"
#include "core/CurlHandles.h"
#include "core/Internal.h"
#include "ftp/FtpInternal.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

using tavixnet_internal::HasLineBreakOrNul;
using tavixnet_internal::ftp::ApplyCommonOptions;
using Code = TavixNetResultCode;

// A fresh easy handle per transfer, never shared or reused.
struct EasyHandle : tavixnet_internal::CurlEasyPtr {
    EasyHandle() : tavixnet_internal::CurlEasyPtr(curl_easy_init()) { }
};

// The quote commands of one transfer.
class CommandList {
public:
    bool Append(const std::string& command)
    {
        curl_slist* next = curl_slist_append(list_.get(), command.c_str());
        if (next == nullptr)
            return false;
        (void)list_.release();
        list_.reset(next);
        return true;
    }
    curl_slist* get() const { return list_.get(); }

private:
    tavixnet_internal::CurlSlistPtr list_;
};

TavixNetResult HandleFailed()
{
    return TavixNetResult::Error(Code::OutOfResources, "curl_easy_init() failed");
}

// The automatic start; a failure surfaces later as the backend's own error.
void StartLibrary()
{
    (void)tavixnet_internal::EnsureStarted();
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* userData)
{
    return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(userData));
}

std::size_t WriteToDownloadFile(char* data, std::size_t size, std::size_t count, void* userData)
{
    const std::size_t n = size * count;
    return static_cast<TavixCanvas::AtomicFileWriter*>(userData)->Write(data, n) ? n : 0;
}

std::size_t ReadFromFile(char* buffer, std::size_t size, std::size_t count, void* userData)
{
    return std::fread(buffer, 1, size * count, static_cast<std::FILE*>(userData));
}

// Lets the backend skip to a resumed upload's offset.
int SeekFile(void* userData, curl_off_t offset, int origin)
{
    return fseeko(static_cast<std::FILE*>(userData), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                              : CURL_SEEKFUNC_CANTSEEK;
}

struct ListingSink {
    std::string text;
    bool tooLarge = false;
};

// Collects a listing; refuses (and so aborts the transfer) past the size cap.
std::size_t WriteToString(char* data, std::size_t size, std::size_t count, void* userData)
{
    auto* sink = static_cast<ListingSink*>(userData);
    const std::size_t bytes = size * count;
    if (bytes > tavixnet_internal::ftp::kMaxListingBytes - sink->text.size()) {
        sink->tooLarge = true;
        return 0;
    }
    sink->text.append(data, bytes);
    return bytes;
}

TavixNetResult Perform(CURL* handle, const std::string& url)
{
    const CURLcode rc = curl_easy_perform(handle);
    TavixNetResult result = TavixNetResult::Success();
    if (rc != CURLE_OK)
        result = tavixnet_internal::CurlFailure(rc);
    result.context = url;
    return result;
}

bool IsSftp(const std::string& url)
{
    return url.size() > 7 && (url[0] | 0x20) == 's' && (url[1] | 0x20) == 'f' && (url[2] | 0x20) == 't' &&
        (url[3] | 0x20) == 'p' && url.compare(4, 3, "://") == 0;
}

// Sends the commands, in order, after logging in and entering the directory of
// url (for SFTP: right after logging in); no body is transferred.
TavixNetResult RunCommands(const std::string& url, const TavixNetFtpOptions& options,
                           std::initializer_list<std::string> commands)
{
    StartLibrary();
    EasyHandle handle;
    if (!handle)
        return HandleFailed();
    CommandList list;
    for (const std::string& command : commands) {
        if (!list.Append(command))
            return TavixNetResult::Error(Code::OutOfResources, "out of memory");
    }
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle.get(), IsSftp(url) ? CURLOPT_QUOTE : CURLOPT_POSTQUOTE, list.get());
    ApplyCommonOptions(handle.get(), options);
    return Perform(handle.get(), url);
}

// Accepts ftp, ftps and sftp URLs (scheme in any letter case) without CR, LF or NUL.
TavixNetResult CheckUrl(const std::string& url)
{
    if (HasLineBreakOrNul(url))
        return TavixNetResult::Error(Code::InvalidUrl, "url contains CR, LF or NUL");
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return TavixNetResult::Error(Code::InvalidUrl, "url has no scheme");
    const std::string scheme = TavixCanvas::AsciiLower(std::string_view(url).substr(0, sep));
    if (scheme != "ftp" && scheme != "ftps" && scheme != "sftp")
        return TavixNetResult::Error(Code::UnsupportedScheme, "only ftp, ftps and sftp URLs are supported");
    return TavixNetResult::Success();
}

// The parent directory URL of url and its last component, percent-decoded as the
// backend decodes the directories it enters. Refuses a component that would
// break the command line it is sent in.
TavixNetResult SplitForCommand(const std::string& url, std::string& parent, std::string& name)
{
    std::string raw;
    if (!tavixnet_internal::ftp::SplitParentAndName(url, parent, raw))
        return TavixNetResult::Error(Code::InvalidUrl, "cannot derive parent directory");
    TavixNetResult check = CheckUrl(url);
    if (!check)
        return check;
    name = tavixnet_internal::ftp::PercentDecode(raw);
    if (HasLineBreakOrNul(name))
        return TavixNetResult::Error(Code::InvalidUrl, "url contains CR, LF or NUL");
    return TavixNetResult::Success();
}

// The server-side path of an sftp URL, decoded, as SFTP commands take it:
// "/dir/x" for sftp://host/dir/x, and "x" (relative to the login directory)
// for sftp://host/~/x.
std::string SftpPath(const std::string& url)
{
    const std::size_t authority = url.find("://");
    std::size_t start = url.find('/', authority + 3);
    if (start == std::string::npos)
        return "/";
    const std::size_t end = url.find_first_of("?#", start);
    std::string path = tavixnet_internal::ftp::PercentDecode(url.substr(start, end - start));
    if (path.rfind("/~/", 0) == 0)
        path.erase(0, 3);
    return path;
}

// A path as one argument of an SFTP command: in double quotes, with '"' and
// '\\' escaped as the backend reads them.
std::string QuotedPath(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Sends "<verb> <last component>" within the parent directory of url; on an
// sftp URL the SFTP form with the whole path.
TavixNetResult RunOnLastComponent(const std::string& url, const TavixNetFtpOptions& options, const char* verb,
                                  const char* sftpVerb)
{
    std::string parent;
    std::string name;
    TavixNetResult split = SplitForCommand(url, parent, name);
    if (!split)
        return split;
    if (IsSftp(url))
        return RunCommands(parent, options, {std::string(sftpVerb) + ' ' + QuotedPath(SftpPath(url))});
    return RunCommands(parent, options, {std::string(verb) + ' ' + name});
}

// Size of a remote file as the server's SIZE answer gives it; -1 when unknown.
std::int64_t RemoteFileSize(const std::string& url, const TavixNetFtpOptions& options)
{
    EasyHandle handle;
    if (!handle)
        return -1;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
    ApplyCommonOptions(handle.get(), options);
    if (curl_easy_perform(handle.get()) != CURLE_OK)
        return -1;
    curl_off_t size = -1;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK)
        return -1;
    return size;
}

// ---- listing ----

enum class ListingKind { Mlsd, List, Nlst };
enum class Fetch { NoHandle, Done, TooLarge };

Fetch FetchListing(const std::string& dirUrl, const TavixNetFtpOptions& options, ListingKind kind,
                   TavixNetResult& result, std::string& text)
{
    EasyHandle handle;
    if (!handle)
        return Fetch::NoHandle;
    ListingSink sink;
    curl_easy_setopt(handle.get(), CURLOPT_URL, dirUrl.c_str());
    if (kind == ListingKind::Mlsd)
        curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, "MLSD");
    curl_easy_setopt(handle.get(), CURLOPT_DIRLISTONLY, kind == ListingKind::Nlst ? 1L : 0L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToString);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    ApplyCommonOptions(handle.get(), options);
    result = Perform(handle.get(), dirUrl);
    if (sink.tooLarge) {
        result = TavixNetResult::Error(Code::OutOfResources, "directory listing is larger than 64 MiB");
        result.context = dirUrl;
        return Fetch::TooLarge;
    }
    text = std::move(sink.text);
    return Fetch::Done;
}

// The argument checks of a download or an upload, before the library starts.
TavixNetResult CheckTransferArguments(const std::string& url, const std::string& localPath)
{
    if (url.empty() || localPath.empty())
        return TavixNetResult::Error(Code::InvalidUrl, "url or localPath is empty");
    return CheckUrl(url);
}

// A name that can stand as one path component of the listed directory.
bool IsListableName(const std::string& name)
{
    return !name.empty() && name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string::npos;
}

} // namespace

TavixNetResult TavixNet_FtpDownload(const std::string& url, const std::string& localPath,
                                    const TavixNetFtpOptions& options)
{
    TavixNetResult check = CheckTransferArguments(url, localPath);
    if (!check)
        return check;
    StartLibrary();

    // A resumed download appends to the local file; any other goes through the
    // library's download file (temporary file and rename, special files in place).
    std::FILE* appended = nullptr;
    TavixCanvas::AtomicFileWriter fresh;
    curl_off_t resumeFrom = 0;
    if (options.resume) {
        // Continue after what the local file already holds.
        struct stat st { };
        const std::int64_t have = (stat(localPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : 0;
        if (options.resumeOffset > 0 && options.resumeOffset != have)
            return TavixNetResult::Error(Code::InvalidArgument,
                                         "resumeOffset does not match the size of the local file");
        resumeFrom = have;
        appended = std::fopen(localPath.c_str(), "ab");
        if (appended == nullptr)
            return TavixNetResult::Error(Code::FileWriteFailed, "cannot open local file for write");
    } else if (!tavixnet_internal::OpenDownloadFile(localPath, fresh)) {
        return TavixNetResult::Error(Code::FileWriteFailed, "cannot open local file for write");
    }
    // Closes the appended file, or commits or drops the fresh one; false when the
    // local side failed after a successful transfer.
    auto finish = [&](bool transferOk) {
        if (appended == nullptr)
            return tavixnet_internal::FinishDownloadFile(fresh, transferOk) || !transferOk;
        const bool flushed = std::fflush(appended) == 0 && (!transferOk || fsync(fileno(appended)) == 0);
        return (std::fclose(appended) == 0 && flushed) || !transferOk;
    };

    if (!IsSftp(url) && tavixnet_internal::ftp::NeedsOwnRetrieve(url)) {
        TavixNetResult result = tavixnet_internal::ftp::RetrieveWithOwnCommands(
            url, options, resumeFrom, [&](const char* data, std::size_t n) {
                return appended != nullptr ? std::fwrite(data, 1, n, appended) == n : fresh.Write(data, n);
            });
        if (!finish(result.ok)) {
            result = TavixNetResult::Error(Code::FileWriteFailed, "cannot write local file");
            result.context = url;
        }
        return result;
    }

    EasyHandle handle;
    if (!handle) {
        finish(false);
        return HandleFailed();
    }
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    if (appended != nullptr) {
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, appended);
    } else {
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToDownloadFile);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &fresh);
    }
    if (resumeFrom > 0)
        curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE, resumeFrom);
    ApplyCommonOptions(handle.get(), options);
    TavixNetResult result = Perform(handle.get(), url);
    if (!finish(result.ok)) {
        result = TavixNetResult::Error(Code::FileWriteFailed, "cannot write local file");
        result.context = url;
    }
    return result;
}

TavixNetResult TavixNet_FtpUpload(const std::string& localPath, const std::string& url,
                                  const TavixNetFtpOptions& options)
{
    TavixNetResult check = CheckTransferArguments(url, localPath);
    if (!check)
        return check;
    StartLibrary();

    std::FILE* file = std::fopen(localPath.c_str(), "rb");
    if (file == nullptr)
        return TavixNetResult::Error(Code::FileReadFailed, "cannot open local file for read");
    struct FileCloser {
        std::FILE* f;
        ~FileCloser() { std::fclose(f); }
    } closer{file};

    std::int64_t size = -1;
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    if (fseeko(file, 0, SEEK_SET) != 0)
        return TavixNetResult::Error(Code::FileReadFailed, "cannot open local file for read");
    if (size < 0)
        size = 0;

    // A resumed upload appends the rest of the local file to the remote one; the
    // backend skips the local bytes already sent and announces only the rest.
    // Without an offset the backend asks the server how much it holds.
    curl_off_t resumeFrom = 0;
    if (options.resume) {
        if (options.resumeOffset > size)
            return TavixNetResult::Error(Code::InvalidArgument, "resumeOffset is beyond the end of the local file");
        if (options.resumeOffset > 0) {
            if (RemoteFileSize(url, options) != options.resumeOffset)
                return TavixNetResult::Error(Code::InvalidArgument,
                                             "resumeOffset does not match the size of the remote file");
            resumeFrom = options.resumeOffset;
        } else {
            resumeFrom = -1;
        }
    }

    EasyHandle handle;
    if (!handle)
        return HandleFailed();
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(handle.get(), CURLOPT_READDATA, file);
    curl_easy_setopt(handle.get(), CURLOPT_SEEKFUNCTION, SeekFile);
    curl_easy_setopt(handle.get(), CURLOPT_SEEKDATA, file);
    curl_easy_setopt(handle.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    if (resumeFrom != 0)
        curl_easy_setopt(handle.get(), CURLOPT_RESUME_FROM_LARGE, resumeFrom);
    ApplyCommonOptions(handle.get(), options);
    return Perform(handle.get(), url);
}

TavixNetResult TavixNet_FtpDelete(const std::string& url, const TavixNetFtpOptions& options)
{
    return RunOnLastComponent(url, options, "DELE", "rm");
}

TavixNetResult TavixNet_FtpCreateDirectory(const std::string& url, const TavixNetFtpOptions& options)
{
    return RunOnLastComponent(url, options, "MKD", "mkdir");
}

TavixNetResult TavixNet_FtpRemoveDirectory(const std::string& url, const TavixNetFtpOptions& options)
{
    return RunOnLastComponent(url, options, "RMD", "rmdir");
}

TavixNetResult TavixNet_FtpRename(const std::string& fromUrl, const std::string& newName,
                                  const TavixNetFtpOptions& options)
{
    std::string parent;
    std::string name;
    TavixNetResult split = SplitForCommand(fromUrl, parent, name);
    if (!split)
        return split;
    if (HasLineBreakOrNul(newName))
        return TavixNetResult::Error(Code::InvalidUrl, "newName contains CR, LF or NUL");
    if (IsSftp(fromUrl)) {
        const std::string from = SftpPath(fromUrl);
        const std::string to = from.substr(0, from.rfind('/') + 1) + newName;
        return RunCommands(parent, options, {"rename " + QuotedPath(from) + ' ' + QuotedPath(to)});
    }
    return RunCommands(parent, options, {"RNFR " + name, "RNTO " + newName});
}

TavixNetResult TavixNet_FtpListDirectory(const std::string& url, std::vector<TavixNetFtpEntry>& entries,
                                         const TavixNetFtpOptions& options)
{
    namespace ftp = tavixnet_internal::ftp;
    entries.clear();
    if (url.empty())
        return TavixNetResult::Error(Code::InvalidUrl, "url is empty");
    TavixNetResult check = CheckUrl(url);
    if (!check)
        return check;
    StartLibrary();

    const std::string dirUrl = url.back() == '/' ? url : url + '/';
    auto add = [&](TavixNetFtpEntry&& entry) {
        if (!IsListableName(entry.name))
            return;
        entry.url = dirUrl + ftp::PercentEncodeName(entry.name);
        entries.push_back(std::move(entry));
    };

    TavixNetResult result;
    std::string text;

    bool mlsdTried = false;
    if (dirUrl.starts_with("ftp://") || dirUrl.starts_with("ftps://")) {
        mlsdTried = true;
        const Fetch fetched = FetchListing(dirUrl, options, ListingKind::Mlsd, result, text);
        if (fetched == Fetch::TooLarge)
            return result;
        if (fetched == Fetch::Done && result.ok) {
            for (const std::string& line : ftp::SplitLines(text)) {
                TavixNetFtpEntry entry;
                if (ftp::ParseMlsdLine(line, entry))
                    add(std::move(entry));
            }
            if (!entries.empty())
                return TavixNetResult::Success();
        }
    }

    switch (FetchListing(dirUrl, options, ListingKind::List, result, text)) {
    case Fetch::NoHandle: return HandleFailed();
    case Fetch::TooLarge: return result;
    case Fetch::Done: break;
    }
    if (result.ok) {
        for (const std::string& line : ftp::SplitLines(text)) {
            if (line.size() >= 6 && line.starts_with("total "))
                continue;
            TavixNetFtpEntry entry;
            if (ftp::ParseUnixLine(line, entry))
                add(std::move(entry));
        }
        if (!entries.empty())
            return result;
    } else if (!mlsdTried) {
        return result;
    }

    switch (FetchListing(dirUrl, options, ListingKind::Nlst, result, text)) {
    case Fetch::NoHandle: return HandleFailed();
    case Fetch::TooLarge: return result;
    case Fetch::Done: break;
    }
    if (!result.ok)
        return result;
    for (const std::string& line : ftp::SplitLines(text)) {
        if (line == "." || line == "..")
            continue;
        TavixNetFtpEntry entry;
        entry.name = line;
        add(std::move(entry));
    }
    return result;
}

namespace tavixnet_internal::ftp {

namespace {

std::string SshFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.ssh/";
}

// The user's SSH key for SFTP: the first of the usual key files present
// (the backend by itself looks for RSA and DSA keys only); empty for none.
std::string SshKeyFile()
{
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const std::string path = SshFolder() + name;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return {};
}

} // namespace

std::string TrustedCaFile()
{
    const TavixNetConfig config = TavixNet_GetConfig();
    return config.caBundlePath.empty() ? DiscoverCaTrust() : config.caBundlePath;
}

void ApplyCommonOptions(CURL* handle, const TavixNetFtpOptions& options)
{
    if (!options.credentials.username.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, options.credentials.username.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, options.credentials.password.c_str());
    }
    if (options.useTls)
        curl_easy_setopt(handle, CURLOPT_USE_SSL,
                         static_cast<long>(options.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, options.useEpsv ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, options.createMissingDirs ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    if (options.timeoutMs > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    const std::string bundle = TrustedCaFile();
    if (!bundle.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    // SFTP talks only to a server whose host key known_hosts lists, and signs
    // in with the user's key.
    curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, (SshFolder() + "known_hosts").c_str());
    const std::string key = SshKeyFile();
    if (!key.empty())
        curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, key.c_str());
}

} // namespace tavixnet_internal::ftp
