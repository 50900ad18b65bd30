// The TavixSocial controller's accounts: their labels, and signing in with the
// add-account wizard (the browser page and its wait, the outcome stored).
#include "TavixSocialApp.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixCanvas/StringUtil.h"
#include "TavixNet.h"
#include "TavixNetUrl.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <stdexcept>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

// The match is exact: another 127.x address, an upper-case spelling or an IPv6 address without its
// brackets does not count as loopback here.
bool IsLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The loopback redirect a consent page leads back to; empty when the URL names
// none.
std::string LoopbackRedirectOf(const std::string& consentUrl)
{
    TavixNetUrlComponents page;
    // A consent URL that does not parse gives no redirect, the same answer as one without the
    // parameter, so the caller needs a single test for empty.
    if (!TavixNet_ParseUrl(consentUrl, page).ok)
        return {};
    const auto it = page.queryParams.find("redirect_uri");
    if (it == page.queryParams.end())
        return {};
    TavixNetUrlComponents redirect;
    // The parameter's value is a URL of its own and is parsed again. Plain http on a loopback host
    // is required because DeclineRedirect later sends a request to whatever is returned here; a
    // redirect to a remote host must not end up in that list.
    if (!TavixNet_ParseUrl(it->second, redirect).ok || redirect.scheme != "http" || !IsLoopbackHost(redirect.host))
        return {};
    return it->second;
}

// A failure to reach a server in the library's words ("Couldn't connect to
// server") names the server: the one typed, else the one the request went to.
std::string WithServerNamed(const TavixNetResult& result, const std::string& typed)
{
    // The codes that break out go on to have the server named. Any other code leaves through the
    // default with its message unchanged. Unknown is among the named ones, and HandleWizardSubmit
    // uses it for exceptions and failed tasks, so their texts can get a server name too.
    switch (result.code) {
    case TavixNetResultCode::ResolveFailed:
    case TavixNetResultCode::ConnectFailed:
    case TavixNetResultCode::Timeout:
    case TavixNetResultCode::TlsHandshakeFailed:
    case TavixNetResultCode::CertificateInvalid:
    case TavixNetResultCode::SendFailed:
    case TavixNetResultCode::ReceiveFailed:
    case TavixNetResultCode::Unknown: break;
    default: return result.message;
    }
    // What the user typed wins. The request's own URL in result.context is looked at only when the
    // typed text is empty after trimming, and a port of 0 is left out of the name.
    std::string server = TavixCanvas::Trim(typed, " \t");
    TavixNetUrlComponents parts;
    if (server.empty() && TavixNet_ParseUrl(result.context, parts).ok && !parts.host.empty())
        server = parts.host + (parts.port > 0 ? ":" + std::to_string(parts.port) : "");
    // A message that already holds the server's name is not given it twice, and with no name known
    // the message stays as it was.
    if (server.empty() || result.message.find(server) != std::string::npos)
        return result.message;
    return result.message + " (" + server + ")";
}

} // namespace

// The handle alone is the label as long as it is unique in the list; the server is added only to
// tell two accounts apart. The label therefore depends on the whole list and can change when
// another account is added or removed.
std::string AccountLabelAmong(const Account& account, const std::vector<Account>& accounts)
{
    // Comparing ids keeps an account from counting as its own double, since it is normally in the
    // list itself.
    const bool shared = std::any_of(accounts.begin(), accounts.end(), [&](const Account& other) {
        return other.id != account.id && other.handle == account.handle;
    });
    if (!shared || account.server.empty())
        return account.handle;
    std::string server = account.server;
    for (const char* scheme : {"https://", "http://"}) {
        // rfind with position 0 tests for a prefix. One scheme at most is cut off, then the loop
        // ends.
        if (server.rfind(scheme, 0) == 0) {
            server.erase(0, std::char_traits<char>::length(scheme));
            break;
        }
    }
    // Cuts off a path. Without a slash find gives npos, and substr then keeps the whole server.
    server = server.substr(0, server.find('/'));
    // A handle that ends in the server's host gets the rest of the server (its
    // port) there: "@me@127.0.0.1:8443".
    const std::size_t colon = server.rfind(':');
    // The last colon separates the port, except in a bracketed IPv6 address without one: "[::1]"
    // ends in ']' and stays whole, while "[::1]:8443" gives the host "[::1]".
    const std::string host = colon == std::string::npos || server.back() == ']' ? server : server.substr(0, colon);
    const std::string ending = "@" + host;
    if (host != server && account.handle.size() > ending.size() &&
        account.handle.compare(account.handle.size() - ending.size(), ending.size(), ending) == 0)
        return account.handle + server.substr(host.size());
    return account.handle + " (" + server + ")";
}

// An id that is not in the list is returned as it is, so history lines and scheduled posts of an
// account no longer listed still get a label.
std::string TavixSocialApp::AccountLabel(const std::string& accountId) const
{
    for (const Account& account : accounts) {
        if (account.id == accountId)
            return AccountLabelAmong(account, accounts);
    }
    return accountId;
}

// ----- sign-in

void TavixSocialApp::HandleAddAccount()
{
    // The wizard may call back after the controller is gone. The weak pointer to alive_ is tested
    // before any member is touched.
    std::weak_ptr<int> alive = alive_;
    wizard.ShowWithSignIn(window.get(), [this, alive](const WizardInput& input, SignInReport report) {
        if (alive.lock())
            HandleWizardSubmit(input, std::move(report));
    });
}

void TavixSocialApp::HandleWizardSubmit(const WizardInput& input, SignInReport report)
{
    // The connector is held by shared_ptr because the work that uses it is stored in a
    // std::function, whose captures must be copyable.
    const std::shared_ptr<ISocialConnector> connector = CreateConnector(static_cast<SocialNetwork>(input.network));
    if (!connector) {
        if (report)
            report("No such network.");
        return;
    }
    // The wait is shared between this controller's list and the worker. It is registered before
    // the task starts, so that StopWorkers can find it as soon as a page may be open; both sides
    // touch it only under waitsMutex_.
    auto wait = std::make_shared<BrowserWait>();
    {
        std::lock_guard<std::mutex> lock(*waitsMutex_);
        browserWaits_.push_back(wait);
    }
    struct Outcome {
        TavixNetResult result;
        Account account;
        std::string credentials;
    };
    // The worker fills the outcome and the completion handler reads it afterwards. It is shared
    // because both closures need it after this function has returned.
    auto outcome = std::make_shared<Outcome>();
    // The work captures copies and shared pointers but not the controller, so the sign-in itself
    // does not depend on the controller's lifetime. That is also why the mutex is held by
    // shared_ptr.
    auto work = [connector, input, wait, outcome, mutex = waitsMutex_, openUrl = openUrl](TaskContext& context) {
        AuthInput auth;
        auth.server = input.server;
        auth.identifier = input.identifier;
        auth.secret = input.secret;
        auth.clientId = input.clientId;
        // The context is captured by reference, so this callback is valid only while the work
        // runs. Authenticate calls it on the way, and OpenSignInPage then blocks that call until
        // the page has opened, failed or been cancelled.
        auth.onOpenUrl = [&context, wait, mutex, openUrl](const std::string& url) {
            OpenSignInPage(context, wait, mutex, openUrl, url);
        };
        // Exceptions that the connector lets through, such as those OpenSignInPage throws, become
        // an ordinary failed result here and take the same path as a refused sign-in.
        try {
            outcome->result = connector->Authenticate(auth, outcome->account, outcome->credentials);
        } catch (const std::exception& e) {
            outcome->result = TavixNetResult::Error(TavixNetResultCode::Unknown, e.what());
        }
        // Once finished is set, StopWorkers skips this wait: there is no listener left to be told
        // that the user declined.
        std::lock_guard<std::mutex> lock(*mutex);
        wait->finished = true;
    };
    const bool started = StartTask("Signing in", std::move(work),
                                   [this, wait, outcome, input, report](TaskEnd end, const std::string& error) {
                                       {
                                           // The inner block gives the lock back before
                                           // FinishSignIn, which may show a dialog. If StopWorkers
                                           // has already cleared the list, the erase finds nothing
                                           // and does no harm.
                                           std::lock_guard<std::mutex> lock(*waitsMutex_);
                                           std::erase(browserWaits_, wait);
                                       }
                                       // A task that failed as a whole overrides whatever result
                                       // the work may have left, so that its error text is the one
                                       // reported.
                                       if (end == TaskEnd::Failed)
                                           outcome->result = TavixNetResult::Error(TavixNetResultCode::Unknown, error);
                                       if (!outcome->result.ok)
                                           outcome->result.message = WithServerNamed(outcome->result, input.server);
                                       FinishSignIn(outcome->result, outcome->account, outcome->credentials, report);
                                   });
    // The wait was registered before the start, so a refused start has to take it out again.
    // StartTask refuses once the controller is stopping.
    if (!started) {
        {
            std::lock_guard<std::mutex> lock(*waitsMutex_);
            std::erase(browserWaits_, wait);
        }
        if (report)
            report("The sign-in could not be started.");
    }
}

void TavixSocialApp::OpenSignInPage(TaskContext& context, const std::shared_ptr<BrowserWait>& wait,
                                    const std::shared_ptr<std::mutex>& waitsMutex,
                                    const std::function<void(const std::string&)>& openUrl, const std::string& url)
{
    // Worker thread. A throw ends the sign-in with the text as its reason.
    if (!IsOpenableURL(url))
        throw std::runtime_error("the sign-in page is not a web address");
    // Checked before the redirect is noted and the page is posted, so that a sign-in already
    // cancelled opens no browser.
    if (context.IsCancelled())
        throw std::runtime_error("sign-in cancelled: TavixSocial is closing");
    {
        // The redirect is noted before the page opens. From then on StopWorkers can end the
        // listener's wait through DeclineRedirect; a page with no loopback redirect adds nothing.
        std::lock_guard<std::mutex> lock(*waitsMutex);
        const std::string redirect = LoopbackRedirectOf(url);
        if (!redirect.empty())
            wait->redirectUris.push_back(redirect);
    }
    // The page opens on the UI thread; the sign-in waits for the outcome, so
    // that a browser that cannot be opened ends it at once.
    struct Opening {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool cancelled = false;
        std::string error;
    };
    // Shared and not on the stack: after a cancel this function returns while the posted function
    // may still be queued, and that one must find its mutex and condition alive.
    auto opening = std::make_shared<Opening>();
    // A controller that lets go of the task no longer runs what it posted: its
    // cancel ends the wait.
    const CancelHook wake = context.OnCancel([opening] {
        // The flag changes under the same mutex the waiter holds while it tests it, so the
        // notification cannot fall between the test and the sleep.
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->cancelled = true;
        opening->done.notify_all();
    });
    context.Post([url, opening, openUrl] {
        std::string error;
        // What the browser call throws must not escape on the UI thread. It is kept as text and
        // thrown again on the worker. An unset openUrl opens nothing and counts as success.
        try {
            if (openUrl)
                openUrl(url);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "the browser failed";
        }
        // The error and finished are set under one lock, so the worker cannot see the page
        // finished without its error.
        std::lock_guard<std::mutex> lock(opening->mutex);
        opening->finished = true;
        opening->error = error;
        opening->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(opening->mutex);
    // The predicate covers a page that finished before the wait began, a cancel that came first,
    // and spurious wake-ups.
    opening->done.wait(lock, [&] { return opening->finished || opening->cancelled; });
    // finished is tested first: if the page opened and a cancel came as well, the page's own
    // outcome counts here.
    if (!opening->finished)
        throw std::runtime_error("sign-in cancelled: TavixSocial is closing");
    if (!opening->error.empty())
        throw std::runtime_error(opening->error);
}

// Credentials go into the vault before the account goes into the store, so an account is not saved
// when its credentials could not be. Each step that fails reports its reason and returns, and the
// list is refreshed only when both steps succeeded.
void TavixSocialApp::FinishSignIn(const TavixNetResult& result, const Account& account, const std::string& credentials,
                                  const SignInReport& report)
{
    // A failure goes to the dialog while it is open, else to a message.
    const auto fail = [&](const std::string& reason) {
        // report's return value says whether the dialog took the reason. Without a dialog, or when
        // it answers false, the error box shows it instead.
        if (!report || !report(reason))
            TavixCanvasDialogManager::ShowError(reason, "Sign-in failed", {}, window.get());
    };
    if (!result.ok) {
        fail(result.message);
        return;
    }
    if (!vault.Store(account.id, credentials)) {
        fail("Could not save the account's credentials.");
        return;
    }
    if (!store.UpsertAccount(account).ok) {
        // A new account's credentials do not stay behind without their account.
        const bool known = std::any_of(accounts.begin(), accounts.end(),
                                       [&](const Account& listed) { return listed.id == account.id; });
        // When a listed account signs in again and its update fails, the vault entry stays,
        // because the account is still there and needs its credentials.
        if (!known)
            vault.Remove(account.id);
        fail("Could not save the account.");
        return;
    }
    // An empty reason tells the dialog of success; the failures above pass a text.
    if (report)
        report("");
    Refresh();
    TavixCanvasDialogManager::ShowInformation("Connected " + account.handle + ".", "Account added", {}, window.get());
}

} // namespace TavixSocial
