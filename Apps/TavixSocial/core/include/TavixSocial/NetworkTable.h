// Every network TavixSocial publishes to, described once. One row per network,
// in the order of its value (the row's position: rows are only ever appended,
// and the store keeps the text form):
//
//   ROW(Enumerator, {"text form", "display name",
//                    {text, caption, media, media bytes, alt text, visibility},
//                    redirect port (the fixed loopback port its app
//                    registration names; 0: none),
//                    {add-account dialog: "name", "hint",
//                     "server label", "server placeholder",
//                     "identifier label", "identifier placeholder",
//                     "secret label", "secret placeholder",
//                     "client id label", "client id placeholder"}})
//
// "{redirect}" in a hint stands for the network's redirect URL. The enumerator
// also names the factory function Make<Enumerator>Connector, which the
// network's connector defines, and <Enumerator>Profile, its description for
// the fuzz harnesses. What reads the table: SocialNetwork, kAllNetworks,
// ToString, DisplayNameOf, CapabilitiesOf and RedirectUriOf (SocialTypes.h),
// the connector factory, the add-account dialog (kForms) and the fuzz harness.
#pragma once

// clang-format off
#define TAVIX_SOCIAL_NETWORKS(ROW)                                                                                  \
    ROW(Mastodon, {"mastodon", "Mastodon",                                                                          \
        {500, 0, 4, 103809024 /* 99 MiB: a server's video limit */, 1500, true}, 0,                                 \
        {"Mastodon / Fediverse",                                                                                    \
         "Enter your instance — TavixSocial registers itself there and signs you in through your browser; no keys " \
         "needed. Advanced: paste an access token instead to skip the browser.",                                    \
         "Instance", "mastodon.social", "(not used)", "", "Access token", "optional",                               \
         "(not used)", ""}})                                                                                        \
    ROW(Bluesky, {"bluesky", "Bluesky",                                                                             \
        {300, 0, 4, 1000000, 2000, false}, 0,                                                                       \
        {"Bluesky",                                                                                                 \
         "Create an app password under Settings → App Passwords on Bluesky, then sign in with it here — never your " \
         "main password.",                                                                                          \
         "Server (PDS)", "bsky.social (default)", "Handle / e-mail", "alice.bsky.social", "App password",           \
         "xxxx-xxxx-xxxx-xxxx", "(not used)", ""}})                                                                 \
    ROW(Telegram, {"telegram", "Telegram",                                                                          \
        {4096, 1024, 10, 0, 0, false}, 0,                                                                           \
        {"Telegram channel",                                                                                        \
         "Create a bot with @BotFather, add it to your channel as an administrator, and paste its token here.",     \
         "Server", "(default)", "Channel", "@mychannel", "Bot token", "123456789:AAF…", "(not used)", ""}})         \
    ROW(Reddit, {"reddit", "Reddit",                                                                                \
        {40000, 0, 0, 0, 0, false}, 17995,                                                                          \
        {"Reddit",                                                                                                  \
         "Register an 'installed app' at https://www.reddit.com/prefs/apps with redirect {redirect}, paste its "    \
         "client id, then sign in through your browser. Text posts go to the subreddit below (empty = your "        \
         "profile).",                                                                                               \
         "Server", "(default)", "Subreddit", "optional, e.g. r/mysubreddit", "(not used)", "", "Client ID",         \
         "from https://www.reddit.com/prefs/apps"}})                                                                \
    ROW(X, {"x", "X",                                                                                               \
        {280, 0, 4, 5242880, 0, false}, 17996,                                                                      \
        {"X (Twitter)",                                                                                             \
         "Register an app in the X developer portal (OAuth 2.0 public client, redirect {redirect}), paste its "     \
         "client id, then sign in through your browser. Mind the free tier's monthly write cap.",                   \
         "Server", "(default)", "(not used)", "", "(not used)", "", "Client ID", "from the X developer portal"}})    \
    ROW(LinkedIn, {"linkedin", "LinkedIn",                                                                          \
        {3000, 0, 0, 0, 0, false}, 17997,                                                                           \
        {"LinkedIn",                                                                                                \
         "Register an app at https://www.linkedin.com/developers/apps with the 'Sign In with LinkedIn' and 'Share " \
         "on LinkedIn' products and redirect {redirect}, paste its client id and secret, then sign in through "     \
         "your browser.",                                                                                           \
         "Server", "(default)", "(not used)", "", "Client secret", "from your LinkedIn app", "Client ID",            \
         "from your LinkedIn app"}})                                                                                \
    ROW(Facebook, {"facebook", "Facebook",                                                                          \
        {60000, 0, 1, 4194304 /* 4 MiB photos */, 0, false}, 0,                                                     \
        {"Facebook Page",                                                                                           \
         "Posting goes to a Page you manage (personal profiles have no posting API). Create a Meta app, grant it "  \
         "pages_manage_posts for your Page, and paste the Page id and a long-lived Page access token.",             \
         "Server", "(default)", "Page ID", "e.g. 1234567890...", "Page access token", "EAAB…", "(not used)", ""}})
// clang-format on
