// Plays the user's web browser in sign-in tests. Each URL handed to Open()
// (hand Callback() to a sign-in as its onOpenUrl) is fetched on a thread of its
// own, the way a browser shows a consent page while the program waits, and
// every redirect is followed, up to the program's loopback redirect listener.
// Only loopback URLs are fetched: a redirect elsewhere ends the visit.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavix_fake {

class TestBrowser {
public:
    // Rewrites each redirect target before it is followed (for example to tamper
    // with the state); returning the text unchanged keeps it.
    using RedirectFilter = std::function<std::string(const std::string&)>;

    TestBrowser() = default;
    ~TestBrowser();
    TestBrowser(const TestBrowser&) = delete;
    TestBrowser& operator=(const TestBrowser&) = delete;

    // The onOpenUrl callback of a sign-in; it only starts the visit and returns.
    std::function<void(const std::string&)> Callback();
    void Open(const std::string& url);
    void SetRedirectFilter(RedirectFilter filter);
    // Waits for every visit to end.
    void Join();

    // URLs handed to Open(), and every URL fetched, in order.
    std::vector<std::string> OpenedUrls() const;
    std::vector<std::string> VisitedUrls() const;
    // Status and body of the last page fetched (0 and empty when none answered).
    int LastStatus() const;
    std::string LastBody() const;

private:
    void Visit(std::string url);

    mutable std::mutex mutex_;
    RedirectFilter filter_;
    std::vector<std::string> opened_;
    std::vector<std::string> visited_;
    int lastStatus_ = 0;
    std::string lastBody_;
    std::vector<std::thread> threads_;
};

// True when the URL's host is 127.0.0.1, localhost or [::1].
bool IsLoopbackUrl(const std::string& url);

// The raw (still encoded) value of a query parameter of a URL; empty when absent.
std::string UrlQueryValue(const std::string& url, const std::string& key);

} // namespace tavix_fake
