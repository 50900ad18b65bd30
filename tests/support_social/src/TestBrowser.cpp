// The test browser: follows a consent URL and its redirects on a thread of its own.
#include "tavix_social_fakes/TestBrowser.h"

#include "TavixNet.h"

#include <algorithm>

namespace tavix_fake {

bool IsLoopbackUrl(const std::string& url)
{
    TavixNetUrlComponents parts;
    if (!TavixNet_ParseUrl(url, parts))
        return false;
    return parts.host == "127.0.0.1" || parts.host == "localhost" || parts.host == "[::1]";
}

// Gives the first value of the key as it stands in the URL, without percent-decoding; empty when
// the key is missing or its value is empty.
std::string UrlQueryValue(const std::string& url, const std::string& key)
{
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return {};
    std::size_t pos = question + 1;
    // `end` is one past the query: the fragment's "#", or the end of the URL when there is none,
    // as min() then picks size() over npos.
    const std::size_t end = std::min(url.find('#', pos), url.size());
    while (pos <= end) {
        std::size_t amp = url.find('&', pos);
        if (amp == std::string::npos || amp > end)
            amp = end;
        const std::string piece = url.substr(pos, amp - pos);
        // The "=" belongs to the match, so "code" does not match "code_challenge=x".
        if (piece.rfind(key + "=", 0) == 0)
            return piece.substr(key.size() + 1);
        pos = amp + 1;
    }
    return {};
}

TestBrowser::~TestBrowser()
{
    Join();
}

// The function holds a plain pointer to this browser, which must outlive it.
std::function<void(const std::string&)> TestBrowser::Callback()
{
    return [this](const std::string& url) { Open(url); };
}

void TestBrowser::Open(const std::string& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(url);
    // The thread gets its own copy of the URL. Its first lock in Visit waits until Open has let go
    // of the mutex.
    threads_.emplace_back([this, url] { Visit(url); });
}

void TestBrowser::SetRedirectFilter(RedirectFilter filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = std::move(filter);
}

void TestBrowser::Join()
{
    std::vector<std::thread> threads;
    {
        // The threads are taken out under the lock but joined without it: Visit locks the same
        // mutex to record its steps, and joining while holding it would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

std::vector<std::string> TestBrowser::OpenedUrls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

std::vector<std::string> TestBrowser::VisitedUrls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return visited_;
}

int TestBrowser::LastStatus() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStatus_;
}

std::string TestBrowser::LastBody() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastBody_;
}

void TestBrowser::Visit(std::string url)
{
    // Ten requests at most, so a redirect loop ends.
    for (int hop = 0; hop < 10; ++hop) {
        // Tested on each hop before the request, so a redirect off this machine is neither fetched
        // nor listed in visited_.
        if (!IsLoopbackUrl(url))
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            visited_.push_back(url);
        }
        TavixNetHttpOptions options;
        // Redirects are followed by this loop instead of the library, so that each hop is
        // recorded, checked and passed through the filter.
        options.followRedirects = false;
        options.timeoutMs = 10000;
        TavixNetResponse response;
        TavixNet_HttpGet(url, response, options);
        const std::string location = response.headers.Get("Location");
        RedirectFilter filter;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastStatus_ = response.statusCode;
            lastBody_ = response.GetBodyAsString();
            // The filter is copied under the lock and called after it is released, so it may use
            // the browser's own methods; one set during a visit counts from the next response on.
            filter = filter_;
        }
        if (response.statusCode < 300 || response.statusCode > 399 || location.empty())
            return;
        url = filter ? filter(location) : location;
    }
}

} // namespace tavix_fake
